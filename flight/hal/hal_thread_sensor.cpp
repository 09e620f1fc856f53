/*
 * Gives a slow sensor its own bus, thread and result buffers. HAL_thread_sensor_init prepares
 * everything while the thread is still held, and HAL_thread_sensor_resume lets it run. The cycle
 * then fetches results under the mutex. HAL_thread_sensor_free ends the thread before it releases
 * what the thread uses.
 */
#include "hal_thread_sensor.h"

#include <stdlib.h>
#include <string.h>

#include "hal_log.h"

namespace
{

// Lets loops treat the five separate members as an array; i must be 0 to 4.
HAL_thread_sensor_buffer_t *buffer(HAL_thread_sensor_t *sensor, int i)
{
    HAL_thread_sensor_buffer_t *tab[] = {&sensor->buffer1, &sensor->buffer2, &sensor->buffer3,
                                         &sensor->buffer4, &sensor->buffer5};
    return tab[i];
}

constexpr int nb_buffers = 5;

} // namespace

extern "C" {

// Returns 0, -1 for a failed allocation, -2 for the thread, -3 for the mutex or flag and -6 for
// the bus. The buffer sizes must be set beforehand.
int HAL_thread_sensor_init(HAL_thread_sensor_t *sensor, const char *i2c_path,
                           sup_thread_entry entry, int32_t priority, uint32_t stack_size,
                           const char *thread_name)
{
    int ret = 0;
    memset(&sensor->bus, 0, sizeof(sensor->bus));
    // The error is held back until raw_data has a defined value.
    if (i2c_path != nullptr && HAL_i2c_msg_open(&sensor->bus, i2c_path) != 0)
        ret = -6;
    sensor->raw_data = nullptr;
    if (sensor->raw_size > 0) {
        sensor->raw_data = static_cast<uint8_t *>(calloc(1, sensor->raw_size));
        if (sensor->raw_data == nullptr)
            return -1;
    }
    if (ret == -6)
        return ret;
    // The thread exists before the mutex, flag and buffers do, so it must not run before it is
    // resumed.
    if (sup_thread_create(&sensor->thread, &sensor->thread_object, priority, entry, sensor,
                          stack_size, thread_name) != 0)
        return -2;
    if (sup_mutex_init(&sensor->mutex, 0) != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_thread_sensor_init : ERROR sup_mutex_init()");
        return -3;
    }
    if (sup_flag_init(&sensor->flag) != 0)
        return -3;
    for (int i = 0; i < nb_buffers; i++) {
        HAL_thread_sensor_buffer_t *b = buffer(sensor, i);
        b->data = nullptr;
        if (b->size == 0)
            continue;
        b->data = static_cast<uint8_t *>(calloc(1, b->size));
        // The remaining buffers are still set up, so each pointer is either null or valid.
        if (b->data == nullptr)
            ret = -1;
    }
    __atomic_store_n(&sensor->stop_request, 0, __ATOMIC_RELEASE);
    sensor->resumed = 0;
    return ret;
}

int HAL_thread_sensor_start(HAL_thread_sensor_t *sensor)
{
    return sensor->start(sensor);
}

int HAL_thread_sensor_resume(HAL_thread_sensor_t *sensor)
{
    int ret = sup_thread_resume(sensor->thread);
    // Only a thread that really runs may be waited for in HAL_thread_sensor_free.
    if (ret == 0)
        sensor->resumed = 1;
    return ret;
}

int HAL_thread_sensor_get_data_acquisition(HAL_thread_sensor_t *sensor, HAL_acquisition_t *sample)
{
    if (sup_mutex_lock(&sensor->mutex) != 0) {
        OZL_LOG(libHAL, 1, "%s: mutex lock error", "HAL_thread_sensor_get_data_acquisition");
        return -3;
    }
    // get_data runs with the mutex held, so the sensor's thread cannot change the results during
    // the copy.
    int ret = sensor->get_data(sensor, sample);
    sup_mutex_unlock(&sensor->mutex);
    return ret;
}

void HAL_thread_sensor_free(HAL_thread_sensor_t *sensor)
{
    __atomic_store_n(&sensor->stop_request, 1, __ATOMIC_RELEASE);
    // A thread that never ran (its start failed) cannot report its end: it is ended in its
    // resume wait instead, or both the wait and the join below would hang.
    if (sensor->resumed)
        sup_flag_wait(&sensor->flag, HAL_THREAD_SENSOR_ENDED, SUP_FLAG_ANY);
    else
        sup_thread_kill(sensor->thread);
    free(sensor->raw_data);
    sensor->raw_data = nullptr;
    for (int i = 0; i < nb_buffers; i++) {
        HAL_thread_sensor_buffer_t *b = buffer(sensor, i);
        free(b->data);
        b->data = nullptr;
    }
    sup_mutex_destroy(&sensor->mutex);
    sup_thread_delete(sensor->thread);
    if (sensor->free != nullptr)
        sensor->free(sensor);
    // Destroyed after the thread is deleted, since the thread reports its end through it.
    sup_flag_destroy(&sensor->flag);
}

} // extern "C"
