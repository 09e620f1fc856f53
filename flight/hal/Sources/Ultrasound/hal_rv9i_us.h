/* The ultrasound front end's user-side driver: recording length and threshold curves, the
 * device operations over the ultrasound character device, and the thread "thread_us". */
#pragma once

#include <poll.h>
#include <stdint.h>

#include "hal_context.h"
#include "Sources/Ultrasound/hal_ultrasound.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_RV9I_ADC_FREQUENCY 132300
#define HAL_RV9I_TABREF_SIZE 589
#define HAL_RV9I_NB_CURVES 2
#define HAL_RV9I_PARAMS_WORDS 64
#define HAL_RV9I_TRANSITION_PULSES 64

/* Reference threshold tables, HAL_RV9I_TABREF_SIZE entries each. */
extern const uint16_t *const HAL_RV9I_tabref_full_power;
extern const uint16_t *const HAL_RV9I_tabref_low_power;
extern const uint16_t *const HAL_RV9I_tabref_full_power_hw02;
extern const uint16_t *const HAL_RV9I_tabref_low_power_hw02;

typedef struct HAL_RV9I_us_device_t {
    int fd;
    struct pollfd poll_entry;
    uint8_t *adc_buffer; /* nb_samples x 2 bytes */
    uint32_t *params;    /* sent with each start */
    int voltage_gpio;    /* -1 when none */
    int transition;      /* 1, 3: launch a transition recording; 2, 4: read it */
    int stopped;
    int no_recording_pending;
    uint8_t nb_pulses;
    uint8_t voltage_mode;
} HAL_RV9I_us_device_t;

int HAL_RV9I_us_init(HAL_context_t *hal, const char *path, uint32_t frequency_wanted,
                     uint32_t hal_frequency, uint8_t nb_pulses, int voltage_gpio, int32_t priority,
                     uint32_t stack_size, const char *thread_name, int hw_flag);

/* The largest power of two strictly below n (n below 2 is kept), at most 32768. */
uint16_t HAL_RV9I_us_nb_samples(uint32_t n);
/* Threshold curve of n samples built from a reference table. */
void HAL_RV9I_us_build_curve(const uint16_t *tabref, uint16_t *curve, uint32_t n);

int HAL_RV9I_us_pulse_pwm(HAL_ultrasound_ctx *us);
int HAL_RV9I_us_launch_adc(HAL_ultrasound_ctx *us);
int HAL_RV9I_us_checking_adc(HAL_ultrasound_ctx *us);
int HAL_RV9I_us_get_raw_adc_data_tab(HAL_ultrasound_ctx *us);
int HAL_RV9I_us_set_mode(HAL_ultrasound_ctx *us, uint8_t mode);
int HAL_RV9I_us_set_nb_pulses(HAL_ultrasound_ctx *us, uint8_t nb_pulses);
int HAL_RV9I_us_set_voltage_mode(HAL_ultrasound_ctx *us, uint8_t mode);
int HAL_RV9I_us_set_threshold_curve(HAL_ultrasound_ctx *us, uint32_t index);
int HAL_RV9I_us_stop_ultrasound_process(HAL_ultrasound_ctx *us);
int HAL_RV9I_us_start_ultrasound_process(HAL_ultrasound_ctx *us);
void HAL_RV9I_us_free(HAL_ultrasound_ctx *us);

void HAL_thread_ultrasound(void *arg);

#ifdef __cplusplus
}
#endif
