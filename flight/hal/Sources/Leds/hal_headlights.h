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
    uint32_t running; /* 0 not started, 1 running (2 finished in the driver's copy); below */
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
    uint8_t brightness[2]; /* left, right; below */
    HAL_headlights_anim_t anims[HAL_HEADLIGHTS_NB_ANIMS];
    uint32_t current_anim; /* below */
    uint8_t enabled;
    uint8_t present;       /* tested by HAL_send */
    uint32_t min_interval; /* ms */
    uint64_t last_update;  /* ms */
    HAL_i2c_bus i2c;
    HAL_pca963n_state_t pca_state;
} HAL_headlights_t;

/* Thread "nimbral" and the stop command change the brightness, the current animation and the
 * running states under the command record's lock; the behaviour thread reads them without it
 * for its reports to the phone. Their writers store through these accessors, readers off that
 * lock load through them. */
static inline uint8_t HAL_headlights_brightness(const HAL_headlights_t *h, int side)
{
    return __atomic_load_n(&h->brightness[side], __ATOMIC_RELAXED);
}

static inline void HAL_headlights_set_brightness(HAL_headlights_t *h, int side, uint8_t value)
{
    __atomic_store_n(&h->brightness[side], value, __ATOMIC_RELAXED);
}

static inline uint32_t HAL_headlights_current_anim(const HAL_headlights_t *h)
{
    return __atomic_load_n(&h->current_anim, __ATOMIC_RELAXED);
}

static inline void HAL_headlights_set_current_anim(HAL_headlights_t *h, uint32_t animation)
{
    __atomic_store_n(&h->current_anim, animation, __ATOMIC_RELAXED);
}

static inline uint32_t HAL_headlights_anim_running(const HAL_headlights_anim_t *anim)
{
    return __atomic_load_n(&anim->running, __ATOMIC_RELAXED);
}

static inline void HAL_headlights_set_anim_running(HAL_headlights_anim_t *anim, uint32_t running)
{
    __atomic_store_n(&anim->running, running, __ATOMIC_RELAXED);
}

struct _HAL_command_t;

/* Writes the headlights when their brightness or animation asks for it (at most every
 * min_interval ms). */
void HAL_leds_mirel_Headlights_write(struct _HAL_command_t *command);

#ifdef __cplusplus
}
#endif
