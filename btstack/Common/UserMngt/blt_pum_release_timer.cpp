/*
 * Decides, some time after a request, whether a user's link can go. BLT_PUM_SetReleaseConnOnTimer
 * arms a timer for the user, and BtK_CM_ReleaseConn_OnTimer then keeps the link, disconnects it,
 * cancels its setup or arms the timer again for another look. The enabling flag is read only at
 * expiry, so switching it off does not stop timers already running.
 */
#include "blt_pum_release_timer.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_l2cap.h"
#include "ozl/sup_timer.h"

namespace
{

// The next look comes after 30 s while the user pairs, and after 10 s while a connection begun by
// the peer is being set up.
constexpr uint64_t kPairingRetryMs = 30000;
constexpr uint64_t kPendingRetryMs = 10000;

uint8_t releaseEnabled = 1;

// One line of the decision, with word in place of the outcome.
void log_decision(int level, const char *word, uint16_t user, const uint8_t *address)
{
    const BltUser *ram = BLM_USER_GetRamUser(user);
    OZL_LOG(BT_USERMNGT, level,
            "%s: %s (user %d - channels %d - tasks 0x%08x - conn %d - pairing %d - AmpBusy %d)",
            "BtK_CM_ReleaseConn_OnTimer", word, user, BtL_AreChannelsActiveForUser(user),
            ram != nullptr ? static_cast<uint32_t>(ram->tasksActive) : 0u, BtH_CheckConn(address),
            BLM_USER_IsPairing(user), 0);
}

} // namespace

extern "C" {

void BLT_PUM_SetReleaseConnOnTimer(uint16_t user, uint64_t delayMs)
{
    // Clearing first makes the new delay replace the old one: 1000 ms asked during a wait of 2000
    // ms leaves one expiry, not two.
    BLT_PUM_ClearReleaseConnOnTimer(user);
    if (sup_set_timer(BtK_CM_ReleaseConn_OnTimer, delayMs, user, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}

void BLT_PUM_ClearReleaseConnOnTimer(uint16_t user)
{
    sup_clear_timers_by_callback(BtK_CM_ReleaseConn_OnTimer, user);
}

void BLT_PUM_SetReleaseConnOnTimerEnabled(uint8_t on)
{
    releaseEnabled = on;
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLT_PUM_SetReleaseConnOnTimerEnabled to %s",
            on != 0 ? "enabled" : "disabled");
}

uint8_t BLT_PUM_GetReleaseConnOnTimerEnabled(void)
{
    return releaseEnabled;
}

void BtK_CM_ReleaseConn_OnTimer(uint32_t, uint32_t userHandle)
{
    if (userHandle == BLM_USER_INVALID_HANDLE) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BtK_CM_ReleaseConn_OnTimer: ERROR invalid userHandle");
        return;
    }
    const uint16_t user = static_cast<uint16_t>(userHandle);
    const uint8_t *address = BLM_USER_Get_BDAddr(user);
    // The expired timer is not armed again here, so enabling the release later does not bring this
    // decision back.
    if (releaseEnabled == 0) {
        log_decision(SUP_LOG_INFO, "DEACTIVATED", user, address);
        return;
    }
    if (address == nullptr) {
        log_decision(SUP_LOG_ERR, "ERROR no bdaddr", user, address);
        return;
    }
    // HCI counts a link as existing once it is set up: one still being set up is decided below.
    if (BtH_CheckConn(address) == 0 && BtH_IsPendingConn(address) == 0) {
        log_decision(SUP_LOG_INFO, "NO ACL", user, address);
        return;
    }
    const BltUser *ram = BLM_USER_GetRamUser(user);
    // A link in use is kept and no further look is planned; its release needs a new call of
    // BLT_PUM_SetReleaseConnOnTimer.
    if ((ram != nullptr && ram->tasksActive != 0) || BtL_AreChannelsActiveForUser(user) != 0) {
        log_decision(SUP_LOG_INFO, "KEEP ACL", user, address);
        return;
    }
    if (BLM_USER_IsPairing(user) != 0) {
        log_decision(SUP_LOG_INFO, "RESCHEDULED", user, address);
        BLT_PUM_SetReleaseConnOnTimer(user, kPairingRetryMs);
        return;
    }
    // The checks above leave only links that exist or are being set up, so one that is not pending
    // is established, idle and ready to be disconnected.
    if (BtH_IsPendingConn(address) == 0) {
        log_decision(SUP_LOG_INFO, "DISC ACL", user, address);
        BtK_CM_BBDisconnReq(user);
        return;
    }
    // An attempt begun on this side is cancelled and its tries ended. One begun by the peer is
    // left to complete and looked at again.
    if (BtH_LP_IsConnInitiator(address, BTH_LINK_ACL) != 0) {
        log_decision(SUP_LOG_INFO, "STOP CONN ACL", user, address);
        BtH_LP_ConnectReqCancel(address);
        BtH_ACLTries(SUP_MSG_END, address);
        return;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
            "%s: RESCHEDULED Waiting for connection to complete (user %d - conn %d)",
            "BtK_CM_ReleaseConn_OnTimer", user, BtH_CheckConn(address));
    BLT_PUM_SetReleaseConnOnTimer(user, kPendingRetryMs);
}
}
