/*
 * Checks the attitude ring: the write position moves backwards through the entries, so an entry's
 * age is its distance forward from the current one, modulo the ring size. One test walks two and a
 * half laps, the other covers sizes 0 and 1.
 */
#include <gtest/gtest.h>

#include "motion/attitude.h"

namespace
{

TEST(AttitudeRing, StepsBackwardsAndWraps)
{
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->current, 15);
    EXPECT_EQ(ring->count, 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ring->entries[i].timestampMs, 0u);
        EXPECT_EQ(ring->entries[i].angles[2], 0.0f);
    }

    // 14, 13, ..., 0, then 15, 14, ...: write each step's time into its entry.
    for (uint32_t step = 1; step <= 40; step++) {
        AttitudeEntry *entry = VIS2_Attitude_MoveIndex(ring);
        // The ring starts at 15, so step 1 writes entry 14, step 15 entry 0, and step 16 wraps to
        // (15 - 0 + 16) % 16 = 15.
        EXPECT_EQ(entry - ring->entries, (15 - int(step) % 16 + 16) % 16) << step;
        entry->timestampMs = step;
        EXPECT_EQ(VIS2_Attitude_GetAttitude(ring, 0), entry);
        // Age k is the entry written k steps ago, while it has not been overwritten.
        for (int32_t age = 0; age < 16 && age < int32_t(step); age++)
            EXPECT_EQ(VIS2_Attitude_GetAttitude(ring, age)->timestampMs, step - age);
        // An age past the last entry wraps round instead of failing.
        EXPECT_EQ(VIS2_Attitude_GetAttitude(ring, 16), entry);
        EXPECT_EQ(VIS2_Attitude_GetAttitude(ring, 17), VIS2_Attitude_GetAttitude(ring, 1));
    }
    EXPECT_EQ(VIS2_Attitude_ReleaseArray(ring), 0);
}

TEST(AttitudeRing, EmptyAndNullRings)
{
    EXPECT_EQ(VIS2_Attitude_InitArray(0), nullptr);
    EXPECT_EQ(VIS2_Attitude_GetAttitude(nullptr, 0), nullptr);

    AttitudeArray *one = VIS2_Attitude_InitArray(1);
    EXPECT_EQ(one->current, 0);
    EXPECT_EQ(VIS2_Attitude_MoveIndex(one), one->entries);
    EXPECT_EQ(VIS2_Attitude_GetAttitude(one, 5), one->entries);
    VIS2_Attitude_ReleaseArray(one);
}

} // namespace
