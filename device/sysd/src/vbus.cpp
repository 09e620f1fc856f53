// The USB power line: a board GPIO, or a key of the power microcontroller.
#include "context.h"
#include "flyer/gpio.h"
#include "iddy/iddy.h"
#include "mcu_input.h"
#include "ozl/ozl_dev.h"

namespace
{

int gpio_open(mireld *ctx)
{
    // Both edges, so that plugging in and pulling out each wake the poll loop.
    drone_gpio_edge_set("VBUS_DETECT", "both");
    drone_gpio_monitor monitor;
    if (drone_gpio_monitor_create("VBUS_DETECT", &monitor) != 0)
        return -1;
    // The mask comes from the monitor, unlike the microcontroller's source, which polls for
    // POLLIN.
    ctx->pollfds[SLOT_VBUS] = {monitor.fd, monitor.events, 0};
    return 0;
}

int gpio_read(mireld *ctx)
{
    return drone_gpio_get_value(ctx->pollfds[SLOT_VBUS].fd);
}

void gpio_close(mireld *ctx)
{
    drone_gpio_close(ctx->pollfds[SLOT_VBUS].fd);
    ctx->pollfds[SLOT_VBUS].fd = -1;
}

int mcu_vbus_open(mireld *ctx)
{
    int fd = mcu_open("Opening %s failed: %s");
    ctx->pollfds[SLOT_VBUS] = {fd, POLLIN, 0};
    return fd < 0 ? -1 : 0;
}

int mcu_vbus_read(mireld *ctx)
{
    return mcu_read_vbus(ctx->pollfds[SLOT_VBUS].fd);
}

void mcu_vbus_close(mireld *ctx)
{
    // A failed open leaves a negative descriptor in the slot, and vbus_init closes the source even
    // then.
    if (ctx->pollfds[SLOT_VBUS].fd >= 0)
        ozl_dev_close(ctx->pollfds[SLOT_VBUS].fd);
    ctx->pollfds[SLOT_VBUS].fd = -1;
}

constexpr mireld_vbus_ops gpio_source = {gpio_open, gpio_read, gpio_close};
constexpr mireld_vbus_ops mcu_source = {mcu_vbus_open, mcu_vbus_read, mcu_vbus_close};

} // namespace

int vbus_init(mireld *ctx)
{
    // Only a negative descriptor marks the slot as free, so it must hold one before the first
    // call.
    if (ctx->pollfds[SLOT_VBUS].fd >= 0) {
        MLOG(LOG_WARN, "VBUS already initialized, ignoring call to vbus_init().");
        return 0;
    }
    ctx->vbus = idy_is_flitter3() ? mcu_source : gpio_source;
    if (ctx->vbus.open(ctx) != 0) {
        MLOG(LOG_ERR, "cannot monitor VBUS pin, assuming UNPLUGGED.\n");
        ctx->vbus.close(ctx);
        return -1;
    }
    // A cable already in at start gives no edge, so the first check is asked for here.
    post_event(ctx, CHECK_VBUS);
    return 0;
}

// The value read only picks the log line: the same CHECK_VBUS is posted for plugged and unplugged.
// A failed read posts nothing.
void vbus_changed(mireld *ctx)
{
    int value = ctx->vbus.read(ctx);
    if (value < 0) {
        MLOG(LOG_ERR, "Failed to read VBUS value.");
        return;
    }
    MLOG(LOG_INFO, value != 0 ? "read VBUS event: plugged" : "read VBUS event: unplugged");
    post_event(ctx, CHECK_VBUS);
}
