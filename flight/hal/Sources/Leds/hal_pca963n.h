/* The headlights' LED controller on I2C: the batches that reset, set up and drive it. Results
 * are those of the last queued write (HAL_i2c_* codes). */
#pragma once

#include <stdint.h>

#include "Sources/Leds/hal_headlights.h"
#include "hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCA963N_I2C_ADDRESS 0x62
#define PCA963N_RESET_ADDRESS 0x03
#define PCA963N_AUTO_INCREMENT 0x80
#define PCA963N_REG_MODE1 0x00
#define PCA963N_REG_MODE2 0x01
#define PCA963N_REG_PWM0 0x02
#define PCA963N_REG_LEDOUT 0x08
#define PCA963N_REG_END 0xFF
#define PCA963N_LEDOUT_FULL_ON 0x1
#define PCA963N_LEDOUT_PWM 0x2
#define PCA963N_NB_REGS 8

int HAL_preparereset_pca963n(HAL_i2c_bus *bus);
int8_t HAL_prepareinit_pca963n(HAL_i2c_bus *bus, HAL_pca963n_state_t *state);
/* LEDs of led_mask go on individual PWM, the others fully on; register n of reg_mask
 * (PWM0 .. PWM3, GRPPWM, GRPFREQ, LEDOUT, SUBADR1) takes values[n]. */
int8_t HAL_preparesend_genericcmd_pca963n(HAL_i2c_bus *bus, HAL_pca963n_state_t *state,
                                          uint8_t led_mask, uint8_t reg_mask,
                                          const uint8_t values[PCA963N_NB_REGS]);
/* Defaults, then reset and set up the controller with both headlights off. */
void pca963n_init(HAL_headlights_t *headlights, const char *path);

#ifdef __cplusplus
}
#endif
