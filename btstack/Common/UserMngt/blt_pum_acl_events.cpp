// ACL link events and remote names: an incoming connection is answered once the peer's name is
// known, and every failed or closed link ends its user's session.
#include "blt_pum_links.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_stop.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_events.h"
#include "blt_pum_pairing.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_roles.h"
#include "blt_pum_user.h"
#include "blt_pum_user_cmds.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_eir.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

constexpr uint16_t kMarvell = 72;
// Arguments of BLM_USER_StartSDP for a discovery that no incoming service request is waiting on.
constexpr uint32_t kAllServices = 0;
constexpr uint32_t kNoLowLayer = 255;
// Values of disconnState, telling how the last link ended; the next incoming connection request
// resets it to 0.
constexpr uint8_t kBrutal = 3;
constexpr uint8_t kNormal = 4;
constexpr uint16_t kNameReceived = 3;
constexpr uint32_t kWholeClass = 4;
constexpr uint32_t kUnknownClass = 0xFFFFFFFF;
// The two sdpStatus values that count as a failed discovery. They make a start fail with the SDP
// cause and are cleared when the peer connects again.
constexpr uint32_t kSdpChannelFailed = 3;
constexpr uint32_t kSdpStopped = 4;
// Value of a user's status: above it a lost link is not reconnected, and at exactly this value the
// partial results are thrown away when the user is disabled.
constexpr uint16_t kDiscoveryRunning = 1;

bool stopping(uint8_t state)
{
    return state == BLT_PUM_ST_TO_DELETE || state == BLT_PUM_ST_STOPPING ||
           state == BLT_PUM_ST_STOPPING2;
}

// Asks the user table rather than the RAM user, whose own flashIndex is a separate copy.
bool stored(uint16_t userHandle)
{
    return BLM_USER_GetFlashIndex(userHandle) < BLT_PUM_MAXPAIREDDEVICES;
}

bool discovery_failed(const BltUser &u)
{
    return u.sdpStatus == kSdpChannelFailed || u.sdpStatus == kSdpStopped;
}

// A link of the user's device that is up and not in active mode.
bool link_not_active(const BltUser &u)
{
    const uint16_t mode = BtH_Check_ConnMode(u.bdAddr);
    // 0xFFFF stands for no link, so a user that is merely loaded does not hold up an incoming
    // connection.
    return mode != BTK_MODE_ACTIVE && mode != 0xFFFF;
}

void notify(uint16_t userHandle, uint32_t msgId)
{
    BLM_USER_Start_Notify(userHandle, msgId, userHandle);
}

// Must run whenever a session ends: a timeout left pending would otherwise strike the next session
// under the same handle.
void cancel_user_timers(uint16_t userHandle)
{
    BLT_PUM_ClearReleaseConnOnTimer(userHandle);
    sup_clear_timers_by_callback(BLT_PUM_StopUserNoResponse, userHandle);
    sup_clear_timers_by_callback(BLT_PUM_StartUserNoResponse, userHandle);
}

void request_name(BltUser &u)
{
    // The state is set before the request goes out because name_result chooses its action by it.
    // The name is received directly in the user's own buffer.
    u.state = BLT_PUM_ST_INCOMING_NAME;
    BtK_CM_BBRemNameReq(u.bdAddr, reinterpret_cast<uint8_t *>(u.name), BLT_USER_NAME_SIZE);
}

// The incoming connection is answered once the other links are active and the name is known.
void accept_connection(uint16_t userHandle)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr)
        return;
    bool waiting = false;
    // Each other link in a power-saving mode is asked to become active. With one such link the
    // user waits, and BLT_PUM_NameReqAfterModeChange_Cb sends the name request later; with none it
    // goes out immediately.
    for (BltUser &v : BLTUserMaster.users) {
        if (&v == u || BLT_PUM_IsZeroAddress(v.bdAddr) || !link_not_active(v))
            continue;
        BtK_CM_BBSetConnMode(v.handle, BTK_MODE_ACTIVE, BLT_PUM_NameReqAfterModeChange_Cb);
        waiting = true;
    }
    if (waiting)
        u->state = BLT_PUM_ST_INCOMING_WAIT_MODES;
    else
        request_name(*u);
}

void reject(const uint8_t *address)
{
    BtH_LP_ConnectRsp(address, 0, 0);
}

// Here the parameter is a link index, not a user, as the peer may be unknown until
// BLT_PUM_User_FindAdd gives it a slot. Every refusal is answered explicitly; an index without an
// address is dropped, since there is nobody to answer.
void connection_request(uint32_t linkIndex)
{
    const uint8_t *linkAddress =
        linkIndex <= 0xFFFF ? BtH_GetBdaddr(static_cast<uint16_t>(linkIndex)) : nullptr;
    if (linkAddress == nullptr)
        return;
    uint8_t address[6];
    // The local copy keeps the address valid whatever the calls below do to the link's entry.
    memcpy(address, linkAddress, sizeof address);
    const uint16_t slot = BLT_PUM_User_FindAdd(address, nullptr);
    BltUser *u = slot < BLT_PUM_RAM_SLOTS ? &BLTUserMaster.users[slot] : nullptr;
    const uint32_t ssp = BtH_Is21PairingInProgress();
    // No free slot, a Simple Pairing under way with some device, or a pending deletion of this
    // user each lead to a rejection. The null test must stay first, since the last test reads the
    // user.
    if (u == nullptr || ssp != 0 || BLM_USER_IsBeingDeleted(u->handle) != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN,
                "Reject connection, ramidx %d, SSP in progress (%d) or User being deleted", slot,
                ssp);
        reject(address);
        return;
    }
    if (Azurn_Stop_IsStopping() != 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "Reject connection Azurn is stopping");
        reject(address);
        return;
    }
    const uint16_t h = BLM_USER_Load(address);
    u->disconnState = 0;
    u->pairingState = BLT_PUM_PAIRING_NONE;
    // A failure left over from the previous session would make discovery_failed true again when
    // this one ends, so it is wiped together with its discovery data.
    if (discovery_failed(*u)) {
        BLT_PUM_DeleteSDPUser(u);
        u->sdpStatus = 0;
    } else {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "SDP status is %d", u->sdpStatus);
    }
    // We were starting this user when its device called us: the incoming link replaces that start,
    // so its no-response timer must not fire and fail the user.
    if (h == BLTPUMStartUserActive) {
        BLTPUMStartUserActive = BLT_PUM_NO_USER;
        sup_clear_timers_by_callback(BLT_PUM_StartUserNoResponse, h);
    }
    accept_connection(h);
}

// The name of a peer whose incoming connection waits: the connection is accepted.
void answer_incoming(BltUser &u, bool named)
{
    // The peer may stay master only if the setting is 0 or 1, no role switch is needed and no
    // workaround demands otherwise. One failing condition makes the last argument 1.
    const bool keepSlave = BLT_PUM_GetAutoRoleSwitchState() <= 1 && BtH_IsRoleSwitchNeeded() == 0 &&
                           BtH_WorkaroundMustAzurnBeMaster(u.bdAddr) == 0;
    BtH_LP_ConnectRsp(u.bdAddr, 1, keepSlave ? 0 : 1);
    if (stored(u.handle)) {
        char name[BLT_USER_NAME_SIZE];
        // BLM_USER_Load can overwrite u.name with the stored one, so the name just received is
        // saved first and put back afterwards, then written to the store. If the request failed,
        // the loaded name stays.
        memcpy(name, u.name, sizeof name);
        BLM_USER_Load(u.bdAddr);
        if (named) {
            memcpy(u.name, name, sizeof u.name);
            // A received name may fill the whole buffer, so the end is forced.
            u.name[sizeof u.name - 1] = '\0';
            u.nameState = kNameReceived;
            BLT_PUM_User_FlashStore(&u, 1);
        }
    } else if (named) {
        u.nameState = kNameReceived;
    }
    BLT_PUM_ResetRoleSwitchRetry();
    // Unknown while the link is still being set up: the user keeps the class it has.
    const uint32_t cod = BtH_GetCoD(u.bdAddr, kWholeClass);
    if (cod != kUnknownClass)
        u.classOfDevice = cod;
}

// The same result means different things by state: on an outgoing start it leads to discovery, on
// an incoming connection it releases the answer, and for a started user it changes nothing.
void name_result(BltUser &u, bool named)
{
    switch (u.state) {
    case BLT_PUM_ST_IDLE:
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Remote Name Request KO received on invalid user");
        break;
    case BLT_PUM_ST_STARTING:
    // A missing name does not fail the start: a stored user falls back on its record and discovery
    // begins either way.
    case BLT_PUM_ST_SDP:
        if (named)
            u.nameState = kNameReceived;
        else if (stored(u.handle))
            BLM_USER_Load(u.bdAddr);
        BLT_PUM_ResetRoleSwitchRetry();
        BLM_USER_StartSDP(u.handle, kAllServices, kNoLowLayer);
        break;
    case BLT_PUM_ST_INCOMING_NAME:
        answer_incoming(u, named);
        break;
    case BLT_PUM_ST_INCOMING_WAIT_MODES:
        AZURN_CHECK(false, "name result while waiting for the links' modes");
        break;
    case BLT_PUM_ST_STARTED:
        break;
    // States such as stopping or to be deleted end here, the name result then closing the session.
    default:
        BLT_PUM_User_Disable(&u, named ? MBT_ACL_REMNREQ_OK : MBT_ACL_REMNREQ_KO);
        break;
    }
}

void new_link(BltUser &u)
{
    // Counterpart of the decrement in disconnected. A connection that failed never came through
    // here, so connection_failed leaves the count alone.
    BLTUserMaster.count++;
    // A user with no record is marked in both places, the RAM user and the table, so that the two
    // agree that it is connected but not bonded.
    if (u.flashIndex == BLM_USER_NOT_STORED) {
        u.flashIndex = BLM_USER_NOT_AUTHENTICATED;
        BLM_USER_UpdateNonAuthentifiedFlashIndex(u.handle);
    }
    BLM_USER_UpdateConnectionCounterList(u.handle);
    BtK_CM_Read_RemoteSupportedFeatures(u.handle);
}

void connection_failed(BltUser &u, uint32_t cause)
{
    const bool security = cause == MBT_ACL_CONN_ERROR_SEC;
    // The key was refused, so it is forgotten; keeping it would have the next attempt fail in the
    // same way.
    if (security)
        memset(u.linkKey, 0, sizeof u.linkKey);
    // A pairing cannot outlive its connection, so the pending PIN request is closed. The pairing
    // is marked as failed just for a security error.
    if (u.pairingState == BLT_PUM_PAIRING_ASKED || u.pairingState == BLT_PUM_PAIRING_ANSWERED) {
        if (security)
            u.pairingState = BLT_PUM_PAIRING_FAILED;
        BLT_PUM_ManagePINRequest(SUP_MSG_END, 1);
    }
    BLT_PUM_User_Disable(&u, cause);
}

// Needed for one controller make alone; on others the roles are left as they are after a link
// ends.
void review_roles()
{
    if (BtH_GetManufacturer() == kMarvell)
        BLT_PUM_ManageACLDisconn();
}

// 1 when the user was reconnected at once.
bool disconnected(BltUser &u, uint32_t cause)
{
    // Follows the end of a link: record how it ended, lower the link count, then either close the
    // session or close it and reconnect. The count must be lowered before BLT_PUM_User_Disable,
    // which compares it with 0.
    u.beingStopped = 0;
    switch (cause) {
    case MBT_ACL_DISCONN_OK:
        u.disconnState = kNormal;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Normal Local Disconnection");
        break;
    case MBT_ACL_DISCONN_IND:
        u.disconnState = kNormal;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Normal Remote Disconnection");
        break;
    case MBT_ACL_DISCONN_ERROR_TIMEOUT:
        u.disconnState = kBrutal;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Brutal Timeout Disconnection");
        break;
    default:
        u.disconnState = kBrutal;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Brutal Error Disconnection");
        break;
    }
    // Keeps the count from passing below zero if a disconnection arrives that no connection was
    // counted for.
    if (BLTUserMaster.count == 0)
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "UserNb value is wrong");
    else
        BLTUserMaster.count--;
    // A link lost in the middle of a pairing is not reconnected; the delayed authentication is
    // cancelled too, as it would run without a link.
    if (u.pairingState == BLT_PUM_PAIRING_ASKED || u.pairingState == BLT_PUM_PAIRING_ANSWERED) {
        u.pairingState = BLT_PUM_PAIRING_FAILED;
        BLT_PUM_ManagePINRequest(SUP_MSG_END, 1);
        sup_clear_timers_by_callback(BLT_PUM_DelayedAuthenticationReq_CB, u.handle);
        BLT_PUM_User_Disable(&u, cause);
        return false;
    }
    const bool local = cause == MBT_ACL_DISCONN_OK;
    // Reconnection is for a stored user whose discovery had not got beyond running and reported no
    // status. A link we closed ourselves qualifies just while awaiting the name, and one lost
    // otherwise must not belong to a stopping user. So a timeout with status 1, sdpStatus 0 and
    // record 2 goes on, while status 2 ends here.
    if (u.status > kDiscoveryRunning || u.sdpStatus != 0 ||
        (local && u.state != BLT_PUM_ST_INCOMING_NAME) || (!local && stopping(u.state)) ||
        !stored(u.handle)) {
        BLT_PUM_User_Disable(&u, cause);
        return false;
    }
    // The tests above rely on the old state, which this call resets to idle, so they come first
    // and the new state is set after it. A user to be deleted cannot get this far, so the slot is
    // still valid.
    BLT_PUM_User_Disable(&u, cause);
    if (AZURN_CFG_BT_Get_SDPAutoReconnect() == 0)
        return false;
    u.state = BLT_PUM_ST_SDP;
    BLM_USER_StartSDP(u.handle, kAllServices, kNoLowLayer);
    return true;
}

void disconnection(uint32_t cause, uint32_t param)
{
    BltUser *u = BLT_PUM_ParamUser(param);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_CRIT, "Unable to find user object");
        return;
    }
    // A user being reconnected is about to have a link again, so roles are reviewed just when it
    // is really gone.
    if (!disconnected(*u, cause))
        review_roles();
}

} // namespace

extern "C" {

// Asks the link layer for each occupied slot, unlike BLTUserMaster.count, which follows the
// connection events.
uint16_t BLT_PUM_User_Count(void)
{
    uint16_t n = 0;
    for (const BltUser &u : BLTUserMaster.users)
        if (!BLT_PUM_IsZeroAddress(u.bdAddr) && BtK_CM_BBCheckConn(u.handle) != 0)
            n++;
    return n;
}

// The arguments are ignored: the waiting user is looked up by its state, since the callback
// concerns another link. With two links waking up, the first call returns because the second is
// still inactive, and the second call sends the request.
void BLT_PUM_NameReqAfterModeChange_Cb(uint16_t, uint32_t)
{
    BltUser *waiting = nullptr;
    // The state alone is not enough: the peer may have given up meanwhile, so its connection must
    // still be pending.
    for (BltUser &u : BLTUserMaster.users)
        if (!BLT_PUM_IsZeroAddress(u.bdAddr) && u.state == BLT_PUM_ST_INCOMING_WAIT_MODES &&
            BtK_CM_BB_IsPendingConn(u.handle) != 0) {
            waiting = &u;
            break;
        }
    if (waiting == nullptr)
        return;
    for (const BltUser &v : BLTUserMaster.users)
        if (&v != waiting && !BLT_PUM_IsZeroAddress(v.bdAddr) && link_not_active(v))
            return;
    request_name(*waiting);
}

// Common end of a session for failed connections, lost links and stops. It reports the end in the
// form that suits the state, saves the user, returns it to idle and cancels its timers. Whoever
// waits for a start gets a start failure, others a disconnection.
void BLT_PUM_User_Disable(BltUser *user, uint32_t cause)
{
    if (!AZURN_CHECK(user != nullptr, "user != NULL"))
        return;
    BltUser &u = *user;
    // Kept in a local because BLT_PUM_User_Init wipes the user before the handle is last needed.
    const uint16_t h = u.handle;
    const bool starting = h == BLTPUMStartUserActive;
    switch (u.state) {
    case BLT_PUM_ST_TO_DELETE:
        if (starting) {
            BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_DELETED);
            BLTPUMStartUserActive = BLT_PUM_NO_USER;
        } else {
            notify(h, MBPUM_EVT_USER_DISCONNECTED);
        }
        // The slot is emptied before the record's deletion is queued, and the function returns
        // without the save below, which would write the user back.
        BLT_PUM_User_Init(&u, nullptr, nullptr);
        cancel_user_timers(h);
        BLM_USER_DeleteUser(h);
        return;
    case BLT_PUM_ST_IDLE:
    case BLT_PUM_ST_INCOMING_NAME:
    case BLT_PUM_ST_STARTED:
        notify(h, MBPUM_EVT_USER_DISCONNECTED);
        break;
    case BLT_PUM_ST_STOPPING:
    case BLT_PUM_ST_STOPPING2:
        if (starting) {
            BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_STOPPED);
            BLTPUMStartUserActive = BLT_PUM_NO_USER;
        } else {
            notify(h, MBPUM_EVT_USER_DISCONNECTED);
        }
        break;
    case BLT_PUM_ST_STARTING:
    case BLT_PUM_ST_SDP:
        // The active start is released before the failure is reported, so the slot for a start is
        // free by then. The cause is chosen in order: device not found, then failed discovery,
        // then stopped.
        BLTPUMStartUserActive = BLT_PUM_NO_USER;
        if (cause == MBT_ACL_CONN_ERROR_NOTFOUND) {
            BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_PAGE_TIMEOUT);
        } else if (discovery_failed(u)) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "PBPUM_EVT_START_SDP_ERROR");
            BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_SDP);
        } else {
            BLT_PUM_StartUserKO(h, BLT_PUM_START_KO_STOPPED);
        }
        break;
    default:
        break;
    }
    // With no link left, the user moves in the connection order, but not when its device was never
    // found.
    if (BLTUserMaster.count == 0 && cause != MBT_ACL_CONN_ERROR_NOTFOUND)
        BLM_USER_UpdateConnectionCounterList(h);
    // The record is rewritten just while the store is running and for a user that has one; the
    // not-authenticated and not-stored marks are not record numbers.
    if (user_is_quendo_running() != 0 && u.flashIndex < BLT_PUM_MAXPAIREDDEVICES)
        BLT_PUM_User_FlashStore(&u, 1);
    if (BLM_USER_UpdateTabOrder(h) == 0)
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN,
                "BLT_PUM_User_Disable: The user is not in the list or there is no users in the "
                "most recently "
                "connected list");
    u.state = BLT_PUM_ST_IDLE;
    BLT_PUM_DeleteSDPUser(&u);
    // Discovery was cut off halfway, so its partial marks are dropped and the next one starts
    // afresh.
    if (u.status == kDiscoveryRunning)
        memset(u.partialDone, 0, sizeof u.partialDone);
    cancel_user_timers(h);
    // During shutdown each disabled user comes by here, and the one that finds no link left lets
    // the services stop.
    if (Azurn_Stop_IsStopping() == 0)
        return;
    if (BLTUserMaster.count == 0)
        Azurn_Stop_Services();
    else
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN,
                "BLT_PUM_User_Disable: Azurn is stopping, there is still %d user connected",
                BLTUserMaster.count);
}

// Returns 1 for a command that belongs here even if its user does not exist, so that the caller
// does not offer it elsewhere.
uint32_t BLT_PUM_AclConnCommand(uint32_t msgId, uint32_t param)
{
    switch (msgId) {
    case MBPUM_CMD_ACLCONN_ACCEPTED:
        if (param <= 0xFFFF)
            accept_connection(static_cast<uint16_t>(param));
        return 1;
    case MBPUM_CMD_ACLCONN_REJECTED:
        if (const BltUser *u = BLT_PUM_ParamUser(param))
            reject(u->bdAddr);
        return 1;
    default:
        return 0;
    }
}

// Same return rule: 1 means the event is consumed, also when no user matches the parameter, and 0
// leaves it to other handlers.
uint32_t BLT_PUM_Main_EVT_BT_ACL_Process(uint32_t msgId, uint32_t param)
{
    switch (msgId) {
    case MBT_ACL_CONN_REQ:
        connection_request(param);
        return 1;
    case MBT_ACL_CONN_ERROR_NOTFOUND:
    case MBT_ACL_CONN_ERROR_SEC:
    case MBT_ACL_CONN_ERROR_REJ:
    case MBT_ACL_CONN_ERROR_PHY:
        if (BltUser *u = BLT_PUM_ParamUser(param))
            connection_failed(*u, msgId);
        // Runs even if the user was not found, since the failed attempt may have affected the
        // roles of the remaining links.
        review_roles();
        return 1;
    case MBT_ACL_DISCONN_OK:
    case MBT_ACL_DISCONN_ERROR:
    case MBT_ACL_DISCONN_ERROR_TIMEOUT:
    case MBT_ACL_DISCONN_ERROR_OTHER:
    case MBT_ACL_DISCONN_IND:
        disconnection(msgId, param);
        return 1;
    case MBT_ACL_ACLCONN_OK:
    case MBT_ACL_ACLCONN_IND:
        if (BltUser *u = BLT_PUM_ParamUser(param))
            new_link(*u);
        return 1;
    case MBT_ACL_REMNREQ_OK:
    case MBT_ACL_REMNREQ_KO:
        if (BltUser *u = BLT_PUM_ParamUser(param))
            name_result(*u, msgId == MBT_ACL_REMNREQ_OK);
        return 1;
    default:
        return 0;
    }
}
}
