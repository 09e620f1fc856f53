/* The ultrasound context: one per ultrasound device, created by its driver inside the HAL
 * object. The cycle counts recordings, hands commands over and copies results through it. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "hal_acquisition.h"
#include "hal_command.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* flag bit: wakes the ultrasound thread for one recording (set while it processes) */
#define HAL_US_FLAG_RECORD 0x1u
#define HAL_US_NB_LISTS 4

typedef struct HAL_ultrasound_ctx HAL_ultrasound_ctx;

/* Device operations; an unset one is reported by the caller. */
typedef struct HAL_ultrasound_ops_t {
    int (*pulse_pwm)(HAL_ultrasound_ctx *us);
    int (*launch_adc)(HAL_ultrasound_ctx *us);
    int (*check_adc)(HAL_ultrasound_ctx *us);
    int (*read_adc)(HAL_ultrasound_ctx *us);
    int (*detect_echoes)(HAL_ultrasound_ctx *us);
    int (*set_mode)(HAL_ultrasound_ctx *us, uint8_t mode);
    int (*set_nb_pulses)(HAL_ultrasound_ctx *us, uint8_t nb_pulses);
    int (*set_voltage_mode)(HAL_ultrasound_ctx *us, uint8_t voltage_mode);
    int (*set_frequency)(HAL_ultrasound_ctx *us, uint32_t frequency);
    int (*stop)(HAL_ultrasound_ctx *us);
    int (*start)(HAL_ultrasound_ctx *us);
    int (*launch_acquisition)(HAL_ultrasound_ctx *us);
    void (*free)(HAL_ultrasound_ctx *us);
} HAL_ultrasound_ops_t;

typedef struct HAL_ultrasound_command_t {
    uint32_t command;
    uint8_t mode;
    uint8_t nb_pulses;
    uint8_t voltage_mode;
    uint32_t frequency;
} HAL_ultrasound_command_t;

struct HAL_ultrasound_ctx {
    sup_flag flag;
    sup_mutex command_mutex;
    HAL_ultrasound_command_t command;
    sup_mutex result_mutex;
    HAL_ultrasound_SI_t result;

    uint8_t invalid_recording;
    uint8_t no_new_data;
    uint32_t number_HAL_ultrasound;
    int32_t *raw_adc_data_tab;
    uint16_t *threshold_tab;
    uint16_t *next_threshold_tab;
    uint32_t nb_threshold_tab;
    uint16_t **threshold_tab_array;

    uint16_t nb_samples; /* a power of two */
    uint32_t adc_frequency;
    uint32_t hal_frequency;
    uint32_t frequency;
    uint32_t max_frequency;
    uint32_t divider;        /* cycles between recordings */
    uint32_t cycles_elapsed; /* since the last launch; atomic: cycle counts, thread resets */

    int32_t hysteresis;
    int32_t max_shift;
    int32_t echo_window;

    uint32_t detector_state;
    int32_t detector_echo;
    int32_t detector_min;
    int32_t first_crossing;
    HAL_ultrasound_echo_list_t lists[HAL_US_NB_LISTS];
    uint32_t current_list;
    uint32_t previous_list;

    HAL_ultrasound_echo_t selected_echo;
    uint8_t nb_echoes;
    int32_t gradient;
    uint32_t status;

    HAL_ultrasound_ops_t ops;
    void *device; /* the driver's record */

    sup_thread_handle thread;
    sup_thread thread_object;
    int32_t stop_request; /* 1 asks the thread to end; atomic, release then acquire */

    uint8_t debug_enabled;
    uint32_t debug_nb_points;
    uint32_t debug_point;
    uint16_t *debug_adc;
    uint16_t *debug_threshold;
    uint16_t *debug_time;
    FILE *debug_file;
};

/* Copies the command's ultrasound word and parameters into the context's pending command. */
int HAL_ultrasound_memcpy_command(HAL_ultrasound_ctx *us, const HAL_command_t *command);
/* Copies the last published result into the sample. */
int HAL_ultrasound_fill_acquisition(HAL_ultrasound_ctx *us, HAL_acquisition_t *sample);
void HAL_ultrasound_free(HAL_ultrasound_ctx *us);

#ifdef __cplusplus
}
#endif
