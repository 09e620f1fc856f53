// Pairing and authentication of BR/EDR users. Secrets (link keys, PINs, passkeys, numeric
// values) pass from the records to the controller and back; none is ever logged.
#include "blt_pum_pairing.h"

#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_release_timer.h"
#include "blt_pum_timers.h"
#include "blt_pum_user.h"
#include "blt_pum_user_cmds.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_pairing.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFailure = 1;
// Delays before the release of the link is considered, not before it is certain: when the timer
// expires, BtK_CM_ReleaseConn_OnTimer still keeps a link that has active tasks or channels.
constexpr uint64_t kReleaseAfterSuccessMs = 2000;
constexpr uint64_t kReleaseAfterFailureMs = 1000;
constexpr uint64_t kAuthenticationAgainMs = 1000;
constexpr uint8_t kSecuredLinkLevel = 3;
constexpr uint8_t kAnyRequirements = 0xFF;

// Passes the timer's message on unchanged; BLT_PUM_ManagePINRequest aborts the pairing when it is
// SUP_MSG_TIMER_ONESHOT.
void pairing_timer(uint32_t msg, uint32_t param)
{
    BLT_PUM_ManagePINRequest(msg, param);
}

// The timer carries a fixed 0 instead of the user's handle. BLT_PUM_ManagePINRequest clears it by
// the same pair of callback and 0, so the two must stay alike.
void arm_pairing_timer()
{
    BLT_PUM_ArmTimer(pairing_timer, BLT_PUM_PAIRING_TIMEOUT_MS, 0);
}

// Slots run from 0 to BLT_PUM_MAXPAIREDDEVICES - 1, so BLM_USER_NOT_STORED has to lie outside that
// range.
bool stored(const BltUser &u)
{
    return u.flashIndex < BLT_PUM_MAXPAIREDDEVICES;
}

// Whether a new paired user may be kept: room in the store, or the user is stored already.
bool room_for(const BltUser &u)
{
    // With all five slots taken a new user is refused, while a user already in the store passes
    // because it needs no further slot.
    return BLM_USER_GetCountFlash() < BLT_PUM_MAXPAIREDDEVICES || stored(u);
}

// In these two states a pairing is under way whose result is awaited. Outside them a new key or a
// failure does not end a supervised pairing.
bool asked_or_answered(const BltUser &u)
{
    return u.pairingState == BLT_PUM_PAIRING_ASKED || u.pairingState == BLT_PUM_PAIRING_ANSWERED;
}

void clear_key(BltUser &u)
{
    memset(u.linkKey, 0, sizeof u.linkKey);
}

// No separate flag tells whether a key exists: clear_key makes this false, and link_key_request
// then gives the controller a negative answer.
bool has_key(const BltUser &u)
{
    static const uint8_t none[sizeof u.linkKey] = {};
    return memcmp(u.linkKey, none, sizeof none) != 0;
}

// The start of the user being started waits while it pairs, and runs again afterwards.
void resume_start_timer(uint16_t userHandle)
{
    // Counterpart of the timer cleared at SUP_MSG_START. The start gets its full timeout again,
    // not what was left of it.
    if (userHandle == BLTPUMStartUserActive)
        BLT_PUM_ArmTimer(BLT_PUM_StartUserNoResponse, BLT_PUM_START_TIMEOUT_MS, userHandle);
}

bool link_established(uint16_t userHandle)
{
    return BtK_CM_BBCheckConn(userHandle) != 0 && BtK_CM_BB_IsPendingConn(userHandle) == 0;
}

// The negative answer the pending step of the user's pairing needs.
void refuse_pending_step(BltUser &u)
{
    const uint8_t method = BtH_GetPairingMode(u.bdAddr);
    // Tested ahead of the state, because oob_confirmed sets BLT_PUM_PAIRING_ANSWERED and the check
    // below would then skip the refusal.
    if (method == BTH_PAIRING_OOB) {
        BtH_LC_IOCapabilityReqNegReply(u.bdAddr);
        return;
    }
    // The controller already has its answer to this step, so no second one is sent.
    if (u.pairingState == BLT_PUM_PAIRING_ANSWERED)
        return;
    switch (method) {
    case BTH_PAIRING_NUMERIC:
    case BTH_PAIRING_JUSTWORKS:
        BtH_LC_UserConfirmation_ReqReply(u.bdAddr, 0);
        break;
    case BTH_PAIRING_PASSKEY:
        // The controller asks for a passkey only where it is typed in. A passkey that is merely
        // displayed here needs no reply.
        if (BLT_PUM_GetSimplePairingIOcapability() == BLT_PUM_KEYBOARD_ONLY)
            BtH_LC_UserPasskey_ReqNegReply(u.bdAddr);
        break;
    // Without a simple pairing method the pending step is a legacy PIN request, which has its own
    // negative reply.
    case BTH_PAIRING_NONE:
        BtH_PinCodeNegReply(u.bdAddr);
        break;
    default:
        break;
    }
}

// Runs while BLTPUMPairingUser is still set; the caller resets it afterwards. The result selects
// the notification and the release delay, but the start timer is resumed for any result.
void end_supervised(uint32_t result)
{
    const uint16_t h = BLTPUMPairingUser;
    if (result == kSuccess) {
        BLT_PUM_Notify(MBPUM_EVT_PAIRING_OK, h);
        BLT_PUM_SetReleaseConnOnTimer(h, kReleaseAfterSuccessMs);
    } else if (result == kFailure) {
        BLT_PUM_Notify(MBPUM_EVT_PAIRING_KO, h);
        BLT_PUM_SetReleaseConnOnTimer(h, kReleaseAfterFailureMs);
    }
    resume_start_timer(h);
}

void abort_supervised()
{
    const uint16_t h = BLTPUMPairingUser;
    BLT_PUM_Notify(MBPUM_EVT_PAIRING_KO, h);
    if (BltUser *u = BLM_USER_GetRamUser(h)) {
        // The refusal comes before the state changes, since refuse_pending_step has to see whether
        // the user had already been answered for.
        refuse_pending_step(*u);
        // This state outlasts the abort: link_key_notification ignores a key that arrives late,
        // and key_missing does not ask for authentication again.
        u->pairingState = BLT_PUM_PAIRING_REJECTED;
        if (link_established(h))
            BtK_CM_BBDisconnReq(h);
    }
    resume_start_timer(h);
}

// A request of the controller that the applications answer: 1 when its pairing is supervised.
bool begin(BltUser &u)
{
    // False means that another user's pairing is supervised. The callers then have to send the
    // negative answer themselves, or the controller's request would stay open.
    if (BLT_PUM_ManagePINRequest(SUP_MSG_START, u.handle) == 0)
        return false;
    if (stored(u))
        BLT_SyncMgt_InitAnchor(u.pbServer);
    return true;
}

// Serves legacy PIN and passkey entry alike; the pairing mode selects both the refusal sent when
// supervision cannot begin and the notification sent when it does.
void pin_or_passkey_request(BltUser &u)
{
    const bool passkey = BtH_GetPairingMode(u.bdAddr) == BTH_PAIRING_PASSKEY;
    if (!begin(u)) {
        if (passkey)
            BtH_LC_UserPasskey_ReqNegReply(u.bdAddr);
        else
            BtH_PinCodeNegReply(u.bdAddr);
        return;
    }
    // Set before the notification, because a yes from the applications is taken only in this
    // state.
    u.pairingState = BLT_PUM_PAIRING_ASKED;
    BLT_PUM_Notify(passkey ? MBPUM_EVT_USER_PASSKEY_REQUEST : MBPUM_EVT_PAIRING_REQ, u.handle);
}

void confirmation_request(BltUser &u, uint32_t notification)
{
    if (!begin(u)) {
        BtH_LC_UserConfirmation_ReqReply(u.bdAddr, 0);
        return;
    }
    // The value is read into the record before the notification, so it is there when the
    // applications learn of the request.
    u.pairingNumericValue = BtK_GetSspNumericValue(u.bdAddr);
    u.pairingState = BLT_PUM_PAIRING_ASKED;
    BLT_PUM_Notify(notification, u.handle);
}

// Answers from the user's record without asking the applications. After a negative reply the
// controller goes on to pair anew.
void link_key_request(BltUser &u)
{
    if (!has_key(u)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "no link key stored");
        BtH_LinkKey_Reply(u.bdAddr, 0, nullptr, 0);
        return;
    }
    BtH_LinkKey_Reply(u.bdAddr, 1, u.linkKey, u.linkKeyType);
}

// Keeps the user's new key in the store: false when it could not be kept.
bool store_key(BltUser &u)
{
    // A stored user is written without looking at the count, so a full store does not stop its key
    // from being renewed. For a new user the fifth slot is the last: with a count of 5 the call
    // fails and MBPUM_EVT_MEMFULL is announced. A write that fails returns false without that
    // event.
    if (stored(u))
        return BLT_PUM_User_FlashStore(&u, 1) != 0;
    if (BLM_USER_GetCountFlash() < BLT_PUM_MAXPAIREDDEVICES)
        return BLT_PUM_User_FlashStore(&u, 0) != 0;
    OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Cannot add device: BLT_PUM_MAXPAIREDDEVICES reached");
    u.flashIndex = BLM_USER_NOT_STORED;
    BLT_PUM_Notify(MBPUM_EVT_MEMFULL, 0);
    return false;
}

void link_key_notification(BltUser &u)
{
    if (u.pairingState == BLT_PUM_PAIRING_REJECTED)
        return;
    // The first 16 bytes are the key and the last one, at index 16, is its type.
    uint8_t info[17];
    bool kept = false;
    if (BtH_GetLinkkeyinfos(u.bdAddr, info) == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "unable to retrieve LK");
    } else {
        memcpy(u.linkKey, info, sizeof u.linkKey);
        u.linkKeyType = info[16];
        u.remoteIoCapability = BtH_GetRemoteIOCapability(u.bdAddr);
        kept = store_key(u);
        // A key the store did not take is dropped from the record as well, so link_key_request
        // does not offer it later.
        if (!kept)
            clear_key(u);
        BLM_USER_UpdateTabFlash();
        BLM_USER_UpdateConnectionCounterList(u.handle);
    }
    memset(info, 0, sizeof info);
    // A key renewed outside a pairing under way has been kept above, but nobody waits for a
    // result.
    if (!asked_or_answered(u))
        return;
    // The peer holds a key either way and keeps its link; the user is only paired when its key
    // was kept.
    if (!kept) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Pairing of user %d failed: its link key was not kept",
                u.handle);
        u.pairingState = BLT_PUM_PAIRING_FAILED;
        BLT_PUM_ManagePINRequest(SUP_MSG_END, kFailure);
        return;
    }
    // The state is final before SUP_MSG_END, which notifies the applications from within the call.
    u.pairingState = BLT_PUM_PAIRING_DONE;
    BLT_PUM_ManagePINRequest(SUP_MSG_END, kSuccess);
}

// A failure reported by the controller: the pairing under way fails, else the link goes soon.
void security_failure(BltUser &u)
{
    // A user in BLT_PUM_PAIRING_ASKED fails its pairing, and end_supervised arms the release. In
    // BLT_PUM_PAIRING_DONE, for instance, there is no pairing to end, so the release timer is
    // armed directly.
    if (asked_or_answered(u)) {
        u.pairingState = BLT_PUM_PAIRING_FAILED;
        BLT_PUM_ManagePINRequest(SUP_MSG_END, kFailure);
        return;
    }
    BLT_PUM_SetReleaseConnOnTimer(u.handle, kReleaseAfterFailureMs);
}

// With the key cleared, the authentication asked again after one second meets a negative link key
// reply, which leads to a new pairing. After a rejection no new attempt is made and the secured
// link request is resumed instead.
void key_missing(BltUser &u)
{
    clear_key(u);
    if (u.pairingState == BLT_PUM_PAIRING_REJECTED) {
        BtK_CM_SecuredLinkResume(u.bdAddr, 0);
        return;
    }
    u.pairingState = BLT_PUM_PAIRING_ASKED;
    BLT_PUM_ArmTimer(BLT_PUM_DelayedAuthenticationReq_CB, kAuthenticationAgainMs, u.handle);
}

void remote_oob_request(BltUser &u)
{
    // The order matters: without received data the second call is not made, so no supervision
    // begins. The negative reply below serves both this case and that of another pairing in
    // progress.
    if (BtH_HaveRecvOOBData(u.bdAddr) != 0 &&
        BLT_PUM_ManagePINRequest(SUP_MSG_START, u.handle) != 0) {
        BLT_PUM_Notify(MBPUM_EVT_USER_OOBDATA_REQUEST, u.handle);
        return;
    }
    BtH_LC_RemoteOOB_ReqReply(u.bdAddr, 0);
}

// The events that need a known user.
void user_event(uint32_t msgId, BltUser &u)
{
    switch (msgId) {
    case MBT_PAIRING_PINCODE_REQ:
    case MBT_PAIRING_USER_PASSKEY_REQUEST:
        pin_or_passkey_request(u);
        break;
    case MBT_PAIRING_USER_CONFIRMATION_REQUEST:
        confirmation_request(u, MBPUM_EVT_USER_CONFIRMATION_REQ);
        break;
    case MBT_PAIRING_USER_JUSTWORKS_REQUEST:
        confirmation_request(u, MBPUM_EVT_USER_JUSTWORKS_REQ);
        break;
    case MBT_PAIRING_USER_PASSKEY_NOTIFICATION:
        confirmation_request(u, MBPUM_EVT_USER_PASSKEY_NOTIFICATION);
        break;
    case MBT_PAIRING_REMOTE_OOBDATA_REQUEST:
        remote_oob_request(u);
        break;
    case MBT_PAIRING_LINKKEY_REQUEST:
        link_key_request(u);
        break;
    case MBT_PAIRING_LINKKEY_NOTIFICATION:
        link_key_notification(u);
        break;
    case MBT_PAIRING_AUTHENTICATION_KO:
    case MBT_PAIRING_AUTHENTICATION_KO_REJECTED:
        // These failures also forget the key. An encryption failure or an interrupted
        // authentication, handled below, leaves it for the next attempt.
        clear_key(u);
        security_failure(u);
        break;
    case MBT_PAIRING_ENCRYPTION_KO:
    case MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED:
        security_failure(u);
        break;
    case MBT_PAIRING_AUTHENTICATION_KO_PINKEYMISS:
        key_missing(u);
        break;
    case MBT_PAIRING_SIMPLE_PAIRING_KO:
        // Unlike security_failure, this arms no release timer when no pairing is under way.
        if (asked_or_answered(u)) {
            u.pairingState = BLT_PUM_PAIRING_FAILED;
            BLT_PUM_ManagePINRequest(SUP_MSG_END, kFailure);
        }
        break;
    default:
        break;
    }
}

// The application's yes to a PIN, passkey or confirmation request.
void accepted(BltUser &u, bool confirmation)
{
    arm_pairing_timer();
    if (!room_for(u)) {
        // Without room the yes becomes a no, posted to BPUM as a command of its own. It reaches
        // rejected() in a later dispatch, and until then the state stays as it was.
        sup_post_message(BPUM,
                         confirmation ? MBPUM_CMD_USER_CONFIRMATION_NO : MBPUM_CMD_PAIRING_REJECTED,
                         u.handle);
        if (BLM_USER_GetCountFlash() == BLT_PUM_MAXPAIREDDEVICES)
            BLT_PUM_Notify(MBPUM_EVT_PAIRING_REJECTED, BLT_PUM_NO_USER);
        return;
    }
    u.pairingState = BLT_PUM_PAIRING_ANSWERED;
    if (confirmation) {
        BtH_LC_UserConfirmation_ReqReply(u.bdAddr, 1);
    } else if (BtH_GetPairingMode(u.bdAddr) != BTH_PAIRING_PASSKEY) {
        // The length is bounded by BTH_PIN_MAX, so a PIN that fills the whole length needs no
        // terminator.
        BtH_PinCodeReply(u.bdAddr, reinterpret_cast<const uint8_t *>(u.pinCode),
                         static_cast<uint8_t>(strnlen(u.pinCode, BTH_PIN_MAX)));
    } else if (BLT_PUM_GetSimplePairingIOcapability() == BLT_PUM_KEYBOARD_ONLY) {
        // The passkey is taken from pairingNumericValue, so it has to be in the record before the
        // accepting command is handled.
        BtH_LC_UserPasskey_ReqReply(u.bdAddr, u.pairingNumericValue);
    }
    BLT_PUM_Notify(MBPUM_EVT_PAIRING_IP, u.handle);
    BLT_PUM_Notify(MBPUM_EVT_NEW_USER, u.handle);
}

void rejected(BltUser &u)
{
    // Set first, so that refuse_pending_step no longer finds BLT_PUM_PAIRING_ANSWERED and sends
    // the refusal even after an earlier yes.
    u.pairingState = BLT_PUM_PAIRING_REJECTED;
    BLT_PUM_ManagePINRequest(SUP_MSG_TIMER_ONESHOT, 0);
}

void oob_confirmed(BltUser &u)
{
    arm_pairing_timer();
    u.pairingState = BLT_PUM_PAIRING_ANSWERED;
    if (BtH_HaveRecvOOBData(u.bdAddr) != 0) {
        BtH_LC_RemoteOOB_ReqReply(u.bdAddr, 1);
        // The peer's data serves one pairing: it is dropped after the reply that uses it.
        BtH_ResetRemoteOOBData(u.bdAddr);
        BLT_PUM_ManagePINRequest(SUP_MSG_END, kSuccess);
        return;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "OOB DATA CONFIRMATION without OOB data");
    BtH_LC_RemoteOOB_ReqReply(u.bdAddr, 0);
    BLT_PUM_ManagePINRequest(SUP_MSG_END, kFailure);
}

void debug_mode(uint32_t mode)
{
    if (BtH_GetSimplePairingMode() != 1) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "MBPUM_CMD_SET_DEBUGMODE - setup < 2.1");
        return;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "MBPUM_CMD_SET_DEBUGMODE");
    // Only the low byte counts: 0x101 sets mode 1.
    BtH_TC_WriteSimplePairingDebugMode(static_cast<uint8_t>(mode & 0xFF));
}

BltUser *command_user(uint32_t param, const char *invalid)
{
    BltUser *u = BLT_PUM_ParamUser(param);
    if (u == nullptr)
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "%s", invalid);
    return u;
}

} // namespace

extern "C" {

uint16_t BLTPUMPairingUser = BLT_PUM_NO_USER;

// Holds the one supervised pairing in BLTPUMPairingUser. The meaning of param depends on msg: a
// user handle for SUP_MSG_START, a result for SUP_MSG_END, and nothing for the abort. A message
// other than the start leaves no user supervised and clears the timer.
uint32_t BLT_PUM_ManagePINRequest(uint32_t msg, uint32_t param)
{
    if (msg == SUP_MSG_START) {
        // The same user may start again, as when one pairing has several steps. With user 3
        // supervised, a start for 3 returns 1, while a start for 4 returns 0 and leaves user 3 in
        // place.
        if (BLTPUMPairingUser != BLT_PUM_NO_USER && BLTPUMPairingUser != param) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "Another pairing already in progress uhdl : %d",
                    param);
            return 0;
        }
        BLTPUMPairingUser = static_cast<uint16_t>(param);
        if (param == BLTPUMStartUserActive)
            sup_clear_timers_by_callback(BLT_PUM_StartUserNoResponse, param);
        arm_pairing_timer();
        return 1;
    }
    // A second end finds no user and notifies nobody. The handle is reset only after the two calls
    // below, which read it.
    if (BLTPUMPairingUser != BLT_PUM_NO_USER) {
        if (msg == SUP_MSG_END)
            end_supervised(param);
        else if (msg == SUP_MSG_TIMER_ONESHOT)
            abort_supervised();
    }
    BLTPUMPairingUser = BLT_PUM_NO_USER;
    sup_clear_timers_by_callback(pairing_timer, 0);
    return 0;
}

uint32_t BLT_PUM_ManagePINRequestExt(uint32_t msg, uint32_t param, uint32_t)
{
    return BLT_PUM_ManagePINRequest(msg, param);
}

void BLT_PUM_DelayedAuthenticationReq_CB(uint32_t, uint32_t userHandle)
{
    // The user is looked up again and its connection checked, since either may have gone while the
    // timer ran.
    const BltUser *u = BLT_PUM_ParamUser(userHandle);
    if (u == nullptr || BLM_USER_IsConnected(u->handle) == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "BLT_PUM_DelayedAuthenticationReq_CB Unknown user - Authentication not reloaded");
        return;
    }
    BtH_RequestAuthentication(u->bdAddr, BtH_GetRequiredSecLevelEx(u->bdAddr),
                              BtH_GetRequiredAuthReq(u->bdAddr));
}

void BLT_PUM_UserAuthentify(BltUser *user, uint32_t force)
{
    if (user == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "BLT_PUM_UserAuthentify Unknown user - Authentication not checked");
        return;
    }
    // Without force only a user marked BLT_PUM_PAIRING_REQUIRED has its link secured; in other
    // states the call does nothing.
    if (force != 0 || user->pairingState == BLT_PUM_PAIRING_REQUIRED)
        BtK_RequestSecuredLink(user->bdAddr, kSecuredLinkLevel, kAnyRequirements);
}

uint32_t BLT_PUM_Main_EVT_BT_PairingProcess(uint32_t msgId, uint32_t param)
{
    // The range rests on the numeric order of the ids: an event outside these bounds does not
    // reach the switch. The two OK events return 0 so that the dispatch goes on.
    if (msgId < MBT_PAIRING_PINCODE_REQ || msgId > MBT_PAIRING_SECURITY_DEGRADED ||
        msgId == MBT_PAIRING_ENCRYPTION_OK || msgId == MBT_PAIRING_AUTHENTICATION_OK)
        return 0;
    BltUser *u = BLT_PUM_ParamUser(param);
    switch (msgId) {
    case MBT_PAIRING_IOCAPABILITY_REQUEST: {
        if (u == nullptr) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Invalid user");
            return 1;
        }
        const uint8_t oob = BtH_HaveRecvOOBData(u->bdAddr);
        if (oob != 0)
            OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "OOB data present");
        BtH_LC_IOCapabilityReqReply(u->bdAddr, oob, BLT_PUM_GetSimplePairingIOcapability());
        return 1;
    }
    case MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION:
        BLT_PUM_Notify(MBPUM_EVT_OOBDATA_NOTIFICATION, 0);
        return 1;
    case MBT_PAIRING_SECURITY_DEGRADED:
        // Announced even without a known user, with BLT_PUM_NO_USER in place of the handle.
        BLT_PUM_Notify(MBPUM_EVT_SEC_DEGRADED, u != nullptr ? u->handle : BLT_PUM_NO_USER);
        return 1;
    default:
        if (u != nullptr)
            user_event(msgId, *u);
        return 1;
    }
}

uint32_t BLT_PUM_PairingCommand(uint32_t msgId, uint32_t param)
{
    BltUser *u = nullptr;
    switch (msgId) {
    case MBPUM_CMD_PAIRING_ACCEPTED:
        u = command_user(param, "PAIRING accepted on invalid user");
        // A second acceptance, or one after a timeout, finds another state and is dropped, so the
        // controller is not answered twice.
        if (u != nullptr && u->pairingState != BLT_PUM_PAIRING_ASKED) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "PAIRING accepted on invalid user");
            u = nullptr;
        }
        if (u != nullptr)
            accepted(*u, false);
        return 1;
    case MBPUM_CMD_USER_CONFIRMATION_YES:
        u = command_user(param, "USER CONFIRMATION on invalid user");
        if (u != nullptr && u->pairingState == BLT_PUM_PAIRING_ASKED)
            accepted(*u, true);
        return 1;
    case MBPUM_CMD_PAIRING_REJECTED:
        // A rejection is taken in any state, unlike an acceptance, so it can also stop a pairing
        // already answered with yes.
        if ((u = command_user(param, "PAIRING rejected on invalid user")) != nullptr)
            rejected(*u);
        return 1;
    case MBPUM_CMD_USER_CONFIRMATION_NO:
        if ((u = command_user(param, "USER CONFIRMATION on invalid user")) != nullptr)
            rejected(*u);
        return 1;
    case MBPUM_CMD_USER_OOBDATA_CONFIRM:
        if ((u = command_user(param, "OOB DATA CONFIRMATION on invalid user")) != nullptr)
            oob_confirmed(*u);
        return 1;
    case MBPUM_CMD_LOCAL_OOBDATA_READ:
        // Only starts the reading; the result is announced when
        // MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION arrives.
        BtH_BC_ReadLocal_OOB_Data();
        return 1;
    case MBPUM_CMD_SET_DEBUGMODE:
        debug_mode(param);
        return 1;
    default:
        return 0;
    }
}
}
