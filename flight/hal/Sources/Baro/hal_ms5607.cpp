/*
 * Drives a barometer over I2C from its own thread. Registration fills in the sensor record and the
 * two conversion commands, and the start callback loads six calibration coefficients into buffer2.
 * The thread then converts temperature and pressure in turn, compensates the pair with those
 * coefficients and publishes it in buffer5 under the mutex. The start callback therefore has to
 * run before the first pair is compensated.
 */
#include "Sources/Baro/hal_ms5607.h"

#include <errno.h>
#include <string.h>

#include "hal_log.h"
#include "ozl/sup_time.h"

namespace
{

/* buffer1: the last raw conversions */
struct ms5607_raw {
    uint32_t d1; /* pressure */
    uint32_t d2; /* temperature */
};

/* buffer4: conversion commands */
enum { temperature_command, pressure_command };

constexpr int64_t temp_min = -4000, temp_max = 8500; /* 0.01 degrees C */
constexpr int64_t p_min = 1000, p_max = 120000;      /* Pa */

/* Conversion command offsets by oversampling code; any other code is 256. */
uint8_t osr_offset(uint8_t code)
{
    // Codes 1 to 4 give 2, 4, 6 and 8, so code 4 makes the pressure command 0x48 and the
    // temperature command 0x58.
    return code >= 1 && code <= 4 ? static_cast<uint8_t>(2 * code) : 0;
}

double *coefficients(HAL_thread_sensor_t *sensor)
{
    return reinterpret_cast<double *>(sensor->buffer2.data);
}

int send_command(HAL_thread_sensor_t *sensor, uint8_t command)
{
    // A message that could not be prepared is not sent; the caller gets the preparation error
    // instead.
    int ret = HAL_i2c_msg_prepare_write_no_reg(&sensor->bus, sensor->address, &command, 1);
    return ret != 0 ? ret : HAL_i2c_msg_send(&sensor->bus);
}

/* Starts a conversion, waits for it and reads its 24-bit result. */
int convert(HAL_thread_sensor_t *sensor, uint8_t command, uint32_t *value)
{
    // The result arrives most significant byte first: 0x80, 0x01, 0x02 become 0x800102. The wait
    // between command and read is the sensor's period, which must be long enough for the
    // conversion at the chosen oversampling.
    uint8_t adc[3] = {};
    if (send_command(sensor, command) != 0)
        return -1;
    sup_thread_udelay(sensor->period);
    if (HAL_i2c_msg_prepare_read(&sensor->bus, sensor->address, HAL_MS5607_CMD_ADC_READ, adc, 3) !=
            0 ||
        HAL_i2c_msg_send(&sensor->bus) != 0)
        return -1;
    *value = static_cast<uint32_t>(adc[0]) << 16 | static_cast<uint32_t>(adc[1]) << 8 | adc[2];
    return 0;
}

bool ms5607_stop_requested(HAL_thread_sensor_t *sensor)
{
    return __atomic_load_n(&sensor->stop_request, __ATOMIC_ACQUIRE) != 0;
}

/* Compensates one pair and publishes it; an inconsistent reading publishes zeros with both
 * flags clear. */
void data_format(HAL_thread_sensor_t *sensor, const ms5607_raw *raw)
{
    const char *who = "HAL_thread_ms5607_data_format";
    // A zero conversion returns before anything is published, so the previous record stays, flags
    // included. A value outside the limits below does replace it.
    if (raw->d1 == 0 || raw->d2 == 0) {
        OZL_LOG(libHAL, 3, "%s : ms5607_data->D2 == 0", who);
        return;
    }
    int64_t c[6];
    // The coefficients are stored as doubles, but the compensation works on integers, so any
    // fraction is dropped here.
    for (int i = 0; i < 6; i++)
        c[i] = static_cast<int64_t>(coefficients(sensor)[i]);
    HAL_ms5607_values_t v;
    HAL_ms5607_compensate(c, raw->d1, raw->d2, &v);
    HAL_baro_result_t result = {};
    if (v.temp < temp_min || v.temp > temp_max) {
        OZL_LOG(libHAL, 3, "%s: inconsistent value T : %lld", who, static_cast<long long>(v.temp));
    } else if (v.p < p_min || v.p > p_max) {
        OZL_LOG(libHAL, 3, "%s: inconsistent value P : %lld", who, static_cast<long long>(v.p));
    } else {
        result.pressure = static_cast<float>(v.p);
        result.pressure_new = 1;
        // The compensated temperature is in 0.01 degrees C: 2007 is published as 20.07.
        result.temperature = static_cast<float>(v.temp) / 100.0f;
        result.temperature_new = 1;
    }
    if (sup_mutex_lock(&sensor->mutex) != 0) {
        OZL_LOG(libHAL, 3, "%s HAL_THREAD_SENSOR_MUTEX_ERROR", who);
        return;
    }
    // Copying the whole record under one lock keeps pressure and temperature from the same pair
    // together, and overwrites a pair that was not yet collected.
    memcpy(sensor->buffer5.data, &result, sizeof result);
    sup_mutex_unlock(&sensor->mutex);
}

} // namespace

extern "C" {

int HAL_thread_ms5607(HAL_context_t *hal, const char *i2c_path, uint8_t address, uint32_t frequency,
                      uint8_t pressure_osr, uint8_t temperature_osr, int32_t priority,
                      uint32_t stack_size, const char *thread_name)
{
    // Zero has to be refused before the period is computed, as it is the divisor there.
    if (frequency == 0)
        return -EINVAL;
    HAL_thread_sensor_t *sensor = HAL_baro_reserve_thread_sensor(hal);
    if (sensor == nullptr)
        return -EINTR;
    HAL_safe_strcpy(sensor->name, sizeof sensor->name, "ms5607");
    HAL_safe_strcpy(sensor->i2c_path, sizeof sensor->i2c_path, i2c_path);
    sensor->address = address;
    // Microseconds per conversion: 100 Hz gives 10000. One pass of the thread waits twice, so it
    // yields at most 50 pairs a second.
    sensor->period = 1000000 / frequency;
    sensor->start = HAL_thread_ms5607_start;
    sensor->get_data = HAL_thread_ms5607_get_data_acquisition;
    sensor->buffer1.size = sizeof(ms5607_raw);
    sensor->buffer2.size = 6 * sizeof(double);
    sensor->buffer4.size = 2;
    sensor->buffer5.size = sizeof(HAL_baro_result_t);
    int ret = HAL_thread_sensor_init(sensor, i2c_path, HAL_thread_ms5607_entry_point, priority,
                                     stack_size, thread_name);
    if (ret != 0)
        return ret;
    // The commands go in after HAL_thread_sensor_init has succeeded, since that call is given the
    // buffer sizes set above.
    sensor->buffer4.data[temperature_command] =
        static_cast<uint8_t>(0x50 + osr_offset(temperature_osr));
    sensor->buffer4.data[pressure_command] = static_cast<uint8_t>(0x40 + osr_offset(pressure_osr));
    hal->nb_thread_sensors++;
    return 0;
}

int32_t HAL_thread_ms5607_start(HAL_thread_sensor_t *sensor)
{
    uint32_t prom[HAL_MS5607_PROM_WORDS] = {};
    double *c = coefficients(sensor);
    // A failed check does not stop the sensor: it runs on the typical coefficients, with readings
    // not calibrated to this particular chip.
    if (HAL_ms5607_check(0, nullptr, prom, sensor->address, sensor->i2c_path) != 0) {
        OZL_LOG(libHAL, 3,
                "HAL_thread_ms5607_start: prom value from ms5607 are corupted => use default "
                "values");
        for (int i = 0; i < 6; i++)
            c[i] = HAL_ms5607_typical_coefficients[i];
    } else {
        OZL_LOG(libHAL, 7, "I_pass_HAL_OK_baro");
        // The coefficients C1 to C6 are PROM words 1 to 6; word 0 is not one of them.
        for (int i = 0; i < 6; i++)
            c[i] = prom[i + 1];
    }
    OZL_LOG(libHAL, 6, "HAL_thread_ms5607_start:\nC1=%f\nC2=%f\nC3=%f\nC4=%f\nC5=%f\nC6=%f", c[0],
            c[1], c[2], c[3], c[4], c[5]);
    if (send_command(sensor, sensor->buffer4.data[temperature_command]) != 0) {
        OZL_LOG(libHAL, 3, "HAL_thread_ms5607_start: failed");
        return -6;
    }
    return 0;
}

void HAL_thread_ms5607_entry_point(void *arg)
{
    auto *sensor = static_cast<HAL_thread_sensor_t *>(arg);
    auto *raw = reinterpret_cast<ms5607_raw *>(sensor->buffer1.data);
    const uint8_t *commands = sensor->buffer4.data;
    while (!ms5607_stop_requested(sensor)) {
        // Temperature comes first in each pass. If it fails, the loop waits one period before
        // trying again.
        if (convert(sensor, commands[temperature_command], &raw->d2) != 0) {
            OZL_LOG(libHAL, 3, "HAL_thread_ms5607_entry_point: failed reading D2");
            sup_thread_udelay(sensor->period);
            continue;
        }
        if (convert(sensor, commands[pressure_command], &raw->d1) != 0) {
            OZL_LOG(libHAL, 3, "HAL_thread_ms5607_entry_point: failed reading D1");
            // Starting over also converts the temperature again, so a pressure is never paired
            // with a temperature from an earlier pass.
            continue;
        }
        data_format(sensor, raw);
    }
    // Raised last, because the thread must not use the sensor or its buffers once it has reported
    // its end.
    sup_flag_set(&sensor->flag, HAL_THREAD_SENSOR_ENDED);
}

} // extern "C"
