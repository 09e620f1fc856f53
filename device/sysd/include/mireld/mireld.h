/* The system daemon: the product's life cycle, button, USB power, LEDs and updates, served by
 * one poll loop. A library, so that its loop runs in-process on a board tree. */
#ifndef MIRELD_MIRELD_H
#define MIRELD_MIRELD_H
#include <poll.h>
#include <stdint.h>

#include "mireld/durations.h"

#ifdef __cplusplus
extern "C" {
#endif

enum mireld_state { MIRELD_INITIAL = 0, MIRELD_WORKING = 1, MIRELD_STORAGE = 2 };

enum mireld_event {
    BUTTON_POWER_OFF = 0,
    BUTTON_FACTORY_RESET = 1,
    BUTTON_ENABLE_DEBUG = 2,
    STORAGE_TIMEOUT = 3,
    CONNECTION_TIMEOUT = 4,
    UPDATE_AVAILABLE = 5,
    UPDATE_IN_STORAGE = 6,
    SIGNAL_REBOOT = 7,
    SIGNAL_POWEROFF = 8,
    MCU_READY = 9,
    CHECK_VBUS = 10
};

enum mireld_slot {
    SLOT_EVENT = 0,
    SLOT_VBUS = 1,
    SLOT_LED = 2,
    SLOT_UEVENT = 3,
    SLOT_WATCHDOG = 4,
    SLOT_STORAGE_USER = 5,
    SLOT_STORAGE_DEBUG = 6,
    SLOT_STORAGE_TIMER = 7,
    SLOT_UPDATE = 8,
    SLOT_SIGNAL = 9,
    SLOT_ACCESSORY_CHANNEL = 10,
    SLOT_ACCESSORY_EVENT = 11,
    SLOT_PROPERTY = 12,
    SLOT_COUNT = 13
};

struct mireld;
struct drone_led;

/* A USB power source: read gives 1 plugged, 0 unplugged, negative on error. */
struct mireld_vbus_ops {
    int (*open)(struct mireld *ctx);
    int (*read)(struct mireld *ctx);
    void (*close)(struct mireld *ctx);
};

/* How start-up ended. */
enum mireld_start_result {
    MIRELD_STARTED = 0,
    MIRELD_HALTED = 1, /* identity or factory files bad: "debug.emergency_debug" is "1" */
    MIRELD_PRELOAD_FAILED = 2,
    MIRELD_FATAL = 3, /* a source failed: the shut-down sequence has run */
    MIRELD_NO_MEMORY = 4
};

/* Runs the start-up sequence; *out holds the context when MIRELD_STARTED (and for
 * MIRELD_FATAL / MIRELD_PRELOAD_FAILED, to be finished with mireld_finish). */
int mireld_start(struct mireld **out);
/* One wake-up of the main loop: waits at most timeout_ms (-1: no limit) and serves the slots.
 * 1 to go on, 0 when the loop ends. */
int mireld_turn(struct mireld *ctx, int timeout_ms);
/* Turns until the loop ends. */
void mireld_run(struct mireld *ctx);
/* Shut-down sequence, then the final action's "sys.ctl" set; frees ctx. Returns the final
 * action ("poweroff", "reboot") or NULL; the caller never returns after one. */
const char *mireld_finish(struct mireld *ctx);

/* Writes the 4-byte code into the event pipe; any thread. */
void post_event(struct mireld *ctx, int event);
enum mireld_state mireld_get_state(const struct mireld *ctx);

#ifdef __cplusplus
}
#endif
#endif
