/* The battery charger on I2C: register reads and the tables of its charge-rate index. */
#pragma once

#include <stdint.h>

#include "hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SMB1358_I2C_ADDRESS 0x1C
#define SMB1358_REG_CHARGE_STATUS 0x4A
#define SMB1358_REG_SOURCE_DETECTED 0x4B
#define SMB1358_REG_BATTERY_MISSING 0x51
#define SMB1358_NB_RATES 32

/* 0 or -1. */
int HAL_smb1358_Init(HAL_i2c_bus *bus, const char *path);
/* 0 or -EIO. */
int HAL_smb1358_read_reg(HAL_i2c_bus *bus, uint8_t reg, uint8_t *buffer, uint16_t length);
/* -EINVAL for an index above 31. */
int HAL_smb1358_get_charge_intensity(uint32_t rate);
int HAL_smb1358_get_full_charging_time(uint32_t rate);

#ifdef __cplusplus
}
#endif
