/* What both barometer drivers share: the result record their thread leaves under the thread
 * sensor's mutex, its copy into every sample, and the reservation of a thread-sensor slot. */
#pragma once

#include <stdint.h>

#include "hal_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Thread-sensor slots a barometer registration may take. */
#define HAL_BARO_MAX_THREAD_SENSORS 4

typedef struct HAL_baro_result_t {
    float pressure; /* Pa */
    uint32_t pressure_new;
    float temperature; /* degrees C */
    uint32_t temperature_new;
} HAL_baro_result_t;

/* Copies the result record (buffer5) into the sample; each value is flagged new in exactly one
 * sample. Called with the thread sensor's mutex held. */
int32_t HAL_thread_ms5607_get_data_acquisition(HAL_thread_sensor_t *sensor,
                                               HAL_acquisition_t *sample);

/* The next free thread-sensor record, zeroed, or NULL (logged) when the table is full. */
HAL_thread_sensor_t *HAL_baro_reserve_thread_sensor(HAL_context_t *hal);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(HAL_baro_result_t) == 16, "barometer result record");
