/*
 * Walks addresses 0 to 127 on an already open bus, probing with an empty write and, if that fails,
 * a one-byte read. A failed selection ends the walk but not the help.
 */
#include "i2c_scan.h"

#include <linux/i2c-dev.h>

#include <cstdio>

#include "ozl/ozl_dev.h"
#include "ozl/sup_system.h"

void i2c_scan(int fd, const char *usage_line)
{
    sup_printf("scaning devices\n");
    for (unsigned long addr = 0; addr < 128; addr++) {
        if (ozl_dev_ioctl(fd, I2C_SLAVE, addr) < 0) {
            perror("I2C_SLAVE");
            break;
        }
        unsigned char byte = 0;
        if (ozl_dev_write(fd, &byte, 0) == 0 || ozl_dev_read(fd, &byte, 1) == 1)
            sup_printf("0x%lx : present\n", addr);
    }
    sup_printf("help :\n");
    sup_printf("set I2C_DEVICE to change device\n");
    sup_printf("%s\n", usage_line);
}
