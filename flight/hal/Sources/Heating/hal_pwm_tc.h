/* One heater's temperature controller: a set point ramping from the first measurement to the
 * target, a PID with a filtered derivative, and a 0..255 duty written to the heater's file. */
#pragma once

#include "Sources/Heating/hal_heating.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_PWM_TC_DUTY_MAX 255

/* Degrees C a thermistor reading must lie strictly between to be a real temperature: the
 * table's ends are what an open, shorted or unpowered sensor reads. */
#define HAL_PWM_TC_PLAUSIBLE_MIN (-40.0f)
#define HAL_PWM_TC_PLAUSIBLE_MAX 95.0f

/* 0, -EINVAL or -errno of the duty file's open. */
int hal_pwm_tc_init(hal_pwm_tc_t *tc, const hal_pwm_tc_config_t *config);
void hal_pwm_tc_close(hal_pwm_tc_t *tc);
/* Runs one controller step on a temperature in degrees C and writes the duty; an implausible
 * temperature switches the heater off and restarts the ramp. 0, -errno or -EBADF. */
int hal_pwm_tc_update(hal_pwm_tc_t *tc, float celsius);

#ifdef __cplusplus
}
#endif
