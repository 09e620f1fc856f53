/* Heater temperature controllers held in the HAL object. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hal_pwm_tc_config_t {
    int32_t output_max; /* controller output meaning full duty */
    float target;       /* K */
    float ramp;         /* K/s */
    const char *duty_path;
    float dt; /* s */
    float kp;
    float ki;
    float kd;
} hal_pwm_tc_config_t;

typedef struct hal_pwm_tc_t {
    hal_pwm_tc_config_t config;
    int32_t last_duty; /* 0..255 */
    int fd;            /* duty file, -1 when closed */
    int started;
    float setpoint; /* K */
    float integral;
    float filtered_error;
    float previous_filtered_error;
} hal_pwm_tc_t;

#ifdef __cplusplus
}
#endif
