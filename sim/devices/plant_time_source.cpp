/*
 * Serves the program's time from the plant: each callback turns the registered context back into
 * the lockstep and forwards the call to it.
 */
#include "plant_time_source.h"

#include "lockstep.h"
#include "ozl/ozl_time.h"

namespace sim_devices
{

namespace
{

sim::Lockstep &of(void *ctx)
{
    return *static_cast<sim::Lockstep *>(ctx);
}

const ozl_time_ops plant_time = {
    [](void *ctx) { return of(ctx).now_us(); },
    [](void *ctx, int64_t deadline_us) { of(ctx).sleep_until(deadline_us); },
    [](void *ctx, int64_t deadline_us) { of(ctx).wait_begin(deadline_us); },
    [](void *ctx) { of(ctx).wait_end(); },
    0, // the plant never runs ahead of the host
};

} // namespace

void serve_plant_time(sim::Lockstep *lockstep)
{
    // Table and context are null together, so these callbacks are not registered without a
    // lockstep.
    ozl_time_register(lockstep != nullptr ? &plant_time : nullptr, lockstep);
}

} // namespace sim_devices
