/* Driver operations that the cycle calls by name. A program that links the HAL without one of
 * these drivers never sets that driver's present flag, so the references are weak: the cycle
 * skips an operation whose driver is not linked in. */
#pragma once

#include "hal_context.h"

extern "C" {
int HAL_VBUS_monitor_read(HAL_context_t *hal) __attribute__((weak));
void HAL_VBUS_monitor_free(HAL_context_t *hal) __attribute__((weak));
int HAL_flitters3_mcu_read(HAL_context_t *hal) __attribute__((weak));
void HAL_flitters3_mcu_free(HAL_context_t *hal) __attribute__((weak));
void HAL_heating_ctrl_update(HAL_context_t *hal, float baro_temperature, float us_temperature)
    __attribute__((weak));
void HAL_heating_ctrl_free(HAL_context_t *hal) __attribute__((weak));
int HAL_ultrasound_memcpy_command(HAL_ultrasound_ctx *us, const HAL_command_t *command)
    __attribute__((weak));
int HAL_ultrasound_fill_acquisition(HAL_ultrasound_ctx *us, HAL_acquisition_t *sample)
    __attribute__((weak));
void HAL_ultrasound_free(HAL_ultrasound_ctx *us) __attribute__((weak));
void HAL_leds_mirel_Headlights_write(HAL_command_t *command) __attribute__((weak));
}
