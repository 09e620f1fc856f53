// Taps of the LE host's entry points for the tests of the layers around it (linked with
// --wrap on those binaries only): each call is recorded with its values, as the layers' fakes
// recorded them before the LE host was built. LE users are 40 + connection index there.
#include "BLE_GAP.h"
#include "BLE_L2CAP_Signaling.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "fake_layers.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{

std::atomic<uint16_t> le_user_answer{0xFFFF};

std::string address_text(const uint8_t *a)
{
    char text[20];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return text;
}

} // namespace

void azurn_testing::set_le_user_answer(uint16_t user)
{
    le_user_answer = user;
}

#define AZURN_TAP_STEP(name)                                                                       \
    extern "C" void __wrap_##name(void)                                                            \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

AZURN_TAP_STEP(BLE_User_Init)
AZURN_TAP_STEP(BLE_GAP_Start)
AZURN_TAP_STEP(BLE_GAP_Destroy)

extern "C" {

void __wrap_BLE_User_Main(uint32_t msg_id, uint32_t)
{
    azurn_testing::record_call("BLE_User_Main 0x%x", msg_id);
}

uint16_t __wrap_BLE_User_GetUserHandleFromAddress(BLE_GAP_ADDRESS address)
{
    azurn_testing::record_layer_call("BLE_User_GetUserHandleFromAddress " + address_text(address.addr) + " " +
                                     std::to_string(address.type));
    return le_user_answer;
}

uint32_t __wrap_BLE_User_IsBLE(uint16_t user)
{
    return user >= 40 && user <= 49 ? 1 : 0;
}

uint16_t __wrap_BLE_User_GetConnIdxFromUserHandle(uint16_t user)
{
    return user >= 40 && user <= 49 ? static_cast<uint16_t>(user - 40) : 0xFFFF;
}

uint16_t __wrap_BLE_User_GetUserHandleFromConnIdx(uint16_t connIdx)
{
    return connIdx < 6 ? static_cast<uint16_t>(40 + connIdx) : 0xFFFF;
}

void __wrap_BLE_L2CAP_Signaling_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    azurn_testing::record_delivery("BLE_L2CAP_Signaling_DataCb", connIdx, buf);
}

void __wrap_BLE_GAP_SetDeviceName(const char *name)
{
    azurn_testing::record_layer_call(std::string("BLE_GAP_SetDeviceName ") + name);
}

void __wrap_BLE_GAP_SetAppearance(uint16_t appearance)
{
    azurn_testing::record_layer_call("BLE_GAP_SetAppearance " + std::to_string(appearance));
}

void __wrap_BLE_GAP_SetPublicAddress(const uint8_t *address)
{
    azurn_testing::record_layer_call("BLE_GAP_SetPublicAddress " + address_text(address));
}

void __wrap_BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS address)
{
    azurn_testing::record_layer_call("BLE_GAP_SetRandomAddress " + address_text(address.addr) + " " +
                                     std::to_string(address.type));
}

void __wrap_BLE_SM_SetIrk(const uint8_t *irk)
{
    azurn_testing::record_layer_call("BLE_SM_SetIrk " + azurn_testing::hex_text(irk, 16));
}

void __wrap_BLE_GAP_AdvertisingModeChangedCb(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_AdvertisingModeChangedCb 0x%02x", status);
}

void __wrap_BLE_GAP_CreateconnectionCb(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_CreateconnectionCb 0x%02x", status);
}

void __wrap_BLE_GAP_ConnectCb(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle, uint8_t master,
                              uint16_t interval, uint16_t latency, uint16_t timeout)
{
    char text[128];
    snprintf(text, sizeof text, "BLE_GAP_ConnectCb 0x%02x %s %u %u 0x%04x %u %u %u %u", status,
             address_text(peer.addr).c_str(), static_cast<unsigned>(peer.type), index, handle, master, interval,
             latency, timeout);
    azurn_testing::record_layer_call(text);
}

void __wrap_BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf)
{
    azurn_testing::record_call("BLE_GAP_ScanningResult_ProcessReport %u", static_cast<unsigned>(buf->b_datalen));
}

void __wrap_BLE_GAP_DisconnectCb(uint8_t status, uint16_t index)
{
    azurn_testing::record_call("BLE_GAP_DisconnectCb 0x%02x %u", status, index);
}

void __wrap_BLE_User_ConnectionUpdateCb(uint8_t status, uint16_t handle, uint16_t interval, uint16_t latency,
                                        uint16_t timeout)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ConnectionUpdateCb 0x%02x 0x%04x %u %u %u", status, handle, interval,
             latency, timeout);
    azurn_testing::record_layer_call(text);
}

void __wrap_BLE_User_ReadTxPowerLevelCb(uint8_t status, uint16_t handle, int8_t level)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ReadTxPowerLevelCb 0x%02x 0x%04x %d", status, handle, level);
    azurn_testing::record_layer_call(text);
}

void __wrap_BLE_User_ReadRxPowerLevelCb(uint8_t status, uint16_t handle, int8_t rssi)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ReadRxPowerLevelCb 0x%02x 0x%04x %d", status, handle, rssi);
    azurn_testing::record_layer_call(text);
}
}
