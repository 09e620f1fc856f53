// The registered time source, as the platform's waits use it: each wait under a source sleeps
// on the host's clock in slices of what is left of its deadline on the source's time, which
// never runs faster than the host's, until the source reaches the deadline; while the time
// stands still, slices of at least a millisecond. Under a source that may jump, no slice is
// longer than its jump slice.
#pragma once

#include "ozl/ozl_time.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

struct ozl_time_source {
    const ozl_time_ops *ops; // null when none is registered
    void *ctx;
    int64_t now_us() const { return ops->now_us(ctx); }
    // The host's time to sleep before looking again, for left us of the source's time to go;
    // standing when the time has not moved since the wait's last look.
    int64_t slice_us(int64_t left, bool standing) const
    {
        // A slice short enough for every time_t of the host's clocks.
        constexpr int64_t longest_slice_us = int64_t(3600) * 1000000;
        // A source that moves in steps of a millisecond can stand a whole step a few us short of
        // a deadline: while it stands, the wait looks once a step, not every few us.
        constexpr int64_t standing_slice_us = 1000;
        int64_t slice = left < longest_slice_us ? left : longest_slice_us;
        if (standing && slice < standing_slice_us)
            slice = standing_slice_us;
        return ops->jump_slice_us > 0 && slice > ops->jump_slice_us ? ops->jump_slice_us : slice;
    }
};

ozl_time_source ozl_time_registered();

// The calendar time in us under the registered source; false when none is registered.
bool ozl_time_source_date_us(int64_t &date_us);
// The clock seam took a setting: the calendar under the registered source goes on from it.
void ozl_time_source_date_set(const struct timeval &time);

// A deadline in ms on the sup_time_current clock in us, a far one kept within range.
inline int64_t ozl_time_ms_to_us(uint64_t ms)
{
    return ms > static_cast<uint64_t>(INT64_MAX / 1000) ? INT64_MAX
                                                        : static_cast<int64_t>(ms * 1000u);
}

// The time on clock us from now.
struct timespec ozl_time_host_after(clockid_t clock, int64_t us);

// Waits until deadline_us of the source. attempt(slice_us) waits for its event at most slice_us
// on the host's clock and returns 0 when the event came, ETIMEDOUT when the slice ran out, or
// another error; a deadline already reached makes exactly one attempt, with a slice of 0.
template <typename Attempt>
int ozl_time_wait_sliced(const ozl_time_source &source, int64_t deadline_us, Attempt attempt)
{
    source.ops->wait_begin(source.ctx, deadline_us);
    int ret;
    for (int64_t looked = INT64_MIN;;) {
        const int64_t now = source.now_us();
        const int64_t left = deadline_us - now;
        ret = attempt(left <= 0 ? 0 : source.slice_us(left, now == looked));
        looked = now;
        if (ret != ETIMEDOUT || left <= 0)
            break;
    }
    source.ops->wait_end(source.ctx);
    return ret;
}
