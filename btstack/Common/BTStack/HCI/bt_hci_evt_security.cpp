// The security branch of the event dispatcher: authentication, pairing, link keys and
// encryption. Link fields change under BtH_Lock; the pairing messages go to the secured-link
// manager after it is released.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_bytes.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_pairing.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// The bit under which the pairing handlers call BtK_CM_EnableSniffMode: the IO Capability Response
// passes 0 with it, the link key notification and a failed Simple Pairing pass 1.
constexpr uint32_t kSniffBitPairing = 0x800000;

// Starts as the default callback and is replaced through BtH_SetIOCapabilityCb. When it is null,
// an IO Capability Response is checked and logged but handed to nobody.
BtH_IOCapabilityCb io_capability_cb = BtH_IOCapabilityReceived_DefaultCb;

// Delivers one security message with the sup_k7 mutex held. Callers release BtH_Lock first, so the
// two locks are not nested here. The extra pointer may name a caller's local variable, as the link
// key notification does, so it is good only for the duration of the call.
void raise(uint32_t message, const uint8_t *address, void *extra)
{
    sup_k7mutex_lock();
    BtK_BC_SecurityEvtCb(message, address, extra);
    sup_k7mutex_unlock();
}

// Authentication Complete statuses and the message each one gives.
struct StatusMessage {
    uint8_t status;
    uint32_t message;
};
// Four statuses share the INTERRUPTED message, because a timeout or a peer that goes away ends the
// procedure in the same way for the user. A status that is not listed gets the general failure
// from authentication_failure.
constexpr StatusMessage kAuthenticationFailures[] = {
    {0x06, MBT_PAIRING_AUTHENTICATION_KO_PINKEYMISS},
    {0x18, MBT_PAIRING_AUTHENTICATION_KO_REJECTED},
    {0x08, MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED},
    {0x13, MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED},
    {0x1F, MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED},
    {0x22, MBT_PAIRING_AUTHENTICATION_KO_INTERRUPTED},
};

// Meant for a nonzero status: 0 is not in the table and would come out as a failure too. For
// example 0x18 gives KO_REJECTED, while 0x05 matches no entry and gives the plain KO.
uint32_t authentication_failure(uint8_t status)
{
    for (const StatusMessage &s : kAuthenticationFailures)
        if (s.status == status)
            return s.message;
    return MBT_PAIRING_AUTHENTICATION_KO;
}

// Encryption failures of a transaction collision: the controller tries again by itself.
bool collision(uint8_t status)
{
    return status == 0x2A || status == 0x23;
}

// Security of a known handle, copied out under BtH_Lock with the record (for the callback).
struct Snapshot {
    // Only passed on as the callback's extra argument once BtH_Lock is released; the handlers do
    // not read through it after that.
    BtHConnRec *link;
    uint16_t index;
    uint8_t address[6];
    uint32_t type;
    // The value at the time of the copy: the key refresh handler clears the record's own flag
    // after taking its snapshot.
    uint8_t keyRefreshPending;
};

// Call with BtH_Lock held and a link that is not null. The address is copied by value, so the
// message raised after the unlock does not depend on the record staying unchanged.
Snapshot snapshot(BtHConnRec *c)
{
    Snapshot s{c, BtH_GetConnIdxFromConn(c), {}, c->type, c->keyRefreshPending};
    memcpy(s.address, c->bdAddr, sizeof s.address);
    return s;
}

// PIN Code Request and IO Capability Request start the link's pairing timer.
void start_pairing(const uint8_t *address)
{
    // Lookup and timer start share one hold of the lock, so the index cannot go stale between
    // them. Without an ACL link no timer starts, but the caller still raises its message.
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (index != BTH_INVALID_IDX)
        BtH_PairingTimerLocked(index, BTH_PAIRING_START);
    BtH_Unlock();
}

// The answer describes the moment of the lookup only, since the lock is released before it is
// returned.
bool has_acl(const uint8_t *address)
{
    BtH_Lock();
    const bool found = BtH_Find_Link_Idx(address, BTH_LINK_ACL) != BTH_INVALID_IDX;
    BtH_Unlock();
    return found;
}

// Keeps the numeric value of the pairing in the device's link; false without link.
bool store_value(const uint8_t *address, uint32_t value)
{
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (index != BTH_INVALID_IDX)
        BtHConn[index].numericValue = value;
    BtH_Unlock();
    return index != BTH_INVALID_IDX;
}

// The key type after the controllers' known faults are allowed for.
uint8_t corrected_key_type(const BtHConnRec &c, uint8_t reported, uint32_t both)
{
    // The first rule feeds the second. With a stored type of 0x05, a Marvell report of 0x00
    // between two 2.1 devices becomes CHANGED and the result is 0x05. With no stored type the same
    // report ends as a combination key again, so a first key is unaffected.
    uint8_t type = reported;
    if (BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL && type == BL_COMBINATION_KEY &&
        both != 0) {
        type = BL_CHANGED_COMB_KEY;
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "PATCH MARVELL 2.1 - LK type 0x00 instead of CHANGED, keep type 0x%d",
                c.linkKeyType);
    }
    if (type != BL_CHANGED_COMB_KEY)
        return type;
    // A changed combination key says nothing about how the link was paired, so the type known from
    // the earlier key stays. The caller must therefore call this before it overwrites linkKeyType.
    if (c.linkKeyType != BTH_LINK_KEY_NONE)
        return c.linkKeyType;
    if (BtHHost.manufacturer == BTH_MANUFACTURER_BROADCOM)
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "PATCH BROADCOM 2.1 - LK type 0x06 when pairing to < 2.1 device");
    else
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "LK type 0x06 received as first LK on connection - Assume LK type 0x00");
    return BL_COMBINATION_KEY;
}

// The value of a confirmation or passkey event; the passkey (notification) stays out of the log.
void numeric_event(const BLM_BUF *buf, const char *name, bool loggable, uint32_t message,
                   uint32_t justWorks)
{
    const auto e = BtH_EvtParams<BtH_NumericValueParams>(buf);
    const uint8_t *address = e.address;
    // Without an ACL link the event ends here: nothing is stored and no message goes up.
    if (!AZURN_CHECK(has_acl(address), "FALSE"))
        return;
    uint32_t value = BtH_U32(e.value);
    // The value is shown as two groups of three digits, as a user compares it: 123456 gives "123
    // 456" and 1e240(h), 42007 gives "042 007".
    if (loggable) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s | numericValue = %03u %03u | %x(h)", name,
                static_cast<unsigned>(value / 1000), static_cast<unsigned>(value % 1000),
                static_cast<unsigned>(value));
    } else {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", name);
        BtH_LogBdAddr(address);
    }
    store_value(address, value);
    // A confirmation in Just Works mode needs no number compared by the user, so it goes up as a
    // different message. The passkey notification passes 0 for justWorks and keeps its message in
    // every mode.
    if (justWorks != 0 && BtH_GetPairingMode(address) == BTH_PAIRING_JUSTWORKS)
        message = justWorks;
    // The callback gets a pointer to the local value, which ends with this function.
    BtK_BC_SecurityEvtCb(message, address, &value);
    value = 0;
}

} // namespace

extern "C" {

void BtH_SetIOCapabilityCb(BtH_IOCapabilityCb cb)
{
    io_capability_cb = cb;
}

void BtH_Evt_AuthenticationComplete(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AuthenticationCompleteParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    // The count must equal the number of values after it, and each is widened to 32 bits because
    // the variadic logger takes them as such.
    BtH_Log_Evt(BTH_EVT_AUTHENTICATION_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index on BTH_EVT_AUTHENTICATION_COMPLETE");
        return;
    }
    // State 2 is set by the encryption handler and ranks above 1, so authenticating again on an
    // encrypted link must not lower it.
    if (status == 0 && c->aclSecState != 2)
        c->aclSecState = 1;
    const Snapshot s = snapshot(c);
    // The procedure is over whether it succeeded or failed, so the pairing timer stops in both
    // cases. This call needs BtH_Lock, hence its place before the unlock.
    BtH_PairingTimerLocked(s.index, BTH_PAIRING_STOP);
    BtH_Unlock();
    if (status == 0)
        BtH_SetCurrentSecLevelEx(s.index);
    else
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_AUTHENTICATION_COMPLETE: status 0x%x", status);
    // A new key arrived on an encrypted link and encryption has not taken it up yet. The success
    // message is held back; the Encryption Key Refresh event later raises the encryption result
    // instead. A failure is not held back.
    if (status == 0 && s.keyRefreshPending != 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "WAITING FOR LK REFRESH EVT");
        return;
    }
    raise(status == 0 ? MBT_PAIRING_AUTHENTICATION_OK : authentication_failure(status), s.address,
          s.link);
}

void BtH_Evt_EncryptionChange(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_EncryptionChangeParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    const uint8_t enabled = e.encryptionEnabled;
    BtH_Log_Evt(BTH_EVT_ENCRYPTION_CHANGE, 0, 3, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(status), static_cast<uint32_t>(enabled));
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index on BTH_EVT_ENCRYPTION_CHANGE");
        return;
    }
    const Snapshot s = snapshot(c);
    // LE links keep their own security handling, so they leave before any BR/EDR field or timer is
    // touched. The enabled byte is reduced to 0 or 1, so a mode of 2 is passed as 1.
    if (s.type == BTH_CTRLR_TYPE_LE) {
        BtH_Unlock();
        BtH_Process_LE_EncryptionChange(s.index, enabled != 0 ? 1 : 0, status);
        return;
    }
    if (s.type != BTH_CTRLR_TYPE_BREDR) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Encryption OK on a non BR/EDR connection");
        return;
    }
    if (enabled != 0 || c->encrypted != 0) {
        c->aclSecState = 2;
        c->encrypted = 1;
    } else if (c->aclSecState > 1) {
        c->aclSecState = 1;
    }
    BtH_PairingTimerLocked(s.index, BTH_PAIRING_STOP);
    BtH_Unlock();
    BtH_SetCurrentSecLevelEx(s.index);
    if (status == 0) {
        // As for authentication, success waits for the key refresh event, which raises
        // MBT_PAIRING_ENCRYPTION_OK itself.
        if (s.keyRefreshPending != 0) {
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "WAITING FOR LK REFRESH");
            return;
        }
        raise(MBT_PAIRING_ENCRYPTION_OK, s.address, s.link);
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Encryption KO Status : 0x%x", status);
    // After a collision no failure goes up, since another Encryption Change is expected from the
    // controller's retry. Reporting it would end a pairing that is still under way.
    if (!collision(status))
        raise(MBT_PAIRING_ENCRYPTION_KO, s.address, s.link);
}

void BtH_Evt_PinCodeRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AddressParams>(buf);
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_PIN_CODE_REQUEST, 0, 0);
    // The timer runs before the request goes up, so that an answer given within the callback finds
    // it already started.
    start_pairing(address);
    raise(MBT_PAIRING_PINCODE_REQ, address, nullptr);
}

void BtH_Evt_LinkKeyRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AddressParams>(buf);
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_LINK_KEY_REQUEST, 0, 0);
    // The address is recorded before the message is raised, so it is in place while the callback
    // handles the request. Unlike a PIN or IO capability request, this one starts no pairing
    // timer.
    BtH_SetLastLKinfobdaddr(address);
    raise(MBT_PAIRING_LINKKEY_REQUEST, address, nullptr);
}

void BtH_Evt_LinkKeyNotification(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_LinkKeyNotificationParams>(buf);
    const uint8_t *address = e.address;
    uint8_t reported = e.keyType;
    // The key is a secret: only its type is logged.
    BtH_Log_Evt(BTH_EVT_LINK_KEY_NOTIFICATION, 0, 1, static_cast<uint32_t>(reported));
    // Reverses the call with 0 made at the IO Capability Response. It stands before the link
    // lookup, so it happens even when the ACL link is already gone.
    sup_k7mutex_lock();
    BtK_CM_EnableSniffMode(address, 1, kSniffBitPairing);
    sup_k7mutex_unlock();
    // Used only by the Marvell rule in corrected_key_type, and fetched before BtH_Lock is taken.
    const uint32_t both = BtH_Are21devices(address);
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (index == BTH_INVALID_IDX) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index on BTH_EVT_LINK_KEY_NOTIFICATION");
        return;
    }
    BtHConnRec &c = BtHConn[index];
    BtH_PairingTimerLocked(index, BTH_PAIRING_STOP);
    memcpy(c.linkKey, e.linkKey, sizeof c.linkKey);
    // On an encrypted link the new key is not in use until encryption is refreshed. The flag holds
    // back the success messages of the authentication and encryption handlers until
    // BtH_Evt_EncryptionKeyRefresh clears it and cancels what is armed here. On any other link the
    // key itself counts as authentication.
    if (c.aclSecState == 2) {
        c.keyRefreshPending = 1;
        BtH_ArmLinkKeyRefresh(c.ConnHnd);
    } else {
        c.aclSecState = 1;
    }
    // The previous linkKeyType is an input to its own replacement, so nothing may reset it earlier
    // in this handler.
    c.linkKeyType = corrected_key_type(c, reported, both);
    c.notifiedKeyType = c.linkKeyType;
    BtH_Unlock();
    BtH_SetCurrentSecLevelEx(index);
    // The message carries the type as the controller reported it; the corrected one is in the link
    // record. With a stored 0x05 and a reported 0x06, the callback sees 0x06 and the record keeps
    // 0x05.
    raise(MBT_PAIRING_LINKKEY_NOTIFICATION, address, &reported);
}

void BtH_Evt_EncryptionKeyRefresh(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_EncryptionKeyRefreshParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    BtH_Log_Evt(BTH_EVT_ENCRYPTION_KEY_REFRESH_COMPLETE, 0, 2, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(status));
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn Index on BTH_EVT_ENCRYPTION_KEY_REFRESH");
        return;
    }
    const Snapshot s = snapshot(c);
    // Cleared whatever the status, because the wait is over even if the refresh failed; otherwise
    // later success messages on this link would stay held back.
    if (s.type == BTH_CTRLR_TYPE_BREDR)
        c->keyRefreshPending = 0;
    BtH_Unlock();
    if (s.type == BTH_CTRLR_TYPE_BREDR) {
        BtH_CancelLinkKeyRefresh(handle);
        raise(status == 0 ? MBT_PAIRING_ENCRYPTION_OK : MBT_PAIRING_ENCRYPTION_KO, s.address,
              s.link);
    } else if (s.type == BTH_CTRLR_TYPE_LE) {
        // A failed refresh on an LE link leaves only the event line in the log.
        if (status == 0)
            BtH_Process_LE_EncryptionKeyRefresh(s.index);
    } else {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Unexpected Encryption Key Refresh");
    }
}

void BtH_Evt_IOCapabilityRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AddressParams>(buf);
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_IO_CAPABILITY_REQUEST, 0, 0);
    start_pairing(address);
    BtK_BC_SecurityEvtCb(MBT_PAIRING_IOCAPABILITY_REQUEST, address, nullptr);
}

void BtH_Evt_IOCapabilityResponse(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_IOCapabilityResponseParams>(buf);
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_IO_CAPABILITY_RESPONSE, 0, 3, static_cast<uint32_t>(e.ioCapability),
                static_cast<uint32_t>(e.oobDataPresent),
                static_cast<uint32_t>(e.authenticationRequirements));
    // Passes 0 for the pairing bit while pairing runs. The link key notification, or Simple
    // Pairing Complete with an error, passes 1 again.
    sup_k7mutex_lock();
    BtK_CM_EnableSniffMode(address, 0, kSniffBitPairing);
    sup_k7mutex_unlock();
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", "BtH_RemoteIOcapabilityReceived");
    uint8_t capability = e.ioCapability;
    uint8_t oob = e.oobDataPresent;
    uint8_t authReq = e.authenticationRequirements;
    // The three fields come from the peer, so values out of range are replaced before the callback
    // sees them. An unknown capability falls back to the one that promises least.
    if (capability > BLT_PUM_NOINPUT_NOOUTPUT) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "ERROR: invalid IO_Capability field [%02X] -- using NoInNoOut", capability);
        capability = BLT_PUM_NOINPUT_NOOUTPUT;
    }
    // Any value above 1 is taken as data present, so 0x02 becomes 1.
    if (oob > 1) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "ERROR: invalid OOB_Present field [%02X] -- using OOB", oob);
        oob = 1;
    }
    // An unknown requirement is lowered to no bonding without MITM protection rather than passed
    // on.
    if (authReq > BTH_AUTH_MITM_GENERAL_BONDING) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO,
                "ERROR: invalid Auth_Req field [%02X] -- using !MITM + JustWorks", authReq);
        authReq = BTH_AUTH_NO_BONDING;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "IO-Capability %s | OOB-data Present %x | Authentication_Requirements %x",
            BtH_IoCapabilityName(capability), oob, authReq);
    BtH_LogBdAddr(address);
    if (io_capability_cb != nullptr)
        io_capability_cb(address, capability, oob, authReq);
}

void BtH_Evt_UserConfirmationRequest(BLM_BUF *buf)
{
    BtH_Log_Evt(BTH_EVT_USER_CONFIRMATION_REQUEST, 0, 0);
    numeric_event(buf, "BtH_UserConfirmationRequest", true, MBT_PAIRING_USER_CONFIRMATION_REQUEST,
                  MBT_PAIRING_USER_JUSTWORKS_REQUEST);
}

void BtH_Evt_UserPasskeyRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AddressParams>(buf);
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_USER_PASSKEY_REQUEST, 0, 0);
    // A request from a device without an ACL link is dropped, as in numeric_event.
    if (!AZURN_CHECK(has_acl(address), "FALSE"))
        return;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", "BtH_UserPasskeyRequest");
    BtK_BC_SecurityEvtCb(MBT_PAIRING_USER_PASSKEY_REQUEST, address, nullptr);
}

void BtH_Evt_RemoteOOBDataRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_AddressParams>(buf);
    BtH_Log_Evt(BTH_EVT_REMOTE_OOB_DATA_REQUEST, 0, 0);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_REMOTE_OOB_DATA_REQUEST");
    BtK_BC_SecurityEvtCb(MBT_PAIRING_REMOTE_OOBDATA_REQUEST, e.address, nullptr);
}

void BtH_Evt_SimplePairingComplete(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_SimplePairingCompleteParams>(buf);
    uint8_t status = e.status;
    const uint8_t *address = e.address;
    BtH_Log_Evt(BTH_EVT_SIMPLE_PAIRING_COMPLETE, 0, 1, static_cast<uint32_t>(status));
    // Only a failure is cleaned up here. After a success the link key notification makes the same
    // sniff mode call and stops the pairing timer.
    if (status != 0) {
        sup_k7mutex_lock();
        BtK_CM_EnableSniffMode(address, 1, kSniffBitPairing);
        sup_k7mutex_unlock();
    }
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (index != BTH_INVALID_IDX && status != 0)
        BtH_PairingTimerLocked(index, BTH_PAIRING_STOP);
    BtH_Unlock();
    // The link check comes first in the condition, so a missing link is noticed even when the
    // status is 0. Success raises no message from here.
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "FALSE") || status == 0)
        return;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_SIMPLE_PAIRING_KO, address, &status);
}

void BtH_Evt_UserPasskeyNotification(BLM_BUF *buf)
{
    // The passkey is what the user types on the peer: neither the event line nor ours shows it.
    BtH_Log_Evt(BTH_EVT_USER_PASSKEY_NOTIFICATION, 0, 0);
    // The false keeps the value out of the log, leaving the name and address, and the 0 means
    // there is no Just Works message to switch to.
    numeric_event(buf, "BtH_UserPasskeyNotification", false, MBT_PAIRING_USER_PASSKEY_NOTIFICATION,
                  0);
}
}
