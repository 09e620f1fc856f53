/*
 * Decodes LE Meta events and passes them, with some other LE link outcomes, to the LE host's event
 * and security records. BtH_Process_LE_MetaEvt checks the buffer, looks the subevent up in
 * BtHLESubevents, drops it when shorter than its layout and only then runs the handler under the
 * global lock. The handlers therefore neither check lengths nor lock, and must not be called by
 * another route without both. The remaining entry points take the lock themselves. Link records
 * are updated before the host is told.
 */
#include "bt_hci_le_evt.h"

#include "azurn_log.h"
#include "blm_buf.h"
#include "bt_hci_bytes.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "bt_hci_link_events.h"
#include "bt_hci_opcodes.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// Not a status from the controller: it replaces the success status when the link layer above does
// not accept a new connection.
constexpr uint8_t kStatusL2capFull = 0x09;

// Each handler reads its subevent's layout (bt_hci_evt_params.h).
void connection_complete(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_LEConnectionCompleteParams>(buf);
    uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    const uint8_t role = e.role;
    // Zeroed first; the type is then widened from the event's single byte to the record's 32 bits.
    BLE_GAP_ADDRESS peer{};
    memcpy(peer.addr, e.peerAddress, sizeof peer.addr);
    peer.type = e.peerAddressType;
    const BTH_LE_EVENTS *le = BtH_LEEvents();
    if (status != 0) {
        // No link entry is made for a failed attempt, hence the invalid index and zero parameters.
        // Master is a fixed 1 here, whatever role the event holds.
        if (le != nullptr)
            le->connected(status, peer, BTH_INVALID_IDX, handle, 1, 0, 0, 0);
        return;
    }
    const uint16_t interval = BtH_U16(e.interval), latency = BtH_U16(e.latency),
                   timeout = BtH_U16(e.supervisionTimeout);
    const uint8_t *a = peer.addr;
    // The address is stored least significant byte first and printed from a[5] down: bytes 66 55
    // 44 33 22 11 appear as 11:22:33:44:55:66.
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "BTH_EVT_LE_CONNECTION_COMPLETE: %s | remoteAddr %02X:%02X:%02X:%02X:%02X:%02X %s | "
            "connInterval 0x%04X | "
            "connLatency 0x%04X | supTO 0x%04X | clkAccuracy 0x%04X",
            role == 0 ? "MASTER" : "SLAVE", a[5], a[4], a[3], a[2], a[1], a[0],
            e.peerAddressType == 0 ? "PUBLIC" : "RANDOM", interval, latency, timeout,
            e.clockAccuracy);
    // The link entry has to exist first, since update_conn is given a pointer to it.
    const uint16_t index =
        BtH_Alloc_LE_Conn(&peer, handle, role, interval, latency, timeout, e.clockAccuracy);
    const BTH_LINK_EVENTS *up = BtH_LinkEvents();
    if (index == BTH_INVALID_IDX) {
        // The status stays 0 in this case; the host recognises it by the invalid index.
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Too many BtHConn connections");
    } else if (up == nullptr || up->update_conn(&BtHConn[index]) == 0) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Too many L2CAP connections");
        // The host gets this status together with a valid index, unlike when the table is full.
        status = kStatusL2capFull;
    }
    // HCI's role 0 means central, while the host's master flag is 1 for central, so the value is
    // turned round.
    if (le != nullptr)
        le->connected(status, peer, index, handle, role == 0 ? 1 : 0, interval, latency, timeout);
}

void advertising_report(BLM_BUF *buf)
{
    if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
        le->advertisingReport(buf);
}

void connection_update_complete(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_LEConnectionUpdateParams>(buf);
    const uint8_t status = e.status;
    const uint16_t handle = BtH_U16(e.handle);
    const BTH_LE_EVENTS *le = BtH_LEEvents();
    // A refused update leaves the link record with the parameters it had.
    if (status != 0) {
        if (le != nullptr)
            le->connectionUpdated(status, handle, 0, 0, 0);
        return;
    }
    // A successful update for a handle without a link is dropped, and the host is not told.
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr)
        return;
    // Stored before the call below, so a host that reads the record from its callback sees the new
    // values.
    c->connInterval = BtH_U16(e.interval);
    c->slaveLatency = BtH_U16(e.latency);
    c->supervisionTimeout = BtH_U16(e.supervisionTimeout);
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "BTH_EVT_LE_CONNECTION_UPDATE_COMPLETE: connInterval %d, connlatency %d, supTO %d",
            c->connInterval, c->slaveLatency, c->supervisionTimeout);
    if (le != nullptr)
        le->connectionUpdated(0, handle, c->connInterval, c->slaveLatency, c->supervisionTimeout);
}

void remote_used_features(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_LERemoteUsedFeaturesParams>(buf);
    // The outcome is only logged; the features are not stored or passed on.
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_LE_READ_REMOTE_USED_FEATURES: IDX: 0x%x: Status 0x%x",
            BtH_Find_Link_ConnHnd(BtH_U16(e.handle)), e.status);
}

void long_term_key_request(BLM_BUF *buf)
{
    const auto e = BtH_EvtParams<BtH_LELongTermKeyRequestParams>(buf);
    const uint16_t index = BtH_Find_Link_ConnHnd(BtH_U16(e.handle));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_LE_LONG_TERM_KEY_REQUEST: IDX: 0x%x", index);
    // The whole event goes along because the rand and ediv that identify the key are still in it.
    if (const BTH_LE_SECURITY_EVENTS *sm = BtH_LESecurityEvents(); sm != nullptr)
        sm->ltkRequested(index, buf);
}

} // namespace

extern "C" {

// Each row names the layout its handler reads, and the minimum length comes from it. If a handler
// changes to another layout, its row must change too.
const BTH_EVT_ENTRY BtHLESubevents[] = {
    BTH_EVT_HANDLER(BTH_LE_EVT_CONNECTION_COMPLETE, connection_complete,
                    BtH_LEConnectionCompleteParams),
    BTH_EVT_HANDLER(BTH_LE_EVT_ADVERTISING_REPORT, advertising_report,
                    BtH_LEAdvertisingReportParams),
    BTH_EVT_HANDLER(BTH_LE_EVT_CONNECTION_UPDATE_COMPLETE, connection_update_complete,
                    BtH_LEConnectionUpdateParams),
    BTH_EVT_HANDLER(BTH_LE_EVT_READ_REMOTE_USED_FEATURES_COMPLETE, remote_used_features,
                    BtH_LERemoteUsedFeaturesParams),
    BTH_EVT_HANDLER(BTH_LE_EVT_LONG_TERM_KEY_REQUEST, long_term_key_request,
                    BtH_LELongTermKeyRequestParams),
};
const uint32_t BtHLESubeventCount = sizeof BtHLESubevents / sizeof BtHLESubevents[0];

void BtH_Process_LE_MetaEvt(BLM_BUF *buf)
{
    // A null buffer counts as 0 bytes and so fails the test below before b_datap is touched. Only
    // the current node counts, not data further down the chain.
    const uint32_t present =
        buf != nullptr ? static_cast<uint32_t>(BLM_Buf_DataLenInCurrentNode(buf)) : 0;
    if (present < BTH_EVT_HEADER + sizeof(BtH_LeMetaParams) ||
        buf->b_datap[0] != BTH_EVT_LE_META_EVENT) {
        AZURN_LOG_AT(BT_HCI_4_0, SUP_LOG_WARN, "Invalid LE Meta Event");
        return;
    }
    const uint8_t id = BtH_EvtParams<BtH_LeMetaParams>(buf).subevent;
    // The smaller of the declared and the present length. With 19 declared but 10 present after
    // the header, length is 10, and a subevent that needs 19 is dropped. The subtraction cannot
    // wrap, as the test above ensured a full header.
    const uint32_t length =
        buf->b_datap[1] < present - BTH_EVT_HEADER ? buf->b_datap[1] : present - BTH_EVT_HEADER;
    const BTH_EVT_ENTRY *s = BtH_Evt_Find(BtHLESubevents, BtHLESubeventCount, id);
    if (s == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "LE SUBEVENT: 0x%x", id);
        return;
    }
    if (length < s->minimum) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR,
                     "LE Meta subevent 0x%02x dropped: %u parameter bytes, %u needed", id,
                     static_cast<unsigned>(length), static_cast<unsigned>(s->minimum));
        return;
    }
    // The LE host runs under the stack's global lock; the receive task does not hold it.
    sup_k7mutex_lock();
    s->handle(buf);
    sup_k7mutex_unlock();
}

int32_t BtH_Process_LE_Cmd_Status(uint16_t opcode, uint8_t status)
{
    // Other opcodes return 0 and are left to the caller's generic processing.
    if (opcode != BTH_OC_LE_CREATE_CONNECTION)
        return 0;
    sup_k7mutex_lock();
    // Told for success as well as failure; status 0 only means the attempt has begun, and the link
    // itself is reported by connection_complete.
    if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
        le->createConnectionStatus(status);
    sup_k7mutex_unlock();
    return 1;
}

void BtH_Process_LE_DisconnectionComplete(uint16_t index, uint8_t status)
{
    sup_k7mutex_lock();
    // The record takes status first and index second, the reverse of this function's parameters.
    if (const BTH_LE_EVENTS *le = BtH_LEEvents(); le != nullptr)
        le->disconnected(status, index);
    sup_k7mutex_unlock();
}

// Goes to the security record and not to BTH_LE_EVENTS; enabled and status are passed on as
// received, so a failed change is reported too.
void BtH_Process_LE_EncryptionChange(uint16_t index, uint8_t enabled, uint8_t status)
{
    sup_k7mutex_lock();
    if (const BTH_LE_SECURITY_EVENTS *sm = BtH_LESecurityEvents(); sm != nullptr)
        sm->encryptionChanged(index, enabled, status);
    sup_k7mutex_unlock();
}

// Carries no status, so the caller has to decide beforehand whether the refresh counts as done.
void BtH_Process_LE_EncryptionKeyRefresh(uint16_t index)
{
    sup_k7mutex_lock();
    if (const BTH_LE_SECURITY_EVENTS *sm = BtH_LESecurityEvents(); sm != nullptr)
        sm->keyRefreshed(index);
    sup_k7mutex_unlock();
}
}
