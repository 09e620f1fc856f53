/* The IMU's health as the cycle sees it: silent when its data-ready line stays quiet, frozen
 * when its samples stop changing while the motors run. Either marks every sample with
 * HAL_STATUS_IMU_DEFECTIVE until the IMU delivers again; each change is logged once. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HAL_context_t HAL_context_t;
typedef struct _HAL_acquisition_t HAL_acquisition_t;

typedef struct HAL_imu_watch_t {
    uint8_t silent;     /* the last data-ready wait ran out */
    uint8_t frozen;     /* HAL_IMU_FROZEN_SAMPLES equal samples while the motors ran */
    uint32_t identical; /* samples in a row equal to the last one, motors running */
    float last[6];      /* accelerometer and gyroscope of the last sample read */
} HAL_imu_watch_t;

/* How long the next data-ready wait may last, in us: HAL_DRDY_TIMEOUT_US, or while the IMU is
 * silent the time left to the next period, so that the cycle keeps its pace. */
uint32_t HAL_imu_watch_wait_limit(const HAL_context_t *hal);
/* After each data-ready wait: timed_out is 1 when it ran out. */
void HAL_imu_watch_wait_ended(HAL_context_t *hal, int timed_out);
/* After the IMU's conversion into sample: the frozen rule, then the defect bit. */
void HAL_imu_watch_sample(HAL_context_t *hal, HAL_acquisition_t *sample);

#ifdef __cplusplus
}
#endif
