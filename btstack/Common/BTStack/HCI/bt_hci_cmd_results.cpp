#include "bt_hci_cmd_results.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_layers.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

constexpr uint16_t kInquiryCancel = 0x0402;
constexpr uint16_t kLinkKeyRequestReply = 0x040B;
constexpr uint16_t kRemNameCancel = 0x041A;
constexpr uint16_t kWriteConnAcceptTimeout = 0x0C16;
constexpr uint16_t kReadLocalOobData = 0x0C57;
constexpr uint16_t kReadLocalVersion = 0x1001;
constexpr uint16_t kReadLocalCommands = 0x1002;
constexpr uint16_t kReadLocalFeatures = 0x1003;
constexpr uint16_t kReadBdAddr = 0x1009;
constexpr uint16_t kVendorGroup = 0x3F;

uint8_t link_key_retries;

uint16_t u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void set_credits(BtHHostCtx *ctrl, uint8_t credits)
{
    ctrl->BtHHC.NumCmdPkts = ctrl->manufacturer == BTH_MANUFACTURER_INFINEON ? 1 : credits;
}

template <typename Cb> Cb take(Cb &slot)
{
    BtH_Lock();
    Cb cb = slot;
    slot = nullptr;
    BtH_Unlock();
    return cb;
}

// Read under BtH_Lock, called outside it.
void call_hook(BtH_CmdCompleteHook &slot, uint16_t opcode, uint8_t status, const uint8_t *r, uint32_t length)
{
    BtH_Lock();
    BtH_CmdCompleteHook hook = slot;
    BtH_Unlock();
    if (hook != nullptr)
        hook(opcode, status, r, length);
}

// Results of the vendor group go to the vendor driver.
void vendor_result(uint16_t opcode, uint8_t status, const uint8_t *r, uint32_t length)
{
    if ((opcode >> 10) == kVendorGroup)
        call_hook(BtHHost.vendorCmdCompleteHook, opcode, status, r, length);
}

void store_version(const uint8_t *r)
{
    BtH_LocalVersion &v = BtHHost.localVersion;
    v.hciVersion = r[0];
    v.hciRevision = u16(r + 1);
    v.lmpVersion = r[3];
    v.manufacturer = u16(r + 4);
    v.lmpSubversion = u16(r + 6);
    BtHHost.hciVersion = r[0];
    BtHHost.manufacturer = v.manufacturer;
}

void link_key_reply_result(uint8_t status, const uint8_t *r)
{
    if (status != BTH_STATUS_CMD_DISALLOWED) {
        link_key_retries = 0;
        return;
    }
    if (link_key_retries > 1) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Link key request reply failed: Disconnecting");
        link_key_retries = 0;
        BtH_LP_DisconnectReq(r, BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL, 0x13);
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Resending link key request reply to: %x %x %x", u16(r + 4), u16(r + 2), u16(r));
    ++link_key_retries;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LINKKEY_REQUEST, r, nullptr);
}

void local_oob(const uint8_t *r)
{
    // The local values are pairing secrets as much as the remote ones: not in the log.
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Local OOB data generated");
    memcpy(BtHLocalOOB.hash, r, sizeof BtHLocalOOB.hash);
    memcpy(BtHLocalOOB.randomizer, r + 16, sizeof BtHLocalOOB.randomizer);
    memcpy(BtHLocalOOB.address, BtHHost.localAddress, sizeof BtHLocalOOB.address);
    BtHLocalOOB.present = 1;
    BtK_BC_SecurityEvtCb(MBT_PAIRING_LOCAL_OOBDATA_NOTIFICATION, BtHHost.localAddress, &BtHLocalOOB);
}

void ready_result(uint16_t opcode, uint8_t status, const uint8_t *r, uint32_t length)
{
    call_hook(BtHHost.cmdCompleteHook, opcode, status, r, length);
    if (BtH_Process_LE_Cmd_Complete(opcode, status, r, length) != 0)
        return;
    switch (opcode) {
    case kInquiryCancel:
        if (BtH_StatusCb cb = take(BtHHost.inquiryCancelCb))
            cb(status);
        BtH_ClearBusyState();
        return;
    case kLinkKeyRequestReply:
        link_key_reply_result(status, r);
        return;
    case kRemNameCancel:
        if (BtH_StatusCb cb = take(BtHHost.remNameCancelCb))
            cb(status);
        return;
    case kWriteConnAcceptTimeout:
        if (BtH_StatusCb cb = take(BtHHost.connAcceptTimeoutCb))
            cb(status != 0);
        return;
    default:
        break;
    }
    if (status != 0) {
        vendor_result(opcode, status, r, length);
        return;
    }
    switch (opcode) {
    case kReadLocalOobData:
        local_oob(r);
        break;
    case kReadLocalVersion:
        store_version(r);
        break;
    case kReadLocalCommands:
        memcpy(BtHHost.supportedCommands, r, sizeof BtHHost.supportedCommands);
        break;
    case kReadLocalFeatures:
        memcpy(BtHHost.localFeatures, r, sizeof BtHHost.localFeatures);
        break;
    case kReadBdAddr:
        memcpy(BtHHost.localAddress, r, sizeof BtHHost.localAddress);
        BtH_Notify(MBT_READ_BDADDR_OK, BtHHost.localAddress, 1);
        break;
    default:
        vendor_result(opcode, status, r, length);
        break;
    }
}

// One completed-packets entry, under BtH_Lock and the HCI mutex.
void credit_link(uint16_t handle, uint16_t count, BtH_HC_CTX &hc)
{
    BtHConnRec *link = BtH_Find_Link_From_ConnHnd(handle);
    if (link == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Number of completed packet: Invalid connection");
        return;
    }
    uint16_t credited = count;
    if (link->pktsInFlight < count) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI : bad packet count");
        credited = link->pktsInFlight;
        link->pktsInFlight = 0;
    } else {
        link->pktsInFlight = static_cast<uint16_t>(link->pktsInFlight - count);
    }
    bool to_le = false;
    if (link->type == BTH_CTRLR_TYPE_BREDR) {
        if (link->linkType == BTH_LINK_NONE) {
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "Invalid linkType");
            return;
        }
        if (link->linkType != BTH_LINK_ACL)
            return;
        Bt_QOS_completed_packet(&link->qos, credited);
    } else if (link->type == BTH_CTRLR_TYPE_LE) {
        to_le = hc.lePktLength != 0;
    }
    if (to_le) {
        if (!AZURN_CHECK(credited <= hc.lePktsInFlight, "credited <= LE packets in flight"))
            hc.lePktsInFlight = 0;
        else
            hc.lePktsInFlight = static_cast<uint16_t>(hc.lePktsInFlight - credited);
        return;
    }
    if (credited > hc.aclPktsInFlight) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Resetting ACL pending packets");
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Completed packets=%d > Pending packets=%d", credited, hc.aclPktsInFlight);
        hc.aclPktsInFlight = 0;
    } else {
        hc.aclPktsInFlight = static_cast<uint16_t>(hc.aclPktsInFlight - credited);
    }
}

} // namespace

extern "C" {

BtH_OOBData BtHLocalOOB;

void BtH_Rx_CommandComplete(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint32_t params = p[1];
    const uint8_t credits = p[2];
    const uint16_t opcode = u16(p + 3);
    BtHHostCtx *ctrl = &BtHHost;
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    set_credits(ctrl, credits);
    if (opcode == 0) {
        // A no-operation only grants credits; it has no status byte.
        sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " ** NOP : %d", ctrl->BtHHC.NumCmdPkts);
        return;
    }
    BtH_CommandTimerStatusEvent(ctrl);
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    if (params < 4) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Command Complete 0x%04x dropped: no status", opcode);
        return;
    }
    const uint8_t status = p[5];
    if (!BtH_CmdComplete_Check(opcode, status, params - 4))
        return;
    // The processing sees the return parameters after the status byte.
    buf->b_datap += BTH_CC_HEADER;
    buf->b_datalen = params - 4;
    BtH_Process_Cmd_Complete(opcode, status, buf);
    buf->b_datap -= BTH_CC_HEADER;
    buf->b_datalen += BTH_CC_HEADER;
}

void BtH_Process_Cmd_Complete(uint16_t opcode, uint8_t status, BLM_BUF *buf)
{
    const uint8_t *returns = buf->b_datap;
    const uint32_t length = buf->b_datalen;
    if (BtHHost.mainState == BTH_MAINST_INIT) {
        // The start-up decides: some refusals let it go on.
        if (status != 0) {
            BtH_Init(1, opcode, status, buf);
            return;
        }
        if (opcode == kReadLocalVersion)
            store_version(returns);
        call_hook(BtHHost.vendorCmdCompleteHook, opcode, 0, returns, length);
        BtH_Init(1, opcode, 0, buf);
        return;
    }
    if (BtHHost.mainState == BTH_MAINST_READY)
        ready_result(opcode, status, returns, length);
}

void BtH_Rx_CommandStatus(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t status = p[2];
    const uint16_t opcode = u16(p + 4);
    BtHHostCtx *ctrl = &BtHHost;
    sup_mutex_lock(&ctrl->BtHHC.hciMutex);
    set_credits(ctrl, p[3]);
    if (opcode != 0)
        BtH_CommandTimerStatusEvent(ctrl);
    sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
    if (BtH_Process_LE_Cmd_Status(opcode, status) != 0)
        return;
    if (opcode == 0) {
        if (BtHHost.mainState == BTH_MAINST_INIT && BtH_GetModuleStartUpEvent() == 6)
            BtH_Tx_Cmd(ctrl, 0x0C03, nullptr);
        return;
    }
    BtH_Process_Cmd_Status(opcode, status);
}

void BtH_Process_Cmd_Status(uint16_t opcode, uint8_t status)
{
    if (status == BTH_STATUS_CMD_DISALLOWED)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI cmd disallowed");
    if (BtHHost.mainState == BTH_MAINST_INIT)
        BtH_Init(1, opcode, status, nullptr);
}

void BtH_Rx_NumberOfCompletedPackets(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint32_t params = p[1];
    // Only the entries wholly present: the count byte is the controller's word, not the length.
    uint32_t entries = p[2];
    const uint32_t room = (params - 1) / 4;
    if (entries > room)
        entries = room;
    BtHHostCtx *ctrl = &BtHHost;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *entry = p + 3 + 4 * i;
        BtH_Lock();
        sup_mutex_lock(&ctrl->BtHHC.hciMutex);
        credit_link(u16(entry), u16(entry + 2), ctrl->BtHHC);
        sup_mutex_unlock(&ctrl->BtHHC.hciMutex);
        BtH_Unlock();
    }
    BtL_Sender_SetSenderEvent(BTH_CTRLR_TYPE_BREDR);
}
}
