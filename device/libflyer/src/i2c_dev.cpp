/*
 * Reads and writes single-byte registers of chips on an I2C bus through the kernel's i2c-dev
 * interface. Opening yields a descriptor bound to one slave address; writes go to that bound
 * address, while reads name the slave again in their messages. A failed open, read or write is
 * logged and gives -1.
 */
#include "flyer/i2c_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <string.h>

#include "flyer_log.h"
#include "ozl/ozl_dev.h"

extern "C" {

int drone_i2c_open(const char *device, int slave)
{
    const char *path = device != nullptr ? device : DRONE_I2C_DEFAULT_BUS;
    int fd = ozl_dev_open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "i2c open(%s): %s\n", path, strerror(errno));
        return -1;
    }
    if (ozl_dev_ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(slave)) < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "i2c(%s) ioctl(I2C_SLAVE): %s\n", path, strerror(errno));
        ozl_dev_close(fd);
        return -1;
    }
    return fd;
}

int drone_i2c_read_reg(int fd, int slave, int reg)
{
    uint8_t out = static_cast<uint8_t>(reg);
    uint8_t in = 0;
    // Writes the register number and reads one byte as a single combined transfer, so no other bus
    // traffic can come between the two. The result is 0 to 255, which leaves -1 free for failure.
    i2c_msg msgs[2] = {{static_cast<__u16>(slave), 0, 1, &out},
                       {static_cast<__u16>(slave), I2C_M_RD, 1, &in}};
    i2c_rdwr_ioctl_data transfer = {msgs, 2};
    if (ozl_dev_ioctl(fd, I2C_RDWR, &transfer) < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "i2c read: %s\n", strerror(errno));
        return -1;
    }
    return in;
}

int drone_i2c_write_reg(int fd, int reg, int value)
{
    uint8_t bytes[2] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
    if (ozl_dev_write(fd, bytes, sizeof(bytes)) != 2) {
        FLYER_LOG(FLYER_LOG_ERR, "i2c write reg=0x%02x value=0x%02x: %s\n", reg & 0xff,
                  value & 0xff, strerror(errno));
        return -1;
    }
    return 0;
}

int drone_i2c_close(int fd)
{
    if (fd >= 0)
        ozl_dev_close(fd);
    return fd;
}

} // extern "C"
