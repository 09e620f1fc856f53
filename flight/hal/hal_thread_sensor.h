/* Thread sensors: sensors too slow for the cycle run their own thread and keep their latest
 * result in a buffer that the cycle copies under the sensor's mutex. */
#pragma once

#include <stdint.h>

#include "hal_acquisition.h"
#include "hal_i2c.h"
#include "hal_sensor.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_THREAD_SENSOR_ENDED 0x1u

typedef struct HAL_thread_sensor_buffer_t {
    uint8_t *data;
    uint8_t size; /* 0: none */
} HAL_thread_sensor_buffer_t;

typedef struct HAL_thread_sensor_t HAL_thread_sensor_t;

struct HAL_thread_sensor_t {
    HAL_i2c_bus bus; /* the sensor's own bus, never one of the cycle's */
    char i2c_path[HAL_NAME_SIZE];
    char name[HAL_NAME_SIZE];
    uint8_t address;
    int32_t (*get_data)(HAL_thread_sensor_t *sensor, HAL_acquisition_t *sample);
    int32_t (*start)(HAL_thread_sensor_t *sensor);
    void (*free)(HAL_thread_sensor_t *sensor);
    sup_mutex mutex; /* guards the result buffers */
    uint8_t raw_size;
    uint8_t *raw_data;
    sup_thread_handle thread;
    sup_thread thread_object;
    HAL_thread_sensor_buffer_t buffer1;
    HAL_thread_sensor_buffer_t buffer2;
    HAL_thread_sensor_buffer_t buffer3;
    HAL_thread_sensor_buffer_t buffer4;
    HAL_thread_sensor_buffer_t buffer5;
    int64_t period;       /* us */
    int32_t stop_request; /* 1 asks the thread to end; read with __atomic_load_n */
    sup_flag flag;        /* HAL_THREAD_SENSOR_ENDED once the thread has ended */
    int32_t resumed;      /* the thread runs: only then can its end be awaited */
};

int HAL_thread_sensor_init(HAL_thread_sensor_t *sensor, const char *i2c_path,
                           sup_thread_entry entry, int32_t priority, uint32_t stack_size,
                           const char *thread_name);
int HAL_thread_sensor_start(HAL_thread_sensor_t *sensor);
/* Lets the sensor's thread run. */
int HAL_thread_sensor_resume(HAL_thread_sensor_t *sensor);
int HAL_thread_sensor_get_data_acquisition(HAL_thread_sensor_t *sensor, HAL_acquisition_t *sample);
void HAL_thread_sensor_free(HAL_thread_sensor_t *sensor);

#ifdef __cplusplus
}
#endif
