#include "common/time_source.h"

#include "ozl/ozl_assert.h"

#include <atomic>

namespace
{

// Published ops last, read first: a reader that sees the ops sees their context.
std::atomic<const ozl_time_ops *> registered_ops{nullptr};
std::atomic<void *> registered_ctx{nullptr};

} // namespace

extern "C" void ozl_time_register(const ozl_time_ops *ops, void *ctx)
{
    registered_ops.store(nullptr, std::memory_order_release);
    registered_ctx.store(ops != nullptr ? ctx : nullptr, std::memory_order_release);
    registered_ops.store(ops, std::memory_order_release);
}

ozl_time_source ozl_time_registered()
{
    ozl_time_source source;
    source.ops = registered_ops.load(std::memory_order_acquire);
    source.ctx = registered_ctx.load(std::memory_order_acquire);
    return source;
}

struct timespec ozl_time_host_after(clockid_t clock, int64_t us)
{
    struct timespec t;
    int ret = clock_gettime(clock, &t);
    OZL_ASSERT(ret == 0);
    t.tv_sec += static_cast<time_t>(us / 1000000);
    t.tv_nsec += static_cast<long>((us % 1000000) * 1000);
    if (t.tv_nsec > 999999999) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}
