/* Battery voltage and ultrasound-board temperature, read from the ultrasound front end's
 * analogue inputs every divider-th cycle. */
#pragma once

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

int HAL_RV9I_vbat_init(HAL_context_t *hal, const char *path, uint32_t rate, int init_arg);
int HAL_RV9I_vbat_read(HAL_vbat_t *slot, HAL_acquisition_t *sample);
void HAL_RV9I_vbat_free(HAL_vbat_t *slot);

/* 0; -ENOENT, -EINTR (rate above the cycle frequency), -1 (no device), -ESRCH. */
int HAL_RV9I_temperature_us_init(HAL_context_t *hal, const char *path, uint32_t rate, int init_arg);
int HAL_RV9I_temperature_us_read(HAL_temperature_us_t *slot, HAL_acquisition_t *sample);
void HAL_RV9I_temperature_us_free(HAL_temperature_us_t *slot);

/* Board temperature (degrees C) of a thermistor voltage supplied from the battery voltage;
 * -40 when the reading cannot come from a working thermistor. */
float HAL_RV9I_thermistor_temperature(float thermistor_v, float battery_v);

#ifdef __cplusplus
}
#endif
