/*
 * Fills the HAL's motor slot and carries out its commands on the PWM device and the optional
 * motor-fault line. Init opens and starts the device with zero ratios, sets the fault line high,
 * and only then publishes the read and write functions. From then on the command type alone
 * decides what a write does and what a read reports. Start and stop move the fault line and send
 * zeros; run sends the speeds, reordered for the board.
 */
#include "Sources/Motors/hal_pwm_mirel.h"

#include <stdlib.h>

#include "hal_log.h"
#include "Sources/Motors/hal_vkm4_pwm.h"
#include "ozl/ozl_gpio.h"

namespace
{

constexpr int nb_motors = HAL_VKM4_PWM_CHANNELS;

/* Start and stop leave every motor at rest whatever the command's speeds. */
int set_zero(HAL_VKM4_pwm *pwm, int failure)
{
    const int32_t zero[nb_motors] = {};
    int ret = HAL_VKM4_pwm_set(pwm, zero);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_write() : error HAL_VKM4_pwm_set : %d", ret);
        return failure;
    }
    return 0;
}

} // namespace

extern "C" {

int HAL_PWM_mirel_init(HAL_context_t *hal, const char *path, uint32_t frequency_reg,
                       const uint16_t order[4], int32_t fault_gpio)
{
    auto *pwm = static_cast<HAL_VKM4_pwm *>(calloc(1, sizeof(HAL_VKM4_pwm)));
    // Stored before any step can fail, so the record stays reachable from the slot after an early
    // return.
    hal->HAL_motor.device = pwm;
    if (pwm == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_init() : error malloc HAL_motor failed");
        return -2;
    }
    // The channels get zero ratios before they are started, so no motor turns during init.
    const int32_t zero[nb_motors] = {};
    int ret = HAL_VKM4_pwm_init(pwm, path, zero, frequency_reg);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_init() : error HAL_VKM4_pwm_init : %d", ret);
        return -3;
    }
    ret = HAL_VKM4_pwm_start_all(pwm);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_init() : error HAL_VKM4_pwm_start_all : %d",
                ret);
        return -3;
    }
    // A GPIO failure does not return at once. If only the line's configuration fails, the slot is
    // still filled and -8 comes back at the end; if the GPIO cannot be opened, init returns before
    // the slot is filled.
    int result = 0;
    bool gpio_open = true;
    ret = ozl_gpio_open();
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_init() : error ozl_gpio_open : %d", ret);
        result = -8;
        gpio_open = false;
    }
    if (fault_gpio >= 0) {
        ret = ozl_gpio_config(fault_gpio, OZL_GPIO_OUTPUT_HIGH);
        if (ret != 0) {
            OZL_LOG(libHAL, 3,
                    "libHAL's HAL_PWM_mirel_init() : error motor_fault ozl_gpio_config : %d", ret);
            result = -8;
        }
    }
    pwm->fault_gpio = fault_gpio;
    if (!gpio_open)
        return -8;

    hal->nb_motors = nb_motors;
    hal->HAL_command.command.speeds = static_cast<uint16_t *>(calloc(nb_motors, sizeof(uint16_t)));
    if (hal->HAL_command.command.speeds == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_init(): error malloc motors_speed");
        return -2;
    }
    hal->HAL_motor.HAL_motor_lut = static_cast<uint16_t *>(calloc(nb_motors, sizeof(uint16_t)));
    if (hal->HAL_motor.HAL_motor_lut == nullptr)
        return -2;

    // Set only after both arrays exist, because a run command reads through each of them.
    hal->motor_present = 1;
    hal->motor_enabled = 1;
    hal->HAL_motor.read = HAL_PWM_mirel_read;
    hal->HAL_motor.write = HAL_PWM_mirel_write;
    hal->HAL_motor.free = nullptr;
    // Copied, so the caller's table need not outlive this call.
    for (int c = 0; c < nb_motors; c++)
        hal->HAL_motor.HAL_motor_lut[c] = order[c];
    hal->motor_driver_kind = HAL_MOTOR_DRIVER_PWM;
    return result;
}

int HAL_PWM_mirel_write(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command)
{
    (void)sample;
    auto *pwm = static_cast<HAL_VKM4_pwm *>(slot->device);
    int result = 0;
    int ret;
    switch (HAL_motor_command_type(&command->command)) {
    case HAL_MOTOR_START:
        // A failed GPIO write does not keep the zero ratios from being sent. If both fail, the PWM
        // result (-6 here, -4 for a stop) wins over -8.
        if (pwm->fault_gpio >= 0 && ozl_gpio_output_clear(pwm->fault_gpio) != 0)
            result = -8;
        ret = set_zero(pwm, -6);
        return ret != 0 ? ret : result;
    case HAL_MOTOR_STOP:
        if (pwm->fault_gpio >= 0 && ozl_gpio_output_set(pwm->fault_gpio) != 0)
            result = -8;
        ret = set_zero(pwm, -4);
        return ret != 0 ? ret : result;
    case HAL_MOTOR_RUN: {
        int32_t ratios[nb_motors];
        // With order {1, 2, 0, 3}, speeds {10, 20, 30, 40} become channel ratios {20, 30, 10, 40}.
        // Clamping is left to HAL_VKM4_pwm_set().
        for (int c = 0; c < nb_motors; c++)
            ratios[c] = command->command.speeds[slot->HAL_motor_lut[c]];
        ret = HAL_VKM4_pwm_set(pwm, ratios);
        if (ret != 0) {
            OZL_LOG(libHAL, 3, "libHAL's HAL_PWM_mirel_write() : error HAL_VKM4_pwm_set : %d", ret);
            return -4;
        }
        return 0;
    }
    // Any other type leaves the device with the ratios it last received.
    default:
        return 0;
    }
}

// The state comes from the command type and not from the hardware. Whatever is neither start nor
// stop reads as running, even a type for which the write sends nothing.
int HAL_PWM_mirel_read(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command)
{
    (void)slot;
    HAL_BLDC_result_t *state = &sample->HAL_BLDC_result;
    int32_t type = HAL_motor_command_type(&command->command);
    state->motors_started = type == HAL_MOTOR_START;
    state->motors_stopped = type == HAL_MOTOR_STOP;
    state->motors_running = type != HAL_MOTOR_START && type != HAL_MOTOR_STOP;
    return 0;
}

} // extern "C"
