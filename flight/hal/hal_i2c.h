/* I2C message batches: every register write and read of a bus within one cycle is queued into
 * a fixed table and sent as one combined transfer. Results: 0, or one of the HAL_I2C_* codes. */
#pragma once

#include <linux/i2c.h>
#include <linux/i2c-dev.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_I2C_MAX_MSGS 90
#define HAL_I2C_TX_SIZE 90

enum {
    HAL_I2C_ERROR_BUFFER_TRANSMIT_OVERFLOW = -1,
    HAL_I2C_ERROR_BUFFER_MSGS_OVERFLOW = -2,
    HAL_I2C_ERROR_MSGS = -3,
    HAL_I2C_ERROR_MALLOC = -4,
    HAL_I2C_ERROR_OPEN = -5,
    HAL_I2C_ERROR_ALREADY_OPEN = -6,
};

typedef struct __attribute__((packed)) HAL_i2c_bus {
    struct i2c_rdwr_ioctl_data message_i2c; /* count set at send time */
    int32_t nb_msgs;
    int32_t fd;
    uint8_t *tx_data_send_glob; /* register numbers and written values of the batch */
    int32_t tx_used;
    uint8_t bus_fd_init;
} HAL_i2c_bus;

int HAL_i2c_msg_open(HAL_i2c_bus *bus, const char *path);
void HAL_i2c_msg_close(HAL_i2c_bus *bus);
/* Register write then a read of length bytes into buffer (filled when the batch is sent). */
int HAL_i2c_msg_prepare_read(HAL_i2c_bus *bus, uint8_t address, uint8_t reg, uint8_t *buffer,
                             uint16_t length);
/* One {register, value} message per value, the register growing by one each time. */
int HAL_i2c_msg_prepare_write(HAL_i2c_bus *bus, uint8_t address, uint8_t reg, const uint8_t *values,
                              uint8_t count);
/* One single-byte message per byte. */
int HAL_i2c_msg_prepare_write_no_reg(HAL_i2c_bus *bus, uint8_t address, const uint8_t *bytes,
                                     uint8_t count);
/* All bytes as one message. */
int HAL_i2c_write2_msg(HAL_i2c_bus *bus, uint8_t address, const uint8_t *bytes, uint8_t count);
/* Sends the queued batch in one transfer and empties it, whatever the outcome. */
int HAL_i2c_msg_send(HAL_i2c_bus *bus);
/* An immediate one-register read outside any batch. */
int HAL_i2c_single_read(int fd, uint8_t address, uint8_t reg, uint8_t *value);

#ifdef __cplusplus
}
#endif
