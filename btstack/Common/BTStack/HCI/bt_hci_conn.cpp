/*
 * Keeps the table of links and sends the HCI commands that accept, cancel and end them. ConnHnd
 * holds both a record's state and its handle: free, pending, a controller handle, or disconnected
 * until BtH_Remove_Conn frees it. BtH_Lock guards the table, but the plain look-ups do not take
 * it, so a caller that acts on the result holds it around both steps. The forced endings report to
 * the upper layers while the record still holds its address and counts, and remove it last.
 */
#include "bt_hci_conn.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_host.h"
#include "blm_count.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_events.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_pairing.h"
#include "bt_hci_sniff.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// HCI reason bytes: the first goes out when a connection request is refused, the second when the
// synchronous links are closed ahead of their ACL link.
constexpr uint8_t kRejectLimitedResources = 0x0D;
constexpr uint8_t kRemoteUserTerminated = 0x13;

// The fields both templates share; every other field 0.
void reset_common(BtHConnRec &c, uint32_t type)
{
    // Zero suits the callbacks and counters, but it is a real value elsewhere: ConnHnd 0 is a
    // usable handle and direction 0 is BTH_DIR_LOCAL, so those fields get explicit marks below.
    memset(&c, 0, sizeof c);
    c.ConnHnd = BTH_CONN_FREE;
    c.direction = BTH_DIR_UNKNOWN;
    c.pbFlag = 2;
    c.type = type;
    c.host = &BtHHost;
}

void reset_bredr(BtHConnRec &c)
{
    reset_common(c, BTH_CTRLR_TYPE_BREDR);
    // A zero here would read as BTH_LINK_SCO.
    c.linkType = BTH_LINK_NONE;
    c.classOfDevice = 0xFFFFFFFFu;
    c.aclPktTypes = BTH_ACL_PKT_TYPES_DEFAULT;
    c.sniffAuthorised = 1;
    c.requiredLinkKeyType = 255;
    c.requiredSecLevel = 255;
    c.linkKeyType = 255;
    c.authRequirements = BTH_AUTH_UNKNOWN;
    c.peerIoCapability = 255;
    c.peerAuthRequirements = BTH_AUTH_UNKNOWN;
    // BtH_Remove_Conn clears any timer that differs from this mark, so a record must not start
    // with 0.
    c.pairingTimer = SUP_TIMER_INVALID;
    c.notifiedKeyType = 255;
}

void reset_le(BtHConnRec &c)
{
    reset_common(c, BTH_CTRLR_TYPE_LE);
}

bool same_address(const BtHConnRec &c, const uint8_t *address)
{
    return memcmp(c.bdAddr, address, sizeof c.bdAddr) == 0;
}

// The three marks fill the top of the range (0xFFFD to 0xFFFF), so one comparison rules out
// disconnected, pending and free records.
bool established(const BtHConnRec &c)
{
    return c.ConnHnd < BTH_CONN_DISC;
}

bool valid_index(uint16_t index)
{
    return index < BTH_MAX_CONN;
}

} // namespace

extern "C" {

BtHConnRec BtHConn[BTH_MAX_CONN];
int32_t BtHConnCount = -1;
uint16_t BtHBroadcastActive;
uint16_t BtHBroadcastPiconet;

void BtH_Init_ConnTable(void)
{
    BtH_Lock();
    for (BtHConnRec &c : BtHConn)
        reset_bredr(c);
    BtHConnCount = 0;
    BtH_Unlock();
}

// Finds pending links as well as established ones, but skips disconnected records. BR/EDR links
// must match the link type exactly; an LE link answers only to BTH_LINK_ACL, and for 802.11 the
// link type is ignored.
uint16_t BtH_Find_Link_IdxEx(const uint8_t *address, uint8_t linkType, uint32_t ctrlType)
{
    if (address == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "NULL bdaddr !!");
        return BTH_INVALID_IDX;
    }
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd == BTH_CONN_FREE || c.ConnHnd == BTH_CONN_DISC || c.type != ctrlType ||
            !same_address(c, address))
            continue;
        if ((ctrlType == BTH_CTRLR_TYPE_BREDR && c.linkType == linkType) ||
            (ctrlType == BTH_CTRLR_TYPE_LE && linkType == BTH_LINK_ACL) ||
            ctrlType == BTH_CTRLR_TYPE_80211)
            return i;
    }
    return BTH_INVALID_IDX;
}

uint16_t BtH_Find_Link_Idx(const uint8_t *address, uint8_t linkType)
{
    return BtH_Find_Link_IdxEx(address, linkType, BTH_CTRLR_TYPE_BREDR);
}

// Stricter than the index look-ups: a link still being set up gives null. The result points into
// the table, so it stays meaningful only until the record is removed.
BtHConnRec *BtH_Find_Link(const uint8_t *address, uint8_t linkType)
{
    if (!AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        return nullptr;
    for (BtHConnRec &c : BtHConn)
        if (established(c) && c.type == BTH_CTRLR_TYPE_BREDR && c.linkType == linkType &&
            same_address(c, address))
            return &c;
    return nullptr;
}

// Compares the handle as it stands, marks included, so passing BTH_CONN_PENDING finds a link still
// being set up.
uint16_t BtH_Find(const uint8_t *address, uint8_t linkType, uint16_t handle)
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.type == BTH_CTRLR_TYPE_BREDR && c.linkType == linkType && c.ConnHnd == handle &&
            same_address(c, address))
            return i;
    }
    return BTH_INVALID_IDX;
}

uint16_t BtH_Find_Link_ConnHnd(uint16_t handle)
{
    // Without this test the free mark would match the first empty record.
    if (handle == BTH_CONN_FREE)
        return BTH_INVALID_IDX;
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i)
        if (BtHConn[i].ConnHnd == handle)
            return i;
    return BTH_INVALID_IDX;
}

BtHConnRec *BtH_Find_Link_From_ConnHnd(uint16_t handle)
{
    const uint16_t i = BtH_Find_Link_ConnHnd(handle);
    return i != BTH_INVALID_IDX ? &BtHConn[i] : nullptr;
}

uint16_t BtH_Find_PNDLink_ConnHnd(uint16_t physHandle)
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd == BTH_CONN_PENDING && c.type != BTH_CTRLR_TYPE_BREDR &&
            c.physLinkHandle == physHandle)
            return i;
    }
    return BTH_INVALID_IDX;
}

// A bad index and a free record both give BTH_CONN_FREE, so callers need only one test.
uint16_t BtH_GetConnHandle(uint16_t index)
{
    return valid_index(index) ? BtHConn[index].ConnHnd : BTH_CONN_FREE;
}

uint32_t BtH_GetCtrlrType(uint16_t index)
{
    if (!valid_index(index) || BtHConn[index].ConnHnd == BTH_CONN_FREE)
        return BTH_CTRLR_TYPE_NONE;
    return BtHConn[index].type;
}

// The link must point into BtHConn, as the subtraction is not checked. Null gives 6, not
// BTH_INVALID_IDX; valid_index refuses both.
uint16_t BtH_GetConnIdxFromConn(const BtHConnRec *link)
{
    return link != nullptr ? static_cast<uint16_t>(link - BtHConn) : BTH_MAX_CONN;
}

// The pointer leads into the record itself, so its bytes change when the record is reset or
// reused; copy the address to keep it longer.
const uint8_t *BtH_Get_Add_From_Idx(uint16_t index)
{
    if (!AZURN_CHECK(valid_index(index), "idx < BTH_MAX_CONN"))
        return nullptr;
    const BtHConnRec &c = BtHConn[index];
    return c.ConnHnd != BTH_CONN_FREE && c.ConnHnd != BTH_CONN_DISC ? c.bdAddr : nullptr;
}

uint16_t BtH_GetDirectionFromIddx(uint16_t index)
{
    return valid_index(index) ? BtHConn[index].direction : 0xFFFF;
}

uint32_t BtH_LP_IsConnInitiator(const uint8_t *address, uint8_t linkType)
{
    // A link still being set up counts: the release decision asks it of exactly those.
    BtH_Lock();
    const uint16_t i = BtH_Find_Link_IdxEx(address, linkType, BTH_CTRLR_TYPE_BREDR);
    // Once BtH_LP_DisconnectReq has overwritten the direction, a link that was opened locally
    // answers 0 here too.
    const bool local = i != BTH_INVALID_IDX && BtHConn[i].direction == BTH_DIR_LOCAL;
    BtH_Unlock();
    return local ? 1 : 0;
}

uint32_t BtH_GetNbAclLink(void)
{
    BtH_Lock();
    uint32_t n = 0;
    for (const BtHConnRec &c : BtHConn)
        n += established(c) && c.type == BTH_CTRLR_TYPE_BREDR && c.linkType == BTH_LINK_ACL ? 1 : 0;
    BtH_Unlock();
    return n;
}

// Counts BR/EDR ACL links whose role is 1. LE links keep their role in leRole and are left out.
uint32_t BtH_GetNbSlaveConn(void)
{
    BtH_Lock();
    uint32_t n = 0;
    for (const BtHConnRec &c : BtHConn)
        n += established(c) && c.type == BTH_CTRLR_TYPE_BREDR && c.linkType == BTH_LINK_ACL &&
                     c.role == 1
                 ? 1
                 : 0;
    BtH_Unlock();
    return n;
}

// A link already found under this address and type is reused and the count stays as it is.
// Otherwise the first free record becomes pending; a full table gives BTH_INVALID_IDX. Search and
// claim share one lock, so two callers cannot take the same record.
uint16_t BtH_Alloc_Conn(const uint8_t *address, uint8_t linkType)
{
    BtH_Lock();
    uint16_t index = BtH_Find_Link_Idx(address, linkType);
    if (index == BTH_INVALID_IDX) {
        for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
            if (BtHConn[i].ConnHnd != BTH_CONN_FREE)
                continue;
            reset_bredr(BtHConn[i]);
            BtHConn[i].ConnHnd = BTH_CONN_PENDING;
            memcpy(BtHConn[i].bdAddr, address, sizeof BtHConn[i].bdAddr);
            ++BtHConnCount;
            index = i;
            break;
        }
    }
    BtH_Unlock();
    return index;
}

uint16_t BtH_Alloc_LE_Conn(const BLE_GAP_ADDRESS *peer, uint16_t handle, uint8_t role,
                           uint16_t interval, uint16_t latency, uint16_t timeout,
                           uint8_t clockAccuracy)
{
    if (Btk_GetBtkLayerState() != 1)
        return BTH_INVALID_IDX;
    BtH_Lock();
    // The whole table is checked before a record is claimed. A handle already held by a link of
    // any type is refused, because look-ups by handle stop at the first match. A record of the
    // same LE peer that is disconnected but not yet removed also refuses the new link.
    for (const BtHConnRec &c : BtHConn) {
        const bool same_le = c.ConnHnd != BTH_CONN_FREE && c.type == BTH_CTRLR_TYPE_LE &&
                             same_address(c, peer->addr);
        if (same_le || c.ConnHnd == handle) {
            BtH_Unlock();
            AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR,
                         "BtH_Alloc_LE_Conn -- an already existing BtHConn has been found");
            AZURN_CHECK(false, "FALSE");
            return BTH_INVALID_IDX;
        }
    }
    uint16_t index = BTH_INVALID_IDX;
    for (uint16_t i = 0; i < BTH_MAX_CONN && index == BTH_INVALID_IDX; ++i) {
        BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd != BTH_CONN_FREE)
            continue;
        reset_le(c);
        c.ConnHnd = handle;
        c.direction = role != 0 ? 1 : 0;
        // Kept apart from direction, which a disconnect request overwrites, so BtH_GetRole still
        // answers while the link is closing.
        c.leRole = c.direction;
        c.connInterval = interval;
        c.slaveLatency = latency;
        c.supervisionTimeout = timeout;
        c.clockAccuracy = clockAccuracy;
        memcpy(c.bdAddr, peer->addr, sizeof c.bdAddr);
        c.peerAddrType = static_cast<uint8_t>(peer->type);
        ++BtHConnCount;
        index = i;
    }
    BtH_Unlock();
    if (index == BTH_INVALID_IDX)
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR,
                     "Unable to allocate a new BLE connection -- no more BtHConn free");
    return index;
}

// The callers in this file hold BtH_Lock. Timers and the key refresh are stopped first, since the
// reset wipes the fields that identify them. A record that is neither BR/EDR nor LE fails the
// check and is left unchanged.
void BtH_Remove_Conn(uint16_t index)
{
    if (!AZURN_CHECK(valid_index(index), "idx < BTH_MAX_CONN"))
        return;
    BtHConnRec &c = BtHConn[index];
    if (c.type == BTH_CTRLR_TYPE_BREDR) {
        if (c.pairingTimer != SUP_TIMER_INVALID)
            sup_clear_timer(c.pairingTimer);
        BtH_StopSniffIdleTimer(index);
        // Pending and disconnected records no longer carry a controller handle that a refresh
        // could be cancelled by.
        if (c.ConnHnd < BTH_CONN_DISC)
            BtH_CancelLinkKeyRefresh(c.ConnHnd);
        reset_bredr(c);
    } else if (c.type == BTH_CTRLR_TYPE_LE) {
        reset_le(c);
    } else {
        AZURN_CHECK(false, "FALSE");
        return;
    }
    if (BtHConnCount > 0)
        --BtHConnCount;
    // Must follow the reset, which writes a usable type. With this mark, a second removal of the
    // same record stops at the type check and does not lower the count again.
    c.type = BTH_CTRLR_TYPE_NONE;
}

// Replaces only the handle. Address, link type and packet count stay for the closing steps, and
// the record cannot be allocated again until BtH_Remove_Conn frees it.
void BtH_Disconnect_Conn(uint16_t index)
{
    if (AZURN_CHECK(valid_index(index), "idx < BTH_MAX_CONN"))
        BtHConn[index].ConnHnd = BTH_CONN_DISC;
}

uint16_t BtH_Assign_BCConnHnd(uint32_t kind)
{
    // Clamped to 0 to 6, so the -1 from before the first start examines no record.
    const uint32_t looked = BtHConnCount < 0 ? 0
                                             : (BtHConnCount > static_cast<int32_t>(BTH_MAX_CONN)
                                                    ? BTH_MAX_CONN
                                                    : static_cast<uint32_t>(BtHConnCount));
    uint16_t handle = BTH_BROADCAST_HANDLE_TOP;
    // Steps down from 0x0EFF until no examined record holds the handle. With two records holding
    // 0x0EFF and 0x0EFE, the passes try 0x0EFF, 0x0EFE and then 0x0EFD, which is returned.
    for (bool used = true; used && handle > 0;) {
        used = false;
        for (uint32_t i = 0; i < looked; ++i)
            if (BtHConn[i].ConnHnd == handle)
                used = true;
        if (used)
            --handle;
    }
    if (kind == 1)
        BtHBroadcastActive = handle;
    else if (kind == 2)
        BtHBroadcastPiconet = handle;
    return handle;
}

void BtH_LP_ConnectReqCancel(const uint8_t *address)
{
    if (address != nullptr)
        BtH_Tx_CmdParams(BTH_OC_CREATE_CONNECTION_CANCEL, address, 6);
}

// Only sends the cancels; the records stay pending. The lock is held throughout, so the table does
// not change between the test and the use of the address.
void BtH_CancelAllACLPendingConn(void)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", __func__);
    BtH_Lock();
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        const BtHConnRec &c = BtHConn[i];
        if (c.ConnHnd != BTH_CONN_PENDING || c.type != BTH_CTRLR_TYPE_BREDR ||
            c.linkType != BTH_LINK_ACL)
            continue;
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "cancel %d", i);
        BtH_LP_ConnectReqCancel(c.bdAddr);
    }
    BtH_Unlock();
}

// Both answers are seven bytes: the address, then the role when accepting or the reason when
// refusing. A wantedRole of 1 becomes role byte 0, and 0 becomes 1. The address must point to six
// readable bytes.
void BtH_LP_ConnectRsp(const uint8_t *address, uint32_t accept, uint32_t wantedRole)
{
    uint8_t params[7];
    memcpy(params, address, 6);
    if (accept != 0) {
        // HCI role byte 0 asks to become master: the wanted role's opposite.
        params[6] = static_cast<uint8_t>((wantedRole ^ 1u) & 1u);
        BtH_Tx_CmdParams(BTH_OC_ACCEPT_CONNECTION_REQUEST, params, 7);
    } else {
        params[6] = kRejectLimitedResources;
        BtH_Tx_CmdParams(BTH_OC_REJECT_CONNECTION_REQUEST, params, 7);
    }
}

uint16_t BtH_LP_DisconnectReq(const uint8_t *address, uint32_t ctrlType, uint8_t linkType,
                              uint8_t reason)
{
    // Synchronous links run over the ACL link, so they are closed first. The recursion goes one
    // level deep, as neither inner call asks for BTH_LINK_ACL, and it runs before the lock is
    // taken.
    if (linkType == BTH_LINK_ACL && ctrlType == BTH_CTRLR_TYPE_BREDR) {
        BtH_LP_DisconnectReq(address, BTH_CTRLR_TYPE_BREDR, BTH_LINK_SCO, kRemoteUserTerminated);
        BtH_LP_DisconnectReq(address, BTH_CTRLR_TYPE_BREDR, BTH_LINK_ESCO, kRemoteUserTerminated);
    }
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_IdxEx(address, linkType, ctrlType);
    if (index == BTH_INVALID_IDX) {
        BtH_Unlock();
        return BTH_INVALID_IDX;
    }
    BtHConnRec &c = BtHConn[index];
    // A repeated request sends no second command but still returns the index, so the caller sees
    // the link as found.
    if (c.direction == BTH_DIR_DISCONNECTING) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "ACL is already Disconnecting");
        return index;
    }
    c.direction = BTH_DIR_DISCONNECTING;
    // The handle is copied under the lock, so the command can be sent after unlocking. It goes low
    // byte first: 0x0123 is sent as 23 01.
    const uint8_t params[3] = {static_cast<uint8_t>(c.ConnHnd),
                               static_cast<uint8_t>(c.ConnHnd >> 8), reason};
    BtH_Unlock();
    BtH_Tx_CmdParams(BTH_OC_DISCONNECT, params, sizeof params);
    return index;
}

void BtH_LP_BleDisconnectReq(uint16_t index, uint8_t reason)
{
    // The index is tested under the lock, so the record cannot be freed or reused between the test
    // and the copy of its handle.
    BtH_Lock();
    if (!valid_index(index) || BtHConn[index].ConnHnd == BTH_CONN_FREE ||
        BtHConn[index].type != BTH_CTRLR_TYPE_LE) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "%s - bad connIdx %d", __func__, index);
        return;
    }
    BtHConnRec &c = BtHConn[index];
    c.direction = BTH_DIR_DISCONNECTING;
    const uint8_t params[3] = {static_cast<uint8_t>(c.ConnHnd),
                               static_cast<uint8_t>(c.ConnHnd >> 8), reason};
    BtH_Unlock();
    BtH_Tx_CmdParams(BTH_OC_DISCONNECT, params, sizeof params);
}

uint8_t BtH_GetRole(uint16_t index)
{
    return valid_index(index) ? BtHConn[index].leRole : 0;
}

void BtH_ReadConnectionAcceptTimeout(void)
{
    BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_CONNECTION_ACCEPT_TIMEOUT, nullptr);
}

void BtH_WriteConnectionAcceptTimeout(uint32_t milliseconds)
{
    AZURN_CHECK(milliseconds > 0, "timeout > 0");
    AZURN_CHECK(milliseconds < 29000, "timeout < 29000");
    // The controller counts in slots of 0.625 ms, hence 8/5: 5000 ms gives 8000 slots, 0x1F40,
    // sent as 40 1F. Below 29000 ms the result is at most 46398, which fits the two bytes.
    const uint32_t slots = milliseconds * 8 / 5;
    const uint8_t params[2] = {static_cast<uint8_t>(slots), static_cast<uint8_t>(slots >> 8)};
    BtH_Tx_CmdParams(BTH_OC_WRITE_CONNECTION_ACCEPT_TIMEOUT, params, sizeof params);
}

void BtH_WriteConnAccTimeout(BtH_StatusCb cb, uint32_t milliseconds)
{
    // Stored before the command goes out, so that a quick answer finds it. The host has one slot,
    // and a later call replaces the callback.
    BtHHost.connAcceptTimeoutCb = cb;
    BtH_WriteConnectionAcceptTimeout(milliseconds);
}

void BtH_ForceConnectionFailure(uint16_t index)
{
    if (!AZURN_CHECK(valid_index(index), "idx < BTH_MAX_CONN"))
        return;
    BtHConnRec &c = BtHConn[index];
    if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
        up->connect_cfm(&c, BTH_LINK_CONNECT_FAILED);
    // Marked before the kernel layer is told, so look-ups made from its callback no longer return
    // this link. The address stays readable until the removal below.
    BtH_Disconnect_Conn(index);
    sup_k7mutex_lock();
    BtK_BC_ConnEvtCb(c.bdAddr, MBT_ACL_CONN_ERROR_PHY);
    sup_k7mutex_unlock();
    BtH_Lock();
    BtH_Remove_Conn(index);
    BtH_Unlock();
}

// The index is not checked here, so the caller must pass a valid one. The slots are emptied before
// the calls, so a callback that starts a new request does not have it wiped afterwards.
void BtH_FailLinkCallbacks(uint16_t index)
{
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    const BtH_ClockOffsetCb clock = c.clockOffsetCb;
    const BtH_RoleSwitchCb role = c.roleSwitchCb;
    const BtH_ConnModeCb mode = c.connModeCb;
    c.clockOffsetCb = nullptr;
    c.roleSwitchCb = nullptr;
    c.connModeCb = nullptr;
    const uint16_t handle = c.ConnHnd;
    BtH_Unlock();
    if (clock != nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Disconnection during ReadClockOffset");
        clock(0, handle, 0);
    }
    if (role != nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Disconnection during RoleSwitch");
        // This callback takes a status, so failure is all ones; the other two take a success flag
        // and get 0.
        role(0xFFFFFFFFu, c.bdAddr, c.role, &c);
    }
    if (mode != nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Disconnection during SetConnMode");
        mode(0, c.bdAddr, c.mode, c.sniffInterval);
    }
}

// The link's own count is left as it is, so the record has to be removed afterwards; a second call
// would give the same packets back again.
void BtH_ReturnLinkPackets(uint16_t index, const char *badCountText)
{
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    const BtHConnRec &c = BtHConn[index];
    AZURN_CHECK_CALL(sup_mutex_lock(&hc.hciMutex));
    // SCO and eSCO links share one counter.
    uint16_t &counter = c.linkType == BTH_LINK_ACL ? hc.aclPktsInFlight : hc.scoPktsInFlight;
    const uint16_t returned = blm_count(c.pktsInFlight);
    // Returns what was really taken. If the link claims 5 but only 3 are counted, the counter
    // drops to 0, 3 comes back and the warning is logged.
    if (blm_count_take(counter, returned, BLM_COUNT_TO_ZERO) < returned)
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "%s", badCountText);
    AZURN_CHECK_CALL(sup_mutex_unlock(&hc.hciMutex));
}

void BtH_ForceDisconnectionComplete(uint16_t index)
{
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "i != MAX_UINT16") ||
        !AZURN_CHECK(valid_index(index), "idx < BTH_MAX_CONN"))
        return;
    // Runs before the record is marked disconnected, because the clock-offset callback is given
    // the handle from ConnHnd.
    BtH_FailLinkCallbacks(index);
    BtHConnRec &c = BtHConn[index];
    switch (c.linkType) {
    case BTH_LINK_ACL:
        BtH_NotifySynchronous(MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, c.bdAddr);
        if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
            up->disconnect_ind(c.bdAddr, BTH_CTRLR_TYPE_BREDR);
        BtH_Lock();
        BtH_Disconnect_Conn(index);
        BtH_Unlock();
        sup_k7mutex_lock();
        BtK_BC_ConnEvtCb(c.bdAddr, MBT_ACL_DISCONN_ERROR_OTHER);
        sup_k7mutex_unlock();
        // Must come before the removal, whose reset clears both the packet count and the link type
        // that selects the counter.
        BtH_ReturnLinkPackets(index, "HCI : bad ACL packet count 3");
        break;
    case BTH_LINK_SCO:
    // Synchronous links are reported to the kernel layer only, each type with its own event;
    // disconnect_ind is kept for ACL links.
    case BTH_LINK_ESCO:
        BtH_Lock();
        BtH_Disconnect_Conn(index);
        BtH_Unlock();
        sup_k7mutex_lock();
        BtK_BC_ConnEvtCb(c.bdAddr, c.linkType == BTH_LINK_SCO ? MBT_AUDIO_SCODISCONN_ERROR
                                                              : MBT_AUDIO_ESCODISCONN_ERROR);
        sup_k7mutex_unlock();
        BtH_ReturnLinkPackets(index, "HCI : bad SCO packet count 3");
        break;
    // No one is told of an unknown link type, but the record is still removed below.
    default:
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Bad Link Type");
        break;
    }
    BtH_Lock();
    BtH_Remove_Conn(index);
    BtH_Unlock();
}
}
