/*
 * Guards the event handlers against short packets in two stages. BtH_Evt_Check compares an event's
 * announced length with the buffer and with the minimum from the dispatch table.
 * BtH_CmdComplete_Check then covers the return parameters of a Command Complete, whose layout
 * depends on the opcode and on whether the command succeeded.
 */
#include "bt_hci_evt_check.h"

#include "azurn_log.h"
#include "bt_hci_cmd_returns.h"
#include "bt_hci_evt.h"
#include "bt_hci_opcodes.h"

namespace
{

// The fewest return bytes, not counting the status, that a Command Complete for this opcode must
// carry.
struct Minimum {
    uint16_t opcode;
    uint16_t length;
};

// Return bytes after the status, for status 0: the layouts their readers read.
constexpr Minimum kReturns[] = {
    {BTH_OC_LINK_KEY_REQUEST_REPLY, sizeof(BtH_LinkKeyRequestReplyReturns)},
    {BTH_OC_ROLE_DISCOVERY, sizeof(BtH_RoleDiscoveryReturns)},
    {BTH_OC_READ_SCAN_ENABLE, sizeof(BtH_ScanEnableReturns)},
    {BTH_OC_READ_TRANSMIT_POWER_LEVEL, sizeof(BtH_TransmitPowerLevelReturns)},
    {BTH_OC_READ_PAGE_SCAN_ACTIVITY, sizeof(BtH_ScanActivityReturns)},
    {BTH_OC_READ_INQUIRY_SCAN_ACTIVITY, sizeof(BtH_ScanActivityReturns)},
    {BTH_OC_READ_INQUIRY_SCAN_TYPE, sizeof(BtH_ModeReturns)},
    {BTH_OC_READ_INQUIRY_MODE, sizeof(BtH_ModeReturns)},
    {BTH_OC_READ_PAGE_SCAN_TYPE, sizeof(BtH_ModeReturns)},
    {BTH_OC_READ_EXTENDED_INQUIRY_RESPONSE, sizeof(BtH_ExtendedInquiryResponseReturns)},
    {BTH_OC_READ_SIMPLE_PAIRING_MODE, sizeof(BtH_ModeReturns)},
    {BTH_OC_READ_LOCAL_OOB_DATA, sizeof(BtH_LocalOobDataReturns)},
    {BTH_OC_READ_LOCAL_VERSION_INFORMATION, sizeof(BtH_LocalVersionReturns)},
    {BTH_OC_READ_LOCAL_SUPPORTED_COMMANDS, sizeof(BtH_LocalCommandsReturns)},
    {BTH_OC_READ_LOCAL_SUPPORTED_FEATURES, sizeof(BtH_LocalFeaturesReturns)},
    {BTH_OC_READ_BD_ADDR, sizeof(BtH_BdAddrReturns)},
    {BTH_OC_GET_LINK_QUALITY, sizeof(BtH_LinkQualityReturns)},
    {BTH_OC_READ_RSSI, sizeof(BtH_RssiReturns)},
    {BTH_OC_READ_AFH_CHANNEL_MAP, sizeof(BtH_AfhChannelMapReturns)},
    {BTH_OC_READ_CLOCK, sizeof(BtH_ClockReturns)},
    {BTH_OC_LE_ENCRYPT, sizeof(BtH_LEEncryptReturns)},
    {BTH_OC_LE_RAND, sizeof(BtH_LERandReturns)},
};

// What a failed command still echoes: its handle or address.
constexpr Minimum kEchoes[] = {
    {BTH_OC_LINK_KEY_REQUEST_REPLY, sizeof(BtH_AddressEcho)},
    {BTH_OC_REMOTE_NAME_REQUEST_CANCEL, sizeof(BtH_AddressEcho)},
    {BTH_OC_ROLE_DISCOVERY, sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_TRANSMIT_POWER_LEVEL, sizeof(BtH_HandleEcho)},
    {BTH_OC_GET_LINK_QUALITY, sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_RSSI, sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_AFH_CHANNEL_MAP, sizeof(BtH_HandleEcho)},
    {BTH_OC_READ_CLOCK, sizeof(BtH_HandleEcho)},
};

// An opcode without an entry needs 0 bytes, so its Command Complete passes whatever its length. A
// reader added for a new opcode needs an entry here to be protected.
template <size_t N> uint32_t lookup(const Minimum (&table)[N], uint16_t opcode)
{
    for (const Minimum &m : table)
        if (m.opcode == opcode)
            return m.length;
    return 0;
}

} // namespace

extern "C" {

int32_t BtH_Evt_Check(BLM_BUF *buf)
{
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // The handlers index the data from b_datap directly, so the event has to lie in one buffer; a
    // chained one is refused even if its total length would do.
    if (length < BTH_EVT_HEADER || blm_buf_next(buf) != nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "HCI event dropped: %u bytes", static_cast<unsigned>(length));
        return 0;
    }
    const uint8_t code = buf->b_datap[0];
    const uint32_t announced = buf->b_datap[1];
    const uint32_t present = length - BTH_EVT_HEADER;
    const uint32_t needed = BtH_Evt_MinLength(code);
    // The announced length must be covered by the buffer and must itself cover the handler's
    // layout. With 4 needed and 6 announced, 5 bytes present are refused, while 8 pass and the two
    // extra are tolerated.
    if (present < announced || announced < needed) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "HCI event 0x%02x dropped: %u parameter bytes of %u announced, %u needed", code,
                static_cast<unsigned>(present), static_cast<unsigned>(announced),
                static_cast<unsigned>(needed));
        return 0;
    }
    return 1;
}

int32_t BtH_CmdComplete_Check(uint16_t opcode, uint8_t status, uint32_t returned)
{
    // A failed command returns less, so it is held to its echo alone. A failed role discovery
    // needs just the handle, and a failed address read needs nothing. The remote name cancel is
    // listed only among the echoes, so its success has no minimum.
    const uint32_t needed = status == 0 ? lookup(kReturns, opcode) : lookup(kEchoes, opcode);
    if (returned >= needed)
        return 1;
    OZL_LOG(BT_HCI, SUP_LOG_ERR, "Command Complete 0x%04x dropped: %u return bytes, %u needed",
            opcode, static_cast<unsigned>(returned), static_cast<unsigned>(needed));
    return 0;
}
}
