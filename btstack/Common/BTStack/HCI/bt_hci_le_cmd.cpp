/*
 * Builds the parameter bytes of the LE commands, hands them to the HCI transmit calls and takes in
 * their Command Completes. Most commands are sent and forgotten. LE Rand and LE Encrypt instead
 * leave a callback in a fixed table before they are sent, and the completion takes the oldest
 * entry of its opcode back out and calls it. Completions of the advertising and scan switches and
 * of the two power readings go to the LE host's record under the global lock. The table has its
 * own guard, BtH_Lock, which is released before a callback runs.
 */
#include "bt_hci_le_cmd.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_returns.h"
#include "bt_hci_core.h"
#include "bt_hci_host.h"
#include "bt_hci_le_events.h"
#include "bt_hci_opcodes.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

constexpr uint8_t kDirectedAdvertising = 1;

// One waiting result callback. Opcode 0 alone marks the entry as free, so release and pop zero the
// whole entry to give it back.
struct Entry {
    uint16_t opcode; // 0: free
    // Entries are reused in whatever order they fall free, so the position in the table says
    // nothing about age; pop compares this number instead.
    uint32_t order;  // registration order
    BtH_LE_ResultCb cb;
    void *context;
};

// Read and written under BtH_Lock, as is next_order.
Entry entries[BTH_LE_CB_QUEUE_MAX];
// Runs on across BtH_LE_CbQueue_Init and may wrap past 0xFFFFFFFF; the comparison in pop allows
// for the wrap.
uint32_t next_order;

// A free entry taken for the opcode; null (logged) when all are in use.
Entry *add(uint16_t opcode, BtH_LE_ResultCb cb, void *context)
{
    // Search and fill share one hold of the lock, otherwise two tasks could take the same free
    // entry.
    BtH_Lock();
    for (Entry &e : entries) {
        if (e.opcode == 0) {
            e = {opcode, next_order++, cb, context};
            BtH_Unlock();
            return &e;
        }
    }
    BtH_Unlock();
    OZL_LOG(BT_HCI_4_0, SUP_LOG_WARN, "%s -- queue full", "BtH_LE_CbQueue_Add");
    return nullptr;
}

// Undoes add when the command was not sent. The pointer must be the one add returned.
void release(Entry *e)
{
    BtH_Lock();
    memset(e, 0, sizeof *e);
    BtH_Unlock();
}

// The oldest entry of that opcode, taken out; a result never reaches another command's
// requester.
bool pop(uint16_t opcode, Entry &out)
{
    BtH_Lock();
    Entry *oldest = nullptr;
    // The unsigned difference tells age even across the counter's wrap: order 5 against 7 gives
    // 0xFFFFFFFE, above 0x80000000, so 5 is older. Likewise 0xFFFFFFFF against 1 gives 0xFFFFFFFE
    // and counts as older, though its number is larger.
    for (Entry &e : entries)
        if (e.opcode == opcode && (oldest == nullptr || e.order - oldest->order > 0x80000000u))
            oldest = &e;
    if (oldest != nullptr) {
        // Copied before it is cleared, so the caller works on its own copy and the entry can be
        // reused at once.
        out = *oldest;
        memset(oldest, 0, sizeof *oldest);
    }
    BtH_Unlock();
    return oldest != nullptr;
}

// Registers the callback and sends the command; a refused command leaves no entry.
uint32_t send_with_result(uint16_t opcode, BtH_LE_ResultCb cb, void *context, const uint8_t *params,
                          uint32_t length)
{
    // Registered before the send, because the completion may be processed by another task before
    // the send call returns; it would then find no entry.
    Entry *e = add(opcode, cb, context);
    if (e == nullptr)
        return 0;
    const BtH_TxResult sent = length != 0 ? BtH_Tx_CmdParams(opcode, params, length)
                                          : BtH_Tx_Cmd(&BtHHost, opcode, nullptr);
    // Only a dropped command takes its entry back. With any other outcome the entry stays until a
    // completion pops it or the queue is emptied.
    if (sent == BTH_TX_DROPPED) {
        release(e);
        return 0;
    }
    return 1;
}

void bad_parameters(const char *operation)
{
    OZL_LOG(BT_HCI_4_0, SUP_LOG_ERR, "%s - bad parameters", operation);
}

// Length byte, then the data zero-padded to 31 bytes.
void send_data(const char *operation, uint16_t opcode, uint8_t length, const uint8_t *data)
{
    // Null data is refused even with length 0; clearing the data takes a valid pointer and length
    // 0.
    if (data == nullptr || length > BTH_LE_ADV_DATA_MAX) {
        bad_parameters(operation);
        return;
    }
    // The initialiser zeroes the rest, which provides the padding. With length 3 the bytes are 3,
    // the three data bytes and 28 zeros; all 32 are sent whatever the length.
    uint8_t params[1 + BTH_LE_ADV_DATA_MAX] = {length};
    memcpy(params + 1, data, length);
    BtH_Tx_CheckAndDrop(&BtHHost, opcode);
    BtH_Tx_CmdParams(opcode, params, sizeof params);
}

// Completions with nothing to do.
bool completes_silently(uint16_t opcode)
{
    // An opcode missing here makes BtH_Process_LE_Cmd_Complete return 0, so a new command whose
    // completion needs no action must be added to this list.
    switch (opcode) {
    case BTH_OC_LE_SET_EVENT_MASK:
    case BTH_OC_LE_READ_BUFFER_SIZE:
    case BTH_OC_LE_READ_LOCAL_SUPPORTED_FEATURES:
    case BTH_OC_LE_SET_RANDOM_ADDRESS:
    case BTH_OC_LE_SET_ADVERTISING_PARAMETERS:
    case BTH_OC_LE_READ_ADVERTISING_CHANNEL_TX_POWER:
    case BTH_OC_LE_SET_ADVERTISING_DATA:
    case BTH_OC_LE_SET_SCAN_RESPONSE_DATA:
    case BTH_OC_LE_SET_SCAN_PARAMETERS:
    case BTH_OC_LE_CREATE_CONNECTION_CANCEL:
    case BTH_OC_LE_READ_WHITE_LIST_SIZE:
    case BTH_OC_LE_CLEAR_WHITE_LIST:
    case BTH_OC_LE_ADD_DEVICE_TO_WHITE_LIST:
    case BTH_OC_LE_REMOVE_DEVICE_FROM_WHITE_LIST:
    case BTH_OC_LE_SET_HOST_CHANNEL_CLASSIFICATION:
    case BTH_OC_LE_READ_CHANNEL_MAP:
    case BTH_OC_LE_LONG_TERM_KEY_REQUEST_REPLY:
    case BTH_OC_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY:
    case BTH_OC_LE_READ_SUPPORTED_STATES:
    case BTH_OC_LE_RECEIVER_TEST:
    case BTH_OC_LE_TRANSMITTER_TEST:
    case BTH_OC_LE_TEST_END:
        return true;
    default:
        return false;
    }
}

// A Read RSSI or Transmit Power Level result: the handle, then the signed value.
void power_reading(uint16_t opcode, uint8_t status, const uint8_t *returns, uint32_t length)
{
    // A failed completion may carry fewer bytes than the layout, so the handle is read only when
    // it is there; otherwise the host is told 0xFFFF.
    const uint16_t handle = length >= sizeof(BtH_HandleEcho)
                                ? BtH_U16(BtH_CmdReturns<BtH_HandleEcho>(returns, length).handle)
                                : 0xFFFF;
    // Both readings are signed bytes: 0xC4 is passed on as -60.
    const auto value = static_cast<int8_t>(
        opcode == BTH_OC_READ_TRANSMIT_POWER_LEVEL
            ? BtH_CmdReturns<BtH_TransmitPowerLevelReturns>(returns, length).level
            : BtH_CmdReturns<BtH_RssiReturns>(returns, length).rssi);
    // The record is fetched and called within one hold of the global lock, which the LE host's
    // callbacks expect.
    sup_k7mutex_lock();
    if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
        (opcode == BTH_OC_READ_TRANSMIT_POWER_LEVEL ? le->txPowerLevelRead
                                                    : le->rssiRead)(status, handle, value);
    sup_k7mutex_unlock();
}

// Matches a completion to its requester by opcode and age alone, so it relies on results of one
// opcode arriving in the order the commands were registered.
void queue_result(uint16_t opcode, uint8_t status, const uint8_t *returns)
{
    Entry e;
    if (!pop(opcode, e)) {
        OZL_LOG(BT_HCI_4_0, SUP_LOG_WARN, "%s -- empty queue", "BtH_LE_CbQueue_Pop");
        return;
    }
    // The entry is already out of the table here. A request without a callback still uses up its
    // own result, which keeps later results with their requesters.
    if (e.cb == nullptr)
        return;
    if (status != 0) {
        OZL_LOG(BT_HCI_4_0, SUP_LOG_ERR, "BTH_OC_LE_RAND / ENCRYPT --> error");
        // Called with the queue unlocked, so the callback may request another Rand or Encrypt. The
        // global lock is not taken here either, unlike for the power readings.
        e.cb(e.context, status, nullptr);
    } else {
        // The result pointer is handed on without a copy, so a callback that needs the bytes later
        // should copy them.
        e.cb(e.context, 0, returns);
    }
}

void send_plain(uint16_t opcode)
{
    BtH_Tx_Cmd(&BtHHost, opcode, nullptr);
}

// The address type, then the address.
void send_white_list_entry(uint16_t opcode, const uint8_t *address, uint8_t addressType)
{
    // Type at offset 0, address at 1 to 6. The address is not tested here; both callers turn null
    // away first.
    uint8_t params[7] = {addressType};
    memcpy(params + 1, address, 6);
    BtH_Tx_CmdParams(opcode, params, sizeof params);
}

} // namespace

extern "C" {

// Length 0 makes send_with_result choose the send call without parameters.
uint32_t BtH_LE_Rand(BtH_LE_ResultCb cb, void *context)
{
    return send_with_result(BTH_OC_LE_RAND, cb, context, nullptr, 0);
}

uint32_t BtH_LE_Encrypt(BtH_LE_ResultCb cb, void *context, const uint8_t *key,
                        const uint8_t *plaintext)
{
    if (key == nullptr || plaintext == nullptr) {
        bad_parameters(__func__);
        return 0;
    }
    // Key at offsets 0 to 15, plaintext at 16 to 31. Neither is reversed, so the caller supplies
    // both in HCI byte order.
    uint8_t params[32];
    memcpy(params, key, 16);
    memcpy(params + 16, plaintext, 16);
    return send_with_result(BTH_OC_LE_ENCRYPT, cb, context, params, sizeof params);
}

// A snapshot: the number may have changed by the time the caller looks at it.
uint32_t BtH_LE_CbQueue_Count(void)
{
    BtH_Lock();
    uint32_t n = 0;
    for (const Entry &e : entries)
        n += e.opcode != 0 ? 1 : 0;
    BtH_Unlock();
    return n;
}

// Waiting callbacks are dropped without being called. A result that arrives afterwards for a
// dropped request finds no entry of its own.
void BtH_LE_CbQueue_Init(void)
{
    BtH_Lock();
    memset(entries, 0, sizeof entries);
    BtH_Unlock();
}

void BtH_LE_SetAdvertisingData(uint8_t length, const uint8_t *data)
{
    send_data(__func__, BTH_OC_LE_SET_ADVERTISING_DATA, length, data);
}

void BtH_LE_SetScanResponseData(uint8_t length, const uint8_t *data)
{
    send_data(__func__, BTH_OC_LE_SET_SCAN_RESPONSE_DATA, length, data);
}

void BtH_LE_SetUndirectedAdvertising(uint8_t type, uint16_t intervalMin, uint16_t intervalMax,
                                     uint8_t channelMap, uint8_t ownAddressType,
                                     uint8_t filterPolicy)
{
    // Directed advertising needs a peer address, which this call has no argument for;
    // BtH_LE_SetDirectedAdvertising sends that type.
    if (type == kDirectedAdvertising) {
        bad_parameters(__func__);
        return;
    }
    // Intervals go low byte first: 0x0800 becomes 00 08. Offsets 6 to 12, the peer's type and
    // address, stay zero because undirected advertising names no peer.
    uint8_t params[15] = {static_cast<uint8_t>(intervalMin),
                          static_cast<uint8_t>(intervalMin >> 8),
                          static_cast<uint8_t>(intervalMax),
                          static_cast<uint8_t>(intervalMax >> 8),
                          type,
                          ownAddressType};
    params[13] = channelMap;
    params[14] = filterPolicy;
    BtH_Tx_CheckAndDrop(&BtHHost, BTH_OC_LE_SET_ADVERTISING_PARAMETERS);
    BtH_Tx_CmdParams(BTH_OC_LE_SET_ADVERTISING_PARAMETERS, params, sizeof params);
}

void BtH_LE_SetRandomAddress(const uint8_t *address)
{
    if (address == nullptr) {
        bad_parameters(__func__);
        return;
    }
    // The six bytes are sent as given, so they must already be least significant first.
    BtH_Tx_CmdParams(BTH_OC_LE_SET_RANDOM_ADDRESS, address, 6);
}

void BtH_LE_SetDirectedAdvertising(const uint8_t *peerAddress, uint8_t peerAddressType,
                                   uint8_t channelMap, uint8_t ownAddressType)
{
    if (peerAddress == nullptr) {
        bad_parameters(__func__);
        return;
    }
    // The peer's type is at offset 6 and its address at 7 to 12. Offset 14, the filter policy, is
    // left at the zero from the initialiser.
    uint8_t params[15] = {0, 0, 0, 0, kDirectedAdvertising, ownAddressType, peerAddressType};
    memcpy(params + 7, peerAddress, 6);
    params[13] = channelMap;
    BtH_Tx_CheckAndDrop(&BtHHost, BTH_OC_LE_SET_ADVERTISING_PARAMETERS);
    BtH_Tx_CmdParams(BTH_OC_LE_SET_ADVERTISING_PARAMETERS, params, sizeof params);
}

void BtH_LE_SetAdvEnable(uint8_t enable)
{
    // The host learns whether this worked from advertisingModeChanged, which
    // BtH_Process_LE_Cmd_Complete calls with the completion's status.
    BtH_Tx_CmdParams(BTH_OC_LE_SET_ADVERTISE_ENABLE, &enable, 1);
}

void BtH_LE_SetScanParams(uint8_t scanType, uint16_t interval, uint16_t window,
                          uint8_t ownAddressType, uint8_t filterPolicy)
{
    // The two 16-bit fields start at the odd offsets 1 and 3, so they are written through
    // BtH_Put16 and not as a struct.
    uint8_t params[7] = {scanType};
    BtH_Put16(params + 1, interval);
    BtH_Put16(params + 3, window);
    params[5] = ownAddressType;
    params[6] = filterPolicy;
    BtH_Tx_CmdParams(BTH_OC_LE_SET_SCAN_PARAMETERS, params, sizeof params);
}

void BtH_LE_SetScanEnable(uint8_t enable, uint8_t filterDuplicates)
{
    const uint8_t params[2] = {enable, filterDuplicates};
    BtH_Tx_CmdParams(BTH_OC_LE_SET_SCAN_ENABLE, params, sizeof params);
}

void BtH_LE_CreateConnection(const uint8_t *peerAddress, uint32_t peerAddressType,
                             uint8_t ownAddressType, uint16_t scanInterval, uint16_t scanWindow,
                             uint8_t filterPolicy, uint16_t intervalMin, uint16_t intervalMax,
                             uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                             uint16_t ceLengthMax)
{
    if (peerAddress == nullptr) {
        bad_parameters(__func__);
        return;
    }
    // Not initialised, so each of the 25 bytes has to be written below: two scan values (4),
    // policy and peer type (2), address (6), own type (1) and six 16-bit values (12).
    uint8_t params[25];
    BtH_Put16(params, scanInterval);
    BtH_Put16(params + 2, scanWindow);
    params[4] = filterPolicy;
    // The type is 32 bits wide in BLE_GAP_ADDRESS but one byte on HCI; only the low byte is sent.
    params[5] = static_cast<uint8_t>(peerAddressType);
    memcpy(params + 6, peerAddress, 6);
    params[12] = ownAddressType;
    BtH_Put16(params + 13, intervalMin);
    BtH_Put16(params + 15, intervalMax);
    BtH_Put16(params + 17, latency);
    BtH_Put16(params + 19, timeout);
    BtH_Put16(params + 21, ceLengthMin);
    BtH_Put16(params + 23, ceLengthMax);
    BtH_Tx_CmdParams(BTH_OC_LE_CREATE_CONNECTION, params, sizeof params);
}

void BtH_LE_CreateConnectionCancel(void)
{
    send_plain(BTH_OC_LE_CREATE_CONNECTION_CANCEL);
}

void BtH_LE_UpdateConnection(uint16_t handle, uint16_t intervalMin, uint16_t intervalMax,
                             uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                             uint16_t ceLengthMax)
{
    // Seven 16-bit values fill the 14 bytes exactly; the buffer is not initialised, so none may be
    // left out.
    uint8_t params[14];
    BtH_Put16(params, handle);
    BtH_Put16(params + 2, intervalMin);
    BtH_Put16(params + 4, intervalMax);
    BtH_Put16(params + 6, latency);
    BtH_Put16(params + 8, timeout);
    BtH_Put16(params + 10, ceLengthMin);
    BtH_Put16(params + 12, ceLengthMax);
    BtH_Tx_CmdParams(BTH_OC_LE_CONNECTION_UPDATE, params, sizeof params);
}

void BtH_LE_StartEncryption(uint16_t handle, const uint8_t *rand, uint16_t ediv, const uint8_t *key)
{
    // Handle (2), rand (8), ediv (2) and key (16) make 28 bytes. The pointers are not tested: rand
    // must give 8 readable bytes and key 16.
    uint8_t params[28];
    BtH_Put16(params, handle);
    memcpy(params + 2, rand, 8);
    BtH_Put16(params + 10, ediv);
    memcpy(params + 12, key, 16);
    BtH_Tx_CmdParams(BTH_OC_LE_START_ENCRYPTION, params, sizeof params);
}

void BtH_LE_LongTermKeyRequestReply(uint16_t handle, const uint8_t *key)
{
    // Handle (2) and key (16); key must point to 16 readable bytes.
    uint8_t params[18];
    BtH_Put16(params, handle);
    memcpy(params + 2, key, 16);
    BtH_Tx_CmdParams(BTH_OC_LE_LONG_TERM_KEY_REQUEST_REPLY, params, sizeof params);
}

void BtH_LE_LongTermKeyRequestNegReply(uint16_t handle)
{
    BtH_Tx_CmdHandle(BTH_OC_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY, handle);
}

void BtH_LE_ReadRSSI(uint16_t handle)
{
    BtH_Tx_CmdHandle(BTH_OC_READ_RSSI, handle);
}

void BtH_LE_ReadTxPowerLevel(uint16_t handle)
{
    // Handle low byte first, then 0 to ask for the current level: handle 0x0040 is sent as 40 00
    // 00.
    const uint8_t params[3] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), 0};
    BtH_Tx_CmdParams(BTH_OC_READ_TRANSMIT_POWER_LEVEL, params, sizeof params);
}

// The dispatcher checked the result bytes of a successful completion.
int32_t BtH_Process_LE_Cmd_Complete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length)
{
    if (returns == nullptr) {
        bad_parameters(__func__);
        return 0;
    }
    // The return value tells the caller whether the opcode was dealt with here; a failed command
    // still counts as dealt with and returns 1.
    switch (opcode) {
    case BTH_OC_LE_SET_SCAN_ENABLE:
    case BTH_OC_LE_SET_ADVERTISE_ENABLE:
        // The status is passed on for failures too, so the host hears about each completion of the
        // two switches.
        sup_k7mutex_lock();
        if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
            (opcode == BTH_OC_LE_SET_SCAN_ENABLE ? le->scanModeChanged
                                                 : le->advertisingModeChanged)(status);
        sup_k7mutex_unlock();
        return 1;
    case BTH_OC_READ_TRANSMIT_POWER_LEVEL:
    case BTH_OC_READ_RSSI:
        power_reading(opcode, status, returns, length);
        return 1;
    case BTH_OC_LE_RAND:
    case BTH_OC_LE_ENCRYPT:
        queue_result(opcode, status, returns);
        return 1;
    default:
        return completes_silently(opcode) ? 1 : 0;
    }
}

void BtH_LE_SetEventMask(void)
{
    // 0x1F sets bits 0 to 4, one for each row of BtHLESubevents; the other seven bytes are zero. A
    // handler for a further subevent also needs its bit set here, or the controller will not send
    // the event.
    const uint8_t mask[8] = {0x1F};
    BtH_Tx_CmdParams(BTH_OC_LE_SET_EVENT_MASK, mask, sizeof mask);
}

void BtH_LE_ReadBufferSize(void)
{
    send_plain(BTH_OC_LE_READ_BUFFER_SIZE);
}

void BtH_LE_ReadLocalSupportedFeatures(void)
{
    send_plain(BTH_OC_LE_READ_LOCAL_SUPPORTED_FEATURES);
}

void BtH_LE_SetHostChannelClassification(const uint8_t *map)
{
    if (map == nullptr) {
        bad_parameters(__func__);
        return;
    }
    // Five bytes hold one bit for each of the 37 data channels; the top three bits belong to no
    // channel.
    BtH_Tx_CmdParams(BTH_OC_LE_SET_HOST_CHANNEL_CLASSIFICATION, map, 5);
}

void BtH_LE_ReadAdvChannelTxPower(void)
{
    send_plain(BTH_OC_LE_READ_ADVERTISING_CHANNEL_TX_POWER);
}

void BtH_LE_ReadWhiteListSize(void)
{
    send_plain(BTH_OC_LE_READ_WHITE_LIST_SIZE);
}

void BtH_LE_ClearWhiteList(void)
{
    send_plain(BTH_OC_LE_CLEAR_WHITE_LIST);
}

void BtH_LE_AddDeviceToWhiteList(const uint8_t *address, uint8_t addressType)
{
    if (!AZURN_CHECK(address != nullptr, "address != NULL"))
        return;
    send_white_list_entry(BTH_OC_LE_ADD_DEVICE_TO_WHITE_LIST, address, addressType);
}

void BtH_LE_RemoveDeviceFromWhiteList(const uint8_t *address, uint8_t addressType)
{
    if (address == nullptr) {
        bad_parameters(__func__);
        return;
    }
    send_white_list_entry(BTH_OC_LE_REMOVE_DEVICE_FROM_WHITE_LIST, address, addressType);
}

void BtH_LE_ReadChannelMap(uint16_t handle)
{
    BtH_Tx_CmdHandle(BTH_OC_LE_READ_CHANNEL_MAP, handle);
}

void BtH_LE_ReadRemoteUsedFeatures(uint16_t handle)
{
    // Absent from completes_silently because the controller answers with a Command Status and
    // later the LE event, which remote_used_features logs.
    BtH_Tx_CmdHandle(BTH_OC_LE_READ_REMOTE_USED_FEATURES, handle);
}

void BtH_LE_ReadSupportedStates(void)
{
    send_plain(BTH_OC_LE_READ_SUPPORTED_STATES);
}

void BtH_LE_ReceiverTest(uint8_t channel)
{
    BtH_Tx_CmdParams(BTH_OC_LE_RECEIVER_TEST, &channel, 1);
}

void BtH_LE_TransmitterTest(uint8_t channel, uint8_t dataLength, uint8_t payload)
{
    const uint8_t params[3] = {channel, dataLength, payload};
    BtH_Tx_CmdParams(BTH_OC_LE_TRANSMITTER_TEST, params, sizeof params);
}

void BtH_LE_TestEnd(void)
{
    send_plain(BTH_OC_LE_TEST_END);
}
}
