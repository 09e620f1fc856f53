#include "bt_hci_acl.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "blm_count.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_qos_events.h"
#include "bt_hci_sniff.h"
#include "btk_buf.h"
#include "uart_bt.h"

namespace
{

constexpr uint32_t kSpaceLimit = 65534;

uint32_t space(uint32_t length, uint32_t packets)
{
    const uint32_t product = length * packets;
    return product > kSpaceLimit ? 0xFFFF : product;
}

uint32_t free_space(uint32_t length, uint32_t total, uint32_t inFlight)
{
    return space(length, total > inFlight ? total - inFlight : 0);
}

bool dead(uint16_t handle)
{
    return handle == BTH_CONN_FREE || handle == BTH_CONN_DISC;
}

// Whether the link's buffers at the controller have room for one more packet.
bool has_credit(const BtHConnRec &link, const BtH_HC_CTX &hc)
{
    if (link.type == BTH_CTRLR_TYPE_LE && hc.lePktLength != 0)
        return blm_count(hc.lePktsInFlight) < hc.leTotalPkts;
    if (link.type == BTH_CTRLR_TYPE_80211)
        return true;
    return blm_count(hc.aclPktsInFlight) < hc.aclTotalPkts;
}

bool non_flushable_supported()
{
    return (BtHHost.localFeatures[6] & 0x40) != 0;
}

// The header in the header room; false (nothing written) when there is no room.
bool frame(BLM_BUF *buf, uint8_t type, const uint8_t *header, uint32_t length)
{
    if (BLM_Buf_CurrentHeaderMax(buf) < static_cast<int32_t>(length + 1))
        return false;
    buf->b_datap -= length + 1;
    buf->b_datap[0] = type;
    for (uint32_t i = 0; i < length; ++i)
        buf->b_datap[1 + i] = header[i];
    buf->b_datalen += length + 1;
    return true;
}

} // namespace

extern "C" {

BtH_HC_CTX *Bth_GetHostInterface(BtHConnRec *link)
{
    if (!AZURN_CHECK(link != nullptr, "conn"))
        return nullptr;
    if (link->type == BTH_CTRLR_TYPE_BREDR || link->type == BTH_CTRLR_TYPE_LE)
        return link->host != nullptr ? &link->host->BtHHC : nullptr;
    AZURN_CHECK(false, "FALSE");
    return nullptr;
}

uint32_t BtH_Tx_ACL(BLM_BUF *buf, BtHConnRec *link, uint16_t handle)
{
    if (!AZURN_CHECK(buf != nullptr, "FALSE"))
        return 0;
    BtH_HC_CTX *hc = link != nullptr ? Bth_GetHostInterface(link) : nullptr;
    if (hc == nullptr) {
        BtK_Buf_FreeEx(buf);
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    if (!has_credit(*link, *hc)) {
        BtK_Buf_FreeEx(buf);
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    if (dead(handle)) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "ACL: packet belonging to a dead connection");
        BtK_Buf_FreeEx(buf);
        return 0;
    }
    if (!AZURN_CHECK((buf->b_flags & BLM_BUF_FLAG_VECTORS) == 0, "FALSE")) {
        BtK_Buf_FreeEx(buf);
        return 0;
    }
    if (link->pbFlag == BTH_PB_FIRST_NON_FLUSHABLE && !non_flushable_supported()) {
        AZURN_CHECK(link->type == BTH_CTRLR_TYPE_BREDR, "conn->type == BTH_CTRLR_TYPE_BREDR");
        link->pbFlag = BTH_PB_FIRST_FLUSHABLE;
    }
    const uint32_t length = buf->b_datalen;
    const uint16_t word = static_cast<uint16_t>((handle & 0x0FFF) | (link->pbFlag & 3) << 12);
    const uint8_t header[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    if (!AZURN_CHECK(frame(buf, 0x02, header, sizeof header), "FALSE")) {
        BtK_Buf_FreeEx(buf);
        return 0;
    }
    const uint32_t sent = buf->b_datalen;
    // Counted before the controller can see it, so that its credit never comes first.
    const bool le_buffers = link->type == BTH_CTRLR_TYPE_LE && hc->lePktLength != 0;
    blm_count_add(link->pktsInFlight, 1);
    blm_count_add(le_buffers ? hc->lePktsInFlight : hc->aclPktsInFlight, 1);
    uart_bt_send_message(hc->transportId, buf);
    if (!le_buffers) {
        if (link->type == BTH_CTRLR_TYPE_BREDR) {
            if (const BTH_QOS_EVENTS *qos = BtH_QosEvents())
                qos->acl_send(&link->qos, sent - 4);
            BtH_SniffIdleTraffic(BtH_GetConnIdxFromConn(link));
        }
    }
    return 1;
}

uint32_t BtH_Tx_SCO(BLM_BUF *buf, void *, uint16_t handle)
{
    if (!AZURN_CHECK(buf != nullptr, "data != NULL"))
        return 0;
    if (dead(handle)) {
        AZURN_CHECK(false, "connhnd != BTH_CONN_FREE && connhnd != BTH_CONN_DISC");
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "SCO: packet belonging to a dead connection");
        return 0;
    }
    const uint8_t header[3] = {static_cast<uint8_t>(handle & 0x0FFF),
                               static_cast<uint8_t>((handle & 0x0FFF) >> 8),
                               static_cast<uint8_t>(buf->b_datalen)};
    if (!AZURN_CHECK((buf->b_flags & BLM_BUF_FLAG_VECTORS) == 0, "FALSE") ||
        !AZURN_CHECK(frame(buf, 0x03, header, sizeof header), "FALSE"))
        return 0;
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    AZURN_CHECK_CALL(sup_mutex_lock(&hc.hciMutex));
    uart_bt_send_message(hc.transportId, buf);
    AZURN_CHECK_CALL(sup_mutex_unlock(&hc.hciMutex));
    return 1;
}

uint32_t BtH_ModuleTotalSpace(const BtH_HC_CTX *ctrl)
{
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl"))
        return 0;
    return space(ctrl->aclPktLength, ctrl->aclTotalPkts);
}

uint32_t BtH_ModuleFreeSpace(const BtH_HC_CTX *ctrl)
{
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl"))
        return 0;
    return free_space(ctrl->aclPktLength, ctrl->aclTotalPkts, blm_count(ctrl->aclPktsInFlight));
}

uint32_t BtH_LE_ModuleTotalSpace(const BtH_HC_CTX *ctrl)
{
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl"))
        return 0;
    return space(ctrl->lePktLength, ctrl->leTotalPkts);
}

uint32_t BtH_LE_ModuleFreeSpace(const BtH_HC_CTX *ctrl)
{
    if (!AZURN_CHECK(ctrl != nullptr, "ctrl"))
        return 0;
    return free_space(ctrl->lePktLength, ctrl->leTotalPkts, blm_count(ctrl->lePktsInFlight));
}

void BtH_EnhancedFlush(uint16_t handle, uint8_t packetType)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", __func__);
    if (!AZURN_CHECK(packetType == 0, "packetType == 0"))
        return;
    const uint8_t params[3] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                               packetType};
    BtH_Tx_CmdParams(BTH_OC_ENHANCED_FLUSH, params, sizeof params);
}

void BtH_BC_EnhancedFlush(const uint8_t *address)
{
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "idx != MAX_UINT16"))
        return;
    // A link of another controller type is refused by the flush itself.
    const bool bredr = AZURN_CHECK(BtHConn[index].type == BTH_CTRLR_TYPE_BREDR,
                                   "BtHConn[idx].type == BTH_CTRLR_TYPE_BREDR");
    BtH_EnhancedFlush(BtHConn[index].ConnHnd, bredr ? 0 : 1);
}

void BtH_WriteHostBufferSize(uint16_t aclLength, uint8_t scoLength, uint16_t aclTotal,
                             uint16_t scoTotal)
{
    const uint8_t params[7] = {static_cast<uint8_t>(aclLength),
                               static_cast<uint8_t>(aclLength >> 8),
                               scoLength,
                               static_cast<uint8_t>(aclTotal),
                               static_cast<uint8_t>(aclTotal >> 8),
                               static_cast<uint8_t>(scoTotal),
                               static_cast<uint8_t>(scoTotal >> 8)};
    BtH_Tx_CmdParams(BTH_OC_HOST_BUFFER_SIZE, params, sizeof params);
}

void BtH_SetControllerToHostFlowControl(uint8_t value)
{
    BtH_Tx_CmdParams(BTH_OC_SET_CONTROLLER_TO_HOST_FLOW_CONTROL, &value, 1);
}

void BtH_WriteErroneousDataReporting(uint8_t value)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_DEFAULT_ERRONEOUS_DATA_REPORTING, &value, 1);
}
}
