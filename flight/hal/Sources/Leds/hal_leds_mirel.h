/* Status LEDs: the LED command word of the HAL command becomes a pattern that the LED daemon
 * plays. */
#pragma once

#include <poll.h>

#include "flyer/led.h"
#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Priority of every pattern asked of the LED daemon */
#define HAL_LEDS_PATTERN_PRIORITY 6

typedef struct HAL_leds_mirel_device_t {
    HAL_eventloop *loop;
    struct drone_led *led;
    struct pollfd pfd;
    HAL_eventloop_client client;
} HAL_leds_mirel_device_t;

/* Fills the LED slot; 0, or -1 without status LEDs. Needs the global event loop. */
int HAL_RV9I_leds_init(HAL_context_t *hal);
/* Plays the pattern of the highest requested bit and clears the word; always 0. */
int HAL_leds_mirel_put_command(HAL_leds_t *slot, HAL_command_t *command);
void HAL_leds_mirel_free(HAL_leds_t *slot);

#ifdef __cplusplus
}
#endif
