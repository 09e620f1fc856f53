/* One slave on an I2C bus, through the device seam. */
#ifndef FLYER_I2C_DEV_H
#define FLYER_I2C_DEV_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_I2C_DEFAULT_BUS "/dev/i2c-0"

/* The bus (NULL: the default) open with slave selected; the descriptor or -1 (logged). */
int drone_i2c_open(const char *device, int slave);
/* One combined transfer: the register number written, one byte read; the byte or -1. */
int drone_i2c_read_reg(int fd, int slave, int reg);
/* Writes {reg, value} to the selected slave; 0 or -1. */
int drone_i2c_write_reg(int fd, int reg, int value);
/* Closes fd when it is not negative; returns fd. */
int drone_i2c_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
