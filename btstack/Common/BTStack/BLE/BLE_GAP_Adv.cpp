// LE GAP: the local identity, the advertising data builders and the advertising state
// machine.
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_GAP_GattService.h"
#include "BLE_User.h"

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_le_events.h"
#include "bt_hci_link_cmds.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <stdio.h>
#include <string.h>

extern "C" {
// Keeps the local LE identity, builds advertising payloads as length/type/value structures and
// tracks whether the controller is advertising, all in this one shared context. Setters and the
// configure calls store their values here and pass them to HCI, so BLE_GAP_Start can send them
// again. Start and stop requests send at most one enable command at a time; a request made
// meanwhile is only recorded in advState, and BLE_GAP_AdvertisingModeChangedCb carries it out when
// the status arrives. Functions holding g.lock call others that take it again, so the lock has to
// be re-entrant. BLE_GAP_Init must run first, because it creates that lock.
BLE_GAP_CONTEXT BleGapContext;
}

namespace
{

BLE_GAP_CONTEXT &g = BleGapContext;

constexpr uint8_t kFlags = 0x01;
constexpr uint8_t kShortName = 0x08;
constexpr uint8_t kCompleteName = 0x09;
constexpr uint8_t kTxPower = 0x0A;
constexpr uint8_t kTk = 0x10;
constexpr uint8_t kOobFlags = 0x11;
constexpr uint8_t kIntervalRange = 0x12;
constexpr uint8_t kAppearance = 0x19;
constexpr uint8_t kManufacturer = 0xFF;
// In units of 0.625 ms, so 16384 is 10.24 s.
constexpr uint32_t kMaxInterval = 0x4000;

void bad_parameters(const char *operation)
{
    OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad parameters provided", operation);
}

// Addresses are held least significant byte first, so the bytes are printed from index 5 down to
// 0.
void log_address(const char *operation, const uint8_t *a)
{
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s : %02X:%02X:%02X:%02X:%02X:%02X", operation, a[5], a[4],
            a[3], a[2], a[1], a[0]);
}

// Appends one structure {length, type, value} when it fits below limit bytes: 0, or 2.
uint32_t append(BLE_GAP_ADV_OBJECT *o, uint8_t type, const uint8_t *value, uint8_t length,
                uint32_t limit)
{
    // The 2 covers the length and type bytes. With 3 bytes used and a 2-byte value, the check is 3
    // + 2 + 2 = 7 against the limit. Nothing is written on refusal, so the object stays usable.
    if (o->length + 2u + length > limit)
        return BLE_GAP_NO_ROOM;
    // The stored length counts the type byte and the value but not itself: one flags byte of 6 is
    // stored as 02 01 06.
    o->data[o->length] = static_cast<uint8_t>(length + 1);
    o->data[o->length + 1] = type;
    if (length != 0)
        memcpy(o->data + o->length + 2, value, length);
    o->length = static_cast<uint8_t>(o->length + 2 + length);
    return BLE_GAP_OK;
}

// Returns 0 for an unknown type, which callers must reject before they use type - 1 as a table
// index.
uint8_t uuid_width(uint8_t type)
{
    return type == BLP_ATT_UUID_16    ? 2
           : type == BLP_ATT_UUID_32  ? 4
           : type == BLP_ATT_UUID_128 ? 16
                                      : 0;
}

// The value bytes of a UUID record as advertised (little-endian): a short UUID's sit at bytes
// 12.. of its Base UUID form.
const uint8_t *uuid_bytes(const BLP_ATT_UUID &u)
{
    return u.type == BLP_ATT_UUID_128 ? u.value : u.value + 12;
}

// A list of UUIDs of the first record's width under one AD type per width.
uint32_t add_uuid_list(BLE_GAP_ADV_OBJECT *o, const BLP_ATT_UUID *uuids, uint8_t count,
                       const uint8_t types[3])
{
    if (o == nullptr || uuids == nullptr || count == 0)
        return BLE_GAP_BAD_PARAMETER;
    const uint8_t width = uuid_width(uuids[0].type);
    if (width == 0)
        return BLE_GAP_BAD_PARAMETER;
    // 27 is the last start that still holds the 2-byte header and one 16-bit UUID: 27 + 2 + 2 =
    // 31.
    if (o->length > 27)
        return BLE_GAP_NO_ROOM;
    // o->length moves only on success, so until then the structure is written beyond the object's
    // valid bytes.
    const uint8_t start = o->length;
    o->data[start] = 1;
    // Relies on the 16, 32 and 128-bit type values being 1, 2 and 3, in the order of the callers'
    // tables.
    o->data[start + 1] = types[uuids[0].type - 1];
    uint8_t at = static_cast<uint8_t>(start + 2);
    for (uint8_t i = 0; i < count; ++i) {
        // One AD structure holds a single width, so records of another width are skipped without
        // an error; the caller needs a further call for them.
        if (uuids[i].type != uuids[0].type)
            continue;
        // All or nothing: when one UUID does not fit, the header and the UUIDs already copied are
        // zeroed and the object keeps its old length.
        if (at + width > BLE_GAP_ADV_DATA_MAX) {
            memset(o->data + start, 0, at - start);
            return BLE_GAP_NO_ROOM;
        }
        memcpy(o->data + at, uuid_bytes(uuids[i]), width);
        at = static_cast<uint8_t>(at + width);
        // The length byte grows with each copied UUID: two 16-bit UUIDs added at offset 3 give
        // data[3] = 1 + 2 + 2 = 5 and a new object length of 9.
        o->data[start] = static_cast<uint8_t>(o->data[start] + width);
    }
    o->length = at;
    return BLE_GAP_OK;
}

void send_advertising_data(const BLE_GAP_ADV_OBJECT &o)
{
    BtH_LE_SetAdvertisingData(o.length, o.data);
}

} // namespace

// Maps four separate number ranges to log text: advertising states from 0, scanning from 16,
// connection from 32 and disconnection from 48. State 19, for example, is scan[3], "Enabled". The
// tables are indexed by position, so a new state value needs its name at the matching place and a
// wider range check.
const char *bleGapStateName(uint32_t state)
{
    static const char *const names[] = {"Disabled", "Enabling",  "Enabling then disabling",
                                        "Enabled",  "Disabling", "Disabling then enabling"};
    static const char *const scan[] = {"Disabled",
                                       "Enabling",
                                       "Enabling then disabling",
                                       "Enabled",
                                       "Enabling (IRK seeking)",
                                       "Enabled (IRK seeking)",
                                       "Disabling (IRK found)",
                                       "Disabling",
                                       "Disabling then enabling"};
    static const char *const conn[] = {"Idle", "Creating connection", "Created", "Cancel created"};
    static const char *const disc[] = {"Idle", "Disconnecting", "Disconnecting stealth"};
    if (state <= BLE_GAP_ADV_DISABLING_THEN_ENABLING)
        return names[state];
    if (state >= 16 && state <= 24)
        return scan[state - 16];
    if (state >= 32 && state <= 35)
        return conn[state - 32];
    if (state >= 48 && state <= 50)
        return disc[state - 48];
    return "Unknown";
}

// Asks for advertising with the stored settings. BLE_GAP_OK means the request was accepted, not
// that advertising is already on; that is known once the status callback has moved the state to
// ENABLED.
uint32_t bleGapStartAdvertising(void)
{
    AzurnLocked lock(g.lock);
    // Only the two connectable types are limited by existing links; scannable and non-connectable
    // advertising may start while links are up.
    if (g.advType == BLE_GAP_ADV_IND || g.advType == BLE_GAP_ADV_DIRECT_IND) {
        if (g.centralLinks != 0) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                    "Unable to start advertising as we are already connected as a master & "
                    "Master/Slave topology not "
                    "supported");
            return BLE_GAP_NOT_ALLOWED;
        }
        // A single peripheral link is already enough to refuse, so at most one is accepted through
        // connectable advertising.
        if (g.peripheralLinks != 0) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                    "Start advertising : too much active slave connections");
            return BLE_GAP_NOT_ALLOWED;
        }
    }
    switch (g.advState) {
    case BLE_GAP_ADV_DISABLED:
        // The state is set before the command goes out, so the status callback finds ENABLING
        // however soon it comes.
        g.advState = BLE_GAP_ADV_ENABLING;
        BtH_LE_SetAdvEnable(1);
        break;
    // The enable command is still unanswered, so dropping the recorded stop is enough and no new
    // command is sent.
    case BLE_GAP_ADV_ENABLING_THEN_DISABLING:
        g.advState = BLE_GAP_ADV_ENABLING;
        break;
    // The disable command is still unanswered; the callback sends the enable once it has
    // succeeded.
    case BLE_GAP_ADV_DISABLING:
        g.advState = BLE_GAP_ADV_DISABLING_THEN_ENABLING;
        break;
    // Already enabled or on the way there, so a repeated start succeeds without effect.
    default:
        break;
    }
    return BLE_GAP_OK;
}

// Restarts advertising only if the last start was BLE_GAP_StartAutoAdvertising. A refusal because
// of existing links is not reported, and autoAdvertising stays set for the next attempt.
void bleGapRelaunchAdvertising(void)
{
    AzurnLocked lock(g.lock);
    if (g.autoAdvertising == 0)
        return;
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Re-launch advertising");
    bleGapStartAdvertising();
}

// Turns advertising off only when it is fully enabled; pending transitions are left alone.
// autoAdvertising is kept, so bleGapRelaunchAdvertising can bring advertising back later.
void bleGapStopAdvertisingToConnect(void)
{
    AzurnLocked lock(g.lock);
    if (g.advState == BLE_GAP_ADV_ENABLED) {
        g.advState = BLE_GAP_ADV_DISABLING;
        BtH_LE_SetAdvEnable(0);
    }
}

// What HCI tells GAP and the LE users.
const BTH_LE_EVENTS kHciLeEvents = {
    .setPublicAddress = BLE_GAP_SetPublicAddress,
    .setRandomAddress = BLE_GAP_SetRandomAddress,
    .advertisingModeChanged = BLE_GAP_AdvertisingModeChangedCb,
    .scanModeChanged = BLE_GAP_ScanModeChangedCb,
    .createConnectionStatus = BLE_GAP_CreateconnectionCb,
    .connected = BLE_GAP_ConnectCb,
    .disconnected = BLE_GAP_DisconnectCb,
    .advertisingReport = BLE_GAP_ScanningResult_ProcessReport,
    .connectionUpdated = BLE_User_ConnectionUpdateCb,
    .txPowerLevelRead = BLE_User_ReadTxPowerLevelCb,
    .rssiRead = BLE_User_ReadRxPowerLevelCb,
    .userFromAddress = BLE_User_GetUserHandleFromAddress,
};

extern "C" {

void BLE_GAP_Init(void)
{
    if (g.initialised != 0) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "BLE GAP component already initialized");
        return;
    }
    // Runs ahead of the memset so that the release still sees the context as it was.
    bleGapFreeFoundDevices();
    memset(&g, 0, sizeof g);
    // The memset clears the lock as well, so it is created afterwards, and before the local name
    // is added below, which takes it.
    sup_mutex_init(&g.lock, 1);
    static const uint8_t random_address[6] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    memcpy(g.randomAddress, random_address, sizeof random_address);
    g.localAddressType = 1;
    g.advState = BLE_GAP_ADV_DISABLED;
    g.advType = BLE_GAP_ADV_IND;
    // 32 to 256 units of 0.625 ms, that is 20 ms to 160 ms.
    g.advIntervalMin = 32;
    g.advIntervalMax = 256;
    // One bit for each of the three advertising channels, so 7 uses them all.
    g.channelMap = 7;
    g.advData.kind = 0;
    // 6 is general discoverable (0x02) plus BR/EDR not supported (0x04).
    BLE_GAP_AdvObjectAddFlags(&g.advData, 6);
    // The device name was just cleared, so this adds an empty complete name: two bytes after the
    // three of the flags, for a length of 5. BLE_GAP_SetDeviceName does not touch this stored
    // data, so a new name is advertised only after the data is rebuilt and configured.
    BLE_GAP_AdvObjectAddLocalName(&g.advData, BLE_GAP_DEVICE_NAME_MAX);
    g.scanResponse.kind = 1;
    bleGapScanningDefaults();
    bleGapConnectionDefaults();
    BtH_GetLocalBluetoothAddr(g.publicAddress);
    g.initialised = 1;
    // Registered last, so the callbacks meet a filled context and a working lock.
    BtH_RegisterLEEvents(&kHciLeEvents);
}

// Sends the stored identity and settings to the controller. The local address goes first because
// the advertising set-up below depends on the own address type. Advertising itself is not started
// here.
void BLE_GAP_Start(void)
{
    AzurnLocked lock(g.lock);
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Start GAP module");
    BLE_GAP_SetLocal_AddressType(g.localAddressType);
    BLE_GAP_ConfigureConnectionDefault();
    BLE_GAP_ConfigureScanningDefault();
    // Local copies are passed because BLE_GAP_ConfigureAdvertising writes to the same context
    // fields it would otherwise be reading through these pointers.
    const BLE_GAP_ADV_OBJECT data = g.advData;
    const BLE_GAP_ADDRESS directed = g.directedAddress;
    BLE_GAP_ConfigureAdvertising(g.advType, g.advIntervalMin, g.advIntervalMax, g.channelMap,
                                 g.advFilterPolicy, &data, nullptr, &directed);
}

void BLE_GAP_Destroy(void)
{
    if (g.initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to destroy again BLE GAP module!");
        return;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "Destroying BLE GAP module");
    // Pending timeouts are cancelled while the lock still exists. Found devices are not released
    // here; the next BLE_GAP_Init does that.
    sup_clear_timers_by_callback(BleGapConnectScanningTO, g.connectTag);
    sup_clear_timers_by_callback(BleGapDisconnectionOverdue, g.discTag);
    sup_mutex_destroy(&g.lock);
    g.initialised = 0;
}

void BLE_GAP_SetDeviceName(const char *name)
{
    if (name == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "%s : BLE device name is NULL pointer", __func__);
        return;
    }
    {
        AzurnLocked lock(g.lock);
        if (strlen(name) > BLE_GAP_DEVICE_NAME_MAX)
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                    "%s : BLE device name is too long, it will be truncated", __func__);
        else
            OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s : %s", __func__, name);
        // snprintf cuts the name to the buffer and terminates it, which is the truncation
        // announced in the warning above.
        snprintf(g.deviceName, sizeof g.deviceName, "%s", name);
    }
    // Called after the inner block has released the lock, so the GATT service is not entered with
    // the GAP lock held. It receives the caller's string, not the stored copy.
    BLE_GAP_GattService()->setDeviceName(name);
}

void BLE_GAP_GetDeviceName(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : bad parameters provided", __func__);
        return;
    }
    AzurnLocked lock(g.lock);
    // A name longer than the buffer is cut to size - 1 characters and still terminated.
    snprintf(buffer, size, "%s", g.deviceName);
}

void BLE_GAP_SetAppearance(uint16_t appearance)
{
    {
        AzurnLocked lock(g.lock);
        g.appearance = appearance;
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s : %d", __func__, appearance);
    }
    BLE_GAP_GattService()->setAppearance(appearance);
}

void BLE_GAP_GetAppearance(uint16_t *appearance)
{
    if (appearance == nullptr)
        return;
    AzurnLocked lock(g.lock);
    *appearance = g.appearance;
}

void BLE_GAP_SetPublicAddress(const uint8_t *address)
{
    if (address == nullptr)
        return;
    AzurnLocked lock(g.lock);
    memcpy(g.publicAddress, address, 6);
    log_address(__func__, address);
}

// Stores the address used by local address types 2 and 3; the type field of the argument is
// ignored.
void BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS address)
{
    AzurnLocked lock(g.lock);
    memcpy(g.randomAddress, address.addr, 6);
    log_address(__func__, address.addr);
}

// Fills out according to the local address type. The type written to out is only 0 for public or 1
// for random, so the three random kinds all give 1. out must not be null.
BLE_GAP_ADDRESS *BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out)
{
    AzurnLocked lock(g.lock);
    switch (g.localAddressType) {
    case 0:
        memcpy(out->addr, g.publicAddress, 6);
        out->type = 0;
        break;
    case 1:
        bleGapStaticAddress(out->addr);
        out->type = 1;
        break;
    case 2:
        memcpy(out->addr, g.randomAddress, 6);
        out->type = 1;
        break;
    case 3:
        memcpy(out->addr, g.randomAddress, 6);
        // Clearing the two top bits marks the address as non-resolvable: 0xFF in the top byte
        // becomes 0x3F, which BLE_GAP_ExtractBdAddrType then reports as such.
        out->addr[5] &= 0x3F;
        out->type = 1;
        break;
    default:
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s : unknown address type %d => forcing public", __func__,
                g.localAddressType);
        memcpy(out->addr, g.publicAddress, 6);
        out->type = 0;
        break;
    }
    return out;
}

void BLE_GAP_SetLocal_AddressType(uint32_t type)
{
    if (type > 3) {
        bad_parameters(__func__);
        return;
    }
    AzurnLocked lock(g.lock);
    // Stored before the address is fetched, because BLE_GAP_GetLocal_BDaddress chooses by this
    // field.
    g.localAddressType = type;
    // A public address needs no command; any random kind must be given to the controller.
    if (type != 0) {
        BLE_GAP_ADDRESS local;
        BLE_GAP_GetLocal_BDaddress(&local);
        BtH_LE_SetRandomAddress(local.addr);
    }
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "%s : %d", __func__, type);
}

uint32_t BLE_GAP_GetLocal_AddressType(void)
{
    AzurnLocked lock(g.lock);
    return g.localAddressType;
}

uint32_t BLE_GAP_ExtractBdAddrType(BLE_GAP_ADDRESS address)
{
    if (address.type == 0)
        return BLE_GAP_ADDR_PUBLIC;
    // The two top bits of the most significant byte give the kind of a random address: 0xC4 gives
    // 3 (static), 0x5A gives 1 (resolvable), 0x12 gives 0 (non-resolvable), and 0x80 gives 2,
    // which is not a defined kind.
    switch (address.addr[5] >> 6) {
    case 3:
        return BLE_GAP_ADDR_STATIC;
    case 1:
        return BLE_GAP_ADDR_RESOLVABLE;
    case 0:
        return BLE_GAP_ADDR_NON_RESOLVABLE;
    default:
        return BLE_GAP_ADDR_INVALID;
    }
}

const char *BLE_GAP_Addr2String(BLE_GAP_ADDRESS address)
{
    const uint8_t *a = address.addr;
    snprintf(g.addressText, sizeof g.addressText, "%02X:%02X:%02X:%02X:%02X:%02X [%s]", a[5], a[4],
             a[3], a[2], a[1], a[0], address.type == 0 ? "PUBLIC" : "RANDOM");
    // The text lasts only until the next call, so two results cannot be used in the same log
    // statement; copy the first one.
    return g.addressText;
}

// Must be called on a new object before any builder, since they all append at object->length
// without knowing whether it was ever set.
uint32_t BLE_GAP_AdvObjectInit(BLE_GAP_ADV_OBJECT *object, uint32_t kind)
{
    if (object == nullptr || kind > 1)
        return BLE_GAP_BAD_PARAMETER;
    object->kind = kind;
    object->length = 0;
    memset(object->data, 0, sizeof object->data);
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_AdvObjectAddFlags(BLE_GAP_ADV_OBJECT *object, uint8_t flags)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    // The Flags structure is not permitted in a scan response.
    if (object->kind == 1)
        return BLE_GAP_NOT_ALLOWED;
    return append(object, kFlags, &flags, 1, BLE_GAP_ADV_DATA_MAX);
}

// Adds at most maximum characters of the device name. The structure is marked complete only if the
// whole name is in it; a 10-character name with maximum 8 is stored as 8 characters marked as
// shortened.
uint32_t BLE_GAP_AdvObjectAddLocalName(BLE_GAP_ADV_OBJECT *object, uint8_t maximum)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    AzurnLocked lock(g.lock);
    const size_t full = strlen(g.deviceName);
    const uint8_t n = static_cast<uint8_t>(full < maximum ? full : maximum);
    const uint8_t at = object->length;
    // 29 leaves exactly the two header bytes of the 31.
    if (at > 29)
        return BLE_GAP_NO_ROOM;
    if (at + n <= 29)
        return append(object, full > maximum ? kShortName : kCompleteName,
                      reinterpret_cast<const uint8_t *>(g.deviceName), n, BLE_GAP_ADV_DATA_MAX);
    // The name is cut to fill the object: at offset 3 a 30-character name is stored as 26
    // characters, for a length of 31. BLE_GAP_NO_ROOM is still returned, so here that result does
    // not mean the object is unchanged.
    append(object, kShortName, reinterpret_cast<const uint8_t *>(g.deviceName),
           static_cast<uint8_t>(29 - at), BLE_GAP_ADV_DATA_MAX);
    return BLE_GAP_NO_ROOM;
}

uint32_t BLE_GAP_AdvObjectAddServiceUUID(BLE_GAP_ADV_OBJECT *object, const BLP_ATT_UUID *uuids,
                                         uint8_t count, uint8_t complete)
{
    // AD types for lists of 16, 32 and 128-bit UUIDs, in that order.
    static const uint8_t complete_types[3] = {0x03, 0x05, 0x07};
    static const uint8_t incomplete_types[3] = {0x02, 0x04, 0x06};
    return add_uuid_list(object, uuids, count, complete != 0 ? complete_types : incomplete_types);
}

uint32_t BLE_GAP_AdvObjectAddServiceSolicitation(BLE_GAP_ADV_OBJECT *object,
                                                 const BLP_ATT_UUID *uuids, uint8_t count)
{
    // Same order of widths; the 32-bit type is not between the other two in value, so the table
    // must not be replaced by arithmetic.
    static const uint8_t types[3] = {0x14, 0x1F, 0x15};
    return add_uuid_list(object, uuids, count, types);
}

uint32_t BLE_GAP_AdvObjectAddServiceData(BLE_GAP_ADV_OBJECT *object, const BLP_ATT_UUID *uuid,
                                         const uint8_t *data, uint8_t length)
{
    static const uint8_t types[3] = {0x16, 0x20, 0x21};
    if (object == nullptr || uuid == nullptr || data == nullptr || length == 0)
        return BLE_GAP_BAD_PARAMETER;
    const uint8_t width = uuid_width(uuid->type);
    if (width == 0)
        return BLE_GAP_BAD_PARAMETER;
    // Checked before the copies below, as it also protects the local buffer: width + length can be
    // at most 27 of its 31 bytes.
    if (object->length + 2u + width + length > 29)
        return BLE_GAP_NO_ROOM;
    uint8_t value[BLE_GAP_ADV_DATA_MAX];
    memcpy(value, uuid_bytes(*uuid), width);
    memcpy(value + width, data, length);
    return append(object, types[uuid->type - 1], value, static_cast<uint8_t>(width + length),
                  BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddManufacturerSpecificData(BLE_GAP_ADV_OBJECT *object,
                                                      const uint8_t *data, uint8_t length)
{
    if (object == nullptr || data == nullptr || length == 0)
        return BLE_GAP_BAD_PARAMETER;
    // The same bound append applies, with the two header bytes already taken off 31. The data is
    // copied as given, so it must start with the two-byte company identifier.
    if (object->length + length > 29)
        return BLE_GAP_NO_ROOM;
    return append(object, kManufacturer, data, length, BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddTxPowerLevel(BLE_GAP_ADV_OBJECT *object, int8_t level)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    // Sent as a two's complement byte: -4 dBm becomes 0xFC.
    const uint8_t value = static_cast<uint8_t>(level);
    return append(object, kTxPower, &value, 1, BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddOOBFlags(BLE_GAP_ADV_OBJECT *object, uint8_t flags)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    return append(object, kOobFlags, &flags, 1, BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddTKValue(BLE_GAP_ADV_OBJECT *object, const uint8_t *tk)
{
    if (object == nullptr || tk == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    // tk must point to 16 readable bytes. The structure takes 18, so it fits only while the object
    // holds 13 bytes or fewer.
    return append(object, kTk, tk, 16, BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddAppearance(BLE_GAP_ADV_OBJECT *object)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    uint16_t appearance;
    BLE_GAP_GetAppearance(&appearance);
    // Low byte first, as in advertising data generally: 0x03C1 is sent as C1 03.
    const uint8_t value[2] = {static_cast<uint8_t>(appearance),
                              static_cast<uint8_t>(appearance >> 8)};
    return append(object, kAppearance, value, 2, BLE_GAP_ADV_DATA_MAX);
}

uint32_t BLE_GAP_AdvObjectAddSlaveConnectionIntervalRange(BLE_GAP_ADV_OBJECT *object,
                                                          uint16_t minimum, uint16_t maximum)
{
    if (object == nullptr)
        return BLE_GAP_BAD_PARAMETER;
    // 6 to 3200 units of 1.25 ms, that is 7.5 ms to 4 s; 0xFFFF stands for no specific value. As
    // it is also compared as a number, 24 with 0xFFFF is accepted, but 0xFFFF with 24 is refused.
    const auto valid = [](uint16_t v) { return (v >= 6 && v <= 3200) || v == 0xFFFF; };
    if (!valid(minimum) || !valid(maximum) || minimum > maximum)
        return BLE_GAP_BAD_PARAMETER;
    const uint8_t value[4] = {static_cast<uint8_t>(minimum), static_cast<uint8_t>(minimum >> 8),
                              static_cast<uint8_t>(maximum), static_cast<uint8_t>(maximum >> 8)};
    return append(object, kIntervalRange, value, 4, BLE_GAP_ADV_DATA_MAX);
}

// Checks the advertising settings, sends them to the controller and stores them for later reuse. A
// null advData or scanResponse leaves the current one in place. Nothing is enabled here; the start
// functions do that.
uint32_t BLE_GAP_ConfigureAdvertising(uint32_t type, uint16_t intervalMin, uint16_t intervalMax,
                                      uint8_t channelMap, uint8_t filterPolicy,
                                      const BLE_GAP_ADV_OBJECT *advData,
                                      const BLE_GAP_ADV_OBJECT *scanResponse,
                                      const BLE_GAP_ADDRESS *directed)
{
    AzurnLocked lock(g.lock);
    if (g.advState == BLE_GAP_ADV_ENABLED) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "%s: advertising bad state %s", __func__,
                bleGapStateName(g.advState));
        return BLE_GAP_BAD_STATE;
    }
    bool valid = type <= BLE_GAP_ADV_NONCONN_IND && (channelMap & 7) != 0 && filterPolicy <= 3;
    // Directed advertising needs a peer and its intervals are not checked, since they are not
    // passed to the controller either.
    if (valid && type == BLE_GAP_ADV_DIRECT_IND)
        valid = directed != nullptr;
    else if (valid)
        valid = intervalMin >= (type == BLE_GAP_ADV_IND ? 32 : 160) && intervalMin <= intervalMax &&
                intervalMax <= kMaxInterval;
    if (valid && advData != nullptr)
        valid = advData->kind == 0 && advData->length > 0;
    if (!valid) {
        bad_parameters(__func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    if (advData != nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Change advertising datas");
        send_advertising_data(*advData);
        g.advData = *advData;
    }
    if (scanResponse != nullptr) {
        // Only these two types answer scan requests; for the others a scan response is ignored
        // with a warning and the configuration goes on.
        if (type == BLE_GAP_ADV_IND || type == BLE_GAP_ADV_SCAN_IND) {
            if (scanResponse->kind != 1 || scanResponse->length == 0) {
                bad_parameters(__func__);
                return BLE_GAP_BAD_PARAMETER;
            }
            OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Change scan response datas");
            BtH_LE_SetScanResponseData(scanResponse->length, scanResponse->data);
            g.scanResponse = *scanResponse;
        } else {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                    "%s : scan response provided for non scannable advertising", __func__);
        }
    }
    g.advType = type;
    g.advIntervalMin = intervalMin;
    g.advIntervalMax = intervalMax;
    g.channelMap = channelMap;
    g.advFilterPolicy = filterPolicy;
    BLE_GAP_ADDRESS local;
    // Only the public or random distinction is needed here, so local address types 1 to 3 all
    // become 1.
    const uint8_t own = static_cast<uint8_t>(BLE_GAP_GetLocal_BDaddress(&local)->type);
    if (type == BLE_GAP_ADV_DIRECT_IND) {
        BtH_LE_SetDirectedAdvertising(directed->addr, static_cast<uint8_t>(directed->type),
                                      channelMap, own);
        // Remembered so that BLE_GAP_Start and BLE_GAP_ConfigureAdvertisingDefault can pass the
        // same peer again.
        g.directedAddress = *directed;
    } else {
        BtH_LE_SetUndirectedAdvertising(static_cast<uint8_t>(type), intervalMin, intervalMax,
                                        channelMap, own, filterPolicy);
    }
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_ConfigureAdvertisingDefault(uint8_t connectable, uint8_t discoverable,
                                             uint8_t dualMode)
{
    AzurnLocked lock(g.lock);
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Change connection mode [%s] [%s] [%s]",
            connectable != 0 ? "CONNECTABLE" : "NOT CONNECTABLE",
            discoverable != 0 ? "DISCOVERABLE" : "NOT DISCOVERABLE",
            dualMode != 0 ? "DUAL MODE" : "SINGLE MODE");
    g.advType = connectable != 0 ? BLE_GAP_ADV_IND : BLE_GAP_ADV_NONCONN_IND;
    // Connectable gives 0x18 (LE and BR/EDR at the same time) for dual mode or 0x04 (BR/EDR not
    // supported) for single mode. Discoverable adds 0x02, so a connectable, discoverable,
    // single-mode device advertises 0x06.
    uint8_t flags = connectable == 0 ? 0 : dualMode != 0 ? 0x18 : 0x04;
    if (discoverable != 0)
        flags |= 0x02;
    // Walks the stored structures by their length bytes: a flags structure 02 01 06 at 0 puts the
    // next one at 3. A zero length byte ends the walk. Only the first flags value is replaced in
    // place; data without one is left as it is.
    for (uint32_t at = 0; at + 1 < g.advData.length && g.advData.data[at] != 0;
         at += g.advData.data[at] + 1u) {
        if (g.advData.data[at + 1] == kFlags && at + 2 < g.advData.length) {
            g.advData.data[at + 2] = flags;
            break;
        }
    }
    const BLE_GAP_ADV_OBJECT data = g.advData;
    const BLE_GAP_ADDRESS directed = g.directedAddress;
    return BLE_GAP_ConfigureAdvertising(g.advType, g.advIntervalMin, g.advIntervalMax, g.channelMap,
                                        g.advFilterPolicy, &data, nullptr, &directed);
}

uint32_t BLE_GAP_GetAdvertisingParameters(uint16_t *intervalMin, uint16_t *intervalMax,
                                          uint8_t *channelMap, uint8_t *filterPolicy)
{
    if (intervalMin == nullptr || intervalMax == nullptr || channelMap == nullptr ||
        filterPolicy == nullptr) {
        bad_parameters(__func__);
        return BLE_GAP_BAD_PARAMETER;
    }
    AzurnLocked lock(g.lock);
    *intervalMin = g.advIntervalMin;
    *intervalMax = g.advIntervalMax;
    *channelMap = g.channelMap;
    *filterPolicy = g.advFilterPolicy;
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_StartManualAdvertising(void)
{
    AzurnLocked lock(g.lock);
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Start advertising");
    // Set before the start, and kept even if the start is refused: from now on
    // bleGapRelaunchAdvertising does nothing.
    g.autoAdvertising = 0;
    return bleGapStartAdvertising();
}

uint32_t BLE_GAP_StartAutoAdvertising(void)
{
    AzurnLocked lock(g.lock);
    OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO, "Start advertising");
    // Also kept when the start is refused, so a later bleGapRelaunchAdvertising can succeed once
    // the links are gone.
    g.autoAdvertising = 1;
    return bleGapStartAdvertising();
}

// The mirror of bleGapStartAdvertising: a command goes out only from ENABLED, while in a
// transition just the wanted end state changes. BLE_GAP_OK does not mean that advertising has
// already ended.
uint32_t BLE_GAP_StopAdvertising(void)
{
    AzurnLocked lock(g.lock);
    switch (g.advState) {
    case BLE_GAP_ADV_ENABLED:
        g.advState = BLE_GAP_ADV_DISABLING;
        BtH_LE_SetAdvEnable(0);
        break;
    case BLE_GAP_ADV_DISABLING_THEN_ENABLING:
        g.advState = BLE_GAP_ADV_DISABLING;
        break;
    // The enable is still unanswered, so the disable waits for the callback.
    case BLE_GAP_ADV_ENABLING:
        g.advState = BLE_GAP_ADV_ENABLING_THEN_DISABLING;
        break;
    default:
        break;
    }
    return BLE_GAP_OK;
}

uint32_t BLE_GAP_IsAdvertising(void)
{
    AzurnLocked lock(g.lock);
    return g.advState == BLE_GAP_ADV_ENABLED ? 1 : 0;
}

// Not the opposite of BLE_GAP_IsAdvertising: during a transition both return 0.
uint32_t BLE_GAP_IsNotAdvertising(void)
{
    AzurnLocked lock(g.lock);
    return g.advState == BLE_GAP_ADV_DISABLED ? 1 : 0;
}

// Completes the command in progress and sends the next one if a request was recorded meanwhile. A
// start followed at once by a stop goes ENABLING, ENABLING_THEN_DISABLING, then on success
// DISABLING with a disable command, and DISABLED on the next success.
void BLE_GAP_AdvertisingModeChangedCb(uint8_t status)
{
    AzurnLocked lock(g.lock);
    const bool ok = status == 0;
    switch (g.advState) {
    case BLE_GAP_ADV_ENABLING:
        g.advState = ok ? BLE_GAP_ADV_ENABLED : BLE_GAP_ADV_DISABLED;
        break;
    case BLE_GAP_ADV_ENABLING_THEN_DISABLING:
        // If the enable failed, advertising is already off as wanted, so no disable is sent.
        g.advState = ok ? BLE_GAP_ADV_DISABLING : BLE_GAP_ADV_DISABLED;
        if (ok)
            BtH_LE_SetAdvEnable(0);
        break;
    case BLE_GAP_ADV_DISABLING:
        // A failed disable means the controller is still advertising.
        g.advState = ok ? BLE_GAP_ADV_DISABLED : BLE_GAP_ADV_ENABLED;
        break;
    case BLE_GAP_ADV_DISABLING_THEN_ENABLING:
        // If the disable failed, advertising is still on, which is what the recorded start asked
        // for.
        g.advState = ok ? BLE_GAP_ADV_ENABLING : BLE_GAP_ADV_ENABLED;
        if (ok)
            BtH_LE_SetAdvEnable(1);
        break;
    default:
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "Unexpected advertising mode changed");
        break;
    }
}

void BLE_GAP_DirectedAdvertisingTimeOutCb(void)
{
    {
        AzurnLocked lock(g.lock);
        // Directed advertising that times out has already ended in the controller, so the state
        // goes straight to DISABLED with no disable command.
        g.advState = BLE_GAP_ADV_DISABLED;
    }
    // Posted after the lock is released.
    sup_post_message(BLE, MBLE_DIRECTED_ADVERTISING_TIMEOUT, 0xFFFF);
}
}
