/*
 * Converts a deadline by carrying the time left on one clock over to another.
 */
#include "posix_helper.h"

#include "ozl/ozl_assert.h"

int sup_posix_deadline(uint64_t deadline_ms, clockid_t clock, struct timespec *timeout)
{
    int ret;
    OZL_CALL_ERRNO(POS, ret, clock_gettime(1, timeout));
    if (ret != 0) {
        OZL_WARN(ret == 0);
        return -1;
    }
    uint64_t now = static_cast<uint64_t>(timeout->tv_sec) * 1000u +
                   static_cast<uint64_t>(timeout->tv_nsec) / 1000000u;
    if (deadline_ms < now) {
        timeout->tv_sec = 0;
        timeout->tv_nsec = 1000000;
        return 0;
    }
    OZL_CALL_ERRNO(POS, ret, clock_gettime(clock, timeout));
    if (ret != 0) {
        OZL_WARN(ret == 0);
        return -1;
    }
    // With now at 5000 and a deadline of 6700, 1700 ms are left: 1 s and 700000000 ns are added.
    // If tv_nsec was 400000000, the sum of 1100000000 carries one second and leaves 100000000.
    uint64_t left = deadline_ms - now;
    timeout->tv_sec += static_cast<time_t>(left / 1000u);
    timeout->tv_nsec += static_cast<long>((left % 1000u) * 1000000u);
    if (timeout->tv_nsec > 999999999) {
        timeout->tv_sec += 1;
        timeout->tv_nsec -= 1000000000;
    }
    return 0;
}
