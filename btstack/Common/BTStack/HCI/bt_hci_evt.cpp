/*
 * Takes an HCI event from arrival to release: BtH_Rx_Evt has its length checked, dispatches it by
 * code through BtHEvents, frees the buffer and then serves the command queue. The table ties a
 * handler to the parameter length it needs, and BtH_Evt_Check obtains that length through
 * BtH_Evt_MinLength, so check and dispatch rely on the same entry. Codes without an entry are
 * logged. Hardware errors and vendor events are handled here because they involve the stack
 * restart and the driver hook.
 */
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
#include "bt_hci_evt_params.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_le_evt.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "ozl/supervis.h"

namespace
{

// Treats a controller failure as a restart: the code is recorded, the command queue is cleared if
// the layer state is 0, and the core is initialised again. BtH_Init and the boot result run under
// one hold of the mutex, so other users of that mutex cannot get in between the two.
void hardware_error(BLM_BUF *buf)
{
    const uint8_t code = BtH_EvtParams<BtH_HardwareErrorParams>(buf).code;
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
    // Copied under the lock so that the null test and the call use the same pointer even if the
    // hook is replaced meanwhile. The lock is released first, so the driver's code does not run
    // while holding it.
    BtH_VendorEventHook hook = BtHHost.vendorEventHook;
    BtH_Unlock();
    if (hook == nullptr)
        return;
    // Counts the parameter bytes. With 3 of them the hook gets the first as its code, a length of
    // 2 and a pointer to the second.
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
    // Parameters start at index 2, so byte 4 exists from a length of 3 and byte 5 from a length of
    // 4. These events have no checked minimum, so the tests here are what keeps the reads inside
    // the event.
    const uint32_t length = buf->b_datap[1];
    const uint32_t b4 = length >= 3 ? buf->b_datap[4] : 0;
    const uint32_t b5 = length >= 4 ? buf->b_datap[5] : 0;
    BtH_Log_Evt(buf->b_datap[0], 0, 2, b4, b5);
}

} // namespace

extern "C" {

// BTH_EVT_HANDLER derives the minimum from the size of the named layout, so an entry must name the
// structure its handler reads; a smaller one would let short events through to reads past their
// end. The minimum is 8 bits wide, and a layout over 255 bytes fails to compile as a narrowing
// initialiser. The first entry for a code wins, so a second one would not run. Events that are
// just logged still have their length checked.
const BTH_EVT_ENTRY BtHEvents[] = {
    BTH_EVT_HANDLER(BTH_EVT_INQUIRY_COMPLETE, BtH_Evt_InquiryComplete, BtH_InquiryCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_INQUIRY_RESULT, BtH_Evt_InquiryResult, BtH_InquiryResultParams),
    BTH_EVT_HANDLER(BTH_EVT_CONNECTION_COMPLETE, BtH_Evt_ConnectionComplete,
                    BtH_ConnectionCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_CONNECTION_REQUEST, BtH_Evt_ConnectionRequest,
                    BtH_ConnectionRequestParams),
    BTH_EVT_HANDLER(BTH_EVT_DISCONNECTION_COMPLETE, BtH_Evt_DisconnectionComplete,
                    BtH_DisconnectionCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_AUTHENTICATION_COMPLETE, BtH_Evt_AuthenticationComplete,
                    BtH_AuthenticationCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_REMOTE_NAME_REQUEST_COMPLETE, BtH_Evt_RemoteNameComplete,
                    BtH_RemoteNameRequestCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_ENCRYPTION_CHANGE, BtH_Evt_EncryptionChange,
                    BtH_EncryptionChangeParams),
    BTH_EVT_HANDLER(BTH_EVT_CHANGE_CONNECTION_LINK_KEY_COMPLETE, BtH_Evt_LogOnly,
                    BtH_ChangeLinkKeyCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_MASTER_LINK_KEY_COMPLETE, BtH_Evt_LogOnly,
                    BtH_MasterLinkKeyCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_READ_REMOTE_SUPPORTED_FEATURES_COMPLETE, BtH_Evt_RemoteFeatures,
                    BtH_RemoteFeaturesParams),
    BTH_EVT_HANDLER(BTH_EVT_READ_REMOTE_VERSION_INFORMATION_COMPLETE, BtH_Evt_RemoteVersion,
                    BtH_RemoteVersionParams),
    BTH_EVT_HANDLER(BTH_EVT_QOS_SETUP_COMPLETE, BtH_Evt_QosSetup, BtH_QosSetupParams),
    BTH_EVT_HANDLER(BTH_EVT_COMMAND_COMPLETE, BtH_Rx_CommandComplete, BtH_CommandCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_COMMAND_STATUS, BtH_Rx_CommandStatus, BtH_CommandStatusParams),
    BTH_EVT_HANDLER(BTH_EVT_HARDWARE_ERROR, hardware_error, BtH_HardwareErrorParams),
    BTH_EVT_HANDLER(BTH_EVT_FLUSH_OCCURRED, BtH_Evt_FlushOccurred, BtH_FlushOccurredParams),
    BTH_EVT_HANDLER(BTH_EVT_ROLE_CHANGE, BtH_Evt_RoleChange, BtH_RoleChangeParams),
    BTH_EVT_HANDLER(BTH_EVT_NUMBER_OF_COMPLETED_PACKETS, BtH_Rx_NumberOfCompletedPackets,
                    BtH_CompletedPacketsParams),
    BTH_EVT_HANDLER(BTH_EVT_MODE_CHANGE, BtH_Evt_ModeChange, BtH_ModeChangeParams),
    BTH_EVT_HANDLER(BTH_EVT_RETURN_LINK_KEYS, BtH_Evt_LogOnly, BtH_ReturnLinkKeysParams),
    BTH_EVT_HANDLER(BTH_EVT_PIN_CODE_REQUEST, BtH_Evt_PinCodeRequest, BtH_AddressParams),
    BTH_EVT_HANDLER(BTH_EVT_LINK_KEY_REQUEST, BtH_Evt_LinkKeyRequest, BtH_AddressParams),
    BTH_EVT_HANDLER(BTH_EVT_LINK_KEY_NOTIFICATION, BtH_Evt_LinkKeyNotification,
                    BtH_LinkKeyNotificationParams),
    BTH_EVT_HANDLER(BTH_EVT_LOOPBACK_COMMAND, BtH_Evt_LogOnly, BtH_LoopbackCommandParams),
    BTH_EVT_HANDLER(BTH_EVT_DATA_BUFFER_OVERFLOW, BtH_Evt_LogOnly, BtH_DataBufferOverflowParams),
    BTH_EVT_HANDLER(BTH_EVT_MAX_SLOTS_CHANGE, BtH_Evt_MaxSlotsChange, BtH_MaxSlotsChangeParams),
    BTH_EVT_HANDLER(BTH_EVT_READ_CLOCK_OFFSET_COMPLETE, BtH_Evt_ClockOffset, BtH_ClockOffsetParams),
    BTH_EVT_HANDLER(BTH_EVT_CONNECTION_PACKET_TYPE_CHANGED, BtH_Evt_PacketTypeChanged,
                    BtH_PacketTypeChangedParams),
    BTH_EVT_HANDLER(BTH_EVT_QOS_VIOLATION, BtH_Evt_LogOnly, BtH_QosViolationParams),
    BTH_EVT_HANDLER(BTH_EVT_PAGE_SCAN_MODE_CHANGE, BtH_Evt_LogOnly, BtH_PageScanModeParams),
    BTH_EVT_HANDLER(BTH_EVT_PAGE_SCAN_REPETITION_MODE_CHANGE, BtH_Evt_LogOnly,
                    BtH_PageScanModeParams),
    BTH_EVT_HANDLER(BTH_EVT_FLOW_SPECIFICATION_COMPLETE, BtH_Evt_FlowSpecification,
                    BtH_FlowSpecificationParams),
    BTH_EVT_HANDLER(BTH_EVT_INQUIRY_RES_WITH_RSSI, BtH_Evt_InquiryResult, BtH_InquiryResultParams),
    BTH_EVT_HANDLER(BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE, BtH_Evt_RemoteExtFeatures,
                    BtH_RemoteExtFeaturesParams),
    BTH_EVT_HANDLER(BTH_EVT_SYNCHRONOUS_CONN_COMPLETE, BtH_Evt_SyncConnectionComplete,
                    BtH_SyncConnectionCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_EXTENDED_INQUIRY_RESULT, BtH_Evt_ExtendedInquiryResult,
                    BtH_ExtendedInquiryResultParams),
    BTH_EVT_HANDLER(BTH_EVT_ENCRYPTION_KEY_REFRESH_COMPLETE, BtH_Evt_EncryptionKeyRefresh,
                    BtH_EncryptionKeyRefreshParams),
    BTH_EVT_HANDLER(BTH_EVT_IO_CAPABILITY_REQUEST, BtH_Evt_IOCapabilityRequest, BtH_AddressParams),
    BTH_EVT_HANDLER(BTH_EVT_IO_CAPABILITY_RESPONSE, BtH_Evt_IOCapabilityResponse,
                    BtH_IOCapabilityResponseParams),
    BTH_EVT_HANDLER(BTH_EVT_USER_CONFIRMATION_REQUEST, BtH_Evt_UserConfirmationRequest,
                    BtH_NumericValueParams),
    BTH_EVT_HANDLER(BTH_EVT_USER_PASSKEY_REQUEST, BtH_Evt_UserPasskeyRequest, BtH_AddressParams),
    BTH_EVT_HANDLER(BTH_EVT_REMOTE_OOB_DATA_REQUEST, BtH_Evt_RemoteOOBDataRequest,
                    BtH_AddressParams),
    BTH_EVT_HANDLER(BTH_EVT_SIMPLE_PAIRING_COMPLETE, BtH_Evt_SimplePairingComplete,
                    BtH_SimplePairingCompleteParams),
    BTH_EVT_HANDLER(BTH_EVT_LSTO_CHANGED, BtH_Evt_SupervisionTimeout, BtH_SupervisionTimeoutParams),
    BTH_EVT_HANDLER(BTH_EVT_USER_PASSKEY_NOTIFICATION, BtH_Evt_UserPasskeyNotification,
                    BtH_NumericValueParams),
    BTH_EVT_HANDLER(BTH_EVT_HOST_SUPPORTED_FEATURES, BtH_Evt_RemoteHostFeatures,
                    BtH_RemoteHostFeaturesParams),
    BTH_EVT_HANDLER(BTH_EVT_LE_META_EVENT, BtH_Process_LE_MetaEvt, BtH_LeMetaParams),
    // An empty one is the drivers' to judge.
    {BTH_EVT_MANUFACTURER_SPECIFIC, vendor_event, BTH_EVT_ANY_LENGTH},
};
// Computed next to the array because the header declares it without a bound, which leaves sizeof
// unusable elsewhere.
const uint32_t BtHEventCount = sizeof BtHEvents / sizeof BtHEvents[0];

} // extern "C"

namespace
{

// Relies on BtH_Evt_Check having run: the code byte is then present, and a table handler has at
// least its minimum of parameters.
void dispatch(BLM_BUF *buf)
{
    if (const BTH_EVT_ENTRY *e = BtH_Evt_Find(BtHEvents, BtHEventCount, buf->b_datap[0]))
        e->handle(buf);
    else
        unknown_event(buf);
}

} // namespace

extern "C" {

// Takes the table as an argument so that LE subevent tables of the same entry type can be searched
// too.
const BTH_EVT_ENTRY *BtH_Evt_Find(const BTH_EVT_ENTRY *table, uint32_t count, uint8_t code)
{
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return &table[i];
    return nullptr;
}

// A result of 0 lets an event of any announced length pass the check, so vendor_event and
// unknown_event test the length before they read parameters.
uint32_t BtH_Evt_MinLength(uint8_t code)
{
    const BTH_EVT_ENTRY *e = BtH_Evt_Find(BtHEvents, BtHEventCount, code);
    return e != nullptr ? e->minimum : 0;
}

void BtH_Rx_Evt(BLM_BUF *buf)
{
    // Nothing to free or dispatch; this path also leaves the command queue unserved.
    if (buf == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "NULL Buffer in BtH_Rx_Evt");
        AZURN_CHECK(false, "buf != NULL");
        return;
    }
    // A rejected event skips its handler but still reaches the two calls below, so a malformed
    // packet neither leaks its buffer nor holds up queued commands.
    if (BtH_Evt_Check(buf))
        dispatch(buf);
    // The buffer is released here for handled and dropped events alike. A handler must therefore
    // not free it, and must copy what it wants to keep.
    BtK_Buf_FreeEx(buf);
    // Comes after the handler because Command Complete and Command Status tell how many more
    // commands the controller accepts, which may let a waiting one go.
    BtH_Tx_Cmd_SendCmdFromQueue(&BtHHost);
}
}
