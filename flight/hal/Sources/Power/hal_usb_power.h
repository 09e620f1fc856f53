/* What the two USB power monitors share: the hand-over of a value between the event-loop
 * thread and the acquisition thread, and the release of a monitor. */
#pragma once

#include <stdint.h>

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_USB_POWER_PRESENT 1
#define HAL_USB_POWER_ABSENT 0

typedef struct HAL_usb_power_reading {
    int32_t value;
    uint8_t changed;
} HAL_usb_power_reading;

/* Publishes the first value, to be reported by the first read, and adds the monitor to the loop.
 * On failure (the loop's error is returned) closes the descriptor and destroys the mutex. */
int HAL_usb_power_start(HAL_context_t *hal, HAL_power_monitor_t *monitor, int32_t value,
                        void (*process_events)(HAL_eventloop_client *, struct pollfd *));
/* Loop side: stores a new value for the acquisition thread. */
void HAL_usb_power_store(HAL_power_monitor_t *monitor, int32_t value);
/* Loop side, when the source can no longer be read: USB power counts as present, so the motors
 * stay held, until a good read says otherwise. */
void HAL_usb_power_fail_safe(HAL_power_monitor_t *monitor);
/* Loop side, when the source fails: fail safe, then take the monitor out of the loop so a broken
 * source does not flood it with events. */
void HAL_usb_power_stop(HAL_context_t *hal, HAL_power_monitor_t *monitor);
/* Acquisition side: the value and whether it changed since the last take. */
HAL_usb_power_reading HAL_usb_power_take(HAL_power_monitor_t *monitor);
/* Acquisition side: the message of a change and the state of the sample being filled.
 * 0, or HAL_POWER_MONITOR_BAD_VALUE for a changed value other than 0 or 1. */
int HAL_usb_power_report(HAL_context_t *hal, HAL_usb_power_reading reading);
/* Takes the monitor out of the loop, closes its descriptor and destroys its mutex. */
void HAL_usb_power_release(HAL_context_t *hal, HAL_power_monitor_t *monitor);

#ifdef __cplusplus
}
#endif
