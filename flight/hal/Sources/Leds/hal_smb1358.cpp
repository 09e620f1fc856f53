/*
 * Reads charger registers over I2C and maps a charge-rate index to its intensity and full charging
 * time. The two lookups use a constant table and need no open bus; a register read needs
 * HAL_smb1358_Init() first.
 */
#include "Sources/Leds/hal_smb1358.h"

#include <errno.h>

#include "hal_log.h"

namespace
{

struct charge_rate {
    uint8_t intensity;
    uint8_t full_time;
};

constexpr charge_rate rates[SMB1358_NB_RATES] = {
    {3, 75},  {4, 70},  {4, 70},  {4, 70},  {5, 65},  {5, 65},  {6, 55},  {6, 55},
    {7, 53},  {9, 38},  {9, 38},  {10, 32}, {11, 32}, {12, 30}, {14, 29}, {14, 29},
    {15, 27}, {16, 25}, {18, 25}, {18, 25}, {18, 25}, {19, 25}, {19, 25}, {19, 25},
    {19, 25}, {20, 24}, {20, 24}, {21, 24}, {23, 23}, {24, 23}, {25, 23}, {30, 23},
};

// Floor on the returned time: rates 25 to 31 are tabled at 24 or 23 and all return 25.
constexpr int shortest_full_time = 25;

} // namespace

extern "C" {

int HAL_smb1358_Init(HAL_i2c_bus *bus, const char *path)
{
    int ret = HAL_i2c_msg_open(bus, path);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_smb1358_Init() : error HAL_i2c_msg_open : %d\n", ret);
        return -1;
    }
    return 0;
}

// Queues the read and sends it in the same call, so the result is in buffer on return. A failure
// of either step becomes -EIO; the bus code itself appears only in the log.
int HAL_smb1358_read_reg(HAL_i2c_bus *bus, uint8_t reg, uint8_t *buffer, uint16_t length)
{
    int ret = HAL_i2c_msg_prepare_read(bus, SMB1358_I2C_ADDRESS, reg, buffer, length);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_smb1358_read_reg() : error HAL_i2c_msg_prepare_read : %d",
                ret);
        return -EIO;
    }
    ret = HAL_i2c_msg_send(bus);
    if (ret != 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_smb1358_read_reg() : error HAL_i2c_msg_send : %d", ret);
        return -EIO;
    }
    return 0;
}

int HAL_smb1358_get_charge_intensity(uint32_t rate)
{
    // The index is unsigned, so a caller's -1 arrives as a huge value and is refused here too.
    if (rate >= SMB1358_NB_RATES)
        return -EINVAL;
    return rates[rate].intensity;
}

int HAL_smb1358_get_full_charging_time(uint32_t rate)
{
    if (rate >= SMB1358_NB_RATES)
        return -EINVAL;
    return rates[rate].full_time < shortest_full_time ? shortest_full_time : rates[rate].full_time;
}

} // extern "C"
