/* The VBUS monitor: watches the board's VBUS_DETECT GPIO value file from the global event loop. */
#pragma once

#include <poll.h>

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_VBUS_VALUE_PATH "/sys/devices/platform/user_gpio/VBUS_DETECT/value"

/* Needs HAL_global_eventloop_init first. 0 or -1. */
int HAL_VBUS_monitor_init(HAL_context_t *hal);
/* Cycle side: reports a stored change and writes the state into the sample being filled. */
int HAL_VBUS_monitor_read(HAL_context_t *hal);
void HAL_VBUS_monitor_free(HAL_context_t *hal);
/* 1, 0, or -1 when the file cannot be read. */
int read_vbus(HAL_power_monitor_t *dev);
/* Event-loop callback. */
void vbus_process_events(HAL_eventloop_client *client, struct pollfd *events);

#ifdef __cplusplus
}
#endif
