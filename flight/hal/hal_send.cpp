/*
 * Sends one command to the motors, the LEDs and the headlights. The motor speeds are first forced
 * to zero when a USB power monitor reports anything but absence, and this overwrites the command
 * itself. A failing motor write does not hold back the LEDs, and the failures come back together
 * as bits.
 */
#include "hal_cycle_internal.h"
#include "hal_log.h"

namespace
{

/* While USB power is present, or its state unknown, the motors must not turn. */
bool usb_power_blocks_motors(HAL_context_t *hal)
{
    HAL_power_monitor_t *monitor = nullptr;
    // The VBUS monitor takes precedence over the MCU one; with neither initialized, nothing is
    // blocked.
    if (hal->vbus_monitor.initialized)
        monitor = &hal->vbus_monitor;
    else if (hal->mcu_monitor.initialized)
        monitor = &hal->mcu_monitor;
    if (monitor == nullptr)
        return false;
    sup_mutex_lock(&monitor->mutex);
    int32_t value = monitor->value;
    sup_mutex_unlock(&monitor->mutex);
    // 0 lets the speeds through, while 1 and 2 both zero them.
    return value != 0;
}

} // namespace

extern "C" int HAL_send(HAL_context_t *hal)
{
    HAL_command_t *command = &hal->HAL_command;
    if (usb_power_blocks_motors(hal) && command->command.speeds != nullptr) {
        for (uint32_t i = 0; i < hal->nb_motors; i++)
            command->command.speeds[i] = 0;
    }
    int result = 0;
    if (hal->motor_present && hal->motor_enabled) {
        // Before a first buffer is chosen the index is negative, and the motor driver then gets a
        // null sample.
        int8_t current = __atomic_load_n(&hal->current_buffer, __ATOMIC_RELAXED);
        HAL_acquisition_t *sample = current >= 0 && hal->HAL_acquisition_tab != nullptr
                                        ? &hal->HAL_acquisition_tab[current]
                                        : nullptr;
        int ret = HAL_motor_write(&hal->HAL_motor, sample, command);
        if (ret != 0) {
            OZL_LOG(libHAL, 3, "libHAL's HAL_send_motor_command() : error HAL_motor_write : %d",
                    ret);
            result = HAL_SEND_MOTOR_FAILED;
        }
    }
    if (hal->leds_present) {
        int ret = HAL_leds_write(&hal->HAL_leds, command);
        if (ret != 0) {
            OZL_LOG(libHAL, 2, "libHAL's HAL_send_leds_command() : error %d", ret);
            result |= HAL_SEND_LEDS_FAILED;
        }
    }
    if (command->headlights.present)
        HAL_leds_mirel_Headlights_write(command);
    return result;
}
