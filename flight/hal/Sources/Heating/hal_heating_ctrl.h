/* The heating control: a thread that, at most once a second, runs the barometer's and the
 * ultrasound board's temperature controllers on the temperatures the cycle hands over. */
#pragma once

#include "hal_context.h"
#include "Sources/Heating/hal_pwm_tc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The two heaters of the third-generation boards. */
extern const hal_pwm_tc_config_t HAL_heating_baro_config;
extern const hal_pwm_tc_config_t HAL_heating_us_config;

/* Starts both controllers and the thread "HAL_heating_ctrl"; 0, or -1 with everything undone. */
int HAL_heating_ctrl_init(HAL_context_t *hal, const hal_pwm_tc_config_t *baro,
                          const hal_pwm_tc_config_t *us, int32_t priority, uint32_t stack_size);
/* Cycle side: hands the sample's temperatures (degrees C) to the heating thread, at most once a
 * second. */
void HAL_heating_ctrl_update(HAL_context_t *hal, float baro_temperature, float us_temperature);
void HAL_heating_ctrl_free(HAL_context_t *hal);

#ifdef __cplusplus
}
#endif
