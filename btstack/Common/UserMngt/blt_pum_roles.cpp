// The role-switch policy: the local side prefers to be master of every link, with at most 3
// attempts per user between resets.
#include "blt_pum_roles.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_did.h"
#include "blm_user.h"
#include "blt_pum.h"
#include "blt_pum_timers.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "ozl/sup_timer.h"

namespace
{

// Compared with >=, so counts 0, 1 and 2 still allow a switch and 3 refuses it. A refusal by the
// peer sets the count straight to this value.
constexpr uint8_t kMaxAttempts = 3;
// Bit number for BLT_PUM_HasLMPFeature, which reads it as bit 5 of feature byte 0.
constexpr uint32_t kRoleSwitchFeature = 5;
// Short delay that replaces either of the two below when the controller requires the local side as
// master.
constexpr uint64_t kMustBeMasterDelayMs = 100;
constexpr uint64_t kAfterSlaveDelayMs = 730;
constexpr uint64_t kAfterDiscoveryDelayMs = 5000;

uint8_t &attempts(BltUser &u)
{
    return u.roleSwitch[0];
}

uint8_t &in_progress(BltUser &u)
{
    return u.roleSwitch[1];
}

// A copy of what the policy needs of an ACL link. With no link all three fields stay false, so a
// false slave means either master or no link, and callers for whom that matters also test up.
struct Link {
    bool up = false;
    bool slave = false;
    bool sniff = false;
};

Link link_of(const BltUser &u)
{
    Link l;
    // The connection record belongs to the HCI layer, so its values are copied out under the lock
    // and the pointer is not kept after the unlock.
    BtH_Lock();
    if (const BtHConnRec *c = BtH_Find_Link(u.bdAddr, BTH_LINK_ACL)) {
        l.up = true;
        l.slave = c->role == BTH_ROLE_SLAVE;
        l.sniff = c->mode == BTK_MODE_SNIFF;
    }
    BtH_Unlock();
    return l;
}

bool audio_link(const BltUser &u)
{
    // Either kind of audio link counts, and while one exists no switch is requested.
    return BtH_Find_Link_Idx(u.bdAddr, BTH_LINK_SCO) != BTH_INVALID_IDX ||
           BtH_Find_Link_Idx(u.bdAddr, BTH_LINK_ESCO) != BTH_INVALID_IDX;
}

bool must_be_master(const BltUser &u)
{
    return BtH_WorkaroundMustAzurnBeMaster(u.bdAddr) != 0;
}

bool stuck(BltUser &u)
{
    // Such a user has no attempts left and is still slave; BLT_PUM_CheckRoleSwitch counts these
    // users to decide whether to report a problem.
    return attempts(u) >= kMaxAttempts && link_of(u).slave;
}

// localRole: the role the local side asks for.
void send_switch(BltUser &u, const char *line, uint32_t localRole = BTH_ROLE_MASTER)
{
    // The text is used as the log format, so it must hold exactly one %d for the handle.
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, line, u.handle);
    BtH_RoleSwitch(nullptr, u.bdAddr, localRole);
    // Counted when the request goes out, whatever its outcome: after three requests without a
    // reset, BLT_PUM_IsRoleSwitchPossible refuses a fourth. The in-progress flag is left set here
    // and is cleared by the role event that answers.
    attempts(u)++;
}

// A switch asked for by the application: sent at once, or once a sniffing link is active.
void request_switch(BltUser &u, BtK_ModeCb afterActive, const char *line, uint32_t localRole)
{
    // Set before the link is looked at, so every way out that sends nothing must clear it again,
    // or later switches would be refused as already in progress.
    in_progress(u) = 1;
    const Link l = link_of(u);
    if (!l.up) {
        in_progress(u) = 0;
        return;
    }
    if (l.sniff) {
        // The flag stays set while the link leaves sniff mode; afterActive then sends the switch
        // or clears the flag.
        BtK_CM_BBSetConnMode(u.handle, BTK_MODE_ACTIVE, afterActive);
        return;
    }
    send_switch(u, line, localRole);
}

// Arms the user's delayed switch, replacing a pending one.
void arm(BltUser &u, uint64_t delayMs)
{
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Trying RoleSwitch with user %d in %llu ms", u.handle,
            static_cast<unsigned long long>(delayMs));
    // Set when the timer is armed, not when the request is sent, so that no second switch is
    // started for this user during the delay.
    in_progress(u) = 1;
    BLT_PUM_ArmTimer(BLT_PUM_DelayedRS_cb, delayMs, u.handle);
}

// A switch is wanted: by the setting from minimum on, because one is needed, or because the
// controller requires the local side as master.
bool wanted(const BltUser &u, uint32_t minimum)
{
    // The callers pass 3 after role discovery and after audio links, and 4 after a slave report or
    // a failed switch. With the setting at 3, discovery alone leads to a switch, while a slave
    // report does so only if one of the other two conditions holds.
    return BLT_PUM_GetAutoRoleSwitchState() >= minimum || BtH_IsRoleSwitchNeeded() != 0 ||
           must_be_master(u);
}

void role_discovered_slave(BltUser &u)
{
    if (!wanted(u, 3)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "No Role Switch needed");
        return;
    }
    // Role discovery found the local side slave: the attempts start again.
    if (must_be_master(u))
        attempts(u) = 0;
    // A possible switch is delayed by 100 ms where the local side must be master and by 5000 ms
    // otherwise. If it is refused, the other users are checked instead.
    if (BLT_PUM_IsRoleSwitchPossible(&u) != 0)
        arm(u, must_be_master(u) ? kMustBeMasterDelayMs : kAfterDiscoveryDelayMs);
    else
        BLT_PUM_CheckRoleSwitch(&u);
}

} // namespace

extern "C" {

// Tests the conditions in order and logs only the first that fails; it changes no state, so
// callers set the in-progress flag themselves after a 1. The user must not be null. A user without
// an ACL link is refused at the slave test, because link_of then leaves slave false.
uint32_t BLT_PUM_IsRoleSwitchPossible(BltUser *user)
{
    BltUser &u = *user;
    const char *refusal = nullptr;
    if (BLT_PUM_HasLMPFeature(&u, kRoleSwitchFeature) == 0)
        refusal = "Unable to RoleSwitch: feature not supported for userHnd: %d";
    else if (audio_link(u))
        refusal = "Unable to RoleSwitch: SCO link opened for userHnd: %d";
    else if (!link_of(u).slave)
        refusal = "Unable to RoleSwitch: we are already master for userHnd: %d";
    else if (in_progress(u) != 0)
        refusal = "Unable to RoleSwitch: RoleSwitch already in progress userHnd: %d";
    else if (attempts(u) >= kMaxAttempts)
        refusal = "Unable to RoleSwitch: max retry reached for userHnd: %d";
    else if (BtK_CM_BB_IsPendingConn(u.handle) != 0)
        refusal = "Unable to RoleSwitch: connection is still pending for userHnd: %d";
    if (refusal == nullptr)
        return 1;
    OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, refusal, u.handle);
    return 0;
}

// Callers set the in-progress flag before arming or calling this. Each path for a known user
// either clears the flag, passes it on to the mode callback or leaves it set for the request just
// sent.
void BLT_PUM_DelayedRS_cb(uint32_t msg, uint32_t userHandle)
{
    BltUser *u = BLT_PUM_ParamUser(userHandle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "Delayed RS: user %d is NULL", userHandle);
        return;
    }
    // The link is read afresh because it may have gone, changed role or gained audio during the
    // delay.
    const Link l = link_of(*u);
    if (!l.up || audio_link(*u) || !l.slave) {
        // Nothing will be sent, so the flag is released; otherwise the user would be refused from
        // then on.
        in_progress(*u) = 0;
        return;
    }
    if (l.sniff) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "User in Sniff Mode: requesting Active mode before Role Switch");
        BtK_CM_BBSetConnMode(u->handle, BTK_MODE_ACTIVE, BLT_PUM_SetRemoteRoleSlave_cb);
        return;
    }
    // The message value only selects the log text; the request is the same for a timer and for a
    // direct call.
    send_switch(*u, msg != 0 ? "Sending delayed Role Switch request for userHnd %d to be slave"
                             : "Sending Role Switch request for userHnd %d to be slave");
}

void BLT_PUM_SetRemoteRoleSlave_cb(uint16_t userHandle, uint32_t modeEvent)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr)
        return;
    // Any mode event other than active ends this try without using up an attempt.
    if (modeEvent == MBT_MODE_CMODE_ACTIVE)
        send_switch(*u, "Sending Role Switch request for userHnd %d to be slave");
    else
        in_progress(*u) = 0;
}

void BLT_PUM_SetRemoteRoleMaster_cb(uint16_t userHandle, uint32_t modeEvent)
{
    BltUser *u = BLM_USER_GetRamUser(userHandle);
    if (u == nullptr)
        return;
    // The log text names the peer's role and the argument names the local one, so making the peer
    // master means asking for BTH_ROLE_SLAVE.
    if (modeEvent == MBT_MODE_CMODE_ACTIVE)
        send_switch(*u, "Sending Role Switch request for userHnd %d to be master", BTH_ROLE_SLAVE);
    else
        in_progress(*u) = 0;
}

void BLT_PUM_SetRemoteRoleSlave(uint32_t userHandle)
{
    BltUser *u = BLT_PUM_ParamUser(userHandle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLT_PUM_SetRemoteRoleSlave: user %d is NULL",
                userHandle);
        return;
    }
    // Clears the counts of all users, so attempts already spent by the automatic policy do not
    // block the application's request.
    BLT_PUM_ResetRoleSwitchRetry();
    if (BLT_PUM_IsRoleSwitchPossible(u) == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "BLT_PUM_SetRemoteRoleSlave: cannot set Remote as slave: %d", u->handle);
        return;
    }
    request_switch(*u, BLT_PUM_SetRemoteRoleSlave_cb,
                   "Sending Role Switch request for userHnd %d to be slave", BTH_ROLE_MASTER);
}

void BLT_PUM_SetRemoteRoleMaster(uint32_t userHandle)
{
    BltUser *u = BLT_PUM_ParamUser(userHandle);
    if (u == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLT_PUM_RoleSwitch_SetRemoteMaster: user %d is NULL",
                userHandle);
        return;
    }
    // Exactly one link is required: with none or with two the request ends here, before the
    // attempt counts are touched.
    if (BtH_GetNbAclLink() != 1) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "Unable to RoleSwitch: BtH_GetNbAclLink != 1");
        return;
    }
    BLT_PUM_ResetRoleSwitchRetry();
    const char *refusal = nullptr;
    // Similar tests to BLT_PUM_IsRoleSwitchPossible, but the role test is reversed, since here
    // being slave already means there is nothing to do, and the device's behaviour may also forbid
    // the local side to be slave.
    if (BLT_PUM_HasLMPFeature(u, kRoleSwitchFeature) == 0)
        refusal = "Unable to RoleSwitch: feature not supported for userHnd: %d";
    else if (BLM_DID_RoleBeSlaveForA2DP(u->handle) != 0)
        refusal = "Unable to RoleSwitch: user %d cannot be master (behavior)";
    else if (audio_link(*u))
        refusal = "Unable to RoleSwitch: SCO link opened for userHnd: %d";
    else if (link_of(*u).up && link_of(*u).slave)
        refusal = "Unable to RoleSwitch: we are already slave for userHnd: %d";
    else if (in_progress(*u) != 0)
        refusal = "Unable to RoleSwitch: RoleSwitch already in progress userHnd: %d";
    else if (attempts(*u) >= kMaxAttempts)
        refusal = "Unable to RoleSwitch: max retry reached for userHnd: %d";
    else if (BtK_CM_BB_IsPendingConn(u->handle) != 0)
        refusal = "Unable to RoleSwitch: connection is still pending for userHnd: %d";
    if (refusal != nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, refusal, u->handle);
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "BLT_PUM_SetRemoteRoleMaster: cannot set Remote as master: %d", u->handle);
        return;
    }
    request_switch(*u, BLT_PUM_SetRemoteRoleMaster_cb,
                   "Sending Role Switch request for userHnd %d to be master", BTH_ROLE_SLAVE);
}

void BLT_PUM_ResetRoleSwitchRetry(void)
{
    // Walks the slots themselves, free ones included, so no connected user is missed.
    for (BltUser &u : BLTUserMaster.users)
        attempts(u) = 0;
}

// Looks for another user whose link can be switched and starts at most one switch per call. If
// none can be started, it may report that the roles cannot be settled. The user passed in is only
// counted as stuck or not, never switched here.
void BLT_PUM_CheckRoleSwitch(BltUser *user)
{
    uint32_t stuckUsers = 0;
    bool othersSwitching = false;
    for (BltUser *v = BLM_USER_GetFirstRamUser(); v != nullptr; v = BLM_USER_GetNextRamUser(v)) {
        if (v == user) {
            stuckUsers += stuck(*v) ? 1 : 0;
            continue;
        }
        if (BLT_PUM_IsRoleSwitchPossible(v) != 0) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "RoleSwitch still needed for userHnd: %d",
                    v->handle);
            // Set by hand because the callback is called directly, without arm().
            in_progress(*v) = 1;
            BLT_PUM_DelayedRS_cb(0, v->handle);
            return;
        }
        // A user with a switch under way may still become master, so it is not counted as stuck
        // and it holds back the report.
        if (in_progress(*v) != 0)
            othersSwitching = true;
        else
            stuckUsers += stuck(*v) ? 1 : 0;
    }
    // Two users that are both slave with 3 attempts spent are reported once the HCI layer also
    // counts two slave links. If a third user is still switching, nothing is reported until a
    // later call.
    if (!othersSwitching && stuckUsers >= 2 && BtH_GetNbSlaveConn() >= 2)
        BLT_PUM_Notify(MBPUM_EVT_ROLE_SITUATION_PROBLEM, 0);
}

void BLT_PUM_ManageRoleMaster(BltUser *user)
{
    if (must_be_master(*user)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "Patch for 109704, we got Master, disable RS in LinkPolicy");
        // With the local side master where it has to be, role switches are disabled in this link's
        // policy.
        BtK_CM_DisableRoleSwitchInLinkPolicy(user->bdAddr);
    }
    // This user's link needs no further request, so the check turns to the others.
    if (BtH_IsRoleSwitchNeeded() != 0)
        BLT_PUM_CheckRoleSwitch(user);
    else
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "No Role Switch needed");
}

void BLT_PUM_ManageRoleSlave(BltUser *user, uint32_t roleReport)
{
    BltUser &u = *user;
    if (!wanted(u, 4)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "No Role Switch needed");
        return;
    }
    // Only a report that the local side is slave starts the attempts again; a failed switch
    // counts toward the limit on every controller.
    if (roleReport != 0 && must_be_master(u))
        attempts(u) = 0;
    // After a first failed switch the count is 1 and another try is armed, normally 730 ms later.
    // After the third the count is 3, the switch is refused and the other users are checked
    // instead.
    if (BLT_PUM_IsRoleSwitchPossible(&u) != 0) {
        arm(u, must_be_master(u) ? kMustBeMasterDelayMs : kAfterSlaveDelayMs);
        return;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Check Check Check");
    BLT_PUM_CheckRoleSwitch(&u);
}

uint32_t BLT_PUM_RoleEvent(uint32_t msgId, uint32_t param)
{
    // Filters by id first, so messages meant for other handlers return 0 before the user lookup,
    // which logs a warning when it finds none.
    switch (msgId) {
    case MBT_ROLE_CHG_NOT_ALLOWED:
    case MBT_ROLE_SWITCH_FAILED:
    case MBT_ROLE_MASTER:
    case MBT_ROLE_SLAVE:
    case MBT_ROLE_DISC_MASTER:
    case MBT_ROLE_DISC_SLAVE:
        break;
    default:
        return 0;
    }
    BltUser *u = BLT_PUM_EventUser(param);
    // A role event for an unknown user still counts as handled.
    if (u == nullptr)
        return 1;
    switch (msgId) {
    case MBT_ROLE_CHG_NOT_ALLOWED:
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "RoleSwitch not allowed for userHnd: %d", u->handle);
        in_progress(*u) = 0;
        // Spending all attempts at once stops further requests to a peer that refuses them. If the
        // local side is still slave, the user now counts as stuck in the check that follows.
        attempts(*u) = kMaxAttempts;
        BLT_PUM_ManageRoleMaster(u);
        break;
    case MBT_ROLE_SWITCH_FAILED:
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "RoleSwitch failed for userHnd: %d", u->handle);
        // Must come before BLT_PUM_ManageRoleSlave, which would otherwise find a switch in
        // progress and refuse the retry.
        in_progress(*u) = 0;
        BLT_PUM_ManageRoleSlave(u, 0);
        break;
    case MBT_ROLE_MASTER:
        BLT_PUM_Notify(MBPUM_EVT_ROLE_MASTER, u->handle);
        in_progress(*u) = 0;
        BLT_PUM_ManageRoleMaster(u);
        break;
    case MBT_ROLE_SLAVE:
        BLT_PUM_Notify(MBPUM_EVT_ROLE_SLAVE, u->handle);
        in_progress(*u) = 0;
        BLT_PUM_ManageRoleSlave(u, 1);
        break;
    // Discovery only reads the role, so unlike a role change it leaves a switch under way marked
    // as such.
    case MBT_ROLE_DISC_MASTER:
        BLT_PUM_Notify(MBPUM_EVT_ROLE_MASTER, u->handle);
        BLT_PUM_ManageRoleMaster(u);
        break;
    // Only MBT_ROLE_DISC_SLAVE gets here, as the first switch has let no other id through.
    default:
        BLT_PUM_Notify(MBPUM_EVT_ROLE_SLAVE, u->handle);
        role_discovered_slave(*u);
        break;
    }
    return 1;
}

uint32_t BLT_PUM_Main_EVT_BT_Audio_Process(uint32_t msgId, uint32_t param)
{
    // Failed audio connections and ended or failed disconnections: the moments when audio may have
    // stopped blocking a switch.
    switch (msgId) {
    case MBT_AUDIO_SCOCONN_ERROR:
    case MBT_AUDIO_SCODISCONN_OK:
    case MBT_AUDIO_SCODISCONN_ERROR:
    case MBT_AUDIO_SCODISCONN_IND:
    case MBT_AUDIO_ESCOCONN_ERROR:
    case MBT_AUDIO_ESCODISCONN_OK:
    case MBT_AUDIO_ESCODISCONN_ERROR:
    case MBT_AUDIO_ESCODISCONN_IND:
        break;
    default:
        return 0;
    }
    BltUser *u = BLT_PUM_EventUser(param);
    if (u == nullptr)
        return 1;
    // Attempts spent before the audio event no longer count, for any user.
    BLT_PUM_ResetRoleSwitchRetry();
    if (!wanted(*u, 3)) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "No Role Switch needed");
        return 1;
    }
    if (BLT_PUM_IsRoleSwitchPossible(u) == 0) {
        BLT_PUM_CheckRoleSwitch(u);
        return 1;
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Trying RoleSwitch with user %d", u->handle);
    // The switch is requested at once, without a timer, so the flag that arm() would set is set
    // here.
    in_progress(*u) = 1;
    BLT_PUM_DelayedRS_cb(0, u->handle);
    return 1;
}

void BLT_PUM_ManageACLDisconn(void)
{
    // Done for every disconnection, before the link count is looked at, so the remaining users
    // start afresh even when several links are left.
    BLT_PUM_ResetRoleSwitchRetry();
    if (BtH_GetNbAclLink() != 1) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "BtH_GetNbAclLink is != 1");
        return;
    }
    // With one link left, the first connected user found is the one it belongs to, and the walk
    // stops there.
    for (BltUser *u = BLM_USER_GetFirstRamUser(); u != nullptr; u = BLM_USER_GetNextRamUser(u))
        if (BLM_USER_IsConnected(u->handle) != 0) {
            BLT_PUM_SetRemoteMasterIfNeeded(u, 0);
            return;
        }
}

// Logs why the role on the last link is left as it is; no request is sent.
void BLT_PUM_SetRemoteMasterIfNeeded(BltUser *user, uint32_t)
{
    if (must_be_master(*user))
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "No roleSwitch: Azurn must be master of this device : %d", user->handle);
    else
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "No roleSwitch: no role switch needed");
}
}
