#include "bt_hci_acl.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_core.h"
#include "bt_hci_link_events.h"
#include "bt_hci_qos_events.h"
#include "btk_buf.h"
#include "ozl/supervis.h"

namespace
{

constexpr uint32_t kAclHeader = 4; // handle and flags, length
constexpr uint16_t kAmpHandleBit = 0x8000;

// The header's length field must match the bytes that came: the controller is outside input.
bool well_formed(BLM_BUF *buf)
{
    const uint32_t present = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    if (static_cast<uint32_t>(BLM_Buf_DataLenInCurrentNode(buf)) < kAclHeader) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_WARN,
                     "ACL: packet of %u bytes refused, shorter than its header",
                     static_cast<unsigned>(present));
        return false;
    }
    const uint32_t announced = BtH_U16(buf->b_datap + 2);
    if (announced != present - kAclHeader) {
        AZURN_LOG_AT(BT_HCI, SUP_LOG_WARN, "ACL: packet refused, %u data bytes for %u announced",
                     static_cast<unsigned>(present - kAclHeader), static_cast<unsigned>(announced));
        return false;
    }
    if (announced > BTH_ACL_RX_MAX)
        AZURN_LOG_AT(BT_HCI, SUP_LOG_ERR, "ACL:Buffer overflow");
    return true;
}

// Statistics of the link of that handle; false when no link has it.
bool account(uint16_t handle, uint32_t length)
{
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_ConnHnd(handle);
    if (index != BTH_INVALID_IDX)
        BtH_QosEvents()->aclReceive(&BtHConn[index].qos, length);
    BtH_Unlock();
    return index != BTH_INVALID_IDX;
}

} // namespace

extern "C" {

void BtH_Rx_ACL(BLM_BUF *buf, BtHHostCtx *host)
{
    if (!AZURN_CHECK(buf != nullptr && host != nullptr, "buf != NULL && host != NULL")) {
        if (buf != nullptr)
            BtK_Buf_FreeEx(buf);
        return;
    }
    if (!well_formed(buf)) {
        BtK_Buf_FreeEx(buf);
        return;
    }
    const uint16_t word = BtH_U16(buf->b_datap);
    uint16_t handle = word & 0x0FFF;
    const uint8_t pbf = static_cast<uint8_t>((word >> 12) & 3);
    const uint8_t bcf = static_cast<uint8_t>(word >> 14);
    const bool amp =
        host->BtHHC.type != BTH_CTRLR_TYPE_BREDR && host->BtHHC.type != BTH_CTRLR_TYPE_LE;
    if (amp) {
        AZURN_CHECK(pbf == BTH_PB_COMPL, "pbf == BTH_PB_COMPL");
        handle |= kAmpHandleBit;
    }
    if (!account(handle, static_cast<uint32_t>(BLM_Buf_DataLen(buf)))) {
        BtK_Buf_FreeEx(buf);
        return;
    }
    buf->b_datap += kAclHeader;
    buf->b_datalen -= kAclHeader;
    AZURN_CHECK(
        (host->BtHHC.type == BTH_CTRLR_TYPE_BREDR && handle < 0x8000) ||
            (host->BtHHC.type == BTH_CTRLR_TYPE_LE && handle < 0x8000) ||
            (host->BtHHC.type == BTH_CTRLR_TYPE_80211 && handle > 0x8000),
        "(host->BtHHC.type == BTH_CTRLR_TYPE_BREDR && connhnd < 0x8000) || (host->BtHHC.type == "
        "BTH_CTRLR_TYPE_LE && "
        "connhnd < 0x8000) || (host->BtHHC.type == BTH_CTRLR_TYPE_80211 && connhnd > 0x8000)");
    // L2CAP takes the stack's global lock itself, and lets it go around the LE consumers.
    BtH_LinkEvents()->receive(buf, handle, pbf, bcf);
    BtK_Buf_FreeEx(buf);
}

void BtH_Rx_SCO(BLM_BUF *buf, BtHHostCtx *)
{
    AZURN_LOG_AT(BT_HCI, SUP_LOG_WARN, "Sco packet discarded");
    if (buf != nullptr)
        BtK_Buf_FreeEx(buf);
}
}
