/*
 * Configures the controller step by step once the vendor part is over, until the boot is reported
 * as done or failed. BtHStartUp.step is the state: it names the step that handles the next result,
 * so a step reads the returns of the command before it, sends the next command and stores its
 * successor. The order is not numeric: 12 goes to 14, then 13, then 16. After the features are
 * read, simple pairing leads through event mask, inquiry mode and extended inquiry response;
 * otherwise these are skipped. Low Energy set-up comes last when the controller supports it.
 */
#include "bt_hci_init_steps.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_eir.h"
#include "bt_hci_host.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_scan.h"
#include "bt_hci_security.h"
#include "bt_hci_vendors.h"
#include "btk_buf.h"
#include "btk_layer.h"

#include <string.h>

namespace
{

constexpr uint16_t kHostAclLength = 1100;
constexpr uint16_t kHostAclLengthMarvell = 1021;
constexpr uint8_t kHostScoLength = 255;

// The steps, by the byte that holds them.
enum Step : uint8_t {
    kDone = 1,
    kReadClass = 2,
    kCompareClass = 3,
    kReadBufferSize = 4,
    kHostBufferSize = 5,
    kFlowControl = 6,
    kReadPin = 9,
    kWritePin = 10,
    kLocalName = 11,
    kPageTimeout = 12,
    // Held while the answer to Write Page Scan Type is awaited. bt_hci_init.cpp has the same 13 as
    // kStepPageScanType, so the two must change together.
    kPageScanActivity = 13,
    kPageScanType = 14,
    kScanEnable = 15,
    kVoiceSetting = 16,
    kReadCommands = 18,
    kReadFeatures = 19,
    kPairingMode = 20,
    kEventMask = 21,
    kInquiryMode = 22,
    kEir = 23,
    kScanEnableAfterEir = 24,
    kLowEnergy = 30,
};

// The returns when they hold n bytes; a soft assertion otherwise.
const uint8_t *returns(BLM_BUF *params, uint32_t n)
{
    if (AZURN_CHECK(params != nullptr && params->b_datalen >= n, "params"))
        return params->b_datap;
    return nullptr;
}

// Sends and moves to next; a command that could not be sent leaves the step as it was.
void send(uint16_t opcode, const uint8_t *p, uint32_t length, uint8_t next)
{
    if (BtH_Tx_CmdParams(opcode, p, length) != BTH_TX_DROPPED)
        BtHStartUp.step = next;
}

void send_byte(uint16_t opcode, uint8_t value, uint8_t next)
{
    send(opcode, &value, 1, next);
}

// The stage is set first, so whatever the report sets off finds the controller ready. This also
// clears the step byte, and a generic step called with 0 does nothing.
void finished()
{
    BtH_SetInitStage(BTH_STAGE_READY);
    BtK_ModuleBootResult(0);
}

// Equal after masking: the format bits of byte 0 and the service bits of byte 1 do not count.
bool same_class(const uint8_t *read)
{
    // Low byte first, as the controller returns it: 0x5A020C is compared as 0x0C, 0x02, 0x5A.
    const uint8_t host[3] = {static_cast<uint8_t>(BtHLocalCoD),
                             static_cast<uint8_t>(BtHLocalCoD >> 8),
                             static_cast<uint8_t>(BtHLocalCoD >> 16)};
    return read[0] == (host[0] & 0xFC) && read[1] == (host[1] & 0x1F) && read[2] == host[2];
}

void host_buffer_size(BLM_BUF *params)
{
    // ACL length, SCO length, ACL count, SCO count: FD 03 40 08 00 08 00 gives 1021, 64, 8 and 8.
    // Without these returns the earlier values stay, and the host's sizes are sent all the same.
    if (const uint8_t *r = returns(params, 7)) {
        BtHHost.BtHHC.aclPktLength = BtH_U16(r);
        BtHStartUp.llpMaxPktSize = BtH_U16(r);
        BtHStartUp.scoPktLength = r[2];
        BtHHost.BtHHC.aclTotalPkts = BtH_U16(r + 3);
        BtHStartUp.scoTotalPkts = BtH_U16(r + 5);
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%d, %d", BtHHost.BtHHC.aclPktLength, BtHHost.BtHHC.aclTotalPkts);
    // ACL and SCO each get half the large pool, rounded down: 41 buffers give 20 each.
    const uint16_t half = static_cast<uint16_t>(BtKPoolBufLarge.p_total / 2);
    uint8_t p[7];
    BtH_Put16(p, BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL ? kHostAclLengthMarvell
                                                                  : kHostAclLength);
    p[2] = kHostScoLength;
    BtH_Put16(p + 3, half);
    BtH_Put16(p + 5, half);
    send(BTH_OC_HOST_BUFFER_SIZE, p, sizeof p, kFlowControl);
}

void pairing_mode(BLM_BUF *params)
{
    // Without the returns the features stay as reset_host_record() left them, so scan_enable()
    // takes the controller as one without Low Energy.
    if (const uint8_t *r = returns(params, 8))
        memcpy(BtHHost.localFeatures, r, sizeof BtHHost.localFeatures);
    if (BtH_GetSimplePairingMode() != 0) {
        BtHStartUp.step = kEventMask;
        BtH_BC_WriteSimplePairingMode(1);
        return;
    }
    BtK_SM_EnableAuth(1);
    BtHStartUp.step = kScanEnable;
}

void scan_enable()
{
    BtH_WriteScanEnable(0);
    // Bit 6 of feature byte 4 is LE support in the controller. Without it the boot still succeeds:
    // kDone reports it when the scan-enable command is answered.
    if ((BtHHost.localFeatures[4] & 0x40) != 0) {
        BtHStartUp.step = kLowEnergy;
        return;
    }
    BtHStartUp.step = kDone;
    AZURN_LOG_AT(
        BT_HCI, SUP_LOG_ERR,
        "LE block is enabled, but the chip doesn't seem to support it -- bypassing BLE init");
}

} // namespace

extern "C" {

// refused() asks this for controllers without a driver. A refused command has no returns to read,
// so before adding an opcode make sure the step after it copes, as kWritePin does by looking at
// status.
int32_t BtH_InitOptionalCommand(uint16_t opcode)
{
    switch (opcode) {
    case BTH_OC_READ_PIN_TYPE:
    case BTH_OC_WRITE_PIN_TYPE:
    case BTH_OC_WRITE_PAGE_SCAN_TYPE:
    case BTH_OC_WRITE_VOICE_SETTING:
    case BTH_OC_SET_CONTROLLER_TO_HOST_FLOW_CONTROL:
    case BTH_OC_LE_SET_HOST_CHANNEL_CLASSIFICATION:
        return 1;
    default:
        return 0;
    }
}

void BtH_InitGenericStep(uint16_t opcode, uint8_t status, BLM_BUF *params)
{
    // A step handled at once goes round again.
    for (;;) {
        // A step that sent no command uses continue, as no result would come to bring the next
        // call.
        switch (BtHStartUp.step) {
        case kDone:
            finished();
            return;
        case kReadClass:
            send(BTH_OC_READ_CLASS_OF_DEVICE, nullptr, 0, kCompareClass);
            return;
        case kCompareClass: {
            const uint8_t *r = returns(params, 3);
            if (r == nullptr)
                return;
            if (!same_class(r)) {
                BtH_WriteClassOfDevice();
                BtHStartUp.step = kReadBufferSize;
                return;
            }
            BtHStartUp.step = kReadBufferSize;
            continue;
        }
        case kReadBufferSize:
            send(BTH_OC_READ_BUFFER_SIZE, nullptr, 0, kHostBufferSize);
            return;
        case kHostBufferSize:
            host_buffer_size(params);
            return;
        case kFlowControl:
            send_byte(BTH_OC_SET_CONTROLLER_TO_HOST_FLOW_CONTROL, 0, kReadPin);
            return;
        case kReadPin:
            send(BTH_OC_READ_PIN_TYPE, nullptr, 0, kWritePin);
            return;
        case kWritePin: {
            // A refused read (a standard controller without it) counts as the variable type.
            uint8_t type = 0;
            if (status == 0) {
                const uint8_t *r = returns(params, 1);
                if (r == nullptr)
                    return;
                type = r[0];
            }
            if (type != 0) {
                send_byte(BTH_OC_WRITE_PIN_TYPE, 0, kLocalName);
                return;
            }
            BtHStartUp.step = kLocalName;
            continue;
        }
        case kLocalName: {
            const char *name = BtK_CM_BBGetFriendlyName();
            BtH_SetLocalName(reinterpret_cast<const uint8_t *>(name),
                             static_cast<uint32_t>(strlen(name)));
            BtHStartUp.step = kPageTimeout;
            return;
        }
        case kPageTimeout:
            BtH_SetPageTO(0x2000);
            BtHStartUp.step = kPageScanType;
            return;
        case kPageScanType:
            send_byte(BTH_OC_WRITE_PAGE_SCAN_TYPE, 1, kPageScanActivity);
            return;
        case kPageScanActivity: {
            uint8_t p[4];
            // In slots of 0.625 ms: a scan every 1.28 s (2048 slots), 11.25 ms long (18 slots).
            BtH_Put16(p, 0x0800);
            BtH_Put16(p + 2, 0x0012);
            send(BTH_OC_WRITE_PAGE_SCAN_ACTIVITY, p, sizeof p, kVoiceSetting);
            return;
        }
        case kVoiceSetting: {
            uint8_t p[2];
            // CVSD on the air, 16-bit linear two's complement samples at the host.
            BtH_Put16(p, 0x0060);
            send(BTH_OC_WRITE_VOICE_SETTING, p, sizeof p, kReadCommands);
            return;
        }
        case kReadCommands:
            send(BTH_OC_READ_LOCAL_SUPPORTED_COMMANDS, nullptr, 0, kReadFeatures);
            return;
        case kReadFeatures:
            // These returns belong to the supported-commands read of the step before; if they are
            // missing, the table stays zeroed and the run goes on.
            if (const uint8_t *r = returns(params, sizeof BtHHost.supportedCommands))
                memcpy(BtHHost.supportedCommands, r, sizeof BtHHost.supportedCommands);
            send(BTH_OC_READ_LOCAL_SUPPORTED_FEATURES, nullptr, 0, kPairingMode);
            return;
        case kPairingMode:
            pairing_mode(params);
            return;
        case kEventMask: {
            // The last byte leaves out the two highest bits; bit 61, the LE meta event, stays on
            // for the Low Energy step.
            const uint8_t mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
            BtH_Tx_CmdParams(BTH_OC_SET_EVENT_MASK, mask, sizeof mask);
            BtHStartUp.step = kInquiryMode;
            return;
        }
        case kInquiryMode:
            BtH_BC_WriteInquiryMode(2);
            BtHStartUp.step = kEir;
            return;
        case kEir:
            BtH_WriteExtendedInquiryResponse();
            BtHStartUp.step = kScanEnableAfterEir;
            return;
        case kScanEnable:
        case kScanEnableAfterEir:
            scan_enable();
            return;
        case kLowEnergy:
            // Called again for each result while the step stays 30; only done and stopped end it.
            switch (BtH_LE_SpecificInit(1, opcode, status, params)) {
            case BTH_LE_INIT_DONE:
                finished();
                break;
            case BTH_LE_INIT_STOPPED: // nothing more would come: the boot fails
                BtH_SetInitStage(BTH_STAGE_IDLE);
                BtK_ModuleBootResult(1);
                break;
            default:
                break;
            }
            return;
        default:
            return;
        }
    }
}
}
