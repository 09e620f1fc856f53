/*
 * Prepares a HAL_context_t, passes calls on to the functions that drivers store in its device
 * slots, and releases the motor data. The wrappers test neither the slot nor its function pointer,
 * so the slot must be filled before a call.
 */
#include "hal_context.h"

#include <stdlib.h>
#include <string.h>

#include "iddy/iddy.h"

extern "C" {

HAL_context_t *HAL_global_local = nullptr;

void HAL_struct_init(HAL_context_t *hal, uint32_t frequency)
{
    (void)idy_init();
    // Clears the slots too, so this has to run before drivers store their operations.
    memset(hal, 0, sizeof(*hal));
    hal->acquisition_frequency = frequency;
    hal->HAL_command.headlights.enabled = 0;
    hal->HAL_command.headlights.present = 0;
}

int HAL_motor_read(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command)
{
    return slot->read(slot, sample, command);
}

int HAL_motor_write(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command)
{
    return slot->write(slot, sample, command);
}

int HAL_vbat_read(HAL_vbat_t *slot, HAL_acquisition_t *sample)
{
    return slot->read(slot, sample);
}

void HAL_vbat_free(HAL_vbat_t *slot)
{
    slot->free(slot);
}

int HAL_temperature_us_read(HAL_temperature_us_t *slot, HAL_acquisition_t *sample)
{
    return slot->read(slot, sample);
}

void HAL_temperature_us_free(HAL_temperature_us_t *slot)
{
    slot->free(slot);
}

int HAL_leds_write(HAL_leds_t *slot, HAL_command_t *command)
{
    return slot->write(slot, command);
}

void HAL_leds_free(HAL_leds_t *slot)
{
    slot->free(slot);
}

void HAL_motor_free(HAL_context_t *hal)
{
    free(hal->HAL_command.command.speeds);
    hal->HAL_command.command.speeds = nullptr;
    // The driver's hook runs while device is still allocated. Since device is freed just after, a
    // hook that frees it itself must also null it.
    if (hal->HAL_motor.free != nullptr)
        hal->HAL_motor.free(&hal->HAL_motor);
    free(hal->HAL_motor.device);
    hal->HAL_motor.device = nullptr;
    free(hal->HAL_motor.HAL_motor_lut);
    hal->HAL_motor.HAL_motor_lut = nullptr;
}

} // extern "C"
