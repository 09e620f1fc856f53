/*
 * Holds one replaceable time source and a calendar that derives the date from it. Registering
 * publishes the source in two atomics, which wait reports read without a lock, and pairs the
 * host's date with the source's current time under the calendar's mutex. Reading the date adds the
 * source's time elapsed since that pairing, and setting the date makes a new pairing.
 */
#include "common/time_source.h"

#include "ozl/ozl_assert.h"

#include <atomic>
#include <mutex>

namespace
{

// Published ops last, read first: a reader that sees the ops sees their context.
std::atomic<const ozl_time_ops *> registered_ops{nullptr};
std::atomic<void *> registered_ctx{nullptr};

// The calendar under the registered source: date_us at the source's time source_us.
struct Calendar {
    std::mutex lock;
    ozl_time_source source{nullptr, nullptr};
    int64_t source_us = 0;
    int64_t date_us = 0;
};

Calendar &calendar()
{
    static Calendar *c = new Calendar; // read by threads that may outlive static destruction
    return *c;
}

int64_t host_date_us()
{
    struct timespec t;
    int ret = clock_gettime(CLOCK_REALTIME, &t);
    OZL_ASSERT(ret == 0);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace

extern "C" void ozl_time_register(const ozl_time_ops *ops, void *ctx)
{
    Calendar &c = calendar();
    std::lock_guard<std::mutex> guard(c.lock);
    registered_ops.store(nullptr, std::memory_order_release);
    registered_ctx.store(ops != nullptr ? ctx : nullptr, std::memory_order_release);
    registered_ops.store(ops, std::memory_order_release);
    c.source = {ops, ops != nullptr ? ctx : nullptr};
    if (ops != nullptr) {
        // The source's now_us runs here under the calendar's lock, so it must not ask for the date
        // itself.
        c.source_us = c.source.now_us();
        c.date_us = host_date_us();
    }
}

extern "C" void ozl_time_wait_begin(int64_t deadline_us)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        source.ops->wait_begin(source.ctx, deadline_us);
}

extern "C" void ozl_time_wait_end(void)
{
    ozl_time_source source = ozl_time_registered();
    if (source.ops != nullptr)
        source.ops->wait_end(source.ctx);
}

bool ozl_time_source_date_us(int64_t &date_us)
{
    Calendar &c = calendar();
    std::lock_guard<std::mutex> guard(c.lock);
    // False leaves date_us untouched: with no source there is no calendar.
    if (c.source.ops == nullptr)
        return false;
    // With source_us 2000000 and date_us 900000000, a source now at 2500000 gives 900500000.
    date_us = c.date_us + (c.source.now_us() - c.source_us);
    return true;
}

void ozl_time_source_date_set(const struct timeval &time)
{
    Calendar &c = calendar();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.source.ops == nullptr)
        return;
    c.source_us = c.source.now_us();
    c.date_us = static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

ozl_time_source ozl_time_registered()
{
    ozl_time_source source;
    source.ops = registered_ops.load(std::memory_order_acquire);
    source.ctx = registered_ctx.load(std::memory_order_acquire);
    return source;
}

// Returns the host clock's time us microseconds from now; us must not be negative, as only a carry
// is handled, not a borrow.
struct timespec ozl_time_host_after(clockid_t clock, int64_t us)
{
    struct timespec t;
    int ret = clock_gettime(clock, &t);
    OZL_ASSERT(ret == 0);
    t.tv_sec += static_cast<time_t>(us / 1000000);
    t.tv_nsec += static_cast<long>((us % 1000000) * 1000);
    // One carry is enough, since both parts are below a second: 700000000 ns plus 1500000 us gives
    // 1 s and 1200000000 ns, which becomes 2 s and 200000000 ns.
    if (t.tv_nsec > 999999999) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}
