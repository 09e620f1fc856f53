// Reactions to the properties other programs write.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "context.h"
#include "flyer/led.h"
#include "kutils/propmon.h"
#include "kutils/sys_prop.h"
#include "update.h"

namespace
{

const char *const watched[] = {"blerelay.userconnected", "shell.userconnected",  "battery.low",
                               "tamber.autotakeoff",     "init.svc.tamber-prog", "flying.state",
                               "inhibit.update",         "state.vision"};

void read_prop(const char *name, char *value, const char *default_value)
{
    sys_prop_get(name, value, default_value);
}

void user_connected(mireld *ctx, const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    read_prop(name, value, "0");
    MLOG(LOG_INFO, "Connection status changed to \"%s\", updating LEDs.", value);
    if (ctx->state == MIRELD_STORAGE)
        drone_led_start(ctx->led, "_GG_", 6, -1);
    else
        show_connection_pattern(ctx);
    watchdog_evaluate(ctx);
}

void watchdog_input(mireld *ctx, const char *)
{
    watchdog_evaluate(ctx);
}

// A pattern that follows a "1"/other property and keeps the cookie of its last start.
void cookie_pattern(mireld *ctx, const char *name, const char *what, const char *led, int priority,
                    uint64_t *cookie)
{
    char value[SYS_PROP_VALUE_MAX];
    read_prop(name, value, "0");
    MLOG(LOG_INFO, "%s changed to \"%s\", updating LEDs.", what, value);
    if (strcmp(value, "1") == 0) {
        *cookie = drone_led_start(ctx->led, led, priority, -1);
    } else if (*cookie != 0) {
        drone_led_stop(ctx->led, *cookie);
        *cookie = 0;
    }
}

void battery_low(mireld *ctx, const char *name)
{
    cookie_pattern(ctx, name, "Battery low state", "_RR_:500/____:500", 1, &ctx->battery_cookie);
}

void auto_takeoff(mireld *ctx, const char *name)
{
    cookie_pattern(ctx, name, "Auto take off status", "_GG_:100/_RR_:100", 4,
                   &ctx->autotakeoff_cookie);
}

void flight_program(mireld *ctx, const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    read_prop(name, value, "stopped");
    if (strcmp(value, "restarting") != 0)
        return;
    MLOG(LOG_WARN, "Tamber-prog crashed! Updating LEDs.");
    drone_led_start(ctx->led, "_RR_", 2, 10000);
}

void inhibit_update(mireld *ctx, const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    read_prop(name, value, "0");
    if (value[0] == '0')
        update_uninhibited(ctx);
}

void vision_state(mireld *, const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    read_prop(name, value, "unknown");
    if (strcmp(value, "error") != 0)
        return;
    MLOG(LOG_WARN, "Vision error: restart vision and etron.");
    camera_shutdown();
    usleep(static_cast<useconds_t>(mireld_durations.camera_restart_ms) * 1000);
    camera_power_on();
}

struct reaction {
    const char *name;
    void (*handle)(mireld *ctx, const char *name);
};

const reaction reactions[] = {
    {"blerelay.userconnected", user_connected},
    {"shell.userconnected", watchdog_input},
    {"battery.low", battery_low},
    {"tamber.autotakeoff", auto_takeoff},
    {"init.svc.tamber-prog", flight_program},
    {"flying.state", watchdog_input},
    {"inhibit.update", inhibit_update},
    {"state.vision", vision_state},
};

} // namespace

void show_connection_pattern(mireld *ctx)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("blerelay.userconnected", value, "no");
    drone_led_start(ctx->led, strcmp(value, "yes") == 0 ? "_GG_" : "_GG_:500/____:500", 6, -1);
}

int props_init(mireld *ctx)
{
    ctx->propmon = propmon_new();
    if (ctx->propmon == nullptr) {
        MLOG(LOG_ERR, "Failed to create property monitor.");
        return -1;
    }
    for (const char *name : watched) {
        if (propmon_add_filter_match(ctx->propmon, name) != 0) {
            MLOG(LOG_ERR, "Failed to add filter (%s).", name);
            propmon_destroy(ctx->propmon);
            ctx->propmon = nullptr;
            return -1;
        }
    }
    if (propmon_start(ctx->propmon) != 0) {
        MLOG(LOG_ERR, "Failed to start property monitor.");
        return -1;
    }
    ctx->pollfds[SLOT_PROPERTY] = {propmon_get_fd(ctx->propmon), POLLIN, 0};
    return 0;
}

void props_dispatch(mireld *ctx, const char *name)
{
    for (const reaction &r : reactions) {
        if (strcmp(r.name, name) == 0) {
            r.handle(ctx, name);
            return;
        }
    }
}

void props_process(mireld *ctx)
{
    char name[SYS_PROP_NAME_MAX];
    int result = propmon_receive(ctx->propmon, name);
    if (result == -EAGAIN)
        return;
    if (result != 0) {
        MLOG(LOG_ERR, "Failed to receive property change. Disabling...");
        propmon_destroy(ctx->propmon);
        ctx->propmon = nullptr;
        ctx->pollfds[SLOT_PROPERTY].fd = -1;
        return;
    }
    props_dispatch(ctx, name);
}
