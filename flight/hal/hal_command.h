/* The command record: what the flight engine asks of the motors, the ultrasound, the LEDs and
 * the headlights in one step; sent by HAL_send and published as "hal_sensors_cmd". */
#pragma once

#include <stdint.h>

#include "Sources/Leds/hal_headlights.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Motor command types; any other value leaves the motors as they are. */
#define HAL_MOTOR_START 1
#define HAL_MOTOR_STOP 2
#define HAL_MOTOR_RUN 3

typedef struct _HAL_BLDC_motor_command_t {
    int32_t type;     /* through the two accessors below */
    uint16_t *speeds; /* nb_motors speeds, owned by the motor driver */
} HAL_BLDC_motor_command_t;

/* The acquisition thread reads the type of the command that the control thread writes. */
static inline int32_t HAL_motor_command_type(const HAL_BLDC_motor_command_t *command)
{
    return __atomic_load_n(&command->type, __ATOMIC_RELAXED);
}

static inline void HAL_motor_command_set_type(HAL_BLDC_motor_command_t *command, int32_t type)
{
    __atomic_store_n(&command->type, type, __ATOMIC_RELAXED);
}

/* Ultrasound command bits */
#define HAL_US_CMD_MODE 0x01
#define HAL_US_CMD_NB_PULSES 0x02
#define HAL_US_CMD_VOLTAGE_MODE 0x04
#define HAL_US_CMD_FREQUENCY 0x08
#define HAL_US_CMD_START 0x10
#define HAL_US_CMD_STOP 0x20

#define HAL_CAMERA_GPIO_LEVELS 4

typedef struct _HAL_command_t {
    HAL_BLDC_motor_command_t command;
    uint32_t unused;
    /* Written by the control thread, taken and cleared by the acquisition thread in one atomic
     * exchange. */
    int32_t HAL_ultrasound_command;
    uint8_t ultrasound_mode;
    uint8_t ultrasound_nb_pulses;
    uint8_t ultrasound_voltage_mode;
    int32_t ultrasound_frequency; /* Hz */
    int32_t camera_gpio_pulse;
    HAL_headlights_t headlights;
    int32_t HAL_leds_command;
    uint8_t camera_gpio_halt;
    uint8_t camera_gpio_level[HAL_CAMERA_GPIO_LEVELS];
} HAL_command_t;

#ifdef __cplusplus
}
#endif
