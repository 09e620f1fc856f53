// The LE users: the table of LE peers, its persistence in the object store and the hand-over
// of LE links to the Security Manager, LE signalling and ATT.
#include "BLE_User.h"

#include "BLE_GAP.h"
#include "BLE_L2CAP_Signaling.h"
#include "BLE_SM.h"

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_users.h"
#include "azurn_app_notify.h"
#include "bt_l2cap.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_le_host.h"
#include "ozl/supervis.h"
#include "vantordb/object_store.h"

#include <stdio.h>
#include <string.h>

extern "C" {
// Keeps ten slots of LE peers in memory, mirrors the lasting ones into the object store, and ties
// each live link to its slot. GAP and HCI events enter through the Cb functions, which find or
// claim a slot, update it under the table's lock and post a message that BLE_User_Main passes to
// the applications. Calls from above take a user handle, copy what they need from the slot under
// the lock and then mostly call GAP, HCI or signalling with the lock released. BLE_User_Init must
// run first, since it sets up the lock, loads the stored users and registers the L2CAP hooks. A
// slot pointer is valid only while the lock is held, because a delete resets the slot for the next
// peer.
BLE_USER_TABLE BleUserInfo;
}

namespace
{

BLE_USER_TABLE &t = BleUserInfo;

// LE signalling runs on the links this layer hands it.
const BTL_FIXED_CHANNEL signaling_channel = {BTL_CID_LE_SIGNALING, BLE_L2CAP_Signaling_DataCb,
                                             BLE_L2CAP_Signaling_ConnectionCb,
                                             BLE_L2CAP_Signaling_DisconnectionCb};

// The initialiser is positional, so the entries must stay in the order of the members of
// BTL_LE_HOST. L2CAP reaches users, security and signalling through this table once BLE_User_Init
// has registered it.
const BTL_LE_HOST le_host = {
    BLE_User_GetUserHandleFromConnIdx,
    BLE_SM_GetSecurityLevel,
    BLE_SM_HasEncryptInfo,
    BLE_SM_GetKeySize,
    BLE_SM_ImproveSecurityLevel,
    BLE_L2CAP_Signaling_SendConnectionRequest,
    BLE_L2CAP_Signaling_SendConnectionResponse,
    BLE_L2CAP_Signaling_SendLEFlowControlCredit,
    BLE_L2CAP_Signaling_SendDisconnectionRequest,
    BLE_L2CAP_Signaling_SendDisconnectionResponse,
};

// Marks both a connection handle and a connection index as absent, so a slot without a link holds
// it in both fields.
constexpr uint16_t kNone = BLE_USER_NOT_CONNECTED;
// HCI reason sent to the peer when the local side ends the link on request.
constexpr uint8_t kRemoteUserTerminated = 0x13;
// HCI reason sent when no slot could be given to a new link.
constexpr uint8_t kNoResources = 0x14;
// Peers with a non-resolvable address may take only slots 8 and 9, so such passing peers cannot
// fill the first eight.
constexpr uint8_t kNonResolvableFirstSlot = 8;

void post(uint32_t message, uint16_t user)
{
    sup_post_message(BLE, message, user);
}

// Leaves userHandle alone, since it is fixed by the slot's position, and leaves the record's
// object header, which save fills in before each write. The interval, latency and timeout also
// keep their old values until the next connection overwrites them.
void reset_slot(BLE_USER_INFO &u)
{
    u.free = 1;
    u.stored = 0;
    memset(&u.record.pairing, 0, sizeof u.record.pairing);
    memset(&u.record.address, 0, sizeof u.record.address);
    memset(&u.linkAddress, 0, sizeof u.linkAddress);
    memset(u.record.name, 0, sizeof u.record.name);
    u.record.nameType = BLE_USER_NAME_NONE;
    u.central = 0;
    u.connHandle = kNone;
    u.connIdx = kNone;
    u.txPowerCb = nullptr;
    u.rssiCb = nullptr;
}

// Either field is enough to count as connected; a slot is idle only when both are back at kNone.
bool connected(const BLE_USER_INFO &u)
{
    return u.connHandle != kNone || u.connIdx != kNone;
}

// Under the lock: the used slot of the handle, or null (logged for the operation).
BLE_USER_INFO *find(uint16_t user, const char *operation)
{
    // An out-of-range handle gives index 255, which fails the bound check below before it can
    // index the table.
    const uint8_t index = BLE_User_GetUserIndexFromUserHandle(user);
    if (index < BLE_USER_MAX && t.users[index].free == 0)
        return &t.users[index];
    if (operation != nullptr)
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to find user %d", operation, user);
    return nullptr;
}

// Searches by the controller's connection handle, which is what HCI events carry, whereas find
// takes the user handle.
BLE_USER_INFO *find_by_handle(uint16_t connHandle, const char *operation)
{
    for (BLE_USER_INFO &u : t.users)
        if (u.free == 0 && u.connHandle == connHandle)
            return &u;
    OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to find user with connHnd %d", operation,
            connHandle);
    return nullptr;
}

// The type counts as well as the bytes: the same six bytes as a public and as a random address are
// two different peers.
bool same_address(const BLE_GAP_ADDRESS &a, const BLE_GAP_ADDRESS &b)
{
    return memcmp(a.addr, b.addr, sizeof a.addr) == 0 && a.type == b.type;
}

// Under the lock: the last used slot that matches the address, by value, by IRK or by
// identity address.
BLE_USER_INFO *find_address(const BLE_GAP_ADDRESS &address)
{
    const uint32_t kind = BLE_GAP_ExtractBdAddrType(address);
    BLE_USER_INFO *found = nullptr;
    // There is no early exit, so a later matching slot replaces an earlier one. With matches in
    // slots 2 and 5, the user in slot 5 is returned.
    for (BLE_USER_INFO &u : t.users) {
        if (u.free != 0)
            continue;
        const BLE_SM_KEY_SET &peer = u.record.pairing.peer;
        // The exact comparison comes first, so the IRK is tried only when the resolvable address
        // differs from the stored one, as after the peer has changed it.
        if (same_address(u.record.address, address)) {
            found = &u;
        } else if (kind == BLE_GAP_ADDR_RESOLVABLE &&
                   BLE_SM_KeyDistributed(&peer, BLE_SM_KEY_IRK) != 0 &&
                   BLE_SM_ResolveRPA(peer.irk, address) != 0) {
            OZL_LOG(BT_LE_USER, SUP_LOG_INFO,
                    "%02d - User found (address matches an IRK in the database)", u.userHandle);
            // A peer that paired under a resolvable address and now shows its identity address is
            // recognised here. The type must agree too: 0 stands for public and 1 for static
            // random.
            found = &u;
        } else if ((kind == BLE_GAP_ADDR_PUBLIC || kind == BLE_GAP_ADDR_STATIC) &&
                   BLE_SM_KeyDistributed(&peer, BLE_SM_KEY_IDENTITY) != 0 &&
                   peer.identityAddressType == (kind == BLE_GAP_ADDR_PUBLIC ? 0 : 1) &&
                   memcmp(peer.identityAddress, address.addr, sizeof address.addr) == 0) {
            found = &u;
        }
    }
    return found;
}

// Under the lock: writes the record to the store; 1 saved.
uint32_t save(BLE_USER_INFO &u)
{
    const uint32_t index = static_cast<uint32_t>(&u - t.users);
    BLE_USER_RECORD &r = u.record;
    r.objectType = VANTORDB_LE_USER_TYPE;
    r.reserved1 = 0;
    r.objectNumber = index;
    r.reserved2 = 0;
    r.recordSize = VANTORDB_LE_USER_SIZE;
    // One object exists per slot: an existing one is replaced and otherwise a new one is created,
    // so repeated saves don't pile up records for a user.
    OBJ_HANDLE existing = obj_find(index, VANTORDB_LE_USER_TYPE, 0, 0, 0);
    OBJ_HANDLE written =
        existing != nullptr ? obj_replace(existing, &r, sizeof r, 0) : obj_create(&r, sizeof r, 0);
    // On failure the record in memory keeps its new content and the stored flag its old value;
    // only the store lags behind.
    if (written == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to save user %d in Flash -- database error",
                "userSave", u.userHandle);
        return 0;
    }
    obj_close(written);
    // From here on name changes are written through, and a disconnection no longer deletes the
    // user.
    u.stored = 1;
    OZL_LOG(BT_LE_USER, SUP_LOG_INFO, "%02d - User saved in flash", u.userHandle);
    return 1;
}

// Runs access on the user's slot under the lock when the pointer is given and the user found:
// 1, else 0 (both logged for the operation).
template <typename Access>
uint32_t with_user(uint16_t user, const void *pointer, const char *operation, Access access)
{
    if (pointer == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : bad parameters for user %d", operation, user);
        return 0;
    }
    AzurnLocked lock(t.lock);
    BLE_USER_INFO *u = find(user, operation);
    if (u == nullptr)
        return 0;
    access(*u);
    return 1;
}

void copy_name(BLE_USER_INFO &u, const char *name, uint8_t type)
{
    // Cuts a long name to the size of the field and terminates it in every case; a cut name still
    // gets the type the caller passes.
    snprintf(u.record.name, sizeof u.record.name, "%s", name);
    u.record.nameType = type;
}

// Under the lock: a new user for an unknown peer, or null when the table is full.
BLE_USER_INFO *new_user(const BLE_GAP_ADDRESS &address, uint32_t kind)
{
    // For a non-resolvable address the search covers slots 8 and 9, giving handles 48 and 49; the
    // other kinds search all ten.
    for (uint8_t i = kind == BLE_GAP_ADDR_NON_RESOLVABLE ? kNonResolvableFirstSlot : 0;
         i < BLE_USER_MAX; ++i) {
        BLE_USER_INFO &u = t.users[i];
        if (u.free == 0)
            continue;
        u.free = 0;
        u.userHandle = static_cast<uint16_t>(BLE_USER_FIRST_HANDLE + i);
        u.record.nameType = BLE_USER_NAME_NONE;
        u.record.address = address;
        return &u;
    }
    return nullptr;
}

// Under the lock: a known user's name from a connection; true when it is to be saved.
bool update_name(BLE_USER_INFO &u, const char *name, uint8_t complete)
{
    if (complete != 0) {
        copy_name(u, name, BLE_USER_NAME_COMPLETE);
        return true;
    }
    // Only the common length is compared. With "Sensor-12" stored as complete, an advertised
    // "Sensor" matches over 6 characters and the longer name stays; "Lamp" differs within 4
    // characters and replaces it.
    const size_t shorter = strnlen(name, BLE_GAP_DEVICE_NAME_MAX) < strlen(u.record.name)
                               ? strnlen(name, BLE_GAP_DEVICE_NAME_MAX)
                               : strlen(u.record.name);
    // An empty name on either side gives length 0, which compares as equal, so an empty name
    // stored as read-failed isn't replaced by a shortened one.
    const bool kept = (u.record.nameType == BLE_USER_NAME_READ_FAILED ||
                       u.record.nameType == BLE_USER_NAME_COMPLETE) &&
                      strncmp(u.record.name, name, shorter) == 0;
    if (kept)
        return false;
    copy_name(u, name, BLE_USER_NAME_SHORTENED);
    return true;
}

// Stores the callback in the slot before the command goes out, so that power_result can find it
// when the answer comes. There is one callback per user and direction, so a second request before
// the answer replaces the first one's callback.
uint32_t read_power(uint16_t user, BLE_USER_POWER_CB callback, bool tx)
{
    uint16_t handle;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u =
            find(user, tx ? "BLE_User_ReadTxPowerLevel" : "BLE_User_ReadRxPowerLevel");
        if (u == nullptr)
            return 0;
        (tx ? u->txPowerCb : u->rssiCb) = callback;
        // The handle is copied so that the HCI command can be issued after the lock is released.
        handle = u->connHandle;
    }
    (tx ? BtH_LE_ReadTxPowerLevel : BtH_LE_ReadRSSI)(handle);
    return 1;
}

// Translates the connection handle back into the user and reports the value, or 111 when the
// status is an error. The slot keeps the callback after the report.
void power_result(uint8_t status, uint16_t connHandle, int8_t value, bool tx, const char *operation)
{
    BLE_USER_POWER_CB callback;
    uint16_t user;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find_by_handle(connHandle, operation);
        if (u == nullptr)
            return;
        callback = tx ? u->txPowerCb : u->rssiCb;
        user = u->userHandle;
    }
    // Called outside the lock, so the callback can use the BLE_User functions without this thread
    // holding the table.
    if (callback != nullptr)
        callback(user, status == 0 ? value : static_cast<int8_t>(BLE_USER_POWER_ERROR));
}

} // namespace

extern "C" {

void BLE_User_Init(void)
{
    // Clears the whole table including the mutex, so this must come before the mutex is
    // initialised and must not run while others use the table.
    memset(&t, 0, sizeof t);
    sup_mutex_init(&t.lock, 1);
    for (uint16_t i = 0; i < BLE_USER_MAX; ++i) {
        reset_slot(t.users[i]);
        // The handle is fixed per slot: slot 0 is user 40 and slot 9 is user 49.
        t.users[i].userHandle = static_cast<uint16_t>(BLE_USER_FIRST_HANDLE + i);
    }
    AzurnLocked lock(t.lock);
    for (OBJ_HANDLE o = obj_find_first(VANTORDB_LE_USER_TYPE, 0, 0, 0); o != nullptr;) {
        BLE_USER_RECORD record;
        memcpy(&record, o, sizeof record);
        // The next object is looked up before the current one is freed or closed, because the
        // search needs a handle that is still held.
        OBJ_HANDLE next = obj_find_next(o, 0);
        // A slot number of 10 or more would write outside the table, and a record shorter than the
        // structure lacks fields, so such objects are removed from the store.
        if (record.objectNumber >= BLE_USER_MAX || record.recordSize < sizeof record) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "Corrupted BLE Users database");
            obj_free(o);
        } else {
            obj_close(o);
            // The object number puts the user back in its old slot, so its handle is the same
            // after a restart. The link fields stay at kNone from reset_slot.
            BLE_USER_INFO &u = t.users[record.objectNumber];
            u.free = 0;
            u.stored = 1;
            u.record = record;
            // The stored bytes may lack a terminator, and the name is later read as a C string.
            u.record.name[BLE_GAP_DEVICE_NAME_MAX] = '\0';
            OZL_LOG(BT_LE_USER, SUP_LOG_INFO, "%02d - User found in flash", u.userHandle);
        }
        o = next;
    }
    // The hooks are registered after the table is loaded, so lookups made through them find the
    // stored users.
    BtL_RegisterFixedChannel(&signaling_channel);
    BtL_RegisterLeHost(&le_host);
}

void BLE_User_Main(uint32_t msgId, uint32_t param)
{
    Azurn_NotifyApps(msgId, param);
}

// Serves both transports: a classic link is resolved by address in the other user table, an LE
// link by its index in this one.
uint16_t BLE_User_GetUserHandleFromConnIdx(uint16_t connIdx)
{
    switch (BtH_GetCtrlrType(connIdx)) {
    case BTH_CTRLR_TYPE_BREDR: {
        const uint8_t *address = BtH_GetBdaddr(connIdx);
        return address != nullptr ? BtH_Users()->userFromAddress(address) : BLE_USER_INVALID_HANDLE;
    }
    case BTH_CTRLR_TYPE_LE: {
        AzurnLocked lock(t.lock);
        for (const BLE_USER_INFO &u : t.users)
            if (u.free == 0 && u.connIdx == connIdx)
                return u.userHandle;
        return BLE_USER_INVALID_HANDLE;
    }
    default:
        return BLE_USER_INVALID_HANDLE;
    }
}

// Copies the link's data out, so the caller can use it without the lock. The peer is the address
// the link was made with, which can differ from the one in the record.
uint32_t BLE_User_GetLink(uint16_t connIdx, BLE_USER_LINK *link)
{
    AzurnLocked lock(t.lock);
    for (const BLE_USER_INFO &u : t.users) {
        // Idle users hold 0xFFFF as their index, so without the last test a query for 0xFFFF would
        // return the first idle user.
        if (u.free != 0 || u.connIdx != connIdx || connIdx == kNone)
            continue;
        *link = {u.userHandle, u.connHandle, u.central, u.linkAddress, u.record.pairing};
        return 1;
    }
    return 0;
}

uint16_t BLE_User_GetUserHandleFromAddress(BLE_GAP_ADDRESS address)
{
    AzurnLocked lock(t.lock);
    const BLE_USER_INFO *u = find_address(address);
    return u != nullptr ? u->userHandle : BLE_USER_INVALID_HANDLE;
}

// Maps handles 40 to 49 onto 0 to 9, so 43 gives 3; anything else gives 255. The range check comes
// first because the subtraction would wrap for handles below 40.
uint8_t BLE_User_GetUserIndexFromUserHandle(uint16_t userHandle)
{
    return userHandle >= BLE_USER_FIRST_HANDLE && userHandle < BLE_USER_FIRST_HANDLE + BLE_USER_MAX
               ? static_cast<uint8_t>(userHandle - BLE_USER_FIRST_HANDLE)
               : BLE_USER_NO_INDEX;
}

uint16_t BLE_User_GetConnIdxFromUserHandle(uint16_t userHandle)
{
    AzurnLocked lock(t.lock);
    const BLE_USER_INFO *u = find(userHandle, nullptr);
    return u != nullptr ? u->connIdx : kNone;
}

uint32_t BLE_User_IsBonded(uint16_t userHandle)
{
    return BLE_SM_HasEncryptInfo(userHandle);
}

// The role isn't cleared when a link ends, so for a stored user this keeps giving the role of the
// last link; use it together with BLE_User_IsConnected.
uint32_t BLE_User_OurRoleIsCentral(uint16_t userHandle)
{
    AzurnLocked lock(t.lock);
    const BLE_USER_INFO *u = find(userHandle, nullptr);
    return u != nullptr ? u->central : 0;
}

// Tells whether the handle belongs to a used slot here, connected or not.
uint32_t BLE_User_IsBLE(uint16_t userHandle)
{
    AzurnLocked lock(t.lock);
    return find(userHandle, nullptr) != nullptr ? 1 : 0;
}

uint32_t BLE_User_IsConnected(uint16_t userHandle)
{
    AzurnLocked lock(t.lock);
    const BLE_USER_INFO *u = find(userHandle, __func__);
    return u != nullptr && u->connHandle != kNone ? 1 : 0;
}

// Copies address and IRK under the lock and starts the connection after releasing it. A 1 means
// that GAP accepted the request; the link itself is reported through BLE_User_ConnectCb.
uint32_t BLE_User_Connect(uint16_t userHandle)
{
    BLE_GAP_ADDRESS address;
    uint8_t irk[16];
    bool with_irk;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find(userHandle, __func__);
        if (u == nullptr)
            return 0;
        if (connected(*u)) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : user %d already connected", __func__,
                    userHandle);
            return 0;
        }
        address = u->record.address;
        const uint32_t kind = BLE_GAP_ExtractBdAddrType(address);
        const BLE_SM_KEY_SET &peer = u->record.pairing.peer;
        // A resolvable address changes over time, so it can be used for connecting only when the
        // peer's IRK is there to recognise its current one.
        with_irk =
            kind == BLE_GAP_ADDR_RESOLVABLE && BLE_SM_KeyDistributed(&peer, BLE_SM_KEY_IRK) != 0;
        // Public and static addresses pass as they are. A non-resolvable address, or a resolvable
        // one without IRK, gives nothing lasting to connect to.
        if (kind != BLE_GAP_ADDR_PUBLIC && kind != BLE_GAP_ADDR_STATIC && !with_irk) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : user %d with a bad address", __func__,
                    userHandle);
            return 0;
        }
        memcpy(irk, peer.irk, sizeof irk);
    }
    return BLE_GAP_Connect(address, with_irk ? irk : nullptr, userHandle) == BLE_GAP_OK ? 1 : 0;
}

// The parameters are checked before the table is touched. A 1 means that the request was issued;
// the values in the slot change only when BLE_User_ConnectionUpdateCb reports success.
uint32_t BLE_User_UpdateConnection(uint16_t userHandle, const BLE_GAP_CONN_UPDATE_PARAMS *params)
{
    if (params == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : bad parameters for user %d", __func__, userHandle);
        return 0;
    }
    if (BLE_GAP_CheckConnectionParameters(params->intervalMin, params->intervalMax, params->latency,
                                          params->timeout, params->ceLengthMin,
                                          params->ceLengthMax) != 0)
        return 0;
    uint16_t handle, index;
    uint8_t central;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find(userHandle, __func__);
        if (u == nullptr)
            return 0;
        handle = u->connHandle;
        index = u->connIdx;
        central = u->central;
    }
    // The central sets the parameters itself through HCI. A peripheral has to ask the central over
    // LE signalling, and that request carries no connection event lengths.
    if (central != 0)
        BtH_LE_UpdateConnection(handle, params->intervalMin, params->intervalMax, params->latency,
                                params->timeout, params->ceLengthMin, params->ceLengthMax);
    else
        BLE_L2CAP_Signaling_UpdateConnectionParameters(
            static_cast<uint8_t>(BtL_GetCidxFromConnIdx(index)), params->intervalMin,
            params->intervalMax, params->latency, params->timeout);
    return 1;
}

uint32_t BLE_User_GetConnectionParameters(uint16_t userHandle, uint16_t *interval,
                                          uint16_t *latency, uint16_t *timeout)
{
    // All three outputs are required; if one is missing, a null is passed on so that with_user
    // rejects the call.
    const bool given = interval != nullptr && latency != nullptr && timeout != nullptr;
    return with_user(userHandle, given ? interval : nullptr, __func__, [&](const BLE_USER_INFO &u) {
        *interval = u.interval;
        *latency = u.latency;
        *timeout = u.timeout;
    });
}

// Only requests the disconnection. The slot keeps its link fields until BLE_User_DisconnectCb
// clears them.
uint32_t BLE_User_Disconnect(uint16_t userHandle)
{
    uint16_t index;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find(userHandle, __func__);
        if (u == nullptr)
            return 0;
        index = u->connIdx;
    }
    return BLE_GAP_Disconnect_Address(index, kRemoteUserTerminated) == BLE_GAP_OK ? 1 : 0;
}

uint32_t BLE_User_ReadTxPowerLevel(uint16_t userHandle, BLE_USER_POWER_CB callback)
{
    return read_power(userHandle, callback, true);
}

uint32_t BLE_User_ReadRxPowerLevel(uint16_t userHandle, BLE_USER_POWER_CB callback)
{
    return read_power(userHandle, callback, false);
}

uint32_t BLE_User_GetConnInfo(uint16_t userHandle, uint16_t *connHandle, uint16_t *connIdx)
{
    AzurnLocked lock(t.lock);
    // Either output may be null, but not both.
    if (connHandle == nullptr && connIdx == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : bad parameters for user %d", __func__, userHandle);
        return 0;
    }
    BLE_USER_INFO *u = find(userHandle, __func__);
    if (u == nullptr)
        return 0;
    if (connHandle != nullptr)
        *connHandle = u->connHandle;
    if (connIdx != nullptr)
        *connIdx = u->connIdx;
    return 1;
}

uint32_t BLE_User_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : bad parameters for user %d", __func__, userHandle);
        return 0;
    }
    AzurnLocked lock(t.lock);
    BLE_USER_INFO *u = find(userHandle, __func__);
    // For an unknown user the buffer still becomes an empty string, so it is terminated whenever
    // it was valid.
    snprintf(buffer, size, "%s", u != nullptr ? u->record.name : "");
    return u != nullptr ? 1 : 0;
}

uint32_t BLE_User_GetDeviceNameType(uint16_t userHandle, uint32_t *type)
{
    if (type == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : bad parameters for user %d", __func__, userHandle);
        return 0;
    }
    AzurnLocked lock(t.lock);
    BLE_USER_INFO *u = find(userHandle, __func__);
    *type = u != nullptr ? u->record.nameType : 0;
    return u != nullptr ? 1 : 0;
}

uint32_t BLE_User_GetAddress(uint16_t userHandle, BLE_GAP_ADDRESS *address)
{
    return with_user(userHandle, address, __func__,
                     [&](const BLE_USER_INFO &u) { *address = u.record.address; });
}

uint32_t BLE_User_GetSMInfo(uint16_t userHandle, BLE_SM_PAIRING_INFO *info)
{
    return with_user(userHandle, info, __func__,
                     [&](const BLE_USER_INFO &u) { *info = u.record.pairing; });
}

uint32_t BLE_User_SetDeviceName(uint16_t userHandle, const char *name, uint16_t)
{
    // The length argument is ignored, so the name must be null-terminated. A user not yet in the
    // store is changed in memory only.
    return with_user(userHandle, name, __func__, [&](BLE_USER_INFO &u) {
        copy_name(u, name, BLE_USER_NAME_COMPLETE);
        if (u.stored != 0)
            save(u);
    });
}

uint32_t BLE_User_SetDeviceNameType(uint16_t userHandle, uint8_t type)
{
    AzurnLocked lock(t.lock);
    BLE_USER_INFO *u = find(userHandle, __func__);
    if (u == nullptr)
        return 0;
    // The type alone changes and the name stays. A failed save doesn't alter the result of 1.
    u->record.nameType = type;
    if (u->stored != 0)
        save(*u);
    return 1;
}

// Saves even a user that was not stored before. This is how a peer with a resolvable address,
// which isn't saved on connection, becomes a lasting user.
uint32_t BLE_User_UpdatePairing(uint16_t userHandle, const BLE_SM_PAIRING_INFO *info)
{
    AzurnLocked lock(t.lock);
    if (info == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_WARN, "%s - NULL parameter for user %d", __func__, userHandle);
        return 0;
    }
    BLE_USER_INFO *u = find(userHandle, nullptr);
    if (u == nullptr) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to update pairing for unknown user %d",
                __func__, userHandle);
        return 0;
    }
    // Memory is updated before the store, so after a failed save, reported as 0, the new pairing
    // is still in effect until a restart.
    u->record.pairing = *info;
    return save(*u);
}

// For a connected user the Security Manager does the clearing, and its 0 for success is turned
// into 1 here. For an idle user a copy is cleared and written back through BLE_User_UpdatePairing.
uint32_t BLE_User_ClearPairing(uint16_t userHandle)
{
    BLE_SM_PAIRING_INFO cleared;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find(userHandle, nullptr);
        if (u == nullptr) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to clear pairing for unknown user %d",
                    __func__, userHandle);
            return 0;
        }
        if (u->connHandle != kNone)
            return BLE_SM_ClearPairing(userHandle) == 0 ? 1 : 0;
        // The lock is released before the copy is written back. BLE_User_UpdatePairing looks the
        // user up again and returns 0 if it has been deleted meanwhile.
        cleared = u->record.pairing;
    }
    BLE_SM_ClearPairingStructure(&cleared);
    return BLE_User_UpdatePairing(userHandle, &cleared);
}

uint32_t BLE_User_Delete(uint16_t userHandle)
{
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find(userHandle, nullptr);
        if (u == nullptr) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to delete an unknown user %d", __func__,
                    userHandle);
            return 0;
        }
        // A connected user is refused, since a live link would lose the slot that its events and
        // channels look up.
        if (connected(*u)) {
            OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : Unable to delete a connected user %d", __func__,
                    userHandle);
            return 0;
        }
        // The object number is the slot index, the same one save uses: user 43 is object 3.
        if (u->stored != 0)
            obj_delete(static_cast<uint32_t>(userHandle - BLE_USER_FIRST_HANDLE),
                       VANTORDB_LE_USER_TYPE, 0);
        reset_slot(*u);
        OZL_LOG(BT_LE_USER, SUP_LOG_INFO, "%02d - User deleted", userHandle);
    }
    post(MBLE_USER_DELETED, userHandle);
    return 1;
}

// BLE_User_Delete takes the lock again while it is held here, so the mutex must allow the same
// thread to enter twice. Connected users are refused there and stay, yet the result is 1.
uint32_t BLE_User_DeleteAll(void)
{
    AzurnLocked lock(t.lock);
    for (uint16_t i = 0; i < BLE_USER_MAX; ++i)
        if (t.users[i].free == 0)
            BLE_User_Delete(static_cast<uint16_t>(BLE_USER_FIRST_HANDLE + i));
    return 1;
}

// Finds or creates the user, fills in the link under the lock, then starts the fixed channels and
// tells the applications. The order matters, because the channels look the link up by its index.
void BLE_User_ConnectCb(BLE_GAP_ADDRESS address, uint16_t connHandle, uint16_t connIdx,
                        uint8_t central, uint16_t interval, uint16_t latency, uint16_t timeout,
                        const char *name, uint8_t complete)
{
    if (connHandle == kNone || connIdx == kNone)
        return;
    uint16_t user = BLE_USER_INVALID_HANDLE;
    uint8_t nameType = BLE_USER_NAME_NONE;
    {
        AzurnLocked lock(t.lock);
        const uint32_t kind = BLE_GAP_ExtractBdAddrType(address);
        const char *text = BLE_GAP_Addr2String(address);
        bool store = false;
        BLE_USER_INFO *u = find_address(address);
        if (u != nullptr) {
            const uint32_t storedKind = BLE_GAP_ExtractBdAddrType(u->record.address);
            // The record takes over the new address, except when a resolvable one is stored and
            // the link uses another kind. So a changed resolvable address replaces the old one,
            // while an identity address leaves the stored resolvable one in place; linkAddress
            // holds the real one either way.
            if (!same_address(u->record.address, address) &&
                !(storedKind == BLE_GAP_ADDR_RESOLVABLE && kind != BLE_GAP_ADDR_RESOLVABLE)) {
                u->record.address = address;
                store = true;
            }
            if (name != nullptr && update_name(*u, name, complete))
                store = true;
            OZL_LOG(BT_LE_USER, SUP_LOG_INFO,
                    "%02d - Known BLE user connected (connHandle 0x%02X | connIdx %d | addr %s)",
                    u->userHandle, connHandle, connIdx, text);
        } else if ((u = new_user(address, kind)) != nullptr) {
            const char *saving = kind == BLE_GAP_ADDR_RESOLVABLE       ? "not yet saved in Flash"
                                 : kind == BLE_GAP_ADDR_NON_RESOLVABLE ? "not saved in Flash"
                                                                       : "saved in Flash";
            // Only public and static addresses are saved at once. A resolvable peer is saved when
            // pairing data arrives, and until then a disconnection removes it.
            store = kind != BLE_GAP_ADDR_RESOLVABLE && kind != BLE_GAP_ADDR_NON_RESOLVABLE;
            OZL_LOG(
                BT_LE_USER, SUP_LOG_INFO,
                "%02d - New BLE user connected -- %s (connHandle 0x%02X | connIdx %d | addr %s)",
                u->userHandle, saving, connHandle, connIdx, text);
            if (name != nullptr)
                copy_name(*u, name,
                          complete != 0 ? BLE_USER_NAME_COMPLETE : BLE_USER_NAME_SHORTENED);
        } else {
            OZL_LOG(BT_LE_USER, SUP_LOG_CRIT,
                    "New BLE user connected -- no more space the connection will be dropped "
                    "(connHandle 0x%02X | "
                    "connIdx %d | addr %s)",
                    connHandle, connIdx, text);
        }
        if (u != nullptr) {
            u->connHandle = connHandle;
            u->connIdx = connIdx;
            u->central = central;
            u->interval = interval;
            u->latency = latency;
            u->timeout = timeout;
            u->linkAddress = address;
            if (store)
                save(*u);
            nameType = u->record.nameType;
            user = u->userHandle;
        }
    }
    // The table was full, or for a non-resolvable address slots 8 and 9 were taken. No channel is
    // started and no message posted.
    if (user == BLE_USER_INVALID_HANDLE) {
        // Nobody would serve the link: it is dropped as the log says.
        BLE_GAP_Disconnect_Address(connIdx, kNoResources);
        return;
    }
    // Runs after the slot is complete and the lock is free, since the channels find the user
    // through the connection index.
    BtL_FixedChannelsConnected(connIdx);
    post(MBLE_CONNECTION_COMPLETE, user);
    // The name is read from the peer only if none or a shortened one is known. After a failed read
    // the type is read-failed, so it isn't tried again on each connection.
    if (nameType == BLE_USER_NAME_NONE || nameType == BLE_USER_NAME_SHORTENED)
        sup_post_message(BLE, MGATT_CLIENT_START_READ_DEVICE_NAME, user);
}

void BLE_User_DisconnectCb(uint16_t connIdx, uint8_t done)
{
    if (connIdx == kNone) {
        OZL_LOG(BT_LE_USER, SUP_LOG_ERR, "%s : invalid parameters", __func__);
        return;
    }
    // The channels are told first, while the slot still holds the index and they can still find
    // the user.
    BtL_FixedChannelsDisconnected(connIdx);
    AzurnLocked lock(t.lock);
    for (BLE_USER_INFO &u : t.users) {
        if (u.free != 0 || u.connIdx != connIdx)
            continue;
        // Both fields must be cleared before the delete below, which refuses a user that looks
        // connected.
        u.connHandle = kNone;
        u.connIdx = kNone;
        const uint16_t user = u.userHandle;
        // An unstored user lasts only as long as its link. The delete posts its own message, so
        // the applications get MBLE_USER_DELETED before the disconnection message for the same
        // handle.
        if (u.stored == 0)
            BLE_User_Delete(user);
        // The link fields are cleared for a failed request too; only the message differs.
        post(done != 0 ? MBLE_DISCONNECTION_COMPLETE : MBLE_DISCONNECTION_FAILED, user);
        return;
    }
}

// On an error the slot keeps the old parameters, which remain in force on the link, and the
// applications get the error message instead.
void BLE_User_ConnectionUpdateCb(uint8_t status, uint16_t connHandle, uint16_t interval,
                                 uint16_t latency, uint16_t timeout)
{
    uint16_t user;
    {
        AzurnLocked lock(t.lock);
        BLE_USER_INFO *u = find_by_handle(connHandle, __func__);
        if (u == nullptr)
            return;
        user = u->userHandle;
        if (status == 0) {
            u->interval = interval;
            u->latency = latency;
            u->timeout = timeout;
        }
    }
    post(status == 0 ? MBLE_CONNECTION_UPDATE_COMPLETE : MBLE_CONNECTION_UPDATE_ERROR, user);
}

void BLE_User_ReadTxPowerLevelCb(uint8_t status, uint16_t connHandle, int8_t level)
{
    power_result(status, connHandle, level, true, __func__);
}

void BLE_User_ReadRxPowerLevelCb(uint8_t status, uint16_t connHandle, int8_t rssi)
{
    power_result(status, connHandle, rssi, false, __func__);
}
}
