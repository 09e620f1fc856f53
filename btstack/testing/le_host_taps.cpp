// Taps of the LE host's entry points for the tests of the layers around it (linked with
// --wrap on those binaries only): each call is recorded with its values. LE users are 40 +
// connection index there.
#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "fake_layers.h"
#include "l2cap_neighbours.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{

std::atomic<uint16_t> le_user_answer{0xFFFF};
std::atomic<uint32_t> sign_answer{1}, check_answer{1};

std::string address_text(const uint8_t *a)
{
    char text[20];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return text;
}

} // namespace

std::string azurn_testing::hex_text(const uint8_t *bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

void azurn_testing::set_signing_answers(uint32_t sign, uint32_t check)
{
    sign_answer = sign;
    check_answer = check;
}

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

// The address is C0 00 00 then the three random bytes (top bits 01), so that a test finds
// them in LE Set Random Address.
void __wrap_BLE_SM_ComputeRPA(BLE_GAP_ADDRESS *out, uint8_t *prand)
{
    prand[0] = static_cast<uint8_t>((prand[0] & 0x3F) | 0x40);
    azurn_testing::record_layer_call("BLE_SM_ComputeRPA " + azurn_testing::hex_text(prand, 3));
    *out = BLE_GAP_ADDRESS{{0x00, 0x00, 0xC0, prand[2], prand[1], prand[0]}, 1};
}

void __wrap_BLE_SM_ProcessLtkRequest(uint16_t index, BLM_BUF *event)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessLtkRequest " + std::to_string(index) + " " +
                                     azurn_testing::hex_text(event->b_datap + 5, 10));
}

void __wrap_BLE_SM_ProcessEncryptionChange(uint16_t index, uint32_t enabled, uint32_t status)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionChange " + std::to_string(index) + " " +
                                     std::to_string(enabled) + " " + std::to_string(status));
}

void __wrap_BLE_SM_ProcessEncryptionKeyRefresh(uint16_t index)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionKeyRefresh " + std::to_string(index));
}

// Signing writes A0..AB as the signature.
uint32_t __wrap_BLE_SM_SignData(uint16_t user, uint8_t *image, uint16_t length)
{
    azurn_testing::record_layer_call("BLE_SM_SignData " + std::to_string(user) + " " +
                                     azurn_testing::hex_text(image, length));
    if (sign_answer != 0)
        for (uint8_t i = 0; i < 12; ++i)
            image[length + i] = static_cast<uint8_t>(0xA0 + i);
    return sign_answer;
}

uint32_t __wrap_BLE_SM_CheckSignature(uint16_t user, BLM_BUF *pdu)
{
    const azurn_testing::Bytes bytes = azurn_testing::chain_bytes(pdu);
    azurn_testing::record_layer_call("BLE_SM_CheckSignature " + std::to_string(user) + " " +
                                     azurn_testing::hex_text(bytes.data(), bytes.size()));
    return check_answer;
}

uint32_t __wrap_BLE_SM_ImproveSecurityLevel(uint16_t user)
{
    azurn_testing::record_call("BLE_SM_ImproveSecurityLevel %u", user);
    return azurn_testing::l2cap_neighbours().leImproveSecurity;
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
