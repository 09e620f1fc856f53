// The recording records of the LE host for HCI's tests: each call HCI makes is kept with its
// values, in the form the tests compare.
#include "le_host_recorder.h"

#include "recorded_calls.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{

// 0xFFFF until a test sets another user.
std::atomic<uint16_t> le_user_answer{0xFFFF};

std::string address_text(const uint8_t *a)
{
    char text[20];
    // Addresses are stored with the lowest byte first and printed from the highest: 01 02 03 04 05
    // 06 reads as 06:05:04:03:02:01.
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1],
             a[0]);
    return text;
}

void set_public_address(const uint8_t *address)
{
    azurn_testing::record_layer_call("BLE_GAP_SetPublicAddress " + address_text(address));
}

void set_random_address(BLE_GAP_ADDRESS address)
{
    // The address type follows as a decimal number, so the same address bytes with another type
    // give a different record.
    azurn_testing::record_layer_call("BLE_GAP_SetRandomAddress " + address_text(address.addr) +
                                     " " + std::to_string(address.type));
}

void advertising_mode_changed(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_AdvertisingModeChangedCb 0x%02x", status);
}

void scan_mode_changed(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_ScanModeChangedCb 0x%02x", status);
}

void create_connection_status(uint8_t status)
{
    azurn_testing::record_call("BLE_GAP_CreateconnectionCb 0x%02x", status);
}

void connected(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle,
               uint8_t master, uint16_t interval, uint16_t latency, uint16_t timeout)
{
    char text[128];
    // The line is formatted here because the address text stands between the numbers, while
    // record_call as used in this file takes numbers alone. Status and handle are in hex, the rest
    // after the address in decimal.
    snprintf(text, sizeof text, "BLE_GAP_ConnectCb 0x%02x %s %u %u 0x%04x %u %u %u %u", status,
             address_text(peer.addr).c_str(), static_cast<unsigned>(peer.type), index, handle,
             master, interval, latency, timeout);
    azurn_testing::record_layer_call(text);
}

void disconnected(uint8_t status, uint16_t index)
{
    azurn_testing::record_call("BLE_GAP_DisconnectCb 0x%02x %u", status, index);
}

void advertising_report(BLM_BUF *buf)
{
    // Just the length of the report is kept, not its bytes, so a test can tell reports apart by
    // size alone.
    azurn_testing::record_call("BLE_GAP_ScanningResult_ProcessReport %u",
                               static_cast<unsigned>(buf->b_datalen));
}

void connection_updated(uint8_t status, uint16_t handle, uint16_t interval, uint16_t latency,
                        uint16_t timeout)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ConnectionUpdateCb 0x%02x 0x%04x %u %u %u", status,
             handle, interval, latency, timeout);
    azurn_testing::record_layer_call(text);
}

void tx_power_level_read(uint8_t status, uint16_t handle, int8_t level)
{
    char text[96];
    // The level is signed and printed with %d, so -20 is recorded as -20; the RSSI below is
    // treated the same way.
    snprintf(text, sizeof text, "BLE_User_ReadTxPowerLevelCb 0x%02x 0x%04x %d", status, handle,
             level);
    azurn_testing::record_layer_call(text);
}

void rssi_read(uint8_t status, uint16_t handle, int8_t rssi)
{
    char text[96];
    snprintf(text, sizeof text, "BLE_User_ReadRxPowerLevelCb 0x%02x 0x%04x %d", status, handle,
             rssi);
    azurn_testing::record_layer_call(text);
}

uint16_t user_from_address(BLE_GAP_ADDRESS address)
{
    azurn_testing::record_layer_call("BLE_User_GetUserHandleFromAddress " +
                                     address_text(address.addr) + " " +
                                     std::to_string(address.type));
    // The same answer goes back for every address; the lookup itself is visible in the record.
    return le_user_answer;
}

void set_irk(const uint8_t *irk)
{
    // Reads 16 bytes, the size of an identity resolving key, so the pointer must lead to that
    // many.
    azurn_testing::record_layer_call("BLE_SM_SetIrk " + azurn_testing::hex_text(irk, 16));
}

void compute_rpa(BLE_GAP_ADDRESS *out, uint8_t *prand)
{
    // Sets the top two bits to 01, the mark of a resolvable private address, in the caller's own
    // buffer. The result puts prand in the upper half and fixed bytes where the hash would be, so
    // tests can predict it: prand FF 22 33 becomes 7F 22 33 and the address 7F:22:33:C0:00:00.
    prand[0] = static_cast<uint8_t>((prand[0] & 0x3F) | 0x40);
    azurn_testing::record_layer_call("BLE_SM_ComputeRPA " + azurn_testing::hex_text(prand, 3));
    *out = BLE_GAP_ADDRESS{{0x00, 0x00, 0xC0, prand[2], prand[1], prand[0]}, 1};
}

void ltk_requested(uint16_t index, BLM_BUF *event)
{
    // Skips event code, length, subevent and the two-byte connection handle, then records the
    // 8-byte random number and the 2-byte diversifier that follow.
    azurn_testing::record_layer_call("BLE_SM_ProcessLtkRequest " + std::to_string(index) + " " +
                                     azurn_testing::hex_text(event->b_datap + 5, 10));
}

void encryption_changed(uint16_t index, uint32_t enabled, uint32_t status)
{
    // The enabled value comes before the status here, unlike the callbacks above, which start with
    // the status.
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionChange " + std::to_string(index) +
                                     " " + std::to_string(enabled) + " " + std::to_string(status));
}

void key_refreshed(uint16_t index)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionKeyRefresh " + std::to_string(index));
}

// Members are bound by name, so a mix-up of like signatures is easier to see; C++ still wants them
// in declaration order, and a member left out would be null.
const BTH_LE_EVENTS kRecordingLeEvents = {
    .setPublicAddress = set_public_address,
    .setRandomAddress = set_random_address,
    .advertisingModeChanged = advertising_mode_changed,
    .scanModeChanged = scan_mode_changed,
    .createConnectionStatus = create_connection_status,
    .connected = connected,
    .disconnected = disconnected,
    .advertisingReport = advertising_report,
    .connectionUpdated = connection_updated,
    .txPowerLevelRead = tx_power_level_read,
    .rssiRead = rssi_read,
    .userFromAddress = user_from_address,
};

// Kept apart from the events above because HCI's security calls have a record type of their own.
const BTH_LE_SECURITY_EVENTS kRecordingLeSecurityEvents = {
    .setIrk = set_irk,
    .computeRpa = compute_rpa,
    .ltkRequested = ltk_requested,
    .encryptionChanged = encryption_changed,
    .keyRefreshed = key_refreshed,
};

} // namespace

const BTH_LE_EVENTS *azurn_testing::recording_le_events()
{
    // Points to a static constant, which stays valid for the whole run and belongs to no caller.
    return &kRecordingLeEvents;
}

const BTH_LE_SECURITY_EVENTS *azurn_testing::recording_le_security_events()
{
    return &kRecordingLeSecurityEvents;
}

void azurn_testing::set_le_user_answer(uint16_t user)
{
    // Remains set for later lookups; a test that wants the starting answer back has to pass
    // 0xFFFF.
    le_user_answer = user;
}
