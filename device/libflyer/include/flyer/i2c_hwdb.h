/* The board's description of its I2C devices: "/sys/devices/virtual/hwdb/<name>/i2c_bus" and
 * ".../i2c_addr", one number per file. */
#ifndef FLYER_I2C_HWDB_H
#define FLYER_I2C_HWDB_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_I2C_DEV_NAME_MAX 8

/* The bus number of the device, or -1 (name over 8 characters, file missing, not a number). */
int drone_i2c_get_bus_for_dev(const char *name);
/* The 7-bit address of the device, or -1. */
int drone_i2c_get_addr_for_dev(const char *name);

#ifdef __cplusplus
}
#endif

#endif
