/*
 * Turns the controller's connection request, connection complete and disconnection complete events
 * into changes of the BtHConn records and messages to the layers above. A request allocates a
 * record, the other events find one by address or handle, and helpers for the link type then work
 * from its index. Record fields are changed under BtH_Lock, which is released before the upper
 * layers' hooks run; connection messages go out under sup_k7mutex. After a failed connection
 * complete or a disconnection the record is removed last, because the helpers still read its
 * address, type and handle.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf.h"
#include "bt_hci_bytes.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "blm_count.h"
#include "bt_hci_infineon.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_link_events.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_scan.h"
#include "bt_hci_infineon_info.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_sco.h"
#include "bt_hci_security.h"
#include "bt_hci_sniff.h"
#include "bt_hci_user_policy.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// A page time-out goes through the retry count in acl_failed instead of being reported at once.
constexpr uint8_t kStatusPageTimeout = 0x04;
constexpr uint8_t kReasonUserTerminated = 0x13;
// Connection handles stop at 0x0EFF, the HCI range from 0x0F00 up being reserved, so a success
// also needs a handle below this value.
constexpr uint16_t kFirstReservedHandle = 0x0F00;
constexpr uint32_t kStopRetries = 0x1000002;

// Sends one message under the kernel mutex, with BtH_Lock already released. Paths that must pair
// the message with another call take the mutex themselves, so that both fall in one hold.
void report(const uint8_t *address, uint32_t message)
{
    sup_k7mutex_lock();
    BtK_BC_ConnEvtCb(address, message);
    sup_k7mutex_unlock();
}

// The direction field also takes unknown, remote and disconnecting values, so false does not by
// itself mean that the peer opened the link.
bool local(const BtHConnRec &c)
{
    return c.direction == BTH_DIR_LOCAL;
}

// A link we asked for gets the OK message, any other an indication. Every type other than SCO is
// reported as eSCO.
uint32_t sco_connected_message(const BtHConnRec &c)
{
    if (c.linkType == BTH_LINK_SCO)
        return local(c) ? MBT_AUDIO_SCOCONN_OK : MBT_AUDIO_SCOCONN_IND;
    return local(c) ? MBT_AUDIO_ESCOCONN_OK : MBT_AUDIO_ESCOCONN_IND;
}

// An SCO or eSCO link is up: the vendor path raises the message unless it leaves it to us.
void sco_connected(uint16_t index)
{
    // On a Marvell controller both scans are switched off while audio is up; sco_disconnected
    // writes the scan mode back.
    BtHConnRec &c = BtHConn[index];
    if (BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL)
        BtH_WriteScanEnable(0);
    const uint32_t message = sco_connected_message(c);
    if (BtH_Specific_ConnectSco(index, c.ConnHnd, 0, message) == 0)
        report(c.bdAddr, message);
    // A disconnection asked for while the link was still being set up is issued now, after the
    // connected message.
    if (c.scoDisconnectRequested != 0)
        BtH_LP_DisconnectReq(c.bdAddr, BTH_CTRLR_TYPE_BREDR, c.linkType, kReasonUserTerminated);
}

// Announces a new ACL link, then sets its link policy. A link opened by the peer gets connect_ind
// at once; one we opened only gets update_conn here, and its connect_cfm follows in
// BtH_Evt_RemoteFeatures, once the peer's features are known.
void acl_connected(uint16_t index)
{
    BtHConnRec &c = BtHConn[index];
    if (local(c)) {
        if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
            up->update_conn(&c);
        // The retry count that acl_failed consults is stopped before the success message goes out,
        // both in one hold of the mutex.
        sup_k7mutex_lock();
        BtH_ACLTries(kStopRetries, c.bdAddr);
        BtK_BC_ConnEvtCb(c.bdAddr, MBT_ACL_ACLCONN_OK);
        sup_k7mutex_unlock();
    } else {
        if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
            up->connect_ind(&c);
        report(c.bdAddr, MBT_ACL_ACLCONN_IND);
    }
    sup_k7mutex_lock();
    BtK_ConnectionDelayedStart();
    sup_k7mutex_unlock();
    // Without a user policy hook role switch counts as allowed. Bit 0 of policyAllowed is the role
    // switch bit policy_from_features derives from the peer's features; both conditions must hold
    // for the full policy.
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    const bool policy_allowed = users == nullptr || users->isRoleSwitchPolicyAllowed() != 0;
    if (policy_allowed && (c.policyAllowed & 0x0001) != 0) {
        // 0x000F enables all four link policy bits: role switch, hold, sniff and park.
        BtH_WriteLinkPolicy(c.ConnHnd, 0x000F);
    } else {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Aggressive Mode selected: Disabling RS in link policies");
        BtH_DisableRoleSwitchInLinkPolicy(index);
    }
    if (BtHHost.manufacturer == BTH_MANUFACTURER_INFINEON)
        BtH_Infineon_SignalProcConfig(c.ConnHnd, 0x1C00, 0x1000);
}

// Sorts the HCI status into three messages: authentication, key and pairing failures as security,
// 0x0D (limited resources) as a rejection, the rest as physical. A status of 0 that came with a
// reserved handle, say 0x0F00, also ends up as physical.
uint32_t acl_failure_message(uint8_t status)
{
    switch (status) {
    case 0x05:
    case 0x06:
    case 0x0E:
    case 0x18:
        return MBT_ACL_CONN_ERROR_SEC;
    case 0x0D:
        return MBT_ACL_CONN_ERROR_REJ;
    default:
        return MBT_ACL_CONN_ERROR_PHY;
    }
}

// Reports a failed ACL connection; the caller removes the record afterwards. For a page time-out
// connect_cfm is held back until BtH_ACLTries returns 0: as long as it returns something else,
// neither the hook nor a message tells of the failure. Any other status is reported straight away.
void acl_failed(uint16_t index, uint8_t status)
{
    BtHConnRec &c = BtHConn[index];
    const BTH_LINK_EVENTS *up = BtH_LinkEvents();
    if (status != kStatusPageTimeout && up != nullptr)
        up->connect_cfm(&c, BTH_LINK_CONNECT_FAILED);
    BtH_Lock();
    BtH_Disconnect_Conn(index);
    BtH_Unlock();
    sup_k7mutex_lock();
    BtK_ConnectionDelayedStart();
    if (status != kStatusPageTimeout) {
        BtK_BC_ConnEvtCb(c.bdAddr, acl_failure_message(status));
    } else if (BtH_ACLTries(MBT_ACL_CONN_ERROR_NOTFOUND, c.bdAddr) == 0) {
        // No retry left: the page time-out is reported as such, never as a physical error.
        if (up != nullptr)
            up->connect_cfm(&c, BTH_LINK_CONNECT_FAILED);
        BtH_Notify(MBT_ACL_CONN_ERROR_NOTFOUND, c.bdAddr, 0);
    }
    sup_k7mutex_unlock();
}

// The vendor resources are freed with the record's own handle and air coding, so this has to run
// before the caller removes the record.
void sco_failed(uint16_t index)
{
    BtHConnRec &c = BtHConn[index];
    BtH_Lock();
    BtH_Disconnect_Conn(index);
    BtH_Unlock();
    BtH_Specific_FreeSco(index, c.ConnHnd, c.airCoding);
    report(c.bdAddr,
           c.linkType == BTH_LINK_SCO ? MBT_AUDIO_SCOCONN_ERROR : MBT_AUDIO_ESCOCONN_ERROR);
}

void remove(uint16_t index)
{
    BtH_Lock();
    BtH_Remove_Conn(index);
    BtH_Unlock();
}

// Reason 0x14 (low resources) answers a request that landed on a record not marked remote, 0x16
// (ended by the local host) one from a peer without an ACL link.
void reject_synchronous(const BtHConnRec &c, const BtHConnRec *acl)
{
    BtH_LC_Reject_Synchro_Connection(
        c.bdAddr, c.direction != BTH_DIR_REMOTE ? 0x14 : (acl == nullptr ? 0x16 : 0x14));
}

// The packet types offered to a peer's eSCO request.
uint16_t esco_packet_types(const BtHConnRec &acl)
{
    // In this HCI mask the basic bits allow a packet while the EDR bits forbid one: 0x0008 allows
    // EV3, 0x0040 forbids 2-EV3, 0x0080 3-EV3, 0x0300 the EV5 pair. With airCoding 1 and local 2
    // Mb/s eSCO the result is 0x0308 | 0xFC00 = 0xFF08; without that feature it is 0xFF48, which
    // leaves EV3 alone.
    uint16_t types = acl.airCoding == 3 ? 0x0388 : 0x0308;
    const bool edr_esco_2m = (BtHHost.localFeatures[5] & 0x20) != 0;
    types = static_cast<uint16_t>(types | (edr_esco_2m ? 0xFC00 : 0xFF40));
    // This TI peer loses 2-EV3 even when our controller supports it, so 0xFF08 becomes 0xFF48.
    if (acl.remoteManufacturer == BTH_MANUFACTURER_TI && acl.remoteSubversion == 0x1126)
        types = static_cast<uint16_t>(types | 0x0040);
    return types;
}

// The 8763 Infineon chip and one Broadcom peer cannot carry eSCO together.
bool sco_only_peer(const BtHConnRec &acl)
{
    if (BtHHost.manufacturer != BTH_MANUFACTURER_INFINEON)
        return false;
    // The Infineon information may be absent; the peer is then not treated as SCO only.
    const auto *info =
        static_cast<const BtH_InfineonInfoHead *>(BtH_InitInfo[BTH_INITINFO_INFINEON]);
    return info != nullptr && info->chip == BTH_INFINEON_CHIP_8763 &&
           acl.remoteManufacturer == BTH_MANUFACTURER_BROADCOM && acl.remoteSubversion == 0x410B;
}

// Answers a peer's SCO or eSCO request, then reports it. Only a record marked remote whose peer
// has an ACL link gets as far as an accept, since the ACL record supplies the handle, the air
// coding and the peer's chip identity.
void synchronous_request(uint16_t index)
{
    BtHConnRec &c = BtHConn[index];
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "0x%04x ", 0x4409);
    const BtHConnRec *acl = BtH_Find_Link(c.bdAddr, BTH_LINK_ACL);
    // The two link types are answered by different commands here: SCO through the general connect
    // response, eSCO through the synchronous reject with its reason.
    if (c.direction != BTH_DIR_REMOTE || acl == nullptr) {
        if (c.linkType == BTH_LINK_SCO)
            BtH_LP_ConnectRsp(c.bdAddr, 0, 0);
        else
            reject_synchronous(c, acl);
        return;
    }
    // The vendor side is set up before the accept goes out. The new link has no handle until its
    // completion event, so the ACL link's handle is passed.
    BtH_Specific_AllocSco(index, acl->ConnHnd, acl->airCoding);
    if (c.linkType == BTH_LINK_SCO) {
        BtH_LC_Process_Sco_Connection_Request(index);
        c.scoInProgress = 0;
        report(c.bdAddr, MBT_AUDIO_SCOCONN_REQ);
        return;
    }
    if (sco_only_peer(*acl)) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Broadcom Chip 16651 detected, SCO link only");
        BtH_LC_Process_Sco_Connection_Request(index);
    } else {
        // An airCoding of 3 goes with the value 2 and the packet types that exclude 3-EV3; every
        // other coding takes 1.
        BtH_LC_Accept_Synchro_Connection_Request(
            index, 0x0E, acl->airCoding, acl->airCoding == 3 ? 2 : 1, esco_packet_types(*acl));
    }
    report(c.bdAddr, MBT_AUDIO_ESCOCONN_REQ);
}

constexpr uint8_t kStatusTransactionCollision = 0x2A;
// Failures one to four of a local request are retried as SCO and the fifth is reported. A
// successful completion sets the count back to 0.
constexpr uint8_t kSyncRetriesMax = 4;

uint32_t sco_error_message(const BtHConnRec &c)
{
    return c.linkType == BTH_LINK_SCO ? MBT_AUDIO_SCOCONN_ERROR : MBT_AUDIO_ESCOCONN_ERROR;
}

// Sets the request up again on the same record, which takes the link type asked for.
void retry_synchronous(uint16_t index, bool esco)
{
    // The failed attempt's vendor resources are released first, while the record still has its
    // handle and air coding. The link type must be set before the new request is added.
    BtHConnRec &c = BtHConn[index];
    BtH_Specific_FreeSco(index, c.ConnHnd, c.airCoding);
    BtH_Lock();
    c.linkType = esco ? BTH_LINK_ESCO : BTH_LINK_SCO;
    BtH_Unlock();
    BtH_Add_AudioSynchronous_Link(c.bdAddr, esco ? 1 : 0);
}

// Decides what follows a failed synchronous set-up. A link we did not open is dropped without a
// message, and a pending disconnect request ends the attempts. A transaction collision is retried
// without being counted, other failures up to kSyncRetriesMax times. Status 0 with a reserved
// handle arrives here too and takes the counted path.
void synchronous_failed(uint16_t index, uint8_t status)
{
    BtHConnRec &c = BtHConn[index];
    if (c.direction != BTH_DIR_LOCAL) {
        BtH_Specific_FreeSco(index, c.ConnHnd, c.airCoding);
        remove(index);
        return;
    }
    if (c.scoDisconnectRequested != 0) {
        // Chosen before the record is removed, because it depends on the record's link type.
        const uint32_t message = sco_error_message(c);
        remove(index);
        report(c.bdAddr, message);
        return;
    }
    if (status == kStatusTransactionCollision) {
        BtH_Lock();
        // The ACL record is only looked at under the lock; the flag is copied out for use after
        // it.
        const BtHConnRec *acl = BtH_Find_Link(c.bdAddr, BTH_LINK_ACL);
        const bool forbidden = acl != nullptr && acl->escoForbidden != 0;
        BtH_Unlock();
        // After a collision eSCO is asked for again if it is supported and not forbidden on the
        // ACL link; otherwise the retry falls back to SCO.
        retry_synchronous(index, BtH_IsESCOSupported(c.bdAddr) != 0 && !forbidden);
        return;
    }
    if (c.syncRetries < kSyncRetriesMax) {
        ++c.syncRetries;
        retry_synchronous(index, false);
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "connection SCO lost!!");
    const uint32_t message = sco_error_message(c);
    remove(index);
    report(c.bdAddr, message);
}

// Expects the direction as it was before BtH_Disconnect_Conn. A disconnection of our own is OK
// whatever the reason, even 0x08. Otherwise 0x08 and 0x22, the connection and LMP response
// time-outs, give the time-out error, 0x1F the unspecified one, and a reason such as 0x13 a plain
// indication.
uint32_t acl_disconnected_message(const BtHConnRec &c, uint8_t status, uint8_t reason)
{
    if (status == 0) {
        if (c.direction == BTH_DIR_DISCONNECTING)
            return MBT_ACL_DISCONN_OK;
        if (reason == 0x08 || reason == 0x22)
            return MBT_ACL_DISCONN_ERROR_TIMEOUT;
        return reason == 0x1F ? MBT_ACL_DISCONN_ERROR_OTHER : MBT_ACL_DISCONN_IND;
    }
    // Status 0x02 says that the controller no longer knows the connection. From these two makers
    // that counts as a completed disconnection.
    if (status == 0x02 && (BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL ||
                           BtHHost.manufacturer == BTH_MANUFACTURER_TI)) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "TI/Marvell Specific - DISCONN_COMPLETE NO_CONN on valid conn");
        return MBT_ACL_DISCONN_OK;
    }
    return MBT_ACL_DISCONN_ERROR;
}

// Tears down an LE link for both the disconnection event and BtH_LE_DropLink; each of them removes
// the record afterwards.
void le_disconnected(uint16_t index, uint8_t status)
{
    BtHConnRec &c = BtHConn[index];
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    AZURN_CHECK_CALL(sup_mutex_lock(&hc.hciMutex));
    // No completed-packets event will follow for this link, so its outstanding packets are taken
    // off the shared count here. A zero lePktLength means LE has no buffers of its own and its
    // packets were counted with the ACL ones.
    const bool le_buffers = hc.lePktLength != 0;
    uint16_t &counter = le_buffers ? hc.lePktsInFlight : hc.aclPktsInFlight;
    const uint16_t returned = blm_count(c.pktsInFlight);
    // Taking less than the link's own count means that the two disagree: 3 packets on the link
    // against 2 in the shared counter logs the warning.
    if (blm_count_take(counter, returned, BLM_COUNT_UNCHANGED) < returned)
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "%s",
                le_buffers ? "HCI : bad ACL packet count for LE specific"
                           : "HCI : bad ACL packet count for LE");
    AZURN_CHECK_CALL(sup_mutex_unlock(&hc.hciMutex));
    if (const BTH_LINK_EVENTS *up = BtH_LinkEvents())
        up->disconnect_ind(c.bdAddr, BTH_CTRLR_TYPE_LE);
    BtH_Lock();
    BtH_Disconnect_Conn(index);
    BtH_Unlock();
    BtH_Process_LE_DisconnectionComplete(index, status);
}

void acl_disconnected(uint16_t index, uint8_t status, uint8_t reason)
{
    BtHConnRec &c = BtHConn[index];
    // A link lost to a time-out raises this extra notification before the normal disconnection
    // sequence.
    if (reason == 0x08 || reason == 0x22)
        BtH_NotifySynchronous(MBPUM_EVT_USER_BRUTALLY_DISCONNECTED, c.bdAddr);
    const BTH_LINK_EVENTS *up = BtH_LinkEvents();
    if (up != nullptr)
        up->disconnect_ind(c.bdAddr, c.type);
    // Worked out before BtH_Disconnect_Conn, while the direction still tells whether we asked for
    // the disconnection.
    const uint32_t message = acl_disconnected_message(c, status, reason);
    BtH_Lock();
    BtH_Disconnect_Conn(index);
    BtH_Unlock();
    sup_k7mutex_lock();
    BtK_BC_ConnEvtCb(c.bdAddr, message);
    BtK_ConnectionDelayedStart();
    sup_k7mutex_unlock();
    // The link's outstanding packets are given back before sender_event, so the sender runs with
    // the count already corrected.
    BtH_ReturnLinkPackets(index, "HCI : bad ACL packet count 3");
    if (up != nullptr)
        up->sender_event(BTH_CTRLR_TYPE_BREDR);
}

void sco_disconnected(uint16_t index, uint16_t handle, uint8_t status)
{
    BtHConnRec &c = BtHConn[index];
    if (BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL) {
        // Counterpart of the scan switch-off in sco_connected: the current discoverable mode is
        // written back now that the audio link is gone.
        uint16_t mode = 0;
        BtH_GetDiscMode(&mode);
        BtH_WriteScanEnable(static_cast<uint8_t>(mode));
    }
    BtH_Specific_FreeSco(index, handle, c.airCoding);
    // Read before BtH_Disconnect_Conn touches the record; it separates the OK message from the
    // indication.
    const bool by_us = c.direction == BTH_DIR_DISCONNECTING;
    BtH_Lock();
    BtH_Disconnect_Conn(index);
    BtH_Unlock();
    const bool sco = c.linkType == BTH_LINK_SCO;
    uint32_t message;
    if (status != 0)
        message = sco ? MBT_AUDIO_SCODISCONN_ERROR : MBT_AUDIO_ESCODISCONN_ERROR;
    else if (by_us)
        message = sco ? MBT_AUDIO_SCODISCONN_OK : MBT_AUDIO_ESCODISCONN_OK;
    else
        message = sco ? MBT_AUDIO_SCODISCONN_IND : MBT_AUDIO_ESCODISCONN_IND;
    report(c.bdAddr, message);
}

// The fields both connection completions start with, read and logged; the address is the
// parameters' own.
struct Completion {
    uint8_t status;
    uint16_t handle;
    const uint8_t *address;
    uint8_t linkType;
};

// A template because the two completion events have different layouts with the same leading field
// names. The result's address points into params, so the caller must keep params alive as long as
// the result.
template <typename Params> Completion completion(uint8_t code, const Params &params)
{
    const Completion e = {params.status, BtH_U16(params.handle), params.address, params.linkType};
    BtH_Log_Evt(code, 0, 3, static_cast<uint32_t>(e.handle), static_cast<uint32_t>(e.linkType),
                static_cast<uint32_t>(e.status));
    return e;
}

} // namespace

extern "C" {

// Completes a pending ACL or SCO connection. The record is filled in under the lock, then the
// helper for its link type announces it; a failure is reported and the record removed.
void BtH_Evt_ConnectionComplete(BLM_BUF *buf)
{
    const auto params = BtH_EvtParams<BtH_ConnectionCompleteParams>(buf);
    const Completion e = completion(BTH_EVT_CONNECTION_COMPLETE, params);
    BtH_ClearBusyState();
    BtH_Lock();
    // Only a pending record of this address and link type is accepted, so a repeated or unexpected
    // completion changes no record.
    const uint16_t index = BtH_Find(e.address, e.linkType, BTH_CONN_PENDING);
    if (index == BTH_INVALID_IDX) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Connection complete ignored: event not expected");
        return;
    }
    BtHConnRec &c = BtHConn[index];
    const bool success = e.status == 0 && e.handle < kFirstReservedHandle;
    if (success) {
        // Kept as the ACL link's policy: BtH_Evt_SyncConnectionComplete reads it back and applies
        // it when an audio link comes up.
        c.policyWritten = 0x0F;
        c.ConnHnd = e.handle;
        c.encrypted = params.encryptionEnabled;
        c.mode = 0;
        if (c.linkType != BTH_LINK_ACL) {
            c.airCoding = 0;
        } else if (c.linkKeyType != BTH_LINK_KEY_NONE && BtH_GetSimplePairingMode() == 0) {
            // A legacy link that used a stored key is authenticated at the highest level.
            c.currentSecLevel = 3;
            c.aclSecState = 1;
        }
    }
    BtH_Unlock();
    if (success) {
        if (c.linkType == BTH_LINK_ACL)
            acl_connected(index);
        else
            sco_connected(index);
        return;
    }
    if (c.linkType == BTH_LINK_ACL)
        acl_failed(index, e.status);
    else
        sco_failed(index);
    // Reached on failure only, after the helper has finished with the record.
    remove(index);
}

// Completes a pending SCO or eSCO link and restores the ACL link's policy. The record is filled in
// before sco_connected, which picks its message from the link type and direction.
void BtH_Evt_SyncConnectionComplete(BLM_BUF *buf)
{
    const auto params = BtH_EvtParams<BtH_SyncConnectionCompleteParams>(buf);
    const Completion e = completion(BTH_EVT_SYNCHRONOUS_CONN_COMPLETE, params);
    const uint8_t airMode = params.airMode;
    const uint8_t airCoding = BtH_GetAirCodingFormat(airMode);
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "SCO linktype=0x%x, transmissionInterval=0x%x, retransmissionWindow=0x%x ", e.linkType,
            params.transmissionInterval, params.retransmissionWindow);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "SCO rxPacketLength=%d, txPacketLength=%d, airMode=0x%x",
            BtH_U16(params.rxPacketLength), BtH_U16(params.txPacketLength), airMode);
    BtH_Lock();
    // The controller may settle on another type than the one asked for, so a pending record of
    // either type matches and takes the event's type further down.
    uint16_t index = BtH_Find(e.address, BTH_LINK_SCO, BTH_CONN_PENDING);
    if (index == BTH_INVALID_IDX)
        index = BtH_Find(e.address, BTH_LINK_ESCO, BTH_CONN_PENDING);
    if (index == BTH_INVALID_IDX) {
        BtH_Unlock();
        return;
    }
    BtHConnRec &c = BtHConn[index];
    // A handle outside the controller's range would read as a free or pending record.
    if (e.status != 0 || e.handle >= kFirstReservedHandle) {
        BtH_Unlock();
        synchronous_failed(index, e.status);
        return;
    }
    c.syncRetries = 0;
    const BtHConnRec *acl = BtH_Find_Link(e.address, BTH_LINK_ACL);
    // Copied under the lock because the command that uses it is sent after the unlock.
    const uint16_t policy = acl != nullptr ? acl->policyWritten : 0;
    BtH_Unlock();
    if (acl != nullptr)
        BtH_LC_ChangeLinkPolicy(e.address, policy);
    BtH_Lock();
    c.linkType = e.linkType;
    c.mode = 0;
    c.airCoding = airCoding;
    c.ConnHnd = e.handle;
    BtH_Unlock();
    sco_connected(index);
}

// Records an incoming request. An ACL request is only reported, with no answer sent from here,
// while an audio request is answered in synchronous_request.
void BtH_Evt_ConnectionRequest(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_ConnectionRequestParams>(buf);
    const uint8_t *address = e.address;
    const uint8_t linkType = e.linkType;
    BtH_Log_Evt(BTH_EVT_CONNECTION_REQUEST, 0, 1, 0u);
    const uint16_t index = BtH_Alloc_Conn(address, linkType);
    if (index == BTH_INVALID_IDX) {
        BtH_LP_ConnectRsp(address, 0, 0);
        return;
    }
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    // A record that already has a direction keeps it; an audio request that lands on one of our
    // own is then turned away by synchronous_request.
    if (c.direction == BTH_DIR_UNKNOWN)
        c.direction = BTH_DIR_REMOTE;
    c.scoInProgress = 0;
    c.linkType = linkType;
    const uint8_t *cod = e.classOfDevice;
    // Three bytes, lowest first, with the link type on top: 0C 02 5A with link type 1 gives
    // 0x015A020C.
    c.classOfDevice = static_cast<uint32_t>(cod[0] | (cod[1] << 8) | (cod[2] << 16)) |
                      (static_cast<uint32_t>(linkType) << 24);
    if (linkType == BTH_LINK_ACL)
        c.role = 1;
    BtH_Unlock();
    switch (linkType) {
    case BTH_LINK_ACL:
        report(address, MBT_ACL_CONN_REQ);
        break;
    case BTH_LINK_SCO:
    case BTH_LINK_ESCO:
        synchronous_request(index);
        break;
    default:
        AZURN_CHECK(false, "FALSE");
        break;
    }
}

// Does the work of a disconnection event for an LE link whose event never came. Returns 1 when the
// link was torn down, and 0 for an index out of range, a link that is not LE or a handle that is
// no longer live.
uint32_t BtH_LE_DropLink(uint16_t index)
{
    BtH_Lock();
    const bool live = index < BTH_MAX_CONN && BtHConn[index].type == BTH_CTRLR_TYPE_LE &&
                      BtHConn[index].ConnHnd < BTH_CONN_DISC;
    const uint16_t handle = live ? BtHConn[index].ConnHnd : BTH_CONN_FREE;
    BtH_Unlock();
    if (!live)
        return 0;
    OZL_LOG(BT_HCI, SUP_LOG_WARN,
            "LE link 0x%x dropped: the controller never completed its disconnection", handle);
    le_disconnected(index, 0);
    remove(index);
    return 1;
}

// Tears down the link of the handle. A non-zero status changes what is reported, but the record is
// removed all the same; an unknown handle is ignored.
void BtH_Evt_DisconnectionComplete(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_DisconnectionCompleteParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    const uint8_t reason = e.reason;
    const uint16_t index = BtH_Find_Link_ConnHnd(handle);
    if (index == BTH_INVALID_IDX)
        return;
    BtHConnRec &c = BtHConn[index];
    BtH_Log_Evt(BTH_EVT_DISCONNECTION_COMPLETE, 0, 4, static_cast<uint32_t>(handle),
                static_cast<uint32_t>(c.linkType), static_cast<uint32_t>(status),
                static_cast<uint32_t>(reason));
    if (c.type == BTH_CTRLR_TYPE_LE) {
        le_disconnected(index, status);
    } else {
        // Callbacks still waiting on the link are failed first, while its record is intact.
        BtH_FailLinkCallbacks(index);
        switch (c.linkType) {
        case BTH_LINK_ACL:
            acl_disconnected(index, status, reason);
            break;
        case BTH_LINK_SCO:
        case BTH_LINK_ESCO:
            sco_disconnected(index, handle, status);
            break;
        default:
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "Bad Link Type");
            break;
        }
    }
    remove(index);
}
}
