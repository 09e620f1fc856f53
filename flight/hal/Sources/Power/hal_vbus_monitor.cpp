/*
 * Watches a GPIO value file for USB power changes. Init reads the file once for the starting state
 * and joins the global event loop; each notification then makes the callback read the file again
 * and store the result for the per-cycle read. A failed read or an error event ends the watching
 * with USB power counted as present, while the per-cycle read goes on reporting that state.
 */
#include "Sources/Power/hal_vbus_monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hal_log.h"
#include "Sources/Power/hal_usb_power.h"
#include "ozl/ozl_assert.h"
#include "ozl/ozl_dev.h"

namespace
{

constexpr size_t value_text_max = 7;

} // namespace

extern "C" {

// Turns the file's text into 0 or 1: "42\n" gives 1, and an empty file gives 0 because strtol
// finds no digits. Each successful call leaves the offset at 0, which the next call relies on.
int read_vbus(HAL_power_monitor_t *dev)
{
    // One byte more than is ever read, so the terminator fits even when n is 7.
    char text[value_text_max + 1];
    ssize_t n = ozl_dev_read(dev->pollcfg.fd, text, value_text_max);
    if (n < 0) {
        OZL_LOG(libHAL, 1, "%s: Reading VBUS value failed: %s", __func__, strerror(errno));
        return -1;
    }
    text[n] = '\0';
    /* A sysfs attribute notifies again only once it has been read from the start. */
    if (lseek(dev->pollcfg.fd, 0, SEEK_SET) < 0) {
        OZL_LOG(libHAL, 1, "%s: lseek() failed: %s", __func__, strerror(errno));
        return -1;
    }
    return strtol(text, nullptr, 10) != 0 ? 1 : 0;
}

void vbus_process_events(HAL_eventloop_client *client, struct pollfd *events)
{
    auto *hal = static_cast<HAL_context_t *>(client->context);
    HAL_power_monitor_t *dev = &hal->vbus_monitor;
    for (; events->fd != -1; events++) {
        OZL_ASSERT(events->fd == dev->pollcfg.fd);
        // POLLPRI has to be tested first: the kernel signals a changed sysfs attribute as POLLPRI
        // together with POLLERR, so testing the errors first would stop the monitor on an ordinary
        // change.
        if (events->revents & POLLPRI) {
            int value = read_vbus(dev);
            if (value < 0) {
                OZL_LOG(libHAL, 1,
                        "%s: Failed to read VBUS value. Stopping monitoring to prevent an event "
                        "storm.",
                        __func__);
                // The monitor is out of the loop after this, so the rest of the list is left
                // alone. It stays initialized, which lets the cycle side still pick up the forced
                // value and free still release the descriptor and mutex.
                HAL_usb_power_stop(hal, dev);
                return;
            }
            OZL_LOG(libHAL, 4, "%s: VBUS value changed to %i.", __func__, value);
            HAL_usb_power_store(dev, value);
        } else if (events->revents & (POLLERR | POLLHUP | POLLNVAL)) {
            OZL_LOG(libHAL, 1,
                    "%s: Error event received for VBUS GPIO. Stopping monitoring to prevent an "
                    "event storm.",
                    __func__);
            HAL_usb_power_stop(hal, dev);
            return;
        }
    }
}

int HAL_VBUS_monitor_init(HAL_context_t *hal)
{
    if (hal == nullptr) {
        OZL_LOG(libHAL, 1, "%s: hal is NULL.", __func__);
        return -1;
    }
    if (hal->global_eventloop == nullptr) {
        OZL_LOG(libHAL, 1,
                "%s: HAL global eventloop is NULL! Make sure to call HAL_global_eventloop_init() "
                "first.",
                __func__);
        return -1;
    }
    HAL_power_monitor_t *dev = &hal->vbus_monitor;
    int ret = sup_mutex_init(&dev->mutex, 0);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "%s: sup_mutex_init() failed (%i).", __func__, ret);
        return -1;
    }
    dev->pollcfg.fd = ozl_dev_open(HAL_VBUS_VALUE_PATH, O_RDONLY | O_CLOEXEC);
    if (dev->pollcfg.fd < 0) {
        OZL_LOG(libHAL, 1, "%s: Failed to open VBUS GPIO (%s): %s", __func__, HAL_VBUS_VALUE_PATH,
                strerror(errno));
        sup_mutex_destroy(&dev->mutex);
        return -1;
    }
    dev->pollcfg.events = POLLPRI;
    dev->pollcfg.revents = 0;
    // Besides giving the first value, this read arms the sysfs notification before the loop starts
    // polling.
    int value = read_vbus(dev);
    if (value < 0) {
        OZL_LOG(libHAL, 1, "%s: Failed read VBUS GPIO.", __func__);
        ozl_dev_close(dev->pollcfg.fd);
        sup_mutex_destroy(&dev->mutex);
        return -1;
    }
    OZL_LOG(libHAL, 4, "%s: Initial VBUS GPIO value: %i.", __func__, value);

    ret = HAL_usb_power_start(hal, dev, value, vbus_process_events);
    // HAL_usb_power_start has already released the descriptor and the mutex when it fails.
    if (ret != HAL_EVENTLOOP_OK) {
        OZL_LOG(libHAL, 1, "%s: Failed to add VBUS_monitor to the global event loop (%i).",
                __func__, ret);
        return -1;
    }
    OZL_LOG(libHAL, 3, "VBUS monitor initialized.");
    return 0;
}

int HAL_VBUS_monitor_read(HAL_context_t *hal)
{
    HAL_power_monitor_t *dev = &hal->vbus_monitor;
    // Covers a monitor that was never started or failed to start, whose mutex must not be locked.
    if (!dev->initialized)
        return 0;
    HAL_usb_power_reading reading = HAL_usb_power_take(dev);
    if (reading.changed)
        OZL_LOG(libHAL, 4, "%s: New VBUS value seen, taking action.", __func__);
    return HAL_usb_power_report(hal, reading);
}

void HAL_VBUS_monitor_free(HAL_context_t *hal)
{
    // The flag makes this a no-op after a failed init or an earlier free, so nothing is closed or
    // destroyed twice.
    if (hal->vbus_monitor.initialized)
        HAL_usb_power_release(hal, &hal->vbus_monitor);
}

} // extern "C"
