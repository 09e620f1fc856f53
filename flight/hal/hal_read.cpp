#include "hal_cycle_internal.h"
#include "hal_log.h"
#include "ozl/sup_time.h"

namespace
{

void stamp(HAL_context_t *hal, HAL_acquisition_t *sample)
{
    int64_t t = sup_time_usec();
    sample->drdy_timestamp = hal->drdy_time;
    hal->last_read_time = t;
    sample->timestamp = t;
}

/* Queues, sends and converts every I2C sensor; true when the batch went through. */
bool read_i2c_sensors(HAL_context_t *hal, HAL_acquisition_t *sample)
{
    bool failed = false;
    for (uint8_t i = 0; i < hal->nb_sensors; i++) {
        if (HAL_sensor_prepare_read(&hal->HAL_sensor_tab[i]) != 0 && !failed) {
            OZL_LOG(HAL, 1, "libHAL's HAL_read : error prepare read");
            failed = true;
        }
    }
    stamp(hal, sample);
    if (!failed) {
        bool send_failed = false;
        for (uint8_t b = 0; b < hal->nb_i2c_bus; b++) {
            if (HAL_i2c_msg_send(&hal->HAL_i2c_bus_tab[b]) != 0 && !send_failed) {
                OZL_LOG(HAL, 1, "libHAL's HAL_read() : error send");
                send_failed = true;
            }
        }
        failed = send_failed;
    } else {
        /* Nothing is sent: drop what the other sensors queued, or it would go out again with
         * the next cycle's batch and, cycle after cycle, fill the batch for good. */
        for (uint8_t b = 0; b < hal->nb_i2c_bus; b++) {
            hal->HAL_i2c_bus_tab[b].nb_msgs = 0;
            hal->HAL_i2c_bus_tab[b].tx_used = 0;
        }
    }
    if (failed)
        sample->status |= HAL_STATUS_I2C_FAILED;
    for (uint8_t i = 0; i < hal->nb_sensors; i++)
        HAL_sensor_data_format(&hal->HAL_sensor_tab[i], sample);
    return !failed;
}

/* Every divider-th cycle, with no recording under way, hands the pending ultrasound command
 * over and wakes the ultrasound thread. */
void trigger_ultrasound(HAL_context_t *hal)
{
    HAL_ultrasound_ctx *us = &hal->ultrasound_tab[0];
    __atomic_add_fetch(&us->cycles_elapsed, 1, __ATOMIC_RELAXED);
    /* A clear flag hands the divider and the count's last reset over from the thread. */
    if ((sup_flag_getvalue(&us->flag) & HAL_US_FLAG_RECORD) ||
        __atomic_load_n(&us->cycles_elapsed, __ATOMIC_RELAXED) < us->divider)
        return;
    /* The control thread may set new bits at any time: take the word and clear it in one step
     * so that none is lost between the copy and the clearing. */
    HAL_command_t *command = &hal->HAL_command;
    int32_t word = __atomic_exchange_n(&command->HAL_ultrasound_command, 0, __ATOMIC_ACQ_REL);
    if (word != 0) {
        HAL_command_t taken;
        taken.HAL_ultrasound_command = word;
        taken.ultrasound_mode = command->ultrasound_mode;
        taken.ultrasound_nb_pulses = command->ultrasound_nb_pulses;
        taken.ultrasound_voltage_mode = command->ultrasound_voltage_mode;
        taken.ultrasound_frequency = command->ultrasound_frequency;
        HAL_ultrasound_memcpy_command(us, &taken);
    }
    sup_flag_set(&us->flag, HAL_US_FLAG_RECORD);
}

int read_usb_power(HAL_context_t *hal)
{
    if (hal->vbus_monitor.initialized)
        return HAL_VBUS_monitor_read(hal);
    if (hal->mcu_monitor.initialized)
        return HAL_flitters3_mcu_read(hal);
    return 0;
}

} // namespace

extern "C" int HAL_read(HAL_context_t *hal, int32_t index)
{
    __atomic_store_n(&hal->current_buffer, static_cast<int8_t>(index), __ATOMIC_RELAXED);
    HAL_acquisition_t *sample = &hal->HAL_acquisition_tab[index];
    sample->number_HAL_read_call = hal->share.seq[index];
    sample->status = 0;

    /* A silent IMU gave no data ready: the I2C sensors its line paces are not read, the other
     * devices are, and the sample goes out marked so that the engine stops the motors. */
    int result = 0;
    if (hal->imu_watch.silent)
        stamp(hal, sample);
    else if (!read_i2c_sensors(hal, sample))
        result = HAL_READ_I2C_FAILED;
    HAL_imu_watch_sample(hal, sample);

    if (hal->nb_ultrasound > 0)
        trigger_ultrasound(hal);

    int ret;
    if (hal->motor_present && (ret = HAL_motor_read(&hal->HAL_motor, sample, &hal->HAL_command))) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_fill_BLDC_fields_HAL_acquisition() : error HAL_motor_read : %d", ret);
        result |= HAL_READ_MOTOR_FAILED;
    }
    if (hal->vbat_present && (ret = HAL_vbat_read(&hal->HAL_vbat, sample))) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_fill_vbat_field_HAL_acquisition() : error HAL_vbat_read : %d", ret);
        result |= HAL_READ_VBAT_FAILED;
    }
    if (hal->temperature_us_present &&
        (ret = HAL_temperature_us_read(&hal->HAL_temperature_us, sample))) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_fill_temperature_us_field_HAL_acquisition() : error "
                "HAL_temperature_us_read : %d",
                ret);
        result |= HAL_READ_TEMPERATURE_US_FAILED;
    }
    if (hal->nb_ultrasound > 0 && HAL_ultrasound_fill_acquisition(hal->ultrasound_tab, sample) != 0)
        result |= HAL_READ_ULTRASOUND_FAILED;

    bool thread_failed = false;
    for (uint8_t i = 0; i < hal->nb_thread_sensors; i++)
        thread_failed |=
            HAL_thread_sensor_get_data_acquisition(&hal->thread_sensor_tab[i], sample) != 0;
    if (thread_failed)
        result |= HAL_READ_THREAD_SENSOR_FAILED;

    if (read_usb_power(hal) != 0)
        result |= HAL_READ_VBUS_FAILED;

    if (hal->heating_running)
        HAL_heating_ctrl_update(hal, static_cast<float>(sample->baro_temperature),
                                sample->temperature_us);
    return result;
}
