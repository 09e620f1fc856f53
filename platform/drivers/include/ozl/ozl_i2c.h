/* I2C driver: one slave on a Linux I2C bus device, with plain reads and writes and combined
 * transfers (I2C_RDWR). */
#ifndef OZL_I2C_H
#define OZL_I2C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Most messages in one combined transfer. */
#define OZL_I2C_MAX_MESSAGES 20

struct ozl_i2c_message;

/* One open slave; cleared by the open. The overrides are an alternative bus access that this
 * system never installs; a non-null write override marks the device as using it. */
typedef struct ozl_i2c_device {
    int32_t fd;
    uint32_t address;
    int (*read_override)(struct ozl_i2c_device *device, void *buf, int count);
    int (*write_override)(struct ozl_i2c_device *device, const void *buf, int count);
    int (*transfer_override)(struct ozl_i2c_device *device, struct ozl_i2c_message *msgs,
                             int count);
    int (*close_override)(struct ozl_i2c_device *device);
} ozl_i2c_device;

/* One message of a combined transfer; flags are the Linux I2C message flags (I2C_M_RD, ...). */
typedef struct ozl_i2c_message {
    void *buf;
    uint32_t len;
    uint32_t flags;
} ozl_i2c_message;

/* Opens the bus (null: "/dev/i2c-0") read-write and selects the slave; 0 or an errno value
 * (ENODEV for "/dev/usb-i2c"). */
int ozl_i2c_open(ozl_i2c_device *device, const char *path, uint32_t address);
/* 0 or an errno value. */
int ozl_i2c_close(ozl_i2c_device *device);
/* One write; the bytes written, 0 on failure. */
int ozl_i2c_tx(ozl_i2c_device *device, const void *tx_data, int count);
/* One read; the bytes read, 0 on failure. */
int ozl_i2c_rx(ozl_i2c_device *device, void *rx_data, int count);
/* One combined transfer of count messages to the device's address; 0 or an errno value
 * (EINVAL for more than OZL_I2C_MAX_MESSAGES). */
int ozl_i2c_msg(ozl_i2c_device *device, ozl_i2c_message *msgs, int count);

#ifdef __cplusplus
}
#endif

#endif
