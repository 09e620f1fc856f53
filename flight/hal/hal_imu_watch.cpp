/*
 * Judges the IMU from two signs, data-ready waits that run out and samples that stay identical
 * while the motors run, and marks samples accordingly. In a cycle the wait limit is asked for
 * first, the wait's outcome then sets the silent flag, and HAL_imu_watch_sample finally checks the
 * converted samples. All state sits in hal->imu_watch and carries over from one cycle to the next.
 */
#include "hal_imu_watch.h"

#include <string.h>

#include "hal_cycle_internal.h"
#include "hal_log.h"
#include "ozl/sup_time.h"

namespace
{

bool motors_running(const HAL_context_t *hal)
{
    return HAL_motor_command_type(&hal->HAL_command.command) == HAL_MOTOR_RUN;
}

/* One inertial sample: the six values converted from the chip's six raw words by a fixed
 * affine map, so equal values mean equal words. */
void frozen_rule(HAL_imu_watch_t *watch, const float *acc, const float *gyro, bool running)
{
    // Both vectors are packed into one array so that a single bytewise comparison covers all six
    // values. The last sample is replaced even with the motors stopped, so the next comparison is
    // between neighbours.
    float now[6];
    memcpy(now, acc, 3 * sizeof(float));
    memcpy(now + 3, gyro, 3 * sizeof(float));
    bool same = memcmp(now, watch->last, sizeof now) == 0;
    memcpy(watch->last, now, sizeof now);
    if (!same) {
        if (watch->frozen)
            OZL_LOG(HAL, 2, "libHAL's HAL_read() : IMU samples change again");
        watch->frozen = 0;
        // The count includes the sample itself: a new value counts 1 and its first repeat with
        // motors running 2.
        watch->identical = 1;
        return;
    }
    // Stopped motors restart the count but do not clear frozen: only a changed sample does.
    if (!running) {
        watch->identical = 1;
        return;
    }
    // The count stops at the threshold, so it cannot overflow, and the frozen flag keeps the
    // message from repeating.
    if (watch->identical < HAL_IMU_FROZEN_SAMPLES)
        watch->identical++;
    if (watch->identical >= HAL_IMU_FROZEN_SAMPLES && !watch->frozen) {
        watch->frozen = 1;
        OZL_LOG(HAL, 1,
                "libHAL's HAL_read() : IMU frozen, %u identical samples while the motors run",
                static_cast<unsigned>(watch->identical));
    }
}

} // namespace

extern "C" {

uint32_t HAL_imu_watch_wait_limit(const HAL_context_t *hal)
{
    if (!hal->imu_watch.silent)
        return HAL_DRDY_TIMEOUT_US;
    // A deadline already passed gives 0 rather than a negative number turned into a huge unsigned
    // wait.
    int64_t left = HAL_next_read_time(hal) - sup_time_usec();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void HAL_imu_watch_wait_ended(HAL_context_t *hal, int timed_out)
{
    HAL_imu_watch_t *watch = &hal->imu_watch;
    if (timed_out && !watch->silent)
        OZL_LOG(HAL, 1, "HAL_wait_drdy: no data ready for %d ms, the IMU is silent",
                HAL_DRDY_TIMEOUT_US / 1000);
    else if (!timed_out && watch->silent)
        OZL_LOG(HAL, 2, "HAL_wait_drdy: data ready again");
    watch->silent = timed_out ? 1 : 0;
}

void HAL_imu_watch_sample(HAL_context_t *hal, HAL_acquisition_t *sample)
{
    HAL_imu_watch_t *watch = &hal->imu_watch;
    const uint16_t read = HAL_STATUS_ACC | HAL_STATUS_GYRO;
    // Samples are compared only when both accelerometer and gyroscope were read this cycle, since
    // otherwise old buffer contents could pass for repeats. The loop is also capped at
    // HAL_FIFO_SAMPLES, whatever the reported size.
    if (!watch->silent && (sample->status & read) == read) {
        bool running = motors_running(hal);
        for (int32_t i = 0; i < sample->HAL_fifo_size && i < HAL_FIFO_SAMPLES; i++)
            frozen_rule(watch, (*sample->acc_samples)[i], (*sample->gyro_samples)[i], running);
    }
    // Runs even when nothing was compared, so a frozen verdict from an earlier cycle still marks
    // this sample.
    if (watch->silent || watch->frozen)
        sample->status |= HAL_STATUS_IMU_DEFECTIVE;
}

} // extern "C"
