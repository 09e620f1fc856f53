// Stands in for the LE user layer's callbacks from the HCI layer until it is built.
#include "bt_att_layers.h"
#include "bt_hci_le_layers.h"
#include "fake_layers.h"

#include <cstdio>

extern "C" {

void BLE_User_ConnectionUpdateCb(uint8_t status, uint16_t handle, uint16_t interval, uint16_t latency,
                                 uint16_t timeout)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ConnectionUpdateCb 0x%02x 0x%04x %u %u %u", status, handle, interval,
             latency, timeout);
    azurn_testing::record_layer_call(text);
}

void BLE_User_ReadTxPowerLevelCb(uint8_t status, uint16_t handle, int8_t level)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ReadTxPowerLevelCb 0x%02x 0x%04x %d", status, handle, level);
    azurn_testing::record_layer_call(text);
}

void BLE_User_ReadRxPowerLevelCb(uint8_t status, uint16_t handle, int8_t rssi)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ReadRxPowerLevelCb 0x%02x 0x%04x %d", status, handle, rssi);
    azurn_testing::record_layer_call(text);
}

// LE users are 40..49; user 40 + i is on connection index i.
uint32_t BLE_User_IsBLE(uint16_t user)
{
    return user >= 40 && user <= 49 ? 1 : 0;
}

uint16_t BLE_User_GetConnIdxFromUserHandle(uint16_t user)
{
    return BLE_User_IsBLE(user) != 0 ? static_cast<uint16_t>(user - 40) : 0xFFFF;
}
}
