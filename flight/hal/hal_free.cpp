/*
 * Releases everything a HAL context holds and ends by clearing its initialised mark. HAL_free
 * hands the I2C and ultrasound parts to two local helpers and tests a presence flag before
 * releasing several of the optional devices. Ultrasound threads are asked to stop and deleted
 * before the memory they work on is freed, and the event loop is destroyed after the devices.
 */
#include <stdlib.h>

#include "hal_cycle_internal.h"
#include "hal_log.h"

namespace
{

// Sensors go first because HAL_init linked them to entries of the bus table, which is freed after
// them. Zeroed counts and null pointers leave a later call nothing to walk.
void free_i2c_sensors(HAL_context_t *hal)
{
    for (uint8_t i = 0; i < hal->nb_sensors; i++)
        HAL_sensor_free(&hal->HAL_sensor_tab[i]);
    free(hal->HAL_sensor_tab);
    hal->HAL_sensor_tab = nullptr;
    hal->nb_sensors = 0;
    HAL_config_free_HAL_i2c_bus_tab(hal->HAL_i2c_bus_tab, hal->nb_i2c_bus);
    hal->HAL_i2c_bus_tab = nullptr;
    hal->nb_i2c_bus = 0;
    free(hal->HAL_acquisition_tab);
    hal->HAL_acquisition_tab = nullptr;
}

void free_ultrasound(HAL_context_t *hal)
{
    // The stop request is stored before the flag is raised, so a thread woken by the flag finds
    // the request. All threads are asked before the first is deleted, which lets them wind down
    // together.
    for (uint8_t i = 0; i < hal->nb_ultrasound; i++) {
        HAL_ultrasound_ctx *us = &hal->ultrasound_tab[i];
        __atomic_store_n(&us->stop_request, 1, __ATOMIC_RELEASE);
        if (sup_flag_set(&us->flag, HAL_US_FLAG_RECORD) != 0)
            OZL_LOG(libHAL, 3, "libHAL's HAL_stop_thread_ultrasound() : error flag set");
    }
    for (uint8_t i = 0; i < hal->nb_ultrasound; i++)
        sup_thread_delete(hal->ultrasound_tab[i].thread);
    // Contexts are freed in a separate pass, after the last thread is deleted. The driver's own
    // free hook is optional and runs while its context still exists.
    for (uint8_t i = 0; i < hal->nb_ultrasound; i++) {
        HAL_ultrasound_ctx *us = &hal->ultrasound_tab[i];
        if (us->ops.free != nullptr)
            us->ops.free(us);
        HAL_ultrasound_free(us);
    }
    free(hal->ultrasound_tab);
    hal->ultrasound_tab = nullptr;
    hal->nb_ultrasound = 0;
}

} // namespace

extern "C" void HAL_free(HAL_context_t *hal)
{
    free_i2c_sensors(hal);
    if (hal->drdy_enabled)
        HAL_free_drdy_fields(hal);

    HAL_motor_free(hal);
    hal->motor_present = 0;
    hal->motor_enabled = 0;
    if (hal->vbat_present) {
        HAL_vbat_free(&hal->HAL_vbat);
        hal->vbat_present = 0;
    }
    if (hal->temperature_us_present) {
        HAL_temperature_us_free(&hal->HAL_temperature_us);
        hal->temperature_us_present = 0;
    }

    free_ultrasound(hal);

    if (hal->leds_present) {
        HAL_leds_free(&hal->HAL_leds);
        hal->leds_present = 0;
    }
    HAL_VBUS_monitor_free(hal);
    if (hal->mcu_monitor.initialized)
        HAL_flitters3_mcu_free(hal);
    if (hal->heating_running)
        HAL_heating_ctrl_free(hal);

    for (uint8_t i = 0; i < hal->nb_thread_sensors; i++)
        HAL_thread_sensor_free(&hal->thread_sensor_tab[i]);
    hal->nb_thread_sensors = 0;

    /* The ring exists only once HAL_init got that far. */
    if (hal->share.state != nullptr)
        HAL_share_destroy(&hal->share);

    HAL_eventloop_destroy(&hal->global_eventloop);
    hal->initialised = 0;
}
