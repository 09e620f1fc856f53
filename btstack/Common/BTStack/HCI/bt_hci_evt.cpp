#include "bt_hci_evt.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_results.h"
#include "bt_hci_core.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_le_evt.h"
#include "btk_buf.h"
#include "btk_layer.h"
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

} // namespace

extern "C" {

// Minimum: the parameter bytes of the event's fixed layout (an array event: its count byte;
// the entries are bounded where they are read).
const BTH_EVT_ENTRY BtHEvents[] = {
    {BTH_EVT_INQUIRY_COMPLETE, BtH_Evt_InquiryComplete, 1},
    {BTH_EVT_INQUIRY_RESULT, BtH_Evt_InquiryResult, 1},
    {BTH_EVT_CONNECTION_COMPLETE, BtH_Evt_ConnectionComplete, 11},
    {BTH_EVT_CONNECTION_REQUEST, BtH_Evt_ConnectionRequest, 10},
    {BTH_EVT_DISCONNECTION_COMPLETE, BtH_Evt_DisconnectionComplete, 4},
    {BTH_EVT_AUTHENTICATION_COMPLETE, BtH_Evt_AuthenticationComplete, 3},
    {BTH_EVT_REMOTE_NAME_REQUEST_COMPLETE, BtH_Evt_RemoteNameComplete, 7},
    {BTH_EVT_ENCRYPTION_CHANGE, BtH_Evt_EncryptionChange, 4},
    {BTH_EVT_CHANGE_CONNECTION_LINK_KEY_COMPLETE, BtH_Evt_LogOnly, 3},
    {BTH_EVT_MASTER_LINK_KEY_COMPLETE, BtH_Evt_LogOnly, 4},
    {BTH_EVT_READ_REMOTE_SUPPORTED_FEATURES_COMPLETE, BtH_Evt_RemoteFeatures, 11},
    {BTH_EVT_READ_REMOTE_VERSION_INFORMATION_COMPLETE, BtH_Evt_RemoteVersion, 8},
    {BTH_EVT_QOS_SETUP_COMPLETE, BtH_Evt_QosSetup, 21},
    {BTH_EVT_COMMAND_COMPLETE, BtH_Rx_CommandComplete, 3},
    {BTH_EVT_COMMAND_STATUS, BtH_Rx_CommandStatus, 4},
    {BTH_EVT_HARDWARE_ERROR, hardware_error, 1},
    {BTH_EVT_FLUSH_OCCURRED, BtH_Evt_FlushOccurred, 2},
    {BTH_EVT_ROLE_CHANGE, BtH_Evt_RoleChange, 8},
    {BTH_EVT_NUMBER_OF_COMPLETED_PACKETS, BtH_Rx_NumberOfCompletedPackets, 1},
    {BTH_EVT_MODE_CHANGE, BtH_Evt_ModeChange, 6},
    {BTH_EVT_RETURN_LINK_KEYS, BtH_Evt_LogOnly, 1},
    {BTH_EVT_PIN_CODE_REQUEST, BtH_Evt_PinCodeRequest, 6},
    {BTH_EVT_LINK_KEY_REQUEST, BtH_Evt_LinkKeyRequest, 6},
    {BTH_EVT_LINK_KEY_NOTIFICATION, BtH_Evt_LinkKeyNotification, 23},
    {BTH_EVT_LOOPBACK_COMMAND, BtH_Evt_LogOnly, 3}, // the command's header at least
    {BTH_EVT_DATA_BUFFER_OVERFLOW, BtH_Evt_LogOnly, 1},
    {BTH_EVT_MAX_SLOTS_CHANGE, BtH_Evt_MaxSlotsChange, 3},
    {BTH_EVT_READ_CLOCK_OFFSET_COMPLETE, BtH_Evt_ClockOffset, 5},
    {BTH_EVT_CONNECTION_PACKET_TYPE_CHANGED, BtH_Evt_PacketTypeChanged, 5},
    {BTH_EVT_QOS_VIOLATION, BtH_Evt_LogOnly, 2},
    {BTH_EVT_PAGE_SCAN_MODE_CHANGE, BtH_Evt_LogOnly, 7},
    {BTH_EVT_PAGE_SCAN_REPETITION_MODE_CHANGE, BtH_Evt_LogOnly, 7},
    {BTH_EVT_FLOW_SPECIFICATION_COMPLETE, BtH_Evt_FlowSpecification, 22},
    {BTH_EVT_INQUIRY_RES_WITH_RSSI, BtH_Evt_InquiryResult, 1},
    {BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE, BtH_Evt_RemoteExtFeatures, 13},
    {BTH_EVT_SYNCHRONOUS_CONN_COMPLETE, BtH_Evt_SyncConnectionComplete, 17},
    {BTH_EVT_EXTENDED_INQUIRY_RESULT, BtH_Evt_ExtendedInquiryResult, 255},
    {BTH_EVT_ENCRYPTION_KEY_REFRESH_COMPLETE, BtH_Evt_EncryptionKeyRefresh, 3},
    {BTH_EVT_IO_CAPABILITY_REQUEST, BtH_Evt_IOCapabilityRequest, 6},
    {BTH_EVT_IO_CAPABILITY_RESPONSE, BtH_Evt_IOCapabilityResponse, 9},
    {BTH_EVT_USER_CONFIRMATION_REQUEST, BtH_Evt_UserConfirmationRequest, 10},
    {BTH_EVT_USER_PASSKEY_REQUEST, BtH_Evt_UserPasskeyRequest, 6},
    {BTH_EVT_REMOTE_OOB_DATA_REQUEST, BtH_Evt_RemoteOOBDataRequest, 6},
    {BTH_EVT_SIMPLE_PAIRING_COMPLETE, BtH_Evt_SimplePairingComplete, 7},
    {BTH_EVT_LSTO_CHANGED, BtH_Evt_SupervisionTimeout, 4},
    {BTH_EVT_USER_PASSKEY_NOTIFICATION, BtH_Evt_UserPasskeyNotification, 10},
    {BTH_EVT_HOST_SUPPORTED_FEATURES, BtH_Evt_RemoteHostFeatures, 14},
    {BTH_EVT_LE_META_EVENT, BtH_Process_LE_MetaEvt, 1},
    {BTH_EVT_MANUFACTURER_SPECIFIC, vendor_event, 0}, // an empty one is the drivers' to judge
};
const uint32_t BtHEventCount = sizeof BtHEvents / sizeof BtHEvents[0];

} // extern "C"

namespace
{

const BTH_EVT_ENTRY *entry_of(uint8_t code)
{
    for (const BTH_EVT_ENTRY &e : BtHEvents)
        if (e.code == code)
            return &e;
    return nullptr;
}

void dispatch(BLM_BUF *buf)
{
    if (const BTH_EVT_ENTRY *e = entry_of(buf->b_datap[0]))
        e->handle(buf);
    else
        unknown_event(buf);
}

} // namespace

extern "C" {

uint32_t BtH_Evt_MinLength(uint8_t code)
{
    const BTH_EVT_ENTRY *e = entry_of(code);
    return e != nullptr ? e->minimum : 0;
}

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
