// The daemon's context record and the helpers its parts share.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "mireld/mireld.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DECLARE(mireld);

enum { LOG_CRIT = 2, LOG_ERR = 3, LOG_WARN = 4, LOG_NOTICE = 5, LOG_INFO = 6, LOG_DEBUG = 7 };
#define MLOG(prio, ...) qlog_log((prio), &__qlog_cookie_mireld, __VA_ARGS__)

// Press machine of the power button: fed with 0 tick, 1 pressed, 2 released.
struct press_machine {
    int state;
    int count;
    int64_t press_start;
    int64_t release_time;
};

struct button_monitor {
    struct mireld *ctx;
    int source_fd;
    short source_events;
    int last_value;
    int stop_pipe[2];
    pthread_t thread;
    bool running;
    struct press_machine press;
    struct drone_led *led;
};

// An accessory recognised on its serial link.
struct accessory {
    uint8_t number;
    uint8_t type;
    uint8_t software_version;
    uint8_t hardware_version;
    int fd; // -1 once closed
    struct accessory *next;
};

struct kwip_ctx;

struct mireld {
    enum mireld_state state;
    struct mireld_vbus_ops vbus;
    struct pollfd pollfds[SLOT_COUNT];
    int event_pipe[2];
    struct drone_led *led;
    uint64_t battery_cookie;
    uint64_t autotakeoff_cookie;
    char pending_update[256];
    struct button_monitor button;
    int64_t last_storage_led;
    uint32_t version[3];
    int32_t boot_count;
    int storage_watch;
    int debug_enabled;
    int fvt;
    const char *final_action;
    struct propmon *propmon;
    bool watchdog_armed;
    // Device events: the power microcontroller's sysfs path (empty until seen), the USB
    // Ethernet adapter's device path (empty when none) and whether it holds a telnet reference.
    char pm_mcu_path[128];
    char usb_eth_path[256];
    bool usb_eth_telnet;
    int32_t telnet_refs;
    // Accessories channel, the accessory event pipe and the plugged accessories.
    struct kwip_ctx *accessory_channel;
    int accessory_pipe[2];
    bool accessory_connected;
    struct accessory *accessories;
    // The sources are closed (a failed start-up closed them already).
    bool sources_closed;
};

// poll through the device seam, restarted on EINTR; -1 on another error (logged).
int poll_retrying(struct pollfd *fds, int count, int timeout_ms);

// An integer property: -1 when empty, not wholly numeric or negative.
int int_prop(const char *name);

// Final actions: set the action and end the loop as a SIGTERM would.
void request_end(struct mireld *ctx, const char *action);

// Main loop parts.
void process_event(struct mireld *ctx, int event);
void set_state(struct mireld *ctx, enum mireld_state state);
const char *event_text(int event);

// Stops one service gently (SIGTERM, then "ctl.stop" after timeout_ms).
void stop_service_gently(const char *service, int timeout_ms);

// Device events, camera bridge and telnet references.
struct drone_uevent;
int uevent_init(struct mireld *ctx);
void uevent_process(struct mireld *ctx);
void uevent_close(struct mireld *ctx);
void uevent_handle(const struct drone_uevent *event, struct mireld *ctx);
void camera_power_on(void);
void camera_power_off(void);
void camera_shutdown(void);
void camera_added(const char *node);
void camera_removed(void);
void telnet_ref(struct mireld *ctx);
void telnet_unref(struct mireld *ctx);

// Accessories and the power microcontroller's firmware.
int accessories_init(struct mireld *ctx);
void accessories_stop(struct mireld *ctx);
// firmware: the accessory runs its firmware (else its boot loader); plugged or unplugged.
void accessory_uevent(struct mireld *ctx, bool firmware, bool plugged);
void accessories_channel_process(struct mireld *ctx);
void accessory_events(struct mireld *ctx);
int mcu_firmware_check(struct mireld *ctx);

// LEDs, properties and watchdog.
void show_connection_pattern(struct mireld *ctx);
void props_dispatch(struct mireld *ctx, const char *name);
int props_init(struct mireld *ctx);
void props_process(struct mireld *ctx);
int watchdog_init(struct mireld *ctx);
void watchdog_evaluate(struct mireld *ctx);
void watchdog_arm(struct mireld *ctx);
void watchdog_disarm(struct mireld *ctx);
void watchdog_expired(struct mireld *ctx);

// Button and USB power.
int button_init(struct mireld *ctx);
void button_stop(struct mireld *ctx);
int vbus_init(struct mireld *ctx);
void vbus_changed(struct mireld *ctx);

// Life-cycle sequences.
int enter_working(struct mireld *ctx);
void leave_working(struct mireld *ctx);
void power_off(struct mireld *ctx);
void reboot(struct mireld *ctx);
void factory_reset(struct mireld *ctx);
void toggle_debug(struct mireld *ctx);

// USB storage mode. The user storage's image is at most this large (storage.cpp).
#define USER_IMAGE_LARGEST (33LL * 1048576)
int enter_storage(struct mireld *ctx);
void leave_storage(struct mireld *ctx);
int eject_all_luns(void);
void storage_access(struct mireld *ctx);
void storage_idle(struct mireld *ctx);
void storage_close(struct mireld *ctx);
int storage_init(struct mireld *ctx);
int storage_create_images_if_needed(struct mireld *ctx);
void led_storage_cb(int code, void *ctx);
void media_monitor_start(struct mireld *ctx);
void media_monitor_stop(struct mireld *ctx);

// Debug logs.
void persistent_logging_enable(void);
void persistent_logging_disable(void);
