/* The board's PWM device: four motor channels claimed, clocked and started together, each
 * driven by a ratio word. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The request numbers the PWM driver answers to, whatever the encoding of this platform's
 * _IOW. */
#define PWM_MIREL_SET_RATIOS 0x80047009u
#define PWM_MIREL_SET_SPEEDS 0x8004700Au
#define PWM_MIREL_START 0x8004700Bu
#define PWM_MIREL_REQUEST 0x700Cu

#define HAL_VKM4_PWM_CHANNELS 4
#define HAL_VKM4_PWM_RATIO_MAX 512
#define HAL_VKM4_PWM_RATIO_BASE 0x00090000u
#define HAL_VKM4_PWM_ALL_CHANNELS 0xFu

typedef struct HAL_VKM4_pwm {
    int32_t fd;            /* -1 while closed */
    int32_t open_words[2]; /* set at open, unused afterwards */
    int32_t fault_gpio;    /* motor-fault line, negative when there is none */
} HAL_VKM4_pwm;

/* Opens, claims and clocks the channels, then sets the initial ratios. 0, -1 (open) or -2. */
int HAL_VKM4_pwm_init(HAL_VKM4_pwm *pwm, const char *path, const int32_t ratios[4],
                      uint32_t frequency_reg);
/* Values are clamped to 0 .. 512. 0 or -2. */
int HAL_VKM4_pwm_set(HAL_VKM4_pwm *pwm, const int32_t values[4]);
/* 0, -2 on a refused start, -3 when the device is not open. */
int HAL_VKM4_pwm_start_all(HAL_VKM4_pwm *pwm);

#ifdef __cplusplus
}
#endif
