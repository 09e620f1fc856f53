/*
 * Keeps the latest attitude records in a fixed ring whose newest index steps backwards, so that a
 * record's age is added to that index to find it.
 */
#include "motion/attitude.h"

#include <cstdlib>

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(AttitudeEntry) == 32);
static_assert(sizeof(AttitudeArray) == 12);
#endif

AttitudeArray *VIS2_Attitude_InitArray(uint32_t n)
{
    if (n == 0)
        return nullptr;
    auto *ring = static_cast<AttitudeArray *>(calloc(1, sizeof(AttitudeArray)));
    ring->entries = static_cast<AttitudeEntry *>(calloc(n, sizeof(AttitudeEntry)));
    ring->current = int32_t(n) - 1;
    ring->count = int32_t(n);
    return ring;
}

int32_t VIS2_Attitude_ReleaseArray(AttitudeArray *ring)
{
    // Releasing a null ring is harmless, as free ignores null.
    if (ring)
        free(ring->entries);
    free(ring);
    return 0;
}

AttitudeEntry *VIS2_Attitude_MoveIndex(AttitudeArray *ring)
{
    // Stepping below 0 wraps to the last entry, so the oldest record is the one reused.
    ring->current = ring->current - 1 < 0 ? ring->count - 1 : ring->current - 1;
    return &ring->entries[ring->current];
}

AttitudeEntry *VIS2_Attitude_GetAttitude(const AttitudeArray *ring, int32_t age)
{
    if (!ring)
        return nullptr;
    // With 4 entries and current 3, age 2 gives 5 % 4, entry 1.
    const uint32_t index = uint32_t(age + ring->current) % uint32_t(ring->count);
    return &ring->entries[index];
}
