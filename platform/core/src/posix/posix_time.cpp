/*
 * Clock reads, unit conversions and thread sleeps, in microseconds or milliseconds. Each read and
 * sleep first asks for the registered time source: one whose ops is set supplies both the time and
 * the wait, otherwise the system's monotonic clock does. A deadline for sup_thread_udelay_until
 * therefore has to be computed from sup_time_usec under the same source.
 */
#include "ozl/sup_time.h"

#include "common/time_source.h"
#include "ozl/ozl_assert.h"

#include <cerrno>
#include <ctime>

namespace
{

struct timespec monotonic_now()
{
    struct timespec now;
    int ret = clock_gettime(CLOCK_MONOTONIC, &now);
    OZL_ASSERT(ret == 0);
    return now;
}

int sleep_for(struct timespec posix_delay)
{
    for (;;) {
        int ret;
        // The same struct is both request and remainder, so after a signal the loop sleeps only
        // the time left: 50 ms interrupted after 20 ms goes on for about 30 ms.
        OZL_CALL_ERRNO(POS, ret, nanosleep(&posix_delay, &posix_delay));
        if (ret == 0)
            return 0;
        if (errno != EINTR) {
            OZL_WARN(ret == 0);
            return -1;
        }
    }
}

int sleep_on_source(const ozl_time_source &source, int64_t delay_us)
{
    source.ops->sleep_until(source.ctx, source.now_us() + delay_us);
    return 0;
}

} // namespace

extern "C" int64_t sup_time_usec(void)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        return source.now_us();
    struct timespec now = monotonic_now();
    // The cast comes before the multiplication so that it is done in 64 bits even where time_t is
    // narrower; 12 s and 345678901 ns give 12345678.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

extern "C" int64_t sup_time_current(void)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        return source.now_us() / 1000;
    struct timespec now = monotonic_now();
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

extern "C" int64_t sup_time_sys2usec(uint64_t ms)
{
    return static_cast<int64_t>(ms * 1000u);
}

extern "C" int64_t sup_time_usec2sys(int64_t usec)
{
    return usec / 1000;
}

extern "C" int sup_thread_delay(uint64_t ms)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        return sleep_on_source(source, static_cast<int64_t>(ms * 1000u));
    struct timespec delay;
    delay.tv_sec = static_cast<time_t>(ms / 1000u);
    // The remainder keeps tv_nsec under one second, as nanosleep requires: 2500 ms becomes 2 s and
    // 500000000 ns.
    delay.tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
    return sleep_for(delay);
}

extern "C" int sup_thread_udelay(int64_t usec)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        return sleep_on_source(source, usec);
    struct timespec delay;
    delay.tv_sec = static_cast<time_t>(usec / 1000000);
    delay.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    return sleep_for(delay);
}

extern "C" int sup_thread_udelay_until(int64_t deadline_us)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr) {
        source.ops->sleep_until(source.ctx, deadline_us);
        return 0;
    }
    struct timespec at;
    at.tv_sec = static_cast<time_t>(deadline_us / 1000000);
    at.tv_nsec = static_cast<long>((deadline_us % 1000000) * 1000);
    for (;;) {
        // The deadline is absolute, so a retry after a signal passes it unchanged and adds no
        // drift. Unlike nanosleep, this call returns the error number itself instead of setting
        // errno.
        int ret = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (ret == 0)
            return 0;
        if (ret != EINTR) {
            OZL_WARN(ret == 0);
            return -1;
        }
    }
}
