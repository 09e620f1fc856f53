/*
 * Runs two heater controllers on a thread of their own, fed by the acquisition cycle.
 * HAL_heating_ctrl_update stores both temperatures under the mutex and sets a flag bit, at most
 * once per interval; the thread wakes, copies them and updates each controller. The state is one
 * file-wide object, so only one HAL context can use it at a time. Init must succeed before update
 * or free is called.
 */
#include "Sources/Heating/hal_heating_ctrl.h"

#include <math.h>
#include <string.h>

#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

OZL_LOG_DYN_DEFINE(hal_hc_thread)

extern "C" {

// The targets are in kelvin: 323.15 is 50 degrees C here, and 288.15 below is 15 degrees C.
const hal_pwm_tc_config_t HAL_heating_baro_config = {
    125000, 323.15f, 5.0f, "/sys/class/spi_master/spi2/device/spi2.0/baro_heater_pwm",
    1.0f,   20000,   15,   1000,
};

const hal_pwm_tc_config_t HAL_heating_us_config = {
    125000, 288.15f, 5.0f, "/sys/class/spi_master/spi2/device/spi2.0/us_heater_pwm",
    1.0f,   60000,   0,    0,
};

} // extern "C"

namespace
{

// Separate bits of one flag, so the thread can wait for work and for the stop request in a single
// call.
constexpr uint32_t new_temperatures = 0x1;
constexpr uint32_t stop = 0x2;

// The mutex guards the two temperatures. last_handover and interval need no lock, because the
// thread does not touch them.
struct heating_module {
    sup_flag flag;
    sup_mutex mutex;
    sup_thread_handle thread;
    sup_thread thread_object;
    float baro_temperature; /* degrees C */
    float us_temperature;   /* degrees C */
    uint64_t last_handover; /* us */
    uint64_t interval;      /* us */
};

heating_module heating;

void update(hal_pwm_tc_t *tc, float celsius)
{
    /* NaN: no reading yet, the heater stays as it is. */
    if (!isnan(celsius))
        hal_pwm_tc_update(tc, celsius);
}

void heating_thread(void *arg)
{
    auto *hal = static_cast<HAL_context_t *>(arg);
    for (;;) {
        uint32_t bits = sup_flag_wait(&heating.flag, new_temperatures | stop, SUP_FLAG_ANY);
        // Cleared before the temperatures are read: a hand-over arriving after this sets the bit
        // again and is handled on the next pass. Clearing later could lose it.
        sup_flag_clear(&heating.flag, new_temperatures);
        if (bits & stop)
            break;
        if (!(bits & new_temperatures))
            continue;
        // Copies under the lock and updates the controllers outside it, so the acquisition cycle
        // does not wait for a heater update.
        sup_mutex_lock(&heating.mutex);
        float baro = heating.baro_temperature;
        float us = heating.us_temperature;
        sup_mutex_unlock(&heating.mutex);
        update(&hal->baro_heating, baro);
        update(&hal->us_heating, us);
    }
}

} // namespace

extern "C" {

int HAL_heating_ctrl_init(HAL_context_t *hal, const hal_pwm_tc_config_t *baro,
                          const hal_pwm_tc_config_t *us, int32_t priority, uint32_t stack_size)
{
    heating.last_handover = 0;
    // One second, matching the dt of 1.0 s in both configurations above; change them together.
    heating.interval = 1000000;
    if (sup_flag_init(&heating.flag) != 0) {
        OZL_LOG(hal_hc_thread, 3, "sup_flag_init() failed.");
        return -1;
    }
    if (sup_mutex_init(&heating.mutex, 0) != 0) {
        OZL_LOG(hal_hc_thread, 3, "sup_mutex_init() failed.");
        sup_flag_destroy(&heating.flag);
        return -1;
    }
    /* The controllers open before the thread exists: a thread never resumed cannot be
     * joined, so nothing after its creation may fail but the resume itself. */
    int ret = hal_pwm_tc_init(&hal->baro_heating, baro);
    if (ret != 0) {
        OZL_LOG(hal_hc_thread, 3, "Failed to init baro temperature control: %s", strerror(-ret));
    } else {
        ret = hal_pwm_tc_init(&hal->us_heating, us);
        if (ret != 0) {
            OZL_LOG(hal_hc_thread, 3, "Failed to init us temperature control: %s", strerror(-ret));
            // Only the first controller is open at this point; the mutex and flag are released
            // further down.
            hal_pwm_tc_close(&hal->baro_heating);
        }
    }
    if (ret == 0) {
        ret = sup_thread_create(&heating.thread, &heating.thread_object, priority, heating_thread,
                                hal, stack_size, "HAL_heating_ctrl");
        if (ret != 0)
            OZL_LOG(hal_hc_thread, 3, "Failed to create thread (%i).", ret);
        else if ((ret = sup_thread_resume(heating.thread)) != 0)
            OZL_LOG(hal_hc_thread, 3, "sup_thread_resume() failed with code %i.", ret);
        if (ret != 0) {
            hal_pwm_tc_close(&hal->us_heating);
            hal_pwm_tc_close(&hal->baro_heating);
        }
    }
    if (ret != 0) {
        sup_mutex_destroy(&heating.mutex);
        sup_flag_destroy(&heating.flag);
        return -1;
    }
    hal->heating_running = 1;
    return 0;
}

void HAL_heating_ctrl_update(HAL_context_t *hal, float baro_temperature, float us_temperature)
{
    auto now = static_cast<uint64_t>(hal->last_read_time);
    // Zero means no hand-over yet, so the first call passes at once. After one at 5000000 us, a
    // call at 5995000 is skipped and one at 6000000 passes.
    if (heating.last_handover != 0 && now - heating.last_handover < heating.interval)
        return;
    heating.last_handover = now;
    sup_mutex_lock(&heating.mutex);
    heating.baro_temperature = baro_temperature;
    heating.us_temperature = us_temperature;
    sup_mutex_unlock(&heating.mutex);
    sup_flag_set(&heating.flag, new_temperatures);
}

void HAL_heating_ctrl_free(HAL_context_t *hal)
{
    hal->heating_running = 0;
    // The stop bit must be set before the delete, or the thread would stay in its wait. The
    // controllers, mutex and flag go afterwards, because the thread uses them until it ends.
    sup_flag_set(&heating.flag, stop);
    sup_thread_delete(heating.thread);
    hal_pwm_tc_close(&hal->baro_heating);
    hal_pwm_tc_close(&hal->us_heating);
    sup_mutex_destroy(&heating.mutex);
    sup_flag_destroy(&heating.flag);
}

} // extern "C"
