// The life-cycle state machine: one event at a time, on the main thread.
#include "context.h"
#include "flyer/led.h"
#include "kutils/sys_prop.h"
#include "update.h"

namespace
{

// Decides what the daemon does with an event, according to the state it is in. process_event()
// hands the event to the handler of ctx->state, and a change made there through set_state() counts
// from the next event on. WORKING and STORAGE undo their own set-up first, then return to INITIAL
// and post the same event again, so that resets, reboots and updates are carried out in one place,
// in_initial(). The texts below are indexed by the event's value and must keep the order of the
// event numbers.
const char *const event_texts[] = {
    "button POWER OFF",
    "button FACTORY RESET",
    "button enable debug",
    "timed out waiting for any storage access",
    "timed out waiting for a connection",
    "an update KFW file is available",
    "a KFW file was detected in storage",
    "received signal requesting reboot",
    "received signal requesting power off",
    "MCU is ready",
    "Check VBUS",
};

const char *state_name(int state)
{
    switch (state) {
    case MIRELD_INITIAL:
        return "INITIAL";
    case MIRELD_WORKING:
        return "WORKING";
    case MIRELD_STORAGE:
        return "STORAGE";
    default:
        return "Invalid state";
    }
}

// INITIAL is set before the event is posted, so in_initial() is the handler that takes it. The
// caller must have left its own state first: nothing is undone here.
void repost(mireld *ctx, int event)
{
    set_state(ctx, MIRELD_INITIAL);
    post_event(ctx, event);
}

void show_error(mireld *ctx)
{
    drone_led_start(ctx->led, "_RR_", 2, 10000);
}

void in_initial(mireld *ctx, int event)
{
    switch (event) {
    case BUTTON_POWER_OFF:
    case STORAGE_TIMEOUT:
    case CONNECTION_TIMEOUT:
    case SIGNAL_POWEROFF:
        power_off(ctx);
        break;
    case BUTTON_FACTORY_RESET:
        factory_reset(ctx);
        break;
    case BUTTON_ENABLE_DEBUG:
        toggle_debug(ctx);
        break;
    case UPDATE_AVAILABLE:
        update_trigger(ctx);
        break;
    case SIGNAL_REBOOT:
        // A *.kfw file still lying in the update folder drops the request; it is not kept for
        // later.
        if (update_pending_count() == 0)
            reboot(ctx);
        else
            MLOG(LOG_WARN, "Reboot asked while a KFW is detected");
        break;
    case CHECK_VBUS:
        if (ctx->vbus.read(ctx) != 0) {
            // The state becomes STORAGE only once enter_storage() has succeeded; on failure that
            // call has already cleaned up and INITIAL stands.
            if (enter_storage(ctx) == 0)
                set_state(ctx, MIRELD_STORAGE);
            else
                show_error(ctx);
        } else {
            enter_working(ctx);
        }
        break;
    default:
        break;
    }
}

void leave_working_fully(mireld *ctx)
{
    media_monitor_stop(ctx);
    leave_working(ctx);
}

void in_working(mireld *ctx, int event)
{
    switch (event) {
    case BUTTON_POWER_OFF:
    case SIGNAL_POWEROFF:
        leave_working_fully(ctx);
        set_state(ctx, MIRELD_INITIAL);
        power_off(ctx);
        break;
    case BUTTON_FACTORY_RESET:
    case CONNECTION_TIMEOUT:
    case UPDATE_AVAILABLE:
    case SIGNAL_REBOOT:
        leave_working_fully(ctx);
        repost(ctx, event);
        break;
    case BUTTON_ENABLE_DEBUG:
        toggle_debug(ctx);
        break;
    case UPDATE_IN_STORAGE:
        update_move_from_storage(ctx);
        break;
    case MCU_READY:
        MLOG(LOG_ERR, "INTERNAL INCONSISTENCY: MCU_READY event received whilst in WORKING state.");
        break;
    case CHECK_VBUS:
        if (ctx->vbus.read(ctx) != 0) {
            leave_working_fully(ctx);
            repost(ctx, CHECK_VBUS);
        } else {
            MLOG(LOG_INFO, "USB unplugged: ignore event");
        }
        break;
    default:
        break;
    }
}

void in_storage(mireld *ctx, int event)
{
    switch (event) {
    case BUTTON_POWER_OFF:
    case SIGNAL_POWEROFF:
        // When a LUN cannot be ejected, STORAGE is kept and the request is dropped.
        if (eject_all_luns() != 0)
            break;
        leave_storage(ctx);
        set_state(ctx, MIRELD_INITIAL);
        power_off(ctx);
        break;
    case BUTTON_ENABLE_DEBUG:
        if (eject_all_luns() != 0)
            break;
        // leave_storage() reads debug_enabled to give back the telnet reference taken on entry, so
        // it must run before toggle_debug(). The CHECK_VBUS then enters storage again under the
        // new setting if VBUS is still there.
        leave_storage(ctx);
        toggle_debug(ctx);
        repost(ctx, CHECK_VBUS);
        break;
    case BUTTON_FACTORY_RESET:
    case STORAGE_TIMEOUT:
    case UPDATE_AVAILABLE:
    case SIGNAL_REBOOT:
        // For STORAGE_TIMEOUT, storage_idle() has already ejected both LUNs before posting the
        // event.
        leave_storage(ctx);
        repost(ctx, event);
        break;
    case MCU_READY:
        MLOG(LOG_ERR, "INTERNAL INCONSISTENCY: MCU_READY event received whilst in STORAGE state.");
        break;
    case CHECK_VBUS:
        if (ctx->vbus.read(ctx) == 1) {
            MLOG(LOG_INFO, "USB plugged: ignore event");
        } else {
            leave_storage(ctx);
            repost(ctx, CHECK_VBUS);
        }
        break;
    default:
        break;
    }
}

} // namespace

const char *event_text(int event)
{
    // Eleven texts give the valid range 0 to 10: 11 or -1 yields the fallback text. The cast keeps
    // the comparison signed.
    if (event < 0 || event >= static_cast<int>(sizeof event_texts / sizeof *event_texts))
        return "invalid event ?";
    return event_texts[event];
}

// Only records and publishes the state; the enter and leave work is the caller's.
void set_state(mireld *ctx, mireld_state state)
{
    MLOG(LOG_NOTICE, "==> %s state\n", state_name(state));
    ctx->state = state;
    sys_prop_set("mirel.state", state_name(state));
}

void process_event(mireld *ctx, int event)
{
    MLOG(LOG_INFO, "processing event: %s\n", event_text(event));
    switch (ctx->state) {
    case MIRELD_INITIAL:
        in_initial(ctx, event);
        break;
    case MIRELD_WORKING:
        in_working(ctx, event);
        break;
    case MIRELD_STORAGE:
        in_storage(ctx, event);
        break;
    }
}
