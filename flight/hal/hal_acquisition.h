/* The sample record: everything one 5 ms acquisition read, handed from the acquisition thread
 * to the control thread and published to the flight engine as "hal_sensors_data". */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_FIFO_SAMPLES 5
#define HAL_US_MAX_ECHOES 30

/* status bits */
#define HAL_STATUS_ACC 0x0001u
#define HAL_STATUS_GYRO 0x0002u
#define HAL_STATUS_BARO_TEMPERATURE 0x0008u
#define HAL_STATUS_BARO_PRESSURE 0x0010u
#define HAL_STATUS_ULTRASOUND 0x0020u
#define HAL_STATUS_VBAT 0x0100u
#define HAL_STATUS_IMU_DEFECTIVE 0x4000u /* silent or frozen (hal_imu_watch.h) */
#define HAL_STATUS_I2C_FAILED 0x8000u

typedef struct HAL_ultrasound_echo_t {
    uint16_t begin;
    uint16_t end;
    uint16_t max_index;
    int32_t max_value;
    uint16_t precedent;
    int16_t decho;
    uint16_t track;
} HAL_ultrasound_echo_t;

typedef struct HAL_ultrasound_echo_list_t {
    HAL_ultrasound_echo_t echoes[HAL_US_MAX_ECHOES];
    uint8_t count;
} HAL_ultrasound_echo_list_t;

typedef struct _HAL_ultrasound_SI_t {
    float altitude; /* m */
    uint32_t reserved1;
    uint16_t nb_echoes;
    uint32_t reserved2;
    uint32_t us_status; /* 0 normal, 1 invalid recording, 16 no echo selected */
    uint8_t new_measure;
    HAL_ultrasound_echo_list_t current_echoes;
    HAL_ultrasound_echo_list_t previous_echoes;
} HAL_ultrasound_SI_t;

/* Motor state. The leading block belongs to motor drivers this system does not have. */
#define HAL_BLDC_RESERVED_SIZE 1060
#define HAL_BLDC_STATE_UNKNOWN 3

typedef struct _HAL_BLDC_result_t {
    uint8_t reserved[HAL_BLDC_RESERVED_SIZE];
    int32_t motors_started;
    int32_t motors_stopped;
    int32_t reserved_state1;
    int32_t motors_running;
    int32_t reserved_state2;
} HAL_BLDC_result_t;

typedef struct HAL_pressure_SI_t {
    float pressure;
} HAL_pressure_SI_t;

typedef struct HAL_vbat_SI_t {
    float vbat_V;         /* -1.0 when the raw value was out of range */
    int32_t vbat_percent; /* 0 to 100, -1 when out of range */
} HAL_vbat_SI_t;

/* 1 USB power present, 0 absent. */
typedef int32_t HAL_VBUS_state_t;

typedef float HAL_imu_samples_t[HAL_FIFO_SAMPLES][3];

typedef struct _HAL_acquisition_t {
    int32_t number_HAL_read_call; /* share ring sequence number */
    int64_t timestamp;            /* us */
    uint16_t status;
    float acc[3];
    float gyro[3];
    float imu_temperature;
    uint16_t fifo_count;
    int64_t drdy_timestamp;
    HAL_imu_samples_t gyro_fifo;
    HAL_imu_samples_t acc_fifo;
    HAL_imu_samples_t gyro_fifo_spare;
    HAL_imu_samples_t acc_fifo_spare;
    /* Point into this same record: re-aim them in every copy (HAL_acquisition_copy). */
    HAL_imu_samples_t *gyro_samples;
    HAL_imu_samples_t *acc_samples;
    uint8_t fsync_flags[HAL_FIFO_SAMPLES];
    int32_t HAL_fifo_size;
    double baro_temperature;
    HAL_pressure_SI_t HAL_pressure_SI;
    HAL_ultrasound_SI_t HAL_ultrasound_SI;
    HAL_BLDC_result_t HAL_BLDC_result;
    HAL_vbat_SI_t HAL_vbat_SI;
    HAL_VBUS_state_t VBUS_state;
    float temperature_us_voltage; /* V, -1.0 when out of range */
    float temperature_us;         /* degrees C */
} HAL_acquisition_t;

/* Copies a sample; the copy's two sample pointers point into the copy. */
void HAL_acquisition_copy(HAL_acquisition_t *dst, const HAL_acquisition_t *src);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xffffffff
static_assert(sizeof(HAL_acquisition_t) == 2672, "sample record size");
#endif
