// The lengths the controller's input is checked against, held to the layouts the handlers
// read: a parameter block of a layout's size is taken, one byte short of it refused, and a
// handler given exactly its minimum reads nothing past it (a read past the block is a heap
// overflow, fatal in the sanitizer build).
#include "bt_hci_cmd_results.h"
#include "bt_hci_cmd_returns.h"
#include "bt_hci_evt.h"
#include "bt_hci_evt_check.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_le_evt.h"
#include "bt_hci_opcodes.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

// Pads with zeros to the given number of digits, so hex(5, 2) is 0x05. The subevent test searches
// the log for text built with it, so the format has to match the handler's message.
std::string hex(uint32_t value, int digits)
{
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
    return text;
}

// A code and the number of parameter bytes its layout takes. The two header bytes are not counted;
// for an LE subevent the subevent code is.
struct Layout {
    uint8_t code;
    uint32_t size;
};

// Each handled event and the layout its handler reads.
const Layout kEventLayouts[] = {
    {BTH_EVT_INQUIRY_COMPLETE, sizeof(BtH_InquiryCompleteParams)},
    {BTH_EVT_INQUIRY_RESULT, sizeof(BtH_InquiryResultParams)},
    {BTH_EVT_CONNECTION_COMPLETE, sizeof(BtH_ConnectionCompleteParams)},
    {BTH_EVT_CONNECTION_REQUEST, sizeof(BtH_ConnectionRequestParams)},
    {BTH_EVT_DISCONNECTION_COMPLETE, sizeof(BtH_DisconnectionCompleteParams)},
    {BTH_EVT_AUTHENTICATION_COMPLETE, sizeof(BtH_AuthenticationCompleteParams)},
    {BTH_EVT_REMOTE_NAME_REQUEST_COMPLETE, sizeof(BtH_RemoteNameRequestCompleteParams)},
    {BTH_EVT_ENCRYPTION_CHANGE, sizeof(BtH_EncryptionChangeParams)},
    {BTH_EVT_CHANGE_CONNECTION_LINK_KEY_COMPLETE, sizeof(BtH_ChangeLinkKeyCompleteParams)},
    {BTH_EVT_MASTER_LINK_KEY_COMPLETE, sizeof(BtH_MasterLinkKeyCompleteParams)},
    {BTH_EVT_READ_REMOTE_SUPPORTED_FEATURES_COMPLETE, sizeof(BtH_RemoteFeaturesParams)},
    {BTH_EVT_READ_REMOTE_VERSION_INFORMATION_COMPLETE, sizeof(BtH_RemoteVersionParams)},
    {BTH_EVT_QOS_SETUP_COMPLETE, sizeof(BtH_QosSetupParams)},
    {BTH_EVT_COMMAND_COMPLETE, sizeof(BtH_CommandCompleteParams)},
    {BTH_EVT_COMMAND_STATUS, sizeof(BtH_CommandStatusParams)},
    {BTH_EVT_HARDWARE_ERROR, sizeof(BtH_HardwareErrorParams)},
    {BTH_EVT_FLUSH_OCCURRED, sizeof(BtH_FlushOccurredParams)},
    {BTH_EVT_ROLE_CHANGE, sizeof(BtH_RoleChangeParams)},
    {BTH_EVT_NUMBER_OF_COMPLETED_PACKETS, sizeof(BtH_CompletedPacketsParams)},
    {BTH_EVT_MODE_CHANGE, sizeof(BtH_ModeChangeParams)},
    {BTH_EVT_RETURN_LINK_KEYS, sizeof(BtH_ReturnLinkKeysParams)},
    {BTH_EVT_PIN_CODE_REQUEST, sizeof(BtH_AddressParams)},
    {BTH_EVT_LINK_KEY_REQUEST, sizeof(BtH_AddressParams)},
    {BTH_EVT_LINK_KEY_NOTIFICATION, sizeof(BtH_LinkKeyNotificationParams)},
    {BTH_EVT_LOOPBACK_COMMAND, sizeof(BtH_LoopbackCommandParams)},
    {BTH_EVT_DATA_BUFFER_OVERFLOW, sizeof(BtH_DataBufferOverflowParams)},
    {BTH_EVT_MAX_SLOTS_CHANGE, sizeof(BtH_MaxSlotsChangeParams)},
    {BTH_EVT_READ_CLOCK_OFFSET_COMPLETE, sizeof(BtH_ClockOffsetParams)},
    {BTH_EVT_CONNECTION_PACKET_TYPE_CHANGED, sizeof(BtH_PacketTypeChangedParams)},
    {BTH_EVT_QOS_VIOLATION, sizeof(BtH_QosViolationParams)},
    {BTH_EVT_PAGE_SCAN_MODE_CHANGE, sizeof(BtH_PageScanModeParams)},
    {BTH_EVT_PAGE_SCAN_REPETITION_MODE_CHANGE, sizeof(BtH_PageScanModeParams)},
    {BTH_EVT_FLOW_SPECIFICATION_COMPLETE, sizeof(BtH_FlowSpecificationParams)},
    {BTH_EVT_INQUIRY_RES_WITH_RSSI, sizeof(BtH_InquiryResultParams)},
    {BTH_EVT_READ_REMOTE_EXT_FEATURES_COMPLETE, sizeof(BtH_RemoteExtFeaturesParams)},
    {BTH_EVT_SYNCHRONOUS_CONN_COMPLETE, sizeof(BtH_SyncConnectionCompleteParams)},
    {BTH_EVT_EXTENDED_INQUIRY_RESULT, sizeof(BtH_ExtendedInquiryResultParams)},
    {BTH_EVT_ENCRYPTION_KEY_REFRESH_COMPLETE, sizeof(BtH_EncryptionKeyRefreshParams)},
    {BTH_EVT_IO_CAPABILITY_REQUEST, sizeof(BtH_AddressParams)},
    {BTH_EVT_IO_CAPABILITY_RESPONSE, sizeof(BtH_IOCapabilityResponseParams)},
    {BTH_EVT_USER_CONFIRMATION_REQUEST, sizeof(BtH_NumericValueParams)},
    {BTH_EVT_USER_PASSKEY_REQUEST, sizeof(BtH_AddressParams)},
    {BTH_EVT_REMOTE_OOB_DATA_REQUEST, sizeof(BtH_AddressParams)},
    {BTH_EVT_SIMPLE_PAIRING_COMPLETE, sizeof(BtH_SimplePairingCompleteParams)},
    {BTH_EVT_LSTO_CHANGED, sizeof(BtH_SupervisionTimeoutParams)},
    {BTH_EVT_USER_PASSKEY_NOTIFICATION, sizeof(BtH_NumericValueParams)},
    {BTH_EVT_HOST_SUPPORTED_FEATURES, sizeof(BtH_RemoteHostFeaturesParams)},
    {BTH_EVT_LE_META_EVENT, sizeof(BtH_LeMetaParams)},
};

// Each LE subevent and its layout, from the subevent code on.
const Layout kSubeventLayouts[] = {
    {BTH_LE_EVT_CONNECTION_COMPLETE, sizeof(BtH_LEConnectionCompleteParams)},
    {BTH_LE_EVT_ADVERTISING_REPORT, sizeof(BtH_LEAdvertisingReportParams)},
    {BTH_LE_EVT_CONNECTION_UPDATE_COMPLETE, sizeof(BtH_LEConnectionUpdateParams)},
    {BTH_LE_EVT_READ_REMOTE_USED_FEATURES_COMPLETE, sizeof(BtH_LERemoteUsedFeaturesParams)},
    {BTH_LE_EVT_LONG_TERM_KEY_REQUEST, sizeof(BtH_LELongTermKeyRequestParams)},
};

// The length required depends on the status, since a failed command returns less. A length of 0
// means that nothing is required in that case, so there is no shorter block to refuse.
struct Returns {
    uint16_t opcode;
    uint32_t success; // the layout read after a status 0
    uint32_t failure; // the echo a failed command still carries
};

// Each Command Complete whose returns are read, and its layouts.
const Returns kReturnLayouts[] = {
    {BTH_OC_LINK_KEY_REQUEST_REPLY, sizeof(BtH_LinkKeyRequestReplyReturns),
     sizeof(BtH_AddressEcho)},
    {BTH_OC_REMOTE_NAME_REQUEST_CANCEL, 0, sizeof(BtH_AddressEcho)},
    {BTH_OC_ROLE_DISCOVERY, sizeof(BtH_RoleDiscoveryReturns), sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_SCAN_ENABLE, sizeof(BtH_ScanEnableReturns), 0},
    {BTH_OC_READ_TRANSMIT_POWER_LEVEL, sizeof(BtH_TransmitPowerLevelReturns),
     sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_PAGE_SCAN_ACTIVITY, sizeof(BtH_ScanActivityReturns), 0},
    {BTH_OC_READ_INQUIRY_SCAN_ACTIVITY, sizeof(BtH_ScanActivityReturns), 0},
    {BTH_OC_READ_INQUIRY_SCAN_TYPE, sizeof(BtH_ModeReturns), 0},
    {BTH_OC_READ_INQUIRY_MODE, sizeof(BtH_ModeReturns), 0},
    {BTH_OC_READ_PAGE_SCAN_TYPE, sizeof(BtH_ModeReturns), 0},
    {BTH_OC_READ_EXTENDED_INQUIRY_RESPONSE, sizeof(BtH_ExtendedInquiryResponseReturns), 0},
    {BTH_OC_READ_SIMPLE_PAIRING_MODE, sizeof(BtH_ModeReturns), 0},
    {BTH_OC_READ_LOCAL_OOB_DATA, sizeof(BtH_LocalOobDataReturns), 0},
    {BTH_OC_READ_LOCAL_VERSION_INFORMATION, sizeof(BtH_LocalVersionReturns), 0},
    {BTH_OC_READ_LOCAL_SUPPORTED_COMMANDS, sizeof(BtH_LocalCommandsReturns), 0},
    {BTH_OC_READ_LOCAL_SUPPORTED_FEATURES, sizeof(BtH_LocalFeaturesReturns), 0},
    {BTH_OC_READ_BD_ADDR, sizeof(BtH_BdAddrReturns), 0},
    {BTH_OC_GET_LINK_QUALITY, sizeof(BtH_LinkQualityReturns), sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_RSSI, sizeof(BtH_RssiReturns), sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_AFH_CHANNEL_MAP, sizeof(BtH_AfhChannelMapReturns), sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_CLOCK, sizeof(BtH_ClockReturns), sizeof(BtH_HandleEcho)},
    {BTH_OC_LE_ENCRYPT, sizeof(BtH_LEEncryptReturns), 0},
    {BTH_OC_LE_RAND, sizeof(BtH_LERandReturns), 0},
};

// An event of code with length zero parameters, in a header over memory of exactly that size:
// nothing after it can be read unnoticed.
class ExactEvent
{
  public:
    // The trailing parentheses zero the block, so handlers see defined values. The length has to
    // fit in one byte, as the header's length field is cut to eight bits.
    ExactEvent(uint8_t code, uint32_t length, uint8_t first = 0)
        : bytes_(new uint8_t[BTH_EVT_HEADER + length]())
    {
        bytes_[0] = code;
        bytes_[1] = static_cast<uint8_t>(length);
        // Without parameters the block ends after the header, and writing this byte would itself
        // overrun it.
        if (length > 0)
            bytes_[2] = first;
        buf_.b_datap = bytes_.get();
        buf_.b_datalen = BTH_EVT_HEADER + length;
        // The capacity ends where the data does, so code that goes by b_datamax finds no spare
        // room either.
        buf_.b_datamax = buf_.b_datalen;
        // One reference, held by this object. The descriptor is a member and its bytes belong to
        // bytes_, so neither comes from the buffer pool.
        buf_.b_refcnt = 1;
    }
    // The pointer is valid as long as the ExactEvent lives, so a handler must be done with it by
    // then.
    BLM_BUF *buf() { return &buf_; }

  private:
    // Being a unique_ptr, it also rules out copies of the object, whose buf_ would point into the
    // first object's block.
    std::unique_ptr<uint8_t[]> bytes_;
    BLM_BUF buf_{};
};

using EventLayouts = hci_bench::HciEventBench;

// Works in both directions: the layouts are tried against the length check, then the table of
// handlers is compared with the list, so an event added to one and not to the other is caught.
TEST_F(EventLayouts, AnEventOneByteShortOfItsLayoutIsRefused)
{
    // Indexed by event code, a uint8_t, so 256 entries cover all its values.
    bool listed[256] = {};
    for (const Layout &l : kEventLayouts) {
        SCOPED_TRACE("event " + hex(l.code, 2));
        // A size of 0 would wrap round to 0xFFFFFFFF in the subtraction below. The assertion ends
        // the test before that can happen.
        ASSERT_GT(l.size, 0u);
        listed[l.code] = true;
        for (const uint32_t length : {l.size, l.size - 1}) {
            // The length byte states the size the block really has, so the event is consistent in
            // itself and merely too short for its layout.
            Bytes bytes = {l.code, static_cast<uint8_t>(length)};
            bytes.resize(BTH_EVT_HEADER + length, 0);
            BLM_BUF *b = event(bytes);
            EXPECT_EQ(BtH_Evt_Check(b), length == l.size ? 1 : 0) << length << " bytes";
            // The check judges the buffer without taking it over, so it is freed here whatever the
            // result.
            BtK_Buf_FreeEx(b);
        }
    }
    // Every handled event is above; the vendor's, of no fixed layout, is the drivers' to judge.
    bool handled[256] = {};
    for (uint32_t i = 0; i < BtHEventCount; ++i) {
        const BTH_EVT_ENTRY &e = BtHEvents[i];
        SCOPED_TRACE("handled " + hex(e.code, 2));
        // Two entries for one code would leave it open which handler and which minimum apply.
        EXPECT_FALSE(handled[e.code]) << "listed twice";
        handled[e.code] = true;
        if (e.code == BTH_EVT_MANUFACTURER_SPECIFIC) {
            // There is no layout to compare with, so the entry has to carry the explicit mark for
            // any length.
            EXPECT_EQ(e.minimum, BTH_EVT_ANY_LENGTH);
        } else {
            EXPECT_TRUE(listed[e.code]);
        }
    }
    // The counter is wider than the code on purpose: a uint8_t cannot exceed 0xFF, and the loop
    // would not end.
    for (uint32_t code = 0; code <= 0xFF; ++code) {
        if (!handled[code]) {
            // A code without a handler has a minimum of 0.
            EXPECT_EQ(BtH_Evt_MinLength(static_cast<uint8_t>(code)), 0u) << hex(code, 2);
        }
        // The opposite case: a layout listed above for an event that has no handler.
        EXPECT_FALSE(listed[code] && !handled[code]) << hex(code, 2) << " not handled";
    }
}

// A short subevent is caught inside the LE meta handler, whose outcome is read here from the log
// message and not from a result.
TEST_F(EventLayouts, ASubeventOneByteShortOfItsLayoutIsDropped)
{
    azurn_testing::set_layer_state(1);
    // Equal counts make sure that a subevent added to the table of handlers also gets a layout
    // here. On a mismatch the test ends, as the loop would no longer match the table.
    ASSERT_EQ(BtHLESubeventCount, std::size(kSubeventLayouts));
    for (const Layout &l : kSubeventLayouts) {
        SCOPED_TRACE("subevent " + hex(l.code, 2));
        const std::string dropped = "LE Meta subevent " + hex(l.code, 2) + " dropped";
        // The size includes the subevent code, which is passed as the first parameter byte. Taking
        // one off cuts the end of the layout, so the code is still there to select the subevent.
        ExactEvent shorter(BTH_EVT_LE_META_EVENT, l.size - 1, l.code);
        BtH_Process_LE_MetaEvt(shorter.buf());
        EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", dropped));
        // Without this, the message logged for the short event would still be found when the exact
        // one is checked.
        azurn_testing::log_clear();
        ExactEvent exact(BTH_EVT_LE_META_EVENT, l.size, l.code);
        BtH_Process_LE_MetaEvt(exact.buf());
        EXPECT_FALSE(testing_drivers::logged_containing("BT_HCI", dropped));
    }
    azurn_testing::set_layer_state(0);
}

// The length check gets just an opcode, a status and a length, so no return data has to be built.
TEST_F(EventLayouts, ReturnsOneByteShortOfTheirLayoutAreRefused)
{
    for (const Returns &r : kReturnLayouts) {
        SCOPED_TRACE("opcode " + hex(r.opcode, 4));
        EXPECT_EQ(BtH_CmdComplete_Check(r.opcode, 0, r.success), 1);
        // Remote Name Request Cancel requires nothing on success; there the subtraction would wrap
        // round to a huge length, which would not be refused as too short.
        if (r.success > 0) {
            EXPECT_EQ(BtH_CmdComplete_Check(r.opcode, 0, r.success - 1), 0);
        }
        // A failed command is held to the echo alone. Demanding the success layout here would
        // refuse genuine error answers, which carry less.
        EXPECT_EQ(BtH_CmdComplete_Check(r.opcode, BTH_STATUS_CMD_DISALLOWED, r.failure), 1);
        if (r.failure > 0) {
            EXPECT_EQ(BtH_CmdComplete_Check(r.opcode, BTH_STATUS_CMD_DISALLOWED, r.failure - 1), 0);
        }
    }
}

// Every handler, given its minimum of zero parameters and not a byte more.
TEST_F(EventLayouts, AHandlerReadsNothingPastItsMinimum)
{
    // Handlers are called directly and not through BtH_Rx_Evt, so no length check stands in front
    // of them. Zero is also the success status, so an event that starts with a status is handled
    // as a success.
    for (uint32_t i = 0; i < BtHEventCount; ++i) {
        const BTH_EVT_ENTRY &e = BtHEvents[i];
        // The vendor event has no minimum that a block could be sized to.
        if (e.minimum == BTH_EVT_ANY_LENGTH)
            continue;
        SCOPED_TRACE("event " + hex(e.code, 2));
        // Built anew for each handler, so one that changes the bytes cannot affect the next.
        ExactEvent exact(e.code, e.minimum);
        e.handle(exact.buf());
    }
    azurn_testing::set_layer_state(1);
    for (uint32_t i = 0; i < BtHLESubeventCount; ++i) {
        const BTH_EVT_ENTRY &s = BtHLESubevents[i];
        SCOPED_TRACE("subevent " + hex(s.code, 2));
        ExactEvent exact(BTH_EVT_LE_META_EVENT, s.minimum, s.code);
        // Subevents go through the meta handler, which selects the entry by the first parameter
        // byte. The minimum counts that byte, so it is also the length of the whole parameter
        // block.
        BtH_Process_LE_MetaEvt(exact.buf());
    }
    // Put back to 0, as at the end of the subevent test, so the state does not carry over into
    // other tests.
    azurn_testing::set_layer_state(0);
}

} // namespace
