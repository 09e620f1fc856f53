// Reads a few devices through the device seam as the drivers do, and prints what it found:
// run with the simulated board preloaded, it sees the board's devices.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include "ozl/ozl_dev.h"

namespace
{

int who_am_i()
{
    int fd = ozl_dev_open("/dev/i2c-0", O_RDWR);
    if (fd < 0)
        return -1;
    uint8_t reg = 0x75, id = 0;
    i2c_msg msgs[2] = {{0x68, 0, 1, &reg}, {0x68, I2C_M_RD, 1, &id}};
    i2c_rdwr_ioctl_data data = {msgs, 2};
    int ret = ozl_dev_ioctl(fd, I2C_RDWR, &data);
    ozl_dev_close(fd);
    return ret == 2 ? id : -1;
}

long battery_raw()
{
    int fd = ozl_dev_open("/dev/ultra_snd", O_RDWR);
    if (fd < 0)
        return -1;
    uint32_t raw = 0;
    int ret = ozl_dev_ioctl(fd, _IOR('u', 5, uint32_t), &raw);
    ozl_dev_close(fd);
    return ret < 0 ? -1 : static_cast<long>(raw);
}

} // namespace

int main()
{
    printf("who_am_i=%d battery_raw=%ld\n", who_am_i(), battery_raw());
    return 0;
}
