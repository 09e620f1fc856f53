#include "bt_hci_le_evt.h"

#include "azurn_log.h"
#include "blm_buf.h"
#include "bt_hci_bytes.h"
#include "bt_hci_conn.h"
#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "bt_hci_link_events.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

constexpr uint8_t kLeMetaEvent = 0x3E;
constexpr uint16_t kLeEvtCreateConnection = 0x200D;
constexpr uint8_t kStatusL2capFull = 0x09;

// Each handler reads the event from its code on (b[2] the subevent).
void connection_complete(BLM_BUF *buf)
{
    const uint8_t *b = buf->b_datap;
    uint8_t status = b[3];
    const uint16_t handle = BtH_U16(b + 4);
    const uint8_t role = b[6];
    BLE_GAP_ADDRESS peer{};
    memcpy(peer.addr, b + 8, sizeof peer.addr);
    peer.type = b[7];
    const BTH_LE_EVENTS *le = BtH_LEEvents();
    if (status != 0) {
        le->connected(status, peer, BTH_INVALID_IDX, handle, 1, 0, 0, 0);
        return;
    }
    const uint16_t interval = BtH_U16(b + 14), latency = BtH_U16(b + 16), timeout = BtH_U16(b + 18);
    const uint8_t *a = peer.addr;
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "BTH_EVT_LE_CONNECTION_COMPLETE: %s | remoteAddr %02X:%02X:%02X:%02X:%02X:%02X %s | "
            "connInterval 0x%04X | "
            "connLatency 0x%04X | supTO 0x%04X | clkAccuracy 0x%04X",
            role == 0 ? "MASTER" : "SLAVE", a[5], a[4], a[3], a[2], a[1], a[0],
            b[7] == 0 ? "PUBLIC" : "RANDOM", interval, latency, timeout, b[20]);
    const uint16_t index =
        BtH_Alloc_LE_Conn(&peer, handle, role, interval, latency, timeout, b[20]);
    if (index == BTH_INVALID_IDX) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Too many BtHConn connections");
    } else if (BtH_LinkEvents()->updateConn(&BtHConn[index]) == 0) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "Too many L2CAP connections");
        status = kStatusL2capFull;
    }
    le->connected(status, peer, index, handle, role == 0 ? 1 : 0, interval, latency, timeout);
}

void advertising_report(BLM_BUF *buf)
{
    BtH_LEEvents()->advertisingReport(buf);
}

void connection_update_complete(BLM_BUF *buf)
{
    const uint8_t *b = buf->b_datap;
    const uint8_t status = b[3];
    const uint16_t handle = BtH_U16(b + 4);
    const BTH_LE_EVENTS *le = BtH_LEEvents();
    if (status != 0) {
        le->connectionUpdated(status, handle, 0, 0, 0);
        return;
    }
    BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle);
    if (c == nullptr)
        return;
    c->connInterval = BtH_U16(b + 6);
    c->slaveLatency = BtH_U16(b + 8);
    c->supervisionTimeout = BtH_U16(b + 10);
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "BTH_EVT_LE_CONNECTION_UPDATE_COMPLETE: connInterval %d, connlatency %d, supTO %d",
            c->connInterval, c->slaveLatency, c->supervisionTimeout);
    le->connectionUpdated(0, handle, c->connInterval, c->slaveLatency, c->supervisionTimeout);
}

void remote_used_features(BLM_BUF *buf)
{
    const uint8_t *b = buf->b_datap;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_LE_READ_REMOTE_USED_FEATURES: IDX: 0x%x: Status 0x%x",
            BtH_Find_Link_ConnHnd(BtH_U16(b + 4)), b[3]);
}

void long_term_key_request(BLM_BUF *buf)
{
    const uint16_t index = BtH_Find_Link_ConnHnd(BtH_U16(buf->b_datap + 3));
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_LE_LONG_TERM_KEY_REQUEST: IDX: 0x%x", index);
    BtH_LESecurityEvents()->ltkRequested(index, buf);
}

struct Subevent {
    uint8_t id;
    uint8_t length; // parameter bytes from the subevent code on
    void (*handle)(BLM_BUF *buf);
};

// The layouts' lengths: nothing is read past the bytes the controller sent.
constexpr Subevent kSubevents[] = {
    {0x01, 19, connection_complete},        {0x02, 2, advertising_report},
    {0x03, 10, connection_update_complete}, {0x04, 12, remote_used_features},
    {0x05, 13, long_term_key_request},
};

} // namespace

extern "C" {

void BtH_Process_LE_MetaEvt(BLM_BUF *buf)
{
    const uint32_t present =
        buf != nullptr ? static_cast<uint32_t>(BLM_Buf_DataLenInCurrentNode(buf)) : 0;
    if (present < 3 || buf->b_datap[0] != kLeMetaEvent) {
        AZURN_LOG_AT(BT_HCI_4_0, SUP_LOG_WARN, "Invalid LE Meta Event");
        return;
    }
    const uint8_t id = buf->b_datap[2];
    const uint32_t length = buf->b_datap[1] < present - 2 ? buf->b_datap[1] : present - 2;
    for (const Subevent &s : kSubevents) {
        if (s.id != id)
            continue;
        if (length < s.length) {
            AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR,
                         "LE Meta subevent 0x%02x dropped: %u parameter bytes, %u needed", id,
                         static_cast<unsigned>(length), static_cast<unsigned>(s.length));
            return;
        }
        // The LE host runs under the stack's global lock; the receive task does not hold it.
        sup_k7mutex_lock();
        s.handle(buf);
        sup_k7mutex_unlock();
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "LE SUBEVENT: 0x%x", id);
}

int32_t BtH_Process_LE_Cmd_Status(uint16_t opcode, uint8_t status)
{
    if (opcode != kLeEvtCreateConnection)
        return 0;
    sup_k7mutex_lock();
    BtH_LEEvents()->createConnectionStatus(status);
    sup_k7mutex_unlock();
    return 1;
}

void BtH_Process_LE_DisconnectionComplete(uint16_t index, uint8_t status)
{
    sup_k7mutex_lock();
    BtH_LEEvents()->disconnected(status, index);
    sup_k7mutex_unlock();
}

void BtH_Process_LE_EncryptionChange(uint16_t index, uint8_t enabled, uint8_t status)
{
    sup_k7mutex_lock();
    BtH_LESecurityEvents()->encryptionChanged(index, enabled, status);
    sup_k7mutex_unlock();
}

void BtH_Process_LE_EncryptionKeyRefresh(uint16_t index)
{
    sup_k7mutex_lock();
    BtH_LESecurityEvents()->keyRefreshed(index);
    sup_k7mutex_unlock();
}
}
