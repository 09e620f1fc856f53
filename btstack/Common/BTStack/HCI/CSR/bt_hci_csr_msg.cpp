// Building and sending the driver's BCCMD and HQ messages, and the raw fast H4 sync.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_csr.h"
#include "btk_buf.h"
#include "ozl/uart.h"

#include <string.h>

namespace
{

// Vendor group 0x3F with command 0: 0x3F shifted left by 10 bits is 0xFC00.
constexpr uint16_t kVendorCommand = 0xFC00;
constexpr uint16_t kPsStore = 0;
// The whole parameter block must fit the command's one-byte length.
constexpr uint32_t kMaxParams = 255;
constexpr uint8_t kFastH4Sync[12] = {0x81, 0x70, 0x51, 0x1F, 0x68, 0x34,
                                     0x91, 0x80, 0xD9, 0x8F, 0x48, 0x34};

// Length of a message without its descriptor byte: five header words plus the payload, two bytes
// each, raised to the minimum for its kind. Seven payload words give (7 + 5) * 2 = 24 bytes if the
// minimum is not higher.
uint32_t message_bytes(uint8_t descriptor, uint16_t type, uint16_t wordCount)
{
    uint32_t bytes = (static_cast<uint32_t>(wordCount) + 5) * 2;
    const bool hq_request =
        descriptor == CSR_DESC_HQ && (type == CSR_BCCMD_GETREQ || type == CSR_BCCMD_SETREQ);
    const uint32_t minimum = hq_request ? CSR_MIN_HQ_REQUEST : CSR_MIN_MESSAGE;
    return bytes < minimum ? minimum : bytes;
}

} // namespace

extern "C" {

// Reports nothing to the caller: a refused message is logged and dropped, and no answer will
// follow it.
void BtHCsrSendMessage(uint8_t descriptor, uint16_t type, uint16_t sequence, uint16_t varId,
                       uint16_t status, const uint16_t *payload, uint16_t wordCount)
{
    if (descriptor != CSR_DESC_BCCMD && descriptor != CSR_DESC_HQ) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : Send specific command wrong descriptor (%02X)",
                     descriptor);
        return;
    }
    if (type > CSR_BCCMD_SETREQ) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : Send specific command wrong type (%04X)", type);
        return;
    }
    const uint32_t bytes = message_bytes(descriptor, type, wordCount);
    // The extra byte is the descriptor. The longest payload is 122 words: (122 + 5) * 2 + 1 = 255.
    if (bytes + 1 > kMaxParams) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : Send specific command too long (%d words)",
                     wordCount);
        return;
    }
    BLM_BUF *buf = BtK_Buf_AllocEx(bytes + 1, BTH_CMD_HEADER);
    if (buf == nullptr) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR,
                     "CSR : Buffer allocation failed when sending HCI specific command!");
        AZURN_CHECK(false, "buf != NULL");
        return;
    }
    uint8_t *p = buf->b_datap;
    // Clears the padding that lifts a short message to its minimum, and the payload words if no
    // payload is copied.
    memset(p, 0, bytes + 1);
    buf->b_datalen = bytes + 1;
    p[0] = descriptor;
    BtH_Put16(p + 1, type);
    // The length field counts words and includes header and padding, so 24 bytes are sent as 12.
    BtH_Put16(p + 3, static_cast<uint16_t>(bytes / 2));
    BtH_Put16(p + 5, sequence);
    BtH_Put16(p + 7, varId);
    BtH_Put16(p + 9, status);
    if (wordCount != 0 && payload == nullptr) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR,
                     "CSR : Try to send an HCI specific command with a non empty payload but it is "
                     "a NULL pointer!");
        AZURN_CHECK(false, "payload != NULL");
    } else {
        for (uint16_t i = 0; i < wordCount; ++i)
            BtH_Put16(p + 1 + CSR_HEADER_BYTES + 2 * i, payload[i]);
    }
    if (descriptor == CSR_DESC_BCCMD) {
        // Remembers the variable of the latest BCCMD message; HQ messages leave it alone. It is
        // set before the state check below, so also for a message that is then dropped.
        if (BtHCsrInitInfo *info = BtHCsrRecord())
            info->lastVarId = varId;
    }
    // Outside these two states the buffer is not handed to BtH_Tx_Cmd, so it has to be freed here.
    if (BtHHost.mainState != BTH_MAINST_INIT && BtHHost.mainState != BTH_MAINST_READY) {
        BtK_Buf_FreeEx(buf);
        return;
    }
    BtH_Tx_Cmd(&BtHHost, kVendorCommand, buf);
}

// Returns 1 once the message has been passed on, which says nothing about the controller's answer;
// 0 means the arguments were refused before a message was built.
int32_t BtHCsrSetPsKey(uint16_t key, const uint16_t *value, uint16_t wordCount)
{
    if (value == nullptr) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_ERR, "CSR : Set PSKEY value pointer NULL!");
        return 0;
    }
    if (wordCount > CSR_PS_MAX_WORDS) {
        AZURN_LOG_AT(BT_CSR, SUP_LOG_WARN, "CSR : Set PSKEY value too big!");
        return 0;
    }
    // Key, word count and store come before the value. The default baud rate goes out as 0x01EA,
    // 2, 0, 0x0001, 0xC200, five words in all.
    uint16_t payload[3 + CSR_PS_MAX_WORDS] = {key, wordCount, kPsStore};
    memcpy(payload + 3, value, wordCount * sizeof *value);
    BtHCsrSendMessage(CSR_DESC_BCCMD, CSR_BCCMD_SETREQ, 0, CSR_VARID_PS, 0, payload,
                      static_cast<uint16_t>(wordCount + 3));
    return 1;
}

void BtHCsrSetVarId(uint16_t varId, const uint16_t *payload, uint16_t wordCount)
{
    BtHCsrSendMessage(CSR_DESC_BCCMD, CSR_BCCMD_SETREQ, 0, varId, 0, payload, wordCount);
}

int32_t BtH_CSR_BCSPSendFastH4SyncPacket(uint32_t uart)
{
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "[BCSP] < SEND fast H4");
    // Step 0 makes the next start-up event run the full vendor sequence instead of the short one
    // that the idle step begins.
    BtHCsrInitStep = 0;
    return UART_Send(static_cast<int>(uart), kFastH4Sync, sizeof kFastH4Sync);
}
}
