// Powers the product off when it sits landed with nobody connected.
#include <string.h>

#include "context.h"
#include "flyer/watch.h"
#include "kutils/sys_prop.h"

namespace
{

// An unset property reads as an empty string and so matches none of the values asked for here.
bool prop_is(const char *name, const char *expected)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "");
    return strcmp(value, expected) == 0;
}

// With none of these properties set, nobody counts as connected, but the flight state matches
// neither value, so the condition is false and the timer stays off.
bool watchdog_condition()
{
    return !prop_is("blerelay.userconnected", "yes") && !prop_is("shell.userconnected", "yes") &&
           (prop_is("flying.state", "landed") || prop_is("flying.state", "emergency"));
}

} // namespace

int watchdog_init(mireld *ctx)
{
    ctx->pollfds[SLOT_WATCHDOG] = {drone_timer_create(), POLLIN, 0};
    return ctx->pollfds[SLOT_WATCHDOG].fd < 0 ? -1 : 0;
}

void watchdog_arm(mireld *ctx)
{
    MLOG(LOG_NOTICE, "watchdog armed, will expire in %d seconds",
         mireld_durations.watchdog_ms / 1000);
    drone_timer_arm(ctx->pollfds[SLOT_WATCHDOG].fd,
                    static_cast<uint32_t>(mireld_durations.watchdog_ms));
    ctx->watchdog_armed = true;
}

void watchdog_disarm(mireld *ctx)
{
    if (!ctx->watchdog_armed)
        return;
    MLOG(LOG_NOTICE, "watchdog disabled");
    // A delay of 0 stops the timer.
    drone_timer_arm(ctx->pollfds[SLOT_WATCHDOG].fd, 0);
    ctx->watchdog_armed = false;
}

// While the condition holds, each call sets the full delay again; once disarmed, further calls
// with it false do nothing.
void watchdog_evaluate(mireld *ctx)
{
    if (watchdog_condition())
        watchdog_arm(ctx);
    else
        watchdog_disarm(ctx);
}

void watchdog_expired(mireld *ctx)
{
    drone_timer_arm(ctx->pollfds[SLOT_WATCHDOG].fd, 0);
    post_event(ctx, CONNECTION_TIMEOUT);
}
