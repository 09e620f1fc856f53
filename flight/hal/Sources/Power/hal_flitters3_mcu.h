/* The power-microcontroller monitor: USB power as the state of one key of the power
 * microcontroller's input-event device, watched from the global event loop. */
#pragma once

#include <poll.h>

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_MCU_EVENT_PATH "/dev/input/pm_mcu_event"
#define HAL_MCU_VBUS_KEY 157
#define HAL_MCU_KEY_BITMAP_SIZE 96

/* Needs HAL_global_eventloop_init first. 0 or -1. */
int HAL_flitters3_mcu_init(HAL_context_t *hal);
/* Cycle side: reports a stored change and writes the state into the sample being filled. */
int HAL_flitters3_mcu_read(HAL_context_t *hal);
void HAL_flitters3_mcu_free(HAL_context_t *hal);
/* Event-loop callback. */
void mcu_process_events(HAL_eventloop_client *client, struct pollfd *events);

#ifdef __cplusplus
}
#endif
