/* The headlights record carried in the HAL command: brightness set by the application,
 * animation descriptors, and the driver's I2C context and chip shadow. */
#pragma once

#include <stdint.h>

#include "hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_HEADLIGHTS_NB_ANIMS 5

typedef struct HAL_headlights_anim_t {
    uint32_t mode;    /* 0 constant, 1 breathing, 2 ramp, 3 blink, 4 blink at value */
    uint32_t running; /* 0 not started, 1 running (2 finished in the driver's copy) */
    uint8_t enable;
    uint8_t value;
    float frequency; /* mHz */
    float phase;     /* degrees */
    float duty;      /* percent lit */
    float duration;  /* ms */
    uint16_t end_value;
} HAL_headlights_anim_t;

typedef struct HAL_pca963n_state_t {
    uint8_t leds;
    uint8_t ledout;
} HAL_pca963n_state_t;

typedef struct HAL_headlights_t {
    uint8_t brightness[2]; /* left, right */
    HAL_headlights_anim_t anims[HAL_HEADLIGHTS_NB_ANIMS];
    uint32_t current_anim;
    uint8_t enabled;
    uint8_t present;       /* tested by HAL_send */
    uint32_t min_interval; /* ms */
    uint64_t last_update;  /* ms */
    HAL_i2c_bus i2c;
    HAL_pca963n_state_t pca_state;
} HAL_headlights_t;

struct _HAL_command_t;

/* Writes the headlights when their brightness or animation asks for it (at most every
 * min_interval ms). */
void HAL_leds_mirel_Headlights_write(struct _HAL_command_t *command);

#ifdef __cplusplus
}
#endif
