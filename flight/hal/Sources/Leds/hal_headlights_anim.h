/* Headlight brightness from the record's constant level or its animation in force. */
#pragma once

#include <stdint.h>

#include "Sources/Leds/hal_headlights.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with out filled when there is a new pair to write (out is left as it is for an unknown
 * mode, or an ending that keeps the lights), 0 when min_interval has not elapsed. */
int HAL_leds_mirel_Headlights_compute(HAL_headlights_t *headlights, uint8_t out[2]);

#ifdef __cplusplus
}
#endif
