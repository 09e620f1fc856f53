/* The inertial unit (accelerometer and gyroscope) on I2C: found by its identity register,
 * configured from a register table, read in the cycle by direct register reads or through its
 * FIFO, converted into calibrated SI values in the board's axes. */
#pragma once

#include <stdint.h>
#include <linux/i2c.h>

#include "hal_context.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"

OZL_LOG_DYN_EXTERN(HAL_mpu6050);

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_MPU6050_WHO_AM_I 0x75
#define HAL_MPU6050_ID 0x68
#define HAL_ICM20608_ID 0xAF

/* read_config bits */
#define HAL_MPU6050_READ_FIFO_COUNT 0x01
#define HAL_MPU6050_READ_BLOCK 0x02
#define HAL_MPU6050_READ_FIFO_GYRO 0x04
#define HAL_MPU6050_READ_FIFO_ACC 0x08
#define HAL_MPU6050_READ_TEMPERATURE 0x10
#define HAL_MPU6050_READ_FSYNC 0x20
#define HAL_MPU6050_NB_KINDS 6

/* Calibration records: 18 floats. */
#define HAL_MPU6050_CALIB_FLOATS 18
#define HAL_MPU6050_CALIB_FILE_SIZE 54

enum {
    HAL_MPU6050_CALIB_GYRO_OFFSET = 0,
    HAL_MPU6050_CALIB_GYRO_GAIN = 3,
    HAL_MPU6050_CALIB_ACC_OFFSET = 6,
    HAL_MPU6050_CALIB_ACC_MATRIX = 9,
};

typedef struct HAL_mpu6050_specific_t {
    uint32_t fifo_read_length; /* bytes read from the FIFO per read */
    uint32_t fifo_used;
    uint8_t *fifo_buffer; /* into raw_data */
    uint32_t fifo_register;
    uint8_t *data[HAL_MPU6050_NB_KINDS]; /* into raw_data; NULL for FIFO or unselected kinds */
    uint32_t data_length[HAL_MPU6050_NB_KINDS];
    uint8_t kind_size[HAL_MPU6050_NB_KINDS];
    uint8_t kind_register[HAL_MPU6050_NB_KINDS];
    uint32_t from_fifo[HAL_MPU6050_NB_KINDS];
    uint8_t fifo_en_bits[HAL_MPU6050_NB_KINDS];
    uint32_t read_config;
    uint32_t samples_per_acquisition;
    uint8_t *reset_tx;         /* 3 x {register, value} */
    struct i2c_msg *msg_reset; /* the three FIFO reset writes */
    uint32_t nb_msg_reset;
} HAL_mpu6050_specific_t;

extern const HAL_init_command_t mpu6050_init_commands[9];
extern const HAL_init_command_t icm20608_init_commands[10];

/* 0, -ESRCH (no chip), -ENOENT (memory), -EINTR (configuration) or the framework's error.
 * i2c_path NULL and address -1 ask the board description. */
int HAL_mpu6050_init(HAL_context_t *hal, const char *i2c_path, int address,
                     uint32_t frequency_wanted, uint8_t gyro_full_scale, uint8_t acc_full_scale,
                     uint8_t low_pass, uint8_t drdy_sync, int32_t drdy_gpio,
                     const float axes_matrix[9], const float *factory_calib, uint32_t read_config);
int8_t HAL_mpu6050_start(HAL_sensor *sensor);
int8_t HAL_mpu6050_prepare_read(HAL_sensor *sensor);
void HAL_mpu6050_data_format(HAL_sensor *sensor, HAL_acquisition_t *sample);
int32_t HAL_mpu6050_fifo_reset(HAL_sensor *sensor);
void HAL_mpu6050_exit(HAL_sensor *sensor);

/* The factory calibration file: 0, -5 (no file), -6 (size or checksum), -100 (close). */
int HAL_mpu6050_get_factory_calib_data_from_file(const char *path,
                                                 float calib[HAL_MPU6050_CALIB_FLOATS]);
int HAL_mpu6050_print_factory_calib_data(const char *path);

#ifdef __cplusplus
}
#endif
