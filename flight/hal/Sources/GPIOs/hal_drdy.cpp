/*
 * Paces the acquisition cycle, either by a data-ready edge or by sleeping until the next period.
 * HAL_init_drdy_fields opens the line for the interrupt type in the context, HAL_wait_drdy blocks
 * on it, and HAL_free_drdy_fields closes it by the same type, which therefore must not change in
 * between. Each wait on the line takes its time limit from the IMU watch and reports back whether
 * the line stayed quiet. The sysfs path also time-stamps edges and steps the IMU reset hand-shake.
 */
#include "Sources/GPIOs/hal_drdy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "hal_cycle.h"
#include "hal_log.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"

namespace
{

constexpr size_t path_size = 64;

/* Writes a short text to a sysfs control file and closes it. */
void write_control(int fd, const char *text, size_t len)
{
    // A failed write is only logged; the set-up goes on and the descriptor is closed either way.
    if (ozl_dev_write(fd, text, len) != static_cast<ssize_t>(len))
        OZL_LOG(libHAL, 3, "libHAL's HAL_init_drdy_fields() : error write");
    (void)fsync(fd);
    ozl_dev_close(fd);
}

int init_sysfs(HAL_context_t *hal)
{
    char direction[path_size];
    char edge[path_size];
    snprintf(direction, sizeof(direction), "/sys/class/gpio/gpio%d/direction", hal->drdy_gpio);
    snprintf(edge, sizeof(edge), "/sys/class/gpio/gpio%d/edge", hal->drdy_gpio);
    int dir_fd = ozl_dev_open(direction, O_WRONLY);
    int edge_fd = ozl_dev_open(edge, O_WRONLY);
    // Both control files are opened before either is written, so a missing one leaves the line's
    // settings unchanged. Whichever did open is closed again.
    if (dir_fd < 0 || edge_fd < 0) {
        if (edge_fd < 0)
            OZL_LOG(libHAL, 3,
                    " libHAL's HAL_init_drdy_fields() : %s doesn't exist. Please enable gpio%d "
                    "before launching program.",
                    edge, hal->drdy_gpio);
        if (dir_fd < 0)
            OZL_LOG(libHAL, 3,
                    "libHAL's HAL_init_drdy_fields() : %s doesn't exist. Please enable gpio%d "
                    "before launching program.",
                    direction, hal->drdy_gpio);
        if (dir_fd >= 0)
            ozl_dev_close(dir_fd);
        if (edge_fd >= 0)
            ozl_dev_close(edge_fd);
        return -1;
    }
    write_control(dir_fd, "in\n", 3);
    write_control(edge_fd, "rising\n", 7);
    char value[path_size];
    snprintf(value, sizeof(value), "/sys/class/gpio/gpio%u/value",
             static_cast<unsigned>(hal->drdy_gpio));
    hal->drdy_pollfd.fd = ozl_dev_open(value, O_RDWR);
    // sysfs signals an edge on a value file as POLLPRI with POLLERR, not as readable data.
    hal->drdy_pollfd.events = POLLPRI | POLLERR;
    hal->drdy_pollfd.revents = 0;
    if (hal->drdy_pollfd.fd < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_init_drdy_fields() : error open");
        return -1;
    }
    return 0;
}

/* The IMU's reset hand-shake and the edge time stamp, after an edge of the sysfs line. */
void after_edge(HAL_context_t *hal)
{
    int64_t now = sup_time_usec();
    switch (hal->imu_reset_state) {
    // The first edge after a reset ends the hand-shake and is the first to be stamped again.
    case HAL_IMU_RESET_DONE:
        hal->imu_reset_state = HAL_IMU_RESET_NONE;
        hal->drdy_time = now;
        break;
    case HAL_IMU_RESET_ASKED: {
        bool failed = false;
        // Every sensor with a reset hook is tried even after one fails. The state then stays at
        // ASKED, so the next edge resets them all again.
        for (uint8_t i = 0; i < hal->nb_sensors; i++) {
            HAL_sensor *s = &hal->HAL_sensor_tab[i];
            if (s->reset != nullptr && s->reset(s) != 0)
                failed = true;
        }
        if (failed)
            OZL_LOG(libHAL, 1, "HAL_wait_drdy: reset i2c error");
        else
            hal->imu_reset_state = HAL_IMU_RESET_DONE;
        break;
    }
    case HAL_IMU_RESET_NONE:
        hal->drdy_time = now;
        break;
    default:
        break;
    }
}

void wait_period(HAL_context_t *hal)
{
    if (hal->acquisition_frequency == 0)
        return;
    // The deadline counts from the last read, not from now, so time spent working in the cycle
    // shortens the sleep. At 200 Hz it lies 5000 us after that read.
    hal->next_deadline = HAL_next_read_time(hal);
    sup_thread_udelay_until(hal->next_deadline);
}

// True when the line stayed quiet for the whole limit.
bool wait_sysfs(HAL_context_t *hal, uint32_t limit_us)
{
    // Rounds up to whole milliseconds: 5001 us becomes 6 ms. Rounding down would turn a limit
    // under 1 ms into a poll that does not wait.
    int limit_ms = static_cast<int>((limit_us + 999) / 1000);
    int ready = ozl_dev_poll(&hal->drdy_pollfd, 1, limit_ms);
    if (ready == 0)
        return true;
    if (ready < 0) {
        OZL_LOG(libHAL, 3, "HAL_wait_drdy: ERROR polling drdy");
    } else {
        // Reading the value from its start acknowledges the edge; without it the next poll would
        // return at once for the same edge.
        char c;
        (void)lseek(hal->drdy_pollfd.fd, 0, SEEK_SET);
        (void)ozl_dev_read(hal->drdy_pollfd.fd, &c, 1);
    }
    after_edge(hal);
    return false;
}

} // namespace

extern "C" {

int64_t HAL_next_read_time(const HAL_context_t *hal)
{
    if (hal->acquisition_frequency == 0)
        return hal->last_read_time;
    // Whole microseconds, rounded down: 150 Hz gives 6666.
    return hal->last_read_time + 1000000 / hal->acquisition_frequency;
}

int HAL_init_drdy_fields(HAL_context_t *hal)
{
    /* Nothing to close unless an open below succeeds. */
    hal->drdy_irq.fd = -1;
    hal->drdy_pollfd.fd = -1;
    switch (hal->HAL_interrupt_type) {
    case HAL_DRDY_SYSFS:
        return init_sysfs(hal);
    case HAL_DRDY_GPIO_IRQ:
        if (ozl_gpio_irq_open(&hal->drdy_irq, hal->drdy_gpio, 0) != 0) {
            OZL_LOG(HAL, 1, "libHAL's HAL_init() : ERROR ozl_gpio_irq failed");
            return -1;
        }
        return 0;
    default:
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_init_drdy_fields() : Wrong argument for HAL_interrupt_type");
        return -1;
    }
}

// The -1 set at init marks a line that never opened. The descriptor is not reset after closing, so
// call this once per init.
void HAL_free_drdy_fields(HAL_context_t *hal)
{
    if (hal->HAL_interrupt_type == HAL_DRDY_GPIO_IRQ && hal->drdy_irq.fd >= 0)
        ozl_gpio_irq_close(&hal->drdy_irq);
    else if (hal->HAL_interrupt_type == HAL_DRDY_SYSFS && hal->drdy_pollfd.fd >= 0)
        ozl_dev_close(hal->drdy_pollfd.fd);
}

int HAL_wait_drdy(HAL_context_t *hal)
{
    if (!hal->drdy_enabled) {
        wait_period(hal);
        return HAL_DRDY_OK;
    }
    uint32_t limit_us = HAL_imu_watch_wait_limit(hal);
    bool quiet = false;
    switch (hal->HAL_interrupt_type) {
    case HAL_DRDY_GPIO_IRQ:
        // Only a time-out counts as quiet; every other result ends the wait as an edge would.
        quiet = ozl_gpio_irq_timedwait(&hal->drdy_irq, limit_us) == ETIMEDOUT;
        break;
    case HAL_DRDY_SYSFS:
        quiet = wait_sysfs(hal, limit_us);
        break;
    default:
        OZL_LOG(libHAL, 3, "HAL_wait_drdy: ERROR Wrong argument for HAL_interrupt_type");
        return HAL_DRDY_OK;
    }
    // The watch is told of both outcomes, so it can follow silence as well as edges.
    HAL_imu_watch_wait_ended(hal, quiet);
    return quiet ? HAL_DRDY_TIMEOUT : HAL_DRDY_OK;
}

} // extern "C"
