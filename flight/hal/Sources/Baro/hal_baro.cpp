/*
 * Moves barometer results from a driver's thread into acquisition samples, and hands out the table
 * slots in which the drivers register.
 */
#include "Sources/Baro/hal_baro.h"

#include <string.h>

#include "hal_log.h"

extern "C" {

int32_t HAL_thread_ms5607_get_data_acquisition(HAL_thread_sensor_t *sensor,
                                               HAL_acquisition_t *sample)
{
    auto *result = reinterpret_cast<HAL_baro_result_t *>(sensor->buffer5.data);
    sample->HAL_pressure_SI.pressure = result->pressure;
    if (result->pressure_new == 1) {
        sample->status |= HAL_STATUS_BARO_PRESSURE;
        // Clearing the flag consumes the reading: without a newer one, the next call copies the
        // same pressure again but clears the status bit.
        result->pressure_new = 0;
    } else {
        sample->status &= static_cast<uint16_t>(~HAL_STATUS_BARO_PRESSURE);
    }
    sample->baro_temperature = static_cast<double>(result->temperature);
    if (result->temperature_new == 1) {
        sample->status |= HAL_STATUS_BARO_TEMPERATURE;
        result->temperature_new = 0;
    } else {
        sample->status &= static_cast<uint16_t>(~HAL_STATUS_BARO_TEMPERATURE);
    }
    return 0;
}

HAL_thread_sensor_t *HAL_baro_reserve_thread_sensor(HAL_context_t *hal)
{
    if (hal->nb_thread_sensors >= HAL_BARO_MAX_THREAD_SENSORS) {
        OZL_LOG(libHAL, 3, "realloc error on libhal");
        return nullptr;
    }
    // The count is not raised here but by the caller after its set-up succeeds, so a failed
    // registration leaves the slot free.
    HAL_thread_sensor_t *sensor = &hal->thread_sensor_tab[hal->nb_thread_sensors];
    memset(static_cast<void *>(sensor), 0, sizeof *sensor);
    return sensor;
}

} // extern "C"
