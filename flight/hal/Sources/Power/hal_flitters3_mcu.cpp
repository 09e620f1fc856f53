/*
 * Tracks USB power through one key of an input-event device. Init takes the starting state from
 * the device's key bitmap, then hands the descriptor to the global event loop, whose callback
 * stores later key events in hal->mcu_monitor. The per-cycle read takes the stored value from that
 * mutex-guarded block and turns it into a message and a sample field. When the source breaks, it
 * leaves the loop and USB power counts as present.
 */
#include "Sources/Power/hal_flitters3_mcu.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>

#include "Sources/Power/hal_usb_power.h"
#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(HAL_flit3_mcu);

#define MCU_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_HAL_flit3_mcu, __VA_ARGS__)

#if UINTPTR_MAX == 0xffffffff
// The callback reads one whole record at a time and treats a shorter one as a failure, so the
// struct must match the size the kernel delivers.
static_assert(sizeof(struct input_event) == 16, "the board's input events are 16 bytes");
#endif

namespace
{

constexpr int prio_error = 3;
constexpr int prio_info = 6;
constexpr int prio_debug = 7;

int read_vbus_key(int fd)
{
    // 96 bytes hold 768 key bits, enough to reach key 157. Zeroing them covers an ioctl that fills
    // fewer bytes.
    uint8_t keys[HAL_MCU_KEY_BITMAP_SIZE] = {};
    if (ozl_dev_ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) {
        MCU_LOG(prio_error, "EVIOCGKEY ioctl failed: %s", strerror(errno));
        return -1;
    }
    // Key n is bit n % 8 of byte n / 8, so key 157 is bit 5 of byte 19.
    int value = (keys[HAL_MCU_VBUS_KEY / 8] >> (HAL_MCU_VBUS_KEY % 8)) & 1;
    MCU_LOG(prio_debug, "Read VBUS value: %i", value);
    return value;
}

} // namespace

extern "C" {

// Runs on the event loop; the list ends at the entry whose fd is -1.
void mcu_process_events(HAL_eventloop_client *client, struct pollfd *events)
{
    auto *hal = static_cast<HAL_context_t *>(client->context);
    HAL_power_monitor_t *dev = &hal->mcu_monitor;
    for (; events->fd != -1; events++) {
        if (!(events->fd == dev->pollcfg.fd))
            ozl_assert("events->fd == dev->pollcfg.fd", "HAL_flitters3_mcu", __LINE__, __func__);
        // Input is tested before the error flags, so an event still queued when the device hangs
        // up is read first.
        if (events->revents & POLLIN) {
            struct input_event event;
            ssize_t n = ozl_dev_read(dev->pollcfg.fd, &event, sizeof event);
            if (n == static_cast<ssize_t>(sizeof event)) {
                // Other records, such as EV_SYN, are dropped. The value is stored as it came: a
                // key-repeat 2 only becomes HAL_POWER_MONITOR_BAD_VALUE later, in
                // HAL_usb_power_report.
                if (event.type == EV_KEY && event.code == HAL_MCU_VBUS_KEY) {
                    MCU_LOG(prio_info, "%s: VBUS value changed to %i.", __func__, event.value);
                    HAL_usb_power_store(dev, event.value);
                }
            } else if (!(n < 0 && errno == EAGAIN)) {
                MCU_LOG(prio_error,
                        "%s: Failed to read event. Stopping monitoring to prevent an event "
                        "storm.",
                        __func__);
                HAL_usb_power_stop(hal, dev);
                return;
            }
        } else if (events->revents & (POLLERR | POLLHUP | POLLNVAL)) {
            MCU_LOG(prio_error,
                    "%s: Error event received for MCU evdev. Stopping monitoring to prevent an "
                    "event storm.",
                    __func__);
            HAL_usb_power_stop(hal, dev);
            return;
        }
    }
}

int HAL_flitters3_mcu_init(HAL_context_t *hal)
{
    if (hal == nullptr) {
        MCU_LOG(prio_error, "%s: hal is NULL.", __func__);
        return -1;
    }
    if (hal->global_eventloop == nullptr) {
        MCU_LOG(prio_error,
                "%s: HAL global eventloop is NULL! Make sure to call HAL_global_eventloop_init() "
                "first.",
                __func__);
        return -1;
    }
    HAL_power_monitor_t *dev = &hal->mcu_monitor;
    int ret = sup_mutex_init(&dev->mutex, 0);
    if (ret != 0) {
        MCU_LOG(prio_error, "%s: sup_mutex_init() failed (%i).", __func__, ret);
        return -1;
    }
    dev->pollcfg.fd = ozl_dev_open(HAL_MCU_EVENT_PATH, O_RDONLY | O_CLOEXEC);
    if (dev->pollcfg.fd < 0) {
        MCU_LOG(prio_error, "%s: Failed to open MCU evdev (%s): %s", __func__, HAL_MCU_EVENT_PATH,
                strerror(errno));
        sup_mutex_destroy(&dev->mutex);
        return -1;
    }
    dev->pollcfg.events = POLLIN;
    dev->pollcfg.revents = 0;
    // The bitmap is read after the open, so a later key change is queued on this descriptor and
    // reaches the callback once the monitor has joined the loop.
    int value = read_vbus_key(dev->pollcfg.fd);
    if (value < 0) {
        MCU_LOG(prio_error, "%s: Failed to read VBUS from MCU.", __func__);
        ozl_dev_close(dev->pollcfg.fd);
        sup_mutex_destroy(&dev->mutex);
        return -1;
    }
    MCU_LOG(prio_info, "%s: Initial VBUS value from MCU: %i.", __func__, value);

    // On failure this call has already closed the descriptor and destroyed the mutex, so the error
    // branch must not do either again.
    ret = HAL_usb_power_start(hal, dev, value, mcu_process_events);
    if (ret != HAL_EVENTLOOP_OK) {
        MCU_LOG(prio_error, "%s: Failed to add flitters3_mcu to the global event loop (%i).",
                __func__, ret);
        return -1;
    }
    MCU_LOG(prio_info, "Flitters3 MCU initialized.");
    return 0;
}

int HAL_flitters3_mcu_read(HAL_context_t *hal)
{
    HAL_power_monitor_t *dev = &hal->mcu_monitor;
    if (!dev->initialized)
        return 0;
    HAL_usb_power_reading reading = HAL_usb_power_take(dev);
    if (reading.changed)
        MCU_LOG(prio_debug, "%s: New VBUS value seen, taking action.", __func__);
    return HAL_usb_power_report(hal, reading);
}

void HAL_flitters3_mcu_free(HAL_context_t *hal)
{
    if (hal->mcu_monitor.initialized)
        HAL_usb_power_release(hal, &hal->mcu_monitor);
}

} // extern "C"
