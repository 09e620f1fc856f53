/*
 * Brings a configured HAL context to the point where cycles can run. HAL_init goes through
 * data-ready choice, buses, sensors, acquisition buffers, thread sensors and share ring in that
 * order, since sensors need their linked bus to start. A shared result code makes the first
 * failure skip the later steps, apart from resuming the ultrasound threads. Nothing already set up
 * is undone here on failure, and initialised stays 0.
 */
#include <stdlib.h>
#include <string.h>

#include "hal_cycle_internal.h"
#include "hal_log.h"
#include "ozl/sup_time.h"

namespace
{

/* The first sensor asking for the data-ready line paces the cycle. */
void choose_drdy(HAL_context_t *hal)
{
    for (uint8_t i = 0; i < hal->nb_sensors; i++) {
        const HAL_sensor &s = hal->HAL_sensor_tab[i];
        if (s.use_drdy != 1)
            continue;
        // Relies on HAL_init having cleared drdy_enabled. Later requests only cause a warning: if
        // sensors 1 and 3 both ask, the line of sensor 1 is kept.
        if (hal->drdy_enabled) {
            OZL_LOG(HAL, 2,
                    "libHAL's HAL_init() : WARNINGtwo or more sensors are configured by user in "
                    "order to use data ready functionnality,only one sensor must be set for that");
            continue;
        }
        hal->drdy_enabled = 1;
        hal->drdy_gpio = s.drdy_gpio;
    }
}

int open_buses(HAL_context_t *hal)
{
    HAL_config_i2c config;
    int ret = HAL_config_register_i2c_path(&config, hal->HAL_sensor_tab, hal->nb_sensors);
    if (ret != 0)
        return ret;
    // The configuration is only needed to build the bus table and link the sensors to it, so it is
    // freed whether or not the table could be made.
    hal->nb_i2c_bus = config.nb_i2c_path;
    ret = HAL_config_create_HAL_i2c_bus_tab(&hal->HAL_i2c_bus_tab, &config);
    if (ret == 0)
        HAL_config_link_sensors(hal->HAL_sensor_tab, hal->HAL_i2c_bus_tab, &config,
                                hal->nb_sensors);
    HAL_config_free(&config);
    return ret;
}

/* One retry budget shared by every sensor. */
int start_sensors(HAL_context_t *hal)
{
    int budget = HAL_START_RETRIES;
    int ret = 0;
    for (uint8_t i = 0; i < hal->nb_sensors; i++) {
        HAL_sensor *s = &hal->HAL_sensor_tab[i];
        while (HAL_sensor_start(s) != 0) {
            OZL_LOG(libHAL, 3, "libHAL's HAL_sensor_start() : Communication failed sensor : %s",
                    s->name);
            // Only failed attempts use up the budget. Were it 2, a first sensor failing twice
            // before starting would leave the second a single attempt. Once it is spent, the
            // remaining sensors are still tried once each, and one failure is enough to make the
            // result HAL_ERR_SENSOR.
            if (budget == 0) {
                ret = HAL_ERR_SENSOR;
                break;
            }
            budget--;
        }
    }
    return ret;
}

int allocate_buffers(HAL_context_t *hal, uint8_t n)
{
    // No buffer has been chosen yet; HAL_read stores the index it is given here.
    hal->current_buffer = -1;
    // Zero buffers is accepted with a warning and returns success, leaving the table null.
    if (n == 0) {
        hal->HAL_acquisition_tab = nullptr;
        OZL_LOG(HAL, 2,
                "libHAL's HAL_init() : WARNINGNo buffer allocated for result data of libHAL");
        return 0;
    }
    hal->HAL_acquisition_tab =
        static_cast<HAL_acquisition_t *>(calloc(n, sizeof(HAL_acquisition_t)));
    if (hal->HAL_acquisition_tab == nullptr) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_init_HAL_acquisition_fields() : error malloc HAL_acquisition_tab");
        return HAL_ERR_ALLOC;
    }
    for (uint8_t i = 0; i < n; i++) {
        HAL_acquisition_t *a = &hal->HAL_acquisition_tab[i];
        // calloc leaves zeros, so the motor states are explicitly set to unknown until a reading
        // fills them.
        a->HAL_BLDC_result.motors_started = HAL_BLDC_STATE_UNKNOWN;
        a->HAL_BLDC_result.motors_stopped = HAL_BLDC_STATE_UNKNOWN;
        a->HAL_BLDC_result.reserved_state1 = HAL_BLDC_STATE_UNKNOWN;
        a->HAL_BLDC_result.motors_running = HAL_BLDC_STATE_UNKNOWN;
        a->HAL_BLDC_result.reserved_state2 = HAL_BLDC_STATE_UNKNOWN;
        // The sample pointers refer to arrays inside the same entry, so a plain copy of an entry
        // would still point at the original's samples.
        a->gyro_samples = &a->gyro_fifo;
        a->acc_samples = &a->acc_fifo;
    }
    return 0;
}

/* Each thread sensor with its own retry budget; all threads run only when every one started. */
int start_thread_sensors(HAL_context_t *hal)
{
    int ret = 0;
    for (uint8_t i = 0; i < hal->nb_thread_sensors; i++) {
        HAL_thread_sensor_t *t = &hal->thread_sensor_tab[i];
        // The budget starts afresh for each sensor, so one that uses up its retries takes none
        // from the next. After a failure the others are still started, but none is resumed.
        int budget = HAL_START_RETRIES;
        while (HAL_thread_sensor_start(t) != 0) {
            OZL_LOG(libHAL, 3, "libHAL : HAL_thread_sensor_start error");
            if (budget == 0) {
                ret = HAL_ERR_THREAD_SENSOR;
                break;
            }
            budget--;
        }
    }
    if (ret != HAL_OK)
        return ret;
    for (uint8_t i = 0; i < hal->nb_thread_sensors; i++)
        HAL_thread_sensor_resume(&hal->thread_sensor_tab[i]);
    return 0;
}

} // namespace

extern "C" int HAL_init(HAL_context_t *hal, uint8_t nb_buffers, int32_t interrupt_type)
{
    // State from an earlier run is reset before choose_drdy, which would otherwise take a leftover
    // drdy_enabled for a sensor already chosen.
    hal->HAL_interrupt_type = interrupt_type;
    hal->last_read_time = 0;
    hal->drdy_enabled = 0;
    hal->nb_acquisition_buffers = nb_buffers;

    choose_drdy(hal);
    int ret = hal->drdy_enabled ? HAL_init_drdy_fields(hal) : 0;
    if (ret == 0)
        ret = open_buses(hal);
    if (ret == 0)
        ret = start_sensors(hal);
    if (ret == 0)
        ret = allocate_buffers(hal, nb_buffers);

    // Not guarded by ret: the ultrasound threads are resumed even when an earlier step failed.
    for (uint8_t i = 0; i < hal->nb_ultrasound; i++)
        sup_thread_resume(hal->ultrasound_tab[i].thread);

    if (ret == 0)
        ret = start_thread_sensors(hal);
    // The ring gets the same buffer count as the acquisition table, because HAL_read uses one
    // index for both.
    if (ret == 0 && HAL_share_acq_init(&hal->share, nb_buffers) != 0)
        ret = HAL_ERR_SHARE;

    // Taken after the slow start-up steps, so that their duration does not count as time already
    // missed by the first cycle.
    hal->next_deadline = sup_time_usec();
    hal->initialised = ret == 0 ? 1 : 0;
    return ret;
}
