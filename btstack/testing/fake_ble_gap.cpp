// Stands in for LE GAP until it is built: the local address the Security Manager asks for is
// the test's; every callback of the HCI layer is recorded with its values. LE users: a scripted
// answer.
#include "bt_hci_layers.h"
#include "bt_hci_le_layers.h"
#include "fake_layers.h"

#include <cstdio>

namespace
{
// All zero until set_local_le_address stores a value.
BLE_GAP_ADDRESS local_address;
// Until a test sets another answer, each lookup returns 0xFFFF.
uint16_t le_user_answer = 0xFFFF;

// Prints from a[5] down to a[0], as the bytes are held lowest first: 01 02 03 04 05 06 becomes
// "06:05:04:03:02:01".
std::string address_text(const uint8_t *a)
{
    char text[20];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return text;
}

// Gives the callbacks that carry only a status one record form, such as "BLE_GAP_ScanModeChangedCb
// 0x00".
void record_status(const char *name, uint8_t status)
{
    char text[64];
    snprintf(text, sizeof text, "%s 0x%02x", name, status);
    azurn_testing::record_layer_call(text);
}
} // namespace

void azurn_testing::set_le_user_answer(uint16_t user)
{
    le_user_answer = user;
}

// The address and type are only recorded; they have no influence on the answer, which is the same
// for every caller until it is set again.
extern "C" uint16_t BLE_User_GetUserHandleFromAddress(uint32_t low, uint32_t high, uint32_t type)
{
    char text[80];
    snprintf(text, sizeof text, "BLE_User_GetUserHandleFromAddress 0x%08x 0x%04x %u", static_cast<unsigned>(low),
             static_cast<unsigned>(high), static_cast<unsigned>(type));
    azurn_testing::record_layer_call(text);
    return le_user_answer;
}

void azurn_testing::set_local_le_address(const BLE_GAP_ADDRESS &address)
{
    local_address = address;
}

extern "C" {

// Copies into the caller's storage and returns that same pointer, so out must not be null.
BLE_GAP_ADDRESS *BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out)
{
    *out = local_address;
    return out;
}

void BLE_GAP_SetPublicAddress(const uint8_t *address)
{
    azurn_testing::record_layer_call("BLE_GAP_SetPublicAddress " + address_text(address));
}

void BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS address)
{
    azurn_testing::record_layer_call("BLE_GAP_SetRandomAddress " + address_text(address.addr) + " " +
                                     std::to_string(address.type));
}

void BLE_GAP_AdvertisingModeChangedCb(uint8_t status)
{
    record_status("BLE_GAP_AdvertisingModeChangedCb", status);
}

void BLE_GAP_ScanModeChangedCb(uint8_t status)
{
    record_status("BLE_GAP_ScanModeChangedCb", status);
}

void BLE_GAP_CreateconnectionCb(uint8_t status)
{
    record_status("BLE_GAP_CreateconnectionCb", status);
}

// Only the data length is recorded. The buffer is neither freed nor kept here.
void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf)
{
    char text[64];
    snprintf(text, sizeof text, "BLE_GAP_ScanningResult_ProcessReport %u", static_cast<unsigned>(buf->b_datalen));
    azurn_testing::record_layer_call(text);
}

// The record keeps the order of the arguments, with the address and its type as separate fields:
// status 0, type 0, index 1, handle 0x40, master 1, interval 24, latency 0 and timeout 72 end as
// "0 1 0x0040 1 24 0 72" after the address.
void BLE_GAP_ConnectCb(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle, uint8_t master,
                       uint16_t interval, uint16_t latency, uint16_t timeout)
{
    char text[128];
    snprintf(text, sizeof text, "BLE_GAP_ConnectCb 0x%02x %s %u %u 0x%04x %u %u %u %u", status,
             address_text(peer.addr).c_str(), static_cast<unsigned>(peer.type), index, handle, master, interval,
             latency, timeout);
    azurn_testing::record_layer_call(text);
}

void BLE_GAP_DisconnectCb(uint8_t status, uint16_t index)
{
    char text[64];
    snprintf(text, sizeof text, "BLE_GAP_DisconnectCb 0x%02x %u", status, index);
    azurn_testing::record_layer_call(text);
}
}
