// The applications' commands to BPUM: starting a stored or discovered user, stopping it,
// forcing it off, deleting it; a start and a stop are bounded by their no-response timers.
#include "blt_pum_user_cmds.h"

#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_stop.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_links.h"
#include "blt_pum_pairing.h"
#include "blt_pum_timers.h"
#include "blt_pum_user.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_hci_conn.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_sdp_client.h"
#include "ozl/sup_mutex.h"
#include "ozl/supervis.h"
#include "uart_bt.h"

#include <string.h>

namespace
{

// Store indexes 0 to 4 count as stored users; any higher value counts as not stored.
constexpr uint16_t kLastStoredIndex = 4;

bool is_stored(uint16_t userHandle)
{
    return BLM_USER_GetFlashIndex(userHandle) <= kLastStoredIndex;
}

bool pending(uint16_t userHandle)
{
    return BtK_CM_BB_IsPendingConn(userHandle) != 0;
}

// An ACL link, established or being set up.
bool linked(uint16_t userHandle)
{
    // Includes links still being set up, so callers test linked() first and then pending() to
    // choose between cancelling and disconnecting.
    return BtK_CM_BBCheckConn(userHandle) != 0 || pending(userHandle);
}

void name_request(BltUser &u)
{
    // The user's own name field is handed over as the buffer, with its full size of 64 bytes.
    BtK_CM_BBRemNameReq(u.bdAddr, reinterpret_cast<uint8_t *>(u.name), BLT_USER_NAME_SIZE);
}

// A link still being set up is given up, and its address leaves the ACL retries.
void cancel_connection(const uint8_t *address)
{
    BtH_LP_ConnectReqCancel(address);
    BtH_ACLTries(SUP_MSG_END, address);
}

// The RAM user of a stored user, copied from its record when it has no slot yet; null when
// neither the record nor a slot could be had.
BltUser *stored_user_in_ram(uint16_t userHandle)
{
    if (BltUser *u = BLM_USER_GetRamUser(userHandle))
        return u;
    OBJ_HANDLE record = user_find(BLM_USER_GetFlashIndex(userHandle), BLM_OBJ_MODE_READ);
    if (record == nullptr)
        return nullptr;
    const auto *r = static_cast<const BLM_USER_FLASH_RECORD *>(record);
    // The record stays open until the copy is done, since r points into it. No name is passed
    // because the copy brings the stored one.
    const uint16_t slot = BLT_PUM_User_FindAdd(r->address, nullptr);
    BltUser *u = nullptr;
    // With all slots active the result is 0xFFFF, which fails this test; the record is still
    // closed below and null is returned.
    if (slot < BLT_PUM_RAM_SLOTS) {
        u = &BLTUserMaster.users[slot];
        BLT_PUM_User_CopyFromFlash(u, r);
        BLM_USER_UpdateTabRam();
    }
    obj_close(record);
    return u;
}

void start_stored(uint32_t param)
{
    const uint16_t h = static_cast<uint16_t>(param);
    // The whole parameter is tested, not only its low half: 0x10001 would otherwise be taken for
    // handle 1.
    if (param > 0xFFFF || !is_stored(h)) {
        BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_NOT_STORED);
        return;
    }
    BltUser *u = stored_user_in_ram(h);
    if (u == nullptr) {
        BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_NO_SLOT);
        return;
    }
    BLT_PUM_StartUser(u);
}

void start_discovered(uint32_t index, bool pair)
{
    // An index past the table or an empty entry is ignored without a start-failed notification.
    if (index >= BLT_DISCOVERY_ENTRIES ||
        BLT_PUM_IsZeroAddress(BLTDiscoveryTab.entries[index].address))
        return;
    const BLT_DISCOVERY_ENTRY &e = BLTDiscoveryTab.entries[index];
    const uint16_t h = BLM_USER_Load(e.address);
    BltUser *u = BLM_USER_GetRamUser(h);
    if (u == nullptr) {
        BLT_PUM_StartUserKO(BLM_USER_INVALID_HANDLE, BLT_PUM_START_KO_NO_SLOT);
        return;
    }
    u->classOfDevice = e.classOfDevice;
    BLT_PUM_StartUser(u);
    // Set after the start because BLT_PUM_StartUser resets the pairing state to none.
    if (pair)
        u->pairingState = BLT_PUM_PAIRING_REQUIRED;
}

void log_command(uint16_t h)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BLT_PUM_Main userhdl %d, %d, %d", h,
            BLM_USER_GetTasksActive(h), BLM_USER_GetSupportedTasks(h));
}

// The stop's start: the user is being stopped, within the stop time-out.
void mark_stopping(BltUser &u, bool armStopTimer)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "User %d, ActSt %d", u.handle, u.state);
    // A user marked for deletion keeps that state through the stop, so the wish to delete is not
    // lost.
    if (u.state != BLT_PUM_ST_TO_DELETE)
        u.state = BLT_PUM_ST_STOPPING;
    if (armStopTimer)
        BLT_PUM_ArmTimer(BLT_PUM_StopUserNoResponse, BLT_PUM_STOP_TIMEOUT_MS, u.handle);
    // A pending SDP retry must not start a new search on a user that is going down.
    BtS_ClearSDPRetryTimer(u.handle);
}

// The established link goes once the user's tasks and SDP channels have ended.
void stop_linked(BltUser &u)
{
    const uint16_t h = u.handle;
    // A user in the middle of pairing is handed to the PIN request handling with a timer message,
    // and its tasks are not stopped here.
    if (BLTPUMPairingUser == h) {
        BLT_PUM_ManagePINRequest(SUP_MSG_TIMER_ONESHOT, 0);
        return;
    }
    const uint32_t waitTasks = BLT_PUM_User_StopTasks(&u);
    const bool localSdp = BtS_API_PendingOrConnected(h) != 0;
    const bool remoteSdp = BtS_API_RemoteToLocalPendingConnected(h) != 0;
    // The link is dropped at once only if no task and no SDP channel in either direction is left
    // to end. Otherwise the disconnection is not requested here, and the stop timer armed by
    // mark_stopping bounds the wait.
    if (waitTasks == 0 && !localSdp && !remoteSdp) {
        BtK_CM_BBDisconnReq(h);
        return;
    }
    if (localSdp)
        BtS_API_Disconnect(h);
    if (remoteSdp)
        BtS_API_DisconnectRemoteToLocal(h);
}

void stop_user(uint32_t param)
{
    const uint16_t h = static_cast<uint16_t>(param);
    log_command(h);
    BltUser *u = BLT_PUM_ParamUser(param);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "This user is not started.");
        return;
    }
    // A user without a link may still be starting, for instance during its name request, so only
    // an idle one is turned away.
    if (!linked(h) && u->state == BLT_PUM_ST_IDLE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "This user is not connected");
        return;
    }
    mark_stopping(*u, true);
    if (!linked(h)) {
        const uint32_t cancelled = BtH_Req_RemNameCancel(nullptr, u->bdAddr);
        BtH_ACLTries(SUP_MSG_END, u->bdAddr);
        // If the name request was still queued or there was none, no answer will come and the user
        // is disabled now. In the other case the end of the running request has to finish the
        // stop.
        if (cancelled == BTH_REMNAME_CANCEL_DEQUEUED || cancelled == BTH_REMNAME_CANCEL_NONE)
            BLT_PUM_User_Disable(u, MBPUM_CMD_STOP_USER);
        else
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "to be catched on rem name req");
        return;
    }
    if (pending(h)) {
        cancel_connection(u->bdAddr);
        return;
    }
    stop_linked(*u);
}

void force_stop_user(uint32_t param)
{
    const uint16_t h = static_cast<uint16_t>(param);
    log_command(h);
    BltUser *u = BLT_PUM_ParamUser(param);
    if (u == nullptr || (!linked(h) && u->state == BLT_PUM_ST_IDLE)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "This user is not connected, or has a bad user handle.");
        return;
    }
    // No stop timer is armed, as the forced disconnection below does not wait for tasks or
    // channels.
    mark_stopping(*u, false);
    BtH_ACLTries(SUP_MSG_END, u->bdAddr);
    // With no link and the UART receiver off there is nothing to disconnect, so the user is
    // disabled directly.
    if (!linked(h) && uart_bt_get_state() == UART_BT_RX_OFF) {
        BLT_PUM_User_Disable(u, MBPUM_CMD_FORCE_STOP_USER);
        return;
    }
    // The HCI layer completes the disconnection under the K7 mutex; nothing of the user is used
    // across the window.
    uint8_t address[6];
    memcpy(address, u->bdAddr, sizeof address);
    // The caller must hold the mutex on entry and gets it back on return, but user data read
    // earlier may have changed in between. The address is copied beforehand for that reason.
    sup_k7mutex_unlock();
    BtH_ForceDisconnect(address);
    sup_k7mutex_lock();
}

void delete_user(uint32_t param)
{
    const uint16_t h = static_cast<uint16_t>(param);
    // Only stored users can be deleted; the failure is notified with the parameter as it came.
    if (param > 0xFFFF || !is_stored(h)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "User Not Registered");
        BLT_PUM_Notify(MBPUM_EVT_DELETE_USER_KO, param);
        return;
    }
    // Marked before anything else, and cleared again only by finish_deleting.
    BLM_USER_SetToDelete(h, 1);
    BltUser *u = BLM_USER_GetRamUser(h);
    // Without a RAM user there is no link or state to wind down, so the stored user is deleted
    // directly.
    if (u == nullptr) {
        BLM_USER_DeleteUser(h);
        return;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG,
            "User %d ActSt %d DisconnSt %d TaskActive %lld IsConnected %d", h, u->state,
            u->disconnState, static_cast<long long>(u->tasksActive), BLM_USER_IsConnected(h));
    u->state = BLT_PUM_ST_TO_DELETE;
    if (!linked(h)) {
        BLT_PUM_DeleteSDPUser(u);
        BLM_USER_DeleteUser(h);
        return;
    }
    // A linked user has to be disconnected first, so a stop is posted. The state set above
    // survives it, because mark_stopping does not overwrite BLT_PUM_ST_TO_DELETE.
    sup_post_message(BPUM, MBPUM_CMD_STOP_USER, h);
}

void finish_deleting(uint32_t param)
{
    const uint16_t h = static_cast<uint16_t>(param);
    // A user still in RAM has its slot freed by initialising it without an address; otherwise only
    // the table of stored users is refreshed.
    if (BltUser *u = BLT_PUM_ParamUser(param))
        BLT_PUM_User_Init(u, nullptr, nullptr);
    else
        BLM_USER_UpdateTabFlash();
    BLM_USER_SetToDelete(h, 0);
    BLT_PUM_Notify(MBPUM_EVT_USER_DELETED, param);
}

} // namespace

extern "C" {

void BLT_PUM_StartUserKO(uint16_t userHandle, uint32_t reason)
{
    // The handle fills the low 16 bits and the reason bits 16 to 23: handle 2 with reason 3 gives
    // 0x00030002.
    BLM_USER_Start_Notify(userHandle, MBPUM_EVT_START_USER_KO, userHandle | (reason & 0xFF) << 16);
}

// Begins a start by asking for the peer's name, under a time-out. The user must already have a RAM
// slot.
void BLT_PUM_StartUser(BltUser *user)
{
    BltUser &u = *user;
    const uint16_t h = u.handle;
    // Only one start runs at a time; the reason tells whether this same user or another one holds
    // it.
    if (BLTPUMStartUserActive != BLT_PUM_NO_USER) {
        BLT_PUM_StartUserKO(h, BLTPUMStartUserActive == h ? BLT_PUM_START_KO_BUSY
                                                          : BLT_PUM_START_KO_ANOTHER);
        return;
    }
    switch (u.state) {
    case BLT_PUM_ST_IDLE:
        break;
    // A user that is already started or about to be deleted is left alone without a failure
    // notification.
    case BLT_PUM_ST_TO_DELETE:
    case BLT_PUM_ST_STARTED:
        return;
    default:
        BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_BUSY);
        return;
    }
    if (BtH_IsNewConnAllowed() == 0) {
        BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_NOT_ALLOWED);
        return;
    }
    // State and active start are claimed before the name request, and what an earlier session left
    // in the user is reset.
    u.state = BLT_PUM_ST_STARTING;
    BLTPUMStartUserActive = h;
    u.disconnState = 0;
    u.pairingState = BLT_PUM_PAIRING_NONE;
    u.sdpStatus = 0;
    u.beingStopped = 0;
    name_request(u);
    BLT_PUM_ArmTimer(BLT_PUM_StartUserNoResponse, BLT_PUM_START_TIMEOUT_MS, h);
}

void BLT_PUM_StartUserNoResponse(uint32_t, uint32_t userHandle)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLT_PUM_StartUserNoResponse");
    const uint16_t h = static_cast<uint16_t>(userHandle);
    BtS_ClearSDPRetryTimer(h);
    const uint8_t *address = BLM_USER_Get_BDAddr(h);
    // Without a link there is nothing to take down, so the time-out only clears the SDP retry.
    if (address == nullptr || !linked(h))
        return;
    if (pending(h))
        cancel_connection(address);
    else
        BtK_CM_BBDisconnReq(h);
}

void BLT_PUM_StopUserNoResponse(uint32_t, uint32_t userHandle)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLT_PUM_StopUserNoResponse");
    const BltUser *u = BLT_PUM_ParamUser(userHandle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "This user is not started.");
        return;
    }
    if (!linked(u->handle))
        return;
    // Unlike the start time-out, this one does not touch the ACL retries, which stop_user has
    // already ended for a link being set up.
    if (pending(u->handle))
        BtH_LP_ConnectReqCancel(u->bdAddr);
    else
        BtK_CM_BBDisconnReq(u->handle);
}

uint16_t BLM_API_StartDiscoveredUser(const uint8_t *bdAddr, uint32_t classOfDevice,
                                     const char *name)
{
    // Refused as well while another start is active; the caller learns of it only through the
    // invalid handle.
    if (bdAddr == nullptr || BLT_PUM_IsZeroAddress(bdAddr) ||
        BLTPUMStartUserActive != BLT_PUM_NO_USER)
        return BLM_USER_INVALID_HANDLE;
    const uint16_t h = BLM_USER_Load(bdAddr);
    BltUser *u = BLM_USER_GetRamUser(h);
    if (u == nullptr)
        return BLM_USER_INVALID_HANDLE;
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "Starting discovered user %d", h);
    u->state = BLT_PUM_ST_STARTING;
    u->disconnState = 0;
    u->pairingState = BLT_PUM_PAIRING_NONE;
    u->classOfDevice = classOfDevice;
    if (name == nullptr) {
        name_request(*u);
    } else {
        // With the name known no request is sent. The message that reports a finished name request
        // is posted instead, after the name is stored, so the start goes on by the same path.
        BLT_PUM_User_GiveName(u, name);
        sup_post_message(BPUM, MBT_ACL_REMNREQ_OK, h);
    }
    return h;
}

uint8_t BLT_PUM_DeleteAllFlashUsers(void)
{
    uint8_t posted = 0;
    // Deletions are posted as commands and run later, so the result counts those asked for, not
    // those done.
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h)
        if (BLM_USER_GetFlashIndex(h) != BLM_USER_NOT_STORED) {
            sup_post_message(BPUM, MBPUM_CMD_DELETE_USER, h);
            posted++;
        }
    return posted;
}

uint32_t BLT_PUM_Main_USERCMDProcess(uint32_t msgId, uint32_t param)
{
    // Pairing and ACL commands are offered to their own handlers first; a nonzero answer means the
    // message is used up.
    if (BLT_PUM_PairingCommand(msgId, param) != 0 || BLT_PUM_AclConnCommand(msgId, param) != 0)
        return 1;
    switch (msgId) {
    case MBPUM_CMD_START_USER_FROM_AZURN:
        // Announced before the start, so that listeners hear of it ahead of any failure
        // notification.
        BLT_PUM_Notify(MBPUM_EVT_START_USER_FROM_AZURN, param);
        start_stored(param);
        return 1;
    case MBPUM_CMD_START_USER:
        start_stored(param);
        return 1;
    case MBPUM_CMD_STOP_USER:
        stop_user(param);
        return 1;
    case MBPUM_CMD_FORCE_STOP_USER:
        force_stop_user(param);
        return 1;
    case MBPUM_CMD_STOP_ALL_USERS:
        Azurn_Stop(param);
        return 1;
    case MBPUM_CMD_DELETE_USER:
        delete_user(param);
        return 1;
    case MBPUM_CMD_FINISH_DELETING_USER:
        finish_deleting(param);
        return 1;
    case MBPUM_CMD_START_DISCOVERED_USER:
        start_discovered(param, false);
        return 1;
    case MBPUM_CMD_START_AND_PAIR_DISCOVERED_USER:
        start_discovered(param, true);
        return 1;
    case MBPUM_CMD_STORE_USER:
        return 1;
    default:
        return 0;
    }
}
}
