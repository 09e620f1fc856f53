/* The HAL object: every sensor, motor, power and light device of the flight program, each in a
 * slot (present flag, driver data, operations) that the core calls without looking inside.
 * Only the records the object holds are included; drivers bring their own headers. */
#pragma once

#include <poll.h>
#include <stdint.h>

#include "Sources/Heating/hal_heating.h"
#include "Sources/Power/hal_power_monitor.h"
#include "hal_acquisition.h"
#include "hal_command.h"
#include "hal_eventloop.h"
#include "hal_i2c.h"
#include "hal_imu_watch.h"
#include "hal_share.h"
#include "hal_thread_sensor.h"
#include "ozl/ozl_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Held by pointer only; their own headers give them. */
typedef struct HAL_sensor HAL_sensor;
typedef struct HAL_ultrasound_ctx HAL_ultrasound_ctx;

#define HAL_MAX_THREAD_SENSORS 5

/* HAL_interrupt_type */
#define HAL_DRDY_SYSFS 0
#define HAL_DRDY_GPIO_IRQ 1

/* imu_reset_state */
#define HAL_IMU_RESET_NONE 0
#define HAL_IMU_RESET_ASKED 1
#define HAL_IMU_RESET_DONE 2

#define HAL_MOTOR_DRIVER_PWM 5

typedef struct HAL_motor_t HAL_motor_t;
struct HAL_motor_t {
    void *device;
    int (*read)(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);
    int (*write)(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);
    void (*free)(HAL_motor_t *slot);
    uint16_t *HAL_motor_lut; /* speed index driving each channel */
};

typedef struct HAL_vbat_t HAL_vbat_t;
struct HAL_vbat_t {
    void *device;
    int (*read)(HAL_vbat_t *slot, HAL_acquisition_t *sample);
    void (*free)(HAL_vbat_t *slot);
    uint32_t counter;
    uint32_t read_rate; /* Hz */
    uint32_t divider;   /* cycles between reads */
};

typedef struct HAL_temperature_us_t HAL_temperature_us_t;
struct HAL_temperature_us_t {
    void *device;
    int (*read)(HAL_temperature_us_t *slot, HAL_acquisition_t *sample);
    void (*free)(HAL_temperature_us_t *slot);
    uint32_t counter;
    uint32_t read_rate; /* Hz */
    uint32_t divider;   /* cycles between reads */
};

typedef struct HAL_leds_t HAL_leds_t;
struct HAL_leds_t {
    void *device;
    int (*write)(HAL_leds_t *slot, HAL_command_t *command);
    void (*free)(HAL_leds_t *slot);
};

typedef struct HAL_context_t {
    uint8_t initialised;
    HAL_share_acq_t share;
    HAL_sensor *HAL_sensor_tab;
    uint8_t nb_sensors;
    HAL_i2c_bus *HAL_i2c_bus_tab;
    HAL_i2c_bus charger_bus;
    uint8_t nb_i2c_bus;
    uint32_t acquisition_frequency; /* Hz */
    HAL_acquisition_t *HAL_acquisition_tab;
    uint8_t nb_acquisition_buffers;
    int8_t current_buffer; /* the buffer HAL_read writes, -1 when none */
    hal_pwm_tc_t baro_heating;
    hal_pwm_tc_t us_heating;
    uint8_t heating_running;
    int64_t last_read_time; /* us */
    int64_t drdy_time;      /* us */
    int64_t next_deadline;  /* us */
    int32_t HAL_interrupt_type;
    gpio_irq_device drdy_irq;
    HAL_eventloop *global_eventloop;
    uint8_t drdy_enabled;
    int32_t drdy_gpio;
    struct pollfd drdy_pollfd;
    HAL_ultrasound_ctx *ultrasound_tab;
    uint8_t nb_ultrasound;
    HAL_command_t HAL_command;
    uint8_t motor_present;
    uint8_t motor_enabled;
    HAL_motor_t HAL_motor;
    uint32_t nb_motors;
    int32_t imu_reset_state;
    uint32_t imu_samples_per_acquisition;
    uint32_t imu_fifo_used;
    uint8_t vbat_present;
    HAL_vbat_t HAL_vbat;
    HAL_power_monitor_t mcu_monitor;
    uint8_t leds_present;
    HAL_leds_t HAL_leds;
    uint8_t nb_thread_sensors;
    HAL_thread_sensor_t thread_sensor_tab[HAL_MAX_THREAD_SENSORS];
    HAL_power_monitor_t vbus_monitor;
    uint8_t temperature_us_present;
    HAL_temperature_us_t HAL_temperature_us;
    int32_t motor_driver_kind;
    HAL_imu_watch_t imu_watch;
} HAL_context_t;

/* The HAL object, for drivers that must reach it from a callback. */
extern HAL_context_t *HAL_global_local;

/* Settles the product identity, zeroes the object and stores the cycle frequency. */
void HAL_struct_init(HAL_context_t *hal, uint32_t frequency);

/* Slot dispatch: call the slot's operation; the present flag is the caller's to check. */
int HAL_motor_read(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);
int HAL_motor_write(HAL_motor_t *slot, HAL_acquisition_t *sample, HAL_command_t *command);
int HAL_vbat_read(HAL_vbat_t *slot, HAL_acquisition_t *sample);
void HAL_vbat_free(HAL_vbat_t *slot);
int HAL_temperature_us_read(HAL_temperature_us_t *slot, HAL_acquisition_t *sample);
void HAL_temperature_us_free(HAL_temperature_us_t *slot);
int HAL_leds_write(HAL_leds_t *slot, HAL_command_t *command);
void HAL_leds_free(HAL_leds_t *slot);

/* Releases the motor command's speeds, the driver data and the motor order table. */
void HAL_motor_free(HAL_context_t *hal);

#ifdef __cplusplus
}
#endif
