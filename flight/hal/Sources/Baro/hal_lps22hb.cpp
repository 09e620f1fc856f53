/*
 * Reads a barometer whose temperature and pressure arrive as separate input events. Registration
 * opens the device, sets up the thread sensor and leaves the descriptor in buffer1. The thread
 * waits for events, converts each value and stores it in the buffer5 record under the sensor's
 * mutex, from which the get_data callback fills samples. Once registration has succeeded, the
 * descriptor belongs to the thread, which closes it on the way out.
 */
#include "Sources/Baro/hal_lps22hb.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>

#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_time.h"

OZL_LOG_DYN_DEFINE(hal_lps22hb)

namespace
{

/* buffer1 */
struct lps22hb_state {
    int32_t fd;
    int32_t raw_temperature;
    int32_t raw_pressure;
};

#if UINTPTR_MAX == 0xffffffff
// Each read asks for exactly one event, so the struct must match what the kernel delivers: 8 bytes
// of time, 2 of type, 2 of code and 4 of value.
static_assert(sizeof(input_event) == 16, "the board's input event");
#endif

// In 0.01 degrees C, so -40 to 85 degrees.
constexpr int32_t raw_temperature_min = -4000, raw_temperature_max = 8500;
constexpr double pressure_min = 26000.0, pressure_max = 126000.0; /* Pa */
/* How long a read may block before the thread looks at its stop request again. */
constexpr int stop_check_ms = 50;

// The device is already open after registration, so the start callback only has to report success.
int32_t start_nothing(HAL_thread_sensor_t *)
{
    return 0;
}

bool stop_requested(HAL_thread_sensor_t *sensor)
{
    return __atomic_load_n(&sensor->stop_request, __ATOMIC_ACQUIRE) != 0;
}

HAL_baro_result_t *result(HAL_thread_sensor_t *sensor)
{
    return reinterpret_cast<HAL_baro_result_t *>(sensor->buffer5.data);
}

// The checks come before the lock, so a rejected value leaves the last published temperature and
// its flag as they were. An accepted 2350 is published as 23.5 degrees.
void temperature_data_format(HAL_thread_sensor_t *sensor, lps22hb_state *state, int32_t raw)
{
    const char *who = "HAL_thread_lps22hb_temperature_data_format";
    state->raw_temperature = raw;
    if (raw == 0) {
        OZL_LOG(hal_lps22hb, 3, "%s : temperature == 0", who);
        return;
    }
    if (raw < raw_temperature_min || raw > raw_temperature_max) {
        OZL_LOG(hal_lps22hb, 3, "%s: inconsistent value T : %f", who, static_cast<double>(raw));
        return;
    }
    if (sup_mutex_lock(&sensor->mutex) != 0) {
        OZL_LOG(hal_lps22hb, 3, "%s HAL_THREAD_SENSOR_MUTEX_ERROR", who);
        return;
    }
    result(sensor)->temperature = static_cast<float>(raw) / 100.0f;
    result(sensor)->temperature_new = 1;
    sup_mutex_unlock(&sensor->mutex);
}

void pressure_data_format(HAL_thread_sensor_t *sensor, lps22hb_state *state, int32_t raw)
{
    const char *who = "HAL_thread_lps22hb_pressure_data_format";
    state->raw_pressure = raw;
    if (raw == 0) {
        OZL_LOG(hal_lps22hb, 3, "%s : pressure == 0", who);
        return;
    }
    // 4096 counts are 1 hPa, or 100 Pa: a raw 4150272 gives 1013.25 hPa, hence 101325 Pa.
    double pa = static_cast<double>(raw) / 4096.0 * 100.0;
    if (pa < pressure_min || pa > pressure_max) {
        OZL_LOG(hal_lps22hb, 3, "%s: inconsistent value P : %lf", who, pa);
        return;
    }
    if (sup_mutex_lock(&sensor->mutex) != 0) {
        OZL_LOG(hal_lps22hb, 3, "%s HAL_THREAD_SENSOR_MUTEX_ERROR", who);
        return;
    }
    result(sensor)->pressure = static_cast<float>(pa);
    result(sensor)->pressure_new = 1;
    sup_mutex_unlock(&sensor->mutex);
}

/* Waits for an event, a little at a time so that a stop request is seen while the sensor is
 * silent; false when the thread is to end. */
bool wait_event(HAL_thread_sensor_t *sensor, int fd)
{
    while (!stop_requested(sensor)) {
        struct pollfd p = {fd, POLLIN, 0};
        int ret = ozl_dev_poll(&p, 1, stop_check_ms);
        // A timeout or an interrupted poll goes round again and rechecks the stop request. Other
        // poll errors count as an event, which leaves it to the caller's read to report them.
        if (ret > 0 || (ret < 0 && errno != EINTR))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int HAL_thread_lps22hb(HAL_context_t *hal, int32_t priority, uint32_t stack_size,
                       const char *thread_name)
{
    HAL_thread_sensor_t *sensor = HAL_baro_reserve_thread_sensor(hal);
    if (sensor == nullptr)
        return -EINTR;
    /* The device opens first: a registration that fails leaves no thread behind. */
    int fd = ozl_dev_open(HAL_LPS22HB_EVENT_PATH, O_RDONLY);
    if (fd < 0) {
        OZL_LOG(hal_lps22hb, 3, "Opening %s failed: %s", HAL_LPS22HB_EVENT_PATH, strerror(errno));
        return -ENOENT;
    }
    HAL_safe_strcpy(sensor->name, sizeof sensor->name, "lps22hb");
    sensor->start = start_nothing;
    sensor->get_data = HAL_thread_ms5607_get_data_acquisition;
    // The sizes must be set before HAL_thread_sensor_init; the buffer contents are touched only
    // after it has succeeded.
    sensor->buffer1.size = sizeof(lps22hb_state);
    sensor->buffer4.size = 2;
    sensor->buffer5.size = sizeof(HAL_baro_result_t);
    int ret = HAL_thread_sensor_init(sensor, nullptr, HAL_thread_lps22hb_entry_point, priority,
                                     stack_size, thread_name);
    if (ret != 0) {
        OZL_LOG(hal_lps22hb, 3, "HAL_thread_sensor_init failed");
        // No thread will take over the descriptor on this path, so it is closed here.
        ozl_dev_close(fd);
        return ret;
    }
    reinterpret_cast<lps22hb_state *>(sensor->buffer1.data)->fd = fd;
    // Only now does the slot count as taken; on the failure paths above, the next registration
    // gets the same slot again.
    hal->nb_thread_sensors++;
    return 0;
}

void HAL_thread_lps22hb_entry_point(void *arg)
{
    auto *sensor = static_cast<HAL_thread_sensor_t *>(arg);
    auto *state = reinterpret_cast<lps22hb_state *>(sensor->buffer1.data);
    while (wait_event(sensor, state->fd)) {
        input_event event;
        ssize_t n = ozl_dev_read(state->fd, &event, sizeof event);
        if (n != static_cast<ssize_t>(sizeof event)) {
            // Nothing to read after all: back to waiting, without a log line or a delay.
            if (n < 0 && errno == EAGAIN)
                continue;
            OZL_LOG(hal_lps22hb, 3, "LPS22HB: Short read");
            /* A failing device must not spin the thread. */
            if (n < 0)
                sup_thread_delay(stop_check_ms);
            continue;
        }
        // Other event types, such as the EV_SYN that closes a group of events, carry no reading.
        if (event.type != EV_ABS)
            continue;
        if (event.code == HAL_LPS22HB_CODE_TEMPERATURE)
            temperature_data_format(sensor, state, event.value);
        else if (event.code == HAL_LPS22HB_CODE_PRESSURE)
            pressure_data_format(sensor, state, event.value);
    }
    ozl_dev_close(state->fd);
    state->fd = -1;
    OZL_LOG(hal_lps22hb, 6, "Exit : %s", "HAL_thread_lps22hb_entry_point");
    /* Last: the buffers are released as soon as the flag is up. */
    sup_flag_set(&sensor->flag, HAL_THREAD_SENSOR_ENDED);
}

} // extern "C"
