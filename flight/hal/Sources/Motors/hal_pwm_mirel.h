/* The motor driver over the PWM device: fills the HAL object's motor slot and turns each motor
 * command into channel ratios through the board's motor order table. */
#pragma once

#include <stdint.h>

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* order[c] is the speed index that drives channel c; fault_gpio is negative when the board has
 * no motor-fault line. 0, -2 (allocation), -3 (PWM device) or -8 (GPIO). */
int HAL_PWM_mirel_init(HAL_context_t *hal, const char *path, uint32_t frequency_reg,
                       const uint16_t order[4], int32_t fault_gpio);
int HAL_PWM_mirel_write(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);
int HAL_PWM_mirel_read(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);

#ifdef __cplusplus
}
#endif
