/*
 * Carries a USB power value from the event-loop thread to the acquisition thread for both
 * monitors. The loop side overwrites value and raises changed; the acquisition side takes both and
 * lowers the flag, so several changes between two takes collapse into the last one. The mutex must
 * exist from before start until release.
 */
#include "Sources/Power/hal_usb_power.h"

#include "hal_message.h"
#include "ozl/ozl_dev.h"

extern "C" {

int HAL_usb_power_start(HAL_context_t *hal, HAL_power_monitor_t *monitor, int32_t value,
                        void (*process_events)(HAL_eventloop_client *, struct pollfd *))
{
    // Value and flag are set before the client is added, because the callback may run as soon as
    // the loop knows it and must not have its value overwritten by the initial one.
    sup_mutex_lock(&monitor->mutex);
    monitor->client = {hal, &monitor->pollcfg, 1, process_events};
    monitor->value = value;
    monitor->changed = 1;
    sup_mutex_unlock(&monitor->mutex);

    int ret = HAL_eventloop_add_client(hal->global_eventloop, &monitor->client);
    if (ret != HAL_EVENTLOOP_OK) {
        monitor->initialized = 0;
        ozl_dev_close(monitor->pollcfg.fd);
        sup_mutex_destroy(&monitor->mutex);
        return ret;
    }
    monitor->initialized = 1;
    return ret;
}

void HAL_usb_power_store(HAL_power_monitor_t *monitor, int32_t value)
{
    sup_mutex_lock(&monitor->mutex);
    monitor->value = value;
    monitor->changed = 1;
    sup_mutex_unlock(&monitor->mutex);
}

void HAL_usb_power_fail_safe(HAL_power_monitor_t *monitor)
{
    sup_mutex_lock(&monitor->mutex);
    // The flag is raised only if the value really changes, so a source failing while power is
    // already present causes no second message. A change still waiting stays flagged.
    if (monitor->value != HAL_USB_POWER_PRESENT) {
        monitor->value = HAL_USB_POWER_PRESENT;
        monitor->changed = 1;
    }
    sup_mutex_unlock(&monitor->mutex);
}

void HAL_usb_power_stop(HAL_context_t *hal, HAL_power_monitor_t *monitor)
{
    HAL_usb_power_fail_safe(monitor);
    HAL_eventloop_remove_client(hal->global_eventloop, &monitor->client);
}

HAL_usb_power_reading HAL_usb_power_take(HAL_power_monitor_t *monitor)
{
    // Copying the value and clearing the flag under one lock keeps a store from slipping in
    // between and losing its flag.
    sup_mutex_lock(&monitor->mutex);
    HAL_usb_power_reading reading{monitor->value, static_cast<uint8_t>(monitor->changed != 0)};
    monitor->changed = 0;
    sup_mutex_unlock(&monitor->mutex);
    return reading;
}

int HAL_usb_power_report(HAL_context_t *hal, HAL_usb_power_reading reading)
{
    int result = 0;
    if (reading.changed) {
        if (reading.value == HAL_USB_POWER_PRESENT)
            HAL_call_message_callback(HAL_MSG_VBUS_PRESENT, nullptr, 0);
        else if (reading.value == HAL_USB_POWER_ABSENT)
            HAL_call_message_callback(HAL_MSG_VBUS_ABSENT, nullptr, 0);
        else
            result = HAL_POWER_MONITOR_BAD_VALUE;
    }
    // The state goes into the sample even without a change, so each cycle's sample carries it; a
    // value of 2 is written as 0. Without a current buffer the write is skipped.
    int8_t current = __atomic_load_n(&hal->current_buffer, __ATOMIC_RELAXED);
    if (current >= 0 && hal->HAL_acquisition_tab != nullptr)
        hal->HAL_acquisition_tab[current].VBUS_state = reading.value == HAL_USB_POWER_PRESENT;
    return result;
}

void HAL_usb_power_release(HAL_context_t *hal, HAL_power_monitor_t *monitor)
{
    // The monitor leaves the loop before its descriptor and mutex go, since the callback uses
    // both.
    monitor->initialized = 0;
    HAL_eventloop_remove_client(hal->global_eventloop, &monitor->client);
    ozl_dev_close(monitor->pollcfg.fd);
    monitor->pollcfg.fd = -1;
    sup_mutex_destroy(&monitor->mutex);
}

} // extern "C"
