/*
 * Brings an ACL link to the security its channels need and reports the outcome to them and to the
 * user management. A request takes a snapshot of the link and then starts authentication, starts
 * encryption under a watchdog, or answers at once when the key already serves. Results come back
 * as security events, which confirm the waiting channels with 1 or 0 and post pairing messages.
 * The watchdog is keyed by connection handle and feeds its own verdict back through the same event
 * function. Link records are read under the BtH lock, which is released before confirmations,
 * commands and messages go out.
 */
#include "bt_hci_secured_link.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_events.h"
#include "bt_hci_pairing.h"
#include "bt_hci_security.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

// Direct calls pass these two to the watchdog handler; the timer itself delivers
// SUP_MSG_TIMER_ONESHOT, so one function serves start, stop and expiry.
constexpr uint32_t kStart = 0x1000001;
constexpr uint32_t kSecuredStop = 0x1000002;

// Shared by every link: a watchdog started on one link resets another's retries.
uint8_t encryption_retries;

// Copy of the fields a decision needs, taken under one lock so they agree with each other. The
// defaults describe a missing link: found stays false and link null.
struct AclState {
    bool found = false;
    BtHConnRec *link = nullptr;
    uint16_t handle = BTH_CONN_FREE;
    uint8_t secState = 0;
    uint8_t keyLevel = 0;
    bool pairing = false;
    bool refreshing = false;
};

AclState acl_state(const uint8_t *address)
{
    AclState s;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c != nullptr) {
        // The values follow the declaration order of AclState, so a field added there must be
        // added at the same place here.
        s = {true,
             c,
             c->ConnHnd,
             c->aclSecState,
             c->currentSecLevel,
             c->pairingTimer != SUP_TIMER_INVALID,
             c->keyRefreshPending != 0};
    }
    BtH_Unlock();
    return s;
}

// Clears the handle's earlier timer first, so a restart replaces the deadline instead of adding a
// second expiry. When the timer cannot be set, the failure is only logged.
void arm_watchdog(uint16_t handle, uint64_t ms)
{
    sup_clear_timers_by_callback(BtK_RequestEncryption_onTimeout, handle);
    if (sup_set_timer(BtK_RequestEncryption_onTimeout, ms, handle, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

void post(uint32_t message, const uint8_t *address)
{
    BtH_Notify(message, address, 0xFFFF);
}

// Tells the channels waiting on the link: 1 lets them go on, 0 refuses them. It runs without the
// lock held here.
void confirm(void *link, uint32_t result)
{
    BtH_LinkEvents()->securityCfm(static_cast<BtHConnRec *>(link), result);
}

void stop_watchdog_of(const void *link)
{
    BtH_Lock();
    const uint16_t handle = static_cast<const BtHConnRec *>(link)->ConnHnd;
    BtH_Unlock();
    // Called after the unlock because the handler takes the lock itself to look the handle up. It
    // also puts the shared retry count back to 0.
    BtK_RequestEncryption_onTimeout(kSecuredStop, handle);
}

// A link at level 2 that its key already serves: accepted or refused at once, by the debug mode.
void decide(const AclState &s)
{
    const bool debugKey = s.keyLevel == BL_SECURITY_DEBUG_KEY;
    // With the debug mode on only the debug key is accepted; with it off, any level but the debug
    // key's is.
    const bool accepted = BtH_TC_GetSimplePairingDebugMode() != 0 ? debugKey : !debugKey;
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", accepted ? "Authentication OK" : "Authentication KO");
    confirm(s.link, accepted ? 1 : 0);
}

// Encryption alone is not the goal: the level reached is still compared with the one stored on the
// link. The channels thus get 0, and the user management a KO message, when the link is encrypted
// with too weak a key.
void encryption_ok(const uint8_t *address, void *link)
{
    if (link == nullptr)
        return;
    stop_watchdog_of(link);
    // BL_SECURITY_NOT_SET makes the check use the link's own required level; its 0 or 1 serves
    // directly as the confirmation result.
    const uint32_t ok = BtH_IsSecLevelOK(address, BL_SECURITY_NOT_SET);
    confirm(link, ok);
    if (ok == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "ENCRYPTION_KO");
        post(MBT_PAIRING_ENCRYPTION_KO, address);
    }
}

void authentication_ok(const uint8_t *address, void *link)
{
    if (link == nullptr)
        return;
    const uint32_t ok = BtH_IsSecLevelOK(address, BL_SECURITY_NOT_SET);
    const uint16_t level = BtH_GetSecurityLevel(address);
    // States 0 and 1 are not yet encrypted, so the check may fail for that reason alone.
    // Encryption is requested and the channels stay unanswered until its event. State 2, or 0xFFFF
    // for a lost link, makes the failure final.
    if (ok == 0 && level <= 1) {
        BtH_SetEncryption(address, 1);
        return;
    }
    confirm(link, ok);
    if (ok == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "AUTHENTICATION_KO");
        post(MBT_PAIRING_AUTHENTICATION_KO, address);
    }
}

void link_key_notified(const uint8_t *address, const void *extra)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "LINKKEY_NOTIFICATION type 0x%x",
            extra != nullptr ? *static_cast<const uint8_t *>(extra) : 0xFFu);
    // Unless both sides use Simple Pairing, the key itself completes the security step and the
    // channels resume at once. Otherwise they wait for encryption under the watchdog.
    if (BtH_Are21devices(address) == 0) {
        BtK_CM_SecuredLinkResume(address, 1);
    } else {
        const AclState s = acl_state(address);
        // The peer is expected to start encryption within that time.
        if (s.found)
            arm_watchdog(s.handle, BTK_ENCRYPTION_AFTER_KEY_MS);
    }
    post(MBT_PAIRING_LINKKEY_NOTIFICATION, address);
}

} // namespace

extern "C" {

// Chooses the next step from the link's security state: 0 not authenticated, 1 authenticated, 2
// encrypted. Without an ACL link, or with a procedure already running, the request is dropped and
// not queued.
void BtK_RequestSecuredLink(const uint8_t *address, uint8_t required, uint8_t keyRequirement)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    const AclState s = acl_state(address);
    if (!s.found) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "No HCI conn");
        return;
    }
    switch (s.secState) {
    case 0:
        if (s.pairing) {
            OZL_LOG(rt_post, SUP_LOG_WARN,
                    "Authentication requested while pairing already in progress");
            return;
        }
        BtH_RequestAuthentication(address, required, keyRequirement);
        return;
    case 1:
        if (s.pairing) {
            OZL_LOG(rt_post, SUP_LOG_WARN,
                    "Encryption requested while pairing already in progress");
            return;
        }
        // The watchdog starts before the command, so the retry count is 0 and the timer is armed
        // by the time a result can arrive.
        BtK_RequestEncryption_onTimeout(kStart, s.handle);
        BtH_SetEncryption(address, 1);
        return;
    case 2:
        // A new authentication is worth it only if the capabilities can yield more than the
        // present key. With required 3 and key level 2, a best level of 3 authenticates again,
        // while a best level of 2 goes to decide().
        if (required > s.keyLevel && s.keyLevel < BtH_GetBestSecLevelByIOCapa(s.link)) {
            if (s.refreshing) {
                OZL_LOG(rt_post, SUP_LOG_WARN,
                        "Encryption refresh requested while already in progress");
                return;
            }
            BtH_RequestAuthentication(address, required, keyRequirement);
            return;
        }
        decide(s);
        return;
    default:
        AZURN_CHECK(false, "FALSE");
        return;
    }
}

void BtK_CM_SecuredLinkResume(const uint8_t *address, uint32_t result)
{
    // A null address gives the default snapshot, whose found is false, so nothing is confirmed.
    const AclState s = address != nullptr ? acl_state(address) : AclState{};
    if (s.found)
        confirm(s.link, result);
}

// Start and stop reset the count and set or clear the handle's timer; an expiry goes on below the
// switch to check, retry or give up.
void BtK_RequestEncryption_onTimeout(uint32_t message, uint32_t handle)
{
    const uint16_t h = static_cast<uint16_t>(handle);
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(h);
    uint8_t address[6] = {};
    // The address is copied under the lock because the checks and events below need it after the
    // unlock.
    if (c != nullptr)
        memcpy(address, c->bdAddr, sizeof address);
    BtH_Unlock();
    switch (message) {
    case kSecuredStop:
        encryption_retries = 0;
        if (c != nullptr)
            sup_clear_timers_by_callback(BtK_RequestEncryption_onTimeout, h);
        return;
    case kStart:
        encryption_retries = 0;
        if (c != nullptr)
            arm_watchdog(h, BTK_ENCRYPTION_RETRY_MS);
        return;
    case SUP_MSG_TIMER_ONESHOT:
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_ERR, "BtK_RequestEncryption_onTimeout - Invalid msg");
        AZURN_CHECK(false, "FALSE");
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "WARNING: BtK_RequestEncryption_onTimeout");
    // The link may have closed between arming and expiry; there is then no record to confirm.
    if (c == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "BtK_RequestEncryption_onTimeout - No HCI conn");
        encryption_retries = 0;
        sup_clear_timers_by_callback(BtK_RequestEncryption_onTimeout, h);
        return;
    }
    // The link may have reached its level although no event stopped the timer. It is then treated
    // as a normal success, which confirms the channels and stops the watchdog.
    if (BtH_IsSecLevelOK(address, BL_SECURITY_NOT_SET) != 0) {
        encryption_retries = 0;
        BtK_BC_SecurityEvtCb(MBT_PAIRING_ENCRYPTION_OK, address, c);
        return;
    }
    // Started at 0 s and left undisturbed, the watchdog retries at 1 s (count 0 to 1) and at 2 s
    // (1 to 2), then gives up at 3 s because 2 is not below 2.
    if (encryption_retries < 2) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Re-setting connection encryption: %x %x %x",
                address[5] << 8 | address[4], address[3] << 8 | address[2],
                address[1] << 8 | address[0]);
        ++encryption_retries;
        arm_watchdog(h, BTK_ENCRYPTION_RETRY_MS);
        // The first attempt started the pairing timer: the retries go by handle.
        BtH_SetEncryptionHnd(h, 1);
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "Set connection encryption failed: Disconnecting");
    encryption_retries = 0;
    // Giving up takes the same path as a failure event: the watchdog stops, the channels get 0 and
    // the KO message is posted.
    BtK_BC_SecurityEvtCb(MBT_PAIRING_ENCRYPTION_KO, address, c);
}

// The message decides how extra is read: as a link record for the encryption and authentication
// results, as one byte for the link key and Simple Pairing KO. A caller that pairs them wrongly
// causes a bad cast. Where an event does both, the channels are confirmed before the message is
// posted.
void BtK_BC_SecurityEvtCb(uint32_t message, const uint8_t *address, void *extra)
{
    switch (message) {
    case MBT_PAIRING_PINCODE_REQ:
        OZL_LOG(rt_post, SUP_LOG_INFO, "PINCODE_REQ");
        post(message, address);
        return;
    case MBT_PAIRING_LINKKEY_NOTIFICATION:
        link_key_notified(address, extra);
        return;
    case MBT_PAIRING_LINKKEY_REQUEST:
        OZL_LOG(rt_post, SUP_LOG_INFO, "LINKKEY_REQUEST");
        post(message, address);
        return;
    // Success is not posted to the user management; it hears of this event only if the level check
    // then fails.
    case MBT_PAIRING_ENCRYPTION_OK:
        OZL_LOG(rt_post, SUP_LOG_INFO, "ENCRYPTION_OK");
        encryption_ok(address, extra);
        return;
    case MBT_PAIRING_ENCRYPTION_KO:
        OZL_LOG(rt_post, SUP_LOG_INFO, "ENCRYPTION_KO");
        if (extra != nullptr) {
            stop_watchdog_of(extra);
            confirm(extra, 0);
        }
        post(message, address);
        return;
    case MBT_PAIRING_AUTHENTICATION_OK:
        OZL_LOG(rt_post, SUP_LOG_INFO, "AUTHENTICATION_OK");
        authentication_ok(address, extra);
        return;
    // Both refusals end the wait of the channels, but each is posted under its own code so the
    // receiver can tell them apart.
    case MBT_PAIRING_AUTHENTICATION_KO:
    case MBT_PAIRING_AUTHENTICATION_KO_REJECTED:
        OZL_LOG(rt_post, SUP_LOG_INFO, "AUTHENTICATION_KO");
        if (extra != nullptr)
            confirm(extra, 0);
        post(message, address);
        return;
    case MBT_PAIRING_AUTHENTICATION_KO_PINKEYMISS:
        // The channels keep waiting: the user manager asks for a PIN and pairing goes on.
        OZL_LOG(rt_post, SUP_LOG_INFO, "AUTHENTICATION_KO_PINKEYMISS");
        post(message, address);
        return;
    case MBT_PAIRING_USER_PASSKEY_REQUEST:
        OZL_LOG(rt_post, SUP_LOG_INFO, "USER_PASSKEY_REQUEST");
        post(message, address);
        return;
    case MBT_PAIRING_SIMPLE_PAIRING_KO:
        OZL_LOG(rt_post, SUP_LOG_INFO, "SIMPLE_PAIRING_KO status 0x%x",
                extra != nullptr ? *static_cast<const uint8_t *>(extra) : 0xFFu);
        post(message, address);
        return;
    case MBT_PAIRING_SECURITY_DEGRADED:
        OZL_LOG(rt_post, SUP_LOG_INFO, "SECURITY_DEGRADED");
        post(message, address);
        return;
    case MBT_PAIRING_USER_PASSKEY_NOTIFICATION:
        // The passkey itself stays out of the log.
        if (address != nullptr)
            OZL_LOG(rt_post, SUP_LOG_INFO,
                    "USER_PASSKEY_NOTIFICATION %02X:%02X:%02X:%02X:%02X:%02X", address[5],
                    address[4], address[3], address[2], address[1], address[0]);
        post(message, address);
        return;
    case MBT_PAIRING_IOCAPABILITY_REQUEST:
    case MBT_PAIRING_USER_CONFIRMATION_REQUEST:
    case MBT_PAIRING_USER_JUSTWORKS_REQUEST:
    case MBT_PAIRING_REMOTE_OOBDATA_REQUEST:
    case MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION:
        post(message, address);
        return;
    default: // MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED among others: nothing
        return;
    }
}

uint32_t BtK_GetSspNumericValue(const uint8_t *address)
{
    if (address == nullptr)
        return 0xFFFFFFFFu;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // Simple Pairing values have at most six decimal digits, so 0xFFFFFFFF cannot be mistaken for
    // a real one.
    const uint32_t value = c != nullptr ? c->numericValue : 0xFFFFFFFFu;
    BtH_Unlock();
    return value;
}
}
