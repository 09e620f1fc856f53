#include "bt_hci_evt.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_results.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_layers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_layers.h"
#include "btk_buf.h"
#include "ozl/supervis.h"

namespace
{

void hardware_error(BLM_BUF *buf)
{
    const uint8_t code = buf->b_datap[2];
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_HARDWARE_ERROR");
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "0x%04x ", code);
    BtH_SetLastError(BTH_EVT_HARDWARE_ERROR, code);
    if (Btk_GetBtkLayerState() == 0)
        BtH_ClearCommandQueue();
    sup_k7mutex_lock();
    BtH_Init(4, 0, 0, nullptr);
    BtK_ModuleBootResult(1);
    sup_k7mutex_unlock();
}

void vendor_event(BLM_BUF *buf)
{
    BtH_Lock();
    BtH_VendorEventHook hook = BtHHost.vendorEventHook;
    BtH_Unlock();
    if (hook == nullptr)
        return;
    const uint32_t length = buf->b_datap[1];
    sup_k7mutex_lock();
    // An empty event has no first byte: the drivers' checks see no data rather than 255 bytes.
    if (length == 0)
        hook(0, 0, nullptr);
    else
        hook(buf->b_datap[2], length - 1, buf->b_datap + 3);
    sup_k7mutex_unlock();
}

// The generic line: bytes 4 and 5 as values, 0 where the event is shorter.
void unknown_event(BLM_BUF *buf)
{
    const uint32_t length = buf->b_datap[1];
    const uint32_t b4 = length >= 3 ? buf->b_datap[4] : 0;
    const uint32_t b5 = length >= 4 ? buf->b_datap[5] : 0;
    BtH_Log_Evt(buf->b_datap[0], 0, 2, b4, b5);
}

struct Handler {
    uint8_t code;
    void (*handle)(BLM_BUF *buf);
};

constexpr Handler kHandlers[] = {
    {0x01, BtH_Evt_InquiryComplete},
    {0x02, BtH_Evt_InquiryResult},
    {0x03, BtH_Evt_ConnectionComplete},
    {0x04, BtH_Evt_ConnectionRequest},
    {0x05, BtH_Evt_DisconnectionComplete},
    {0x06, BtH_Evt_AuthenticationComplete},
    {0x07, BtH_Evt_RemoteNameComplete},
    {0x08, BtH_Evt_EncryptionChange},
    {0x09, BtH_Evt_LogOnly},
    {0x0A, BtH_Evt_LogOnly},
    {0x0B, BtH_Evt_RemoteFeatures},
    {0x0C, BtH_Evt_RemoteVersion},
    {0x0D, BtH_Evt_QosSetup},
    {0x0E, BtH_Rx_CommandComplete},
    {0x0F, BtH_Rx_CommandStatus},
    {BTH_EVT_HARDWARE_ERROR, hardware_error},
    {0x11, BtH_Evt_FlushOccurred},
    {0x12, BtH_Evt_RoleChange},
    {0x13, BtH_Rx_NumberOfCompletedPackets},
    {0x14, BtH_Evt_ModeChange},
    {0x15, BtH_Evt_LogOnly},
    {0x16, BtH_Evt_PinCodeRequest},
    {0x17, BtH_Evt_LinkKeyRequest},
    {0x18, BtH_Evt_LinkKeyNotification},
    {0x19, BtH_Evt_LogOnly},
    {0x1A, BtH_Evt_LogOnly},
    {0x1B, BtH_Evt_MaxSlotsChange},
    {0x1C, BtH_Evt_ClockOffset},
    {0x1D, BtH_Evt_PacketTypeChanged},
    {0x1E, BtH_Evt_LogOnly},
    {0x1F, BtH_Evt_LogOnly},
    {0x20, BtH_Evt_LogOnly},
    {0x21, BtH_Evt_FlowSpecification},
    {0x22, BtH_Evt_InquiryResult},
    {0x23, BtH_Evt_RemoteExtFeatures},
    {0x2C, BtH_Evt_SyncConnectionComplete},
    {0x2F, BtH_Evt_ExtendedInquiryResult},
    {0x30, BtH_Evt_EncryptionKeyRefresh},
    {0x31, BtH_Evt_IOCapabilityRequest},
    {0x32, BtH_Evt_IOCapabilityResponse},
    {0x33, BtH_Evt_UserConfirmationRequest},
    {0x34, BtH_Evt_UserPasskeyRequest},
    {0x35, BtH_Evt_RemoteOOBDataRequest},
    {0x36, BtH_Evt_SimplePairingComplete},
    {0x38, BtH_Evt_SupervisionTimeout},
    {0x3B, BtH_Evt_UserPasskeyNotification},
    {0x3D, BtH_Evt_RemoteHostFeatures},
    {0x3E, BtH_Process_LE_MetaEvt},
    {BTH_EVT_VENDOR, vendor_event},
};

void dispatch(BLM_BUF *buf)
{
    for (const Handler &h : kHandlers) {
        if (h.code == buf->b_datap[0]) {
            h.handle(buf);
            return;
        }
    }
    unknown_event(buf);
}

} // namespace

extern "C" {

void BtH_Rx_Evt(BLM_BUF *buf)
{
    if (buf == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "NULL Buffer in BtH_Rx_Evt");
        AZURN_CHECK(false, "buf != NULL");
        return;
    }
    if (BtH_Evt_Check(buf))
        dispatch(buf);
    BtK_Buf_FreeEx(buf);
    BtH_Tx_Cmd_SendCmdFromQueue(&BtHHost);
}
}
