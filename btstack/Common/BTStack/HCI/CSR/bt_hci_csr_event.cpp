// The CSR vendor event: BCCMD responses to the host's requests and HQ requests of the
// controller, each giving back the command credit of the vendor command it answers.
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_csr.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_vendors.h"

#include <stdio.h>
#include <string.h>

namespace
{

// Size of a composed log line, terminator included. Text that would run longer is cut by snprintf
// and still ends in a zero.
constexpr size_t kLogLine = 128;

struct StatusName {
    uint16_t code;
    const char *name;
};

const StatusName kStatusNames[] = {
    {0, "OK"},        {1, "NO_SUCH_VARID"}, {2, "TOO_BIG"},    {3, "NO_VALUE"}, {4, "BAD_REQ"},
    {5, "NO_ACCESS"}, {6, "READ_ONLY"},     {7, "WRITE_ONLY"}, {8, "ERROR"},    {9, "NOT_ALLOW"},
};

// Searches the table by code, so its order does not matter. A code it does not list, such as 10,
// gives "UNKNOWN" and never null.
const char *status_name(uint16_t code)
{
    for (const StatusName &s : kStatusNames)
        if (s.code == code)
            return s.name;
    return "UNKNOWN";
}

// A message's header, fields it does not hold as 0, and its payload as far as both the
// length field and the bytes go.
struct Message {
    uint16_t type = 0;
    uint16_t words = 0;
    uint16_t sequence = 0;
    uint16_t varId = 0;
    uint16_t status = 0;
    // Stays null when the message is shorter than the header, so code that reads it directly must
    // test length first; word() needs no such test.
    const uint8_t *payload = nullptr;
    uint16_t payloadWords = 0;
    // Bytes received, whatever the words field says. ps_value, response and dsp_block test this
    // rather than payloadWords before reading payload directly.
    uint32_t length = 0;

    Message(const uint8_t *m, uint32_t n) : length(n)
    {
        // The array order is the wire order of the five 16-bit header fields. A field is filled
        // only when both its bytes are there: with n = 7 the first three are read, and varId and
        // status stay 0.
        uint16_t *fields[5] = {&type, &words, &sequence, &varId, &status};
        for (uint32_t i = 0; i < 5 && 2 * i + 2 <= n; ++i)
            *fields[i] = BtH_U16(m + 2 * i);
        if (n < CSR_HEADER_BYTES)
            return;
        payload = m + CSR_HEADER_BYTES;
        const uint32_t held = (n - CSR_HEADER_BYTES) / 2;
        // The words field counts the whole message, its five header words included, so a value of
        // 5 or less means no payload and the subtraction cannot wrap. With words = 9 and 14 bytes,
        // 4 payload words are announced but only 2 are held, and payloadWords becomes 2.
        const uint32_t announced = words > 5 ? words - 5u : 0u;
        payloadWords = static_cast<uint16_t>(announced < held ? announced : held);
    }
    // Gives 0 past the payload, so callers can read a fixed set of words from a short message.
    uint16_t word(uint32_t i) const { return i < payloadWords ? BtH_U16(payload + 2 * i) : 0; }
};

// Sends a reply on the HQ channel under the sequence number of the message it answers. With echo
// the payload words go back as they came; without it the reply carries no payload.
void answer(const Message &m, uint16_t type, uint16_t varId, uint16_t status, bool echo)
{
    uint16_t words[128];
    const uint16_t count = echo ? m.payloadWords : 0;
    for (uint16_t i = 0; i < count; ++i)
        words[i] = m.word(i);
    BtHCsrSendMessage(CSR_DESC_HQ, type, m.sequence, varId, status, words, count);
}

// Writes eight values to a log line. The first line's prefix takes 56 characters when length has
// up to four digits, and the continuation prefix is a dash padded to the same 56, which keeps the
// columns aligned.
void log_ps_value(uint16_t key, uint16_t length, uint16_t store, const uint16_t *values,
                  uint32_t count)
{
    if (count == 0)
        return;
    char line[kLogLine];
    int used =
        snprintf(line, sizeof line, "CSR : BCCMD Event - PSkey 0x%04X[%04d] - stores 0x%04X :", key,
                 length, store);
    for (uint32_t i = 0; i < count; ++i) {
        // snprintf returns the length it wanted, not what it wrote, so used can pass the end of
        // the buffer after a cut. Without this test the remaining size would wrap to a huge
        // number.
        if (used < static_cast<int>(sizeof line))
            used +=
                snprintf(line + used, sizeof line - static_cast<size_t>(used), " %04X", values[i]);
        if ((i + 1) % 8 == 0) {
            OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", line);
            used = snprintf(line, sizeof line, "-%55s", "");
        }
    }
    // A count that is a multiple of eight was fully logged inside the loop; here it would only add
    // an empty continuation line.
    if (count % 8 != 0)
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "%s", line);
}

bool ps_value(BtHCsrInitInfo *info, const Message &m)
{
    // 18 bytes are the 10-byte header, the three words key, length and store, and at least one
    // value word, so the direct reads below stay inside the message.
    if (m.length < 18) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : BCCMD Event - Invalid PSKEY packet length");
        return false;
    }
    const uint16_t key = BtH_U16(m.payload);
    const uint16_t length = BtH_U16(m.payload + 2);
    const uint16_t store = BtH_U16(m.payload + 4);
    // The count is the smallest of three limits: the length the value claims, the room in psValue
    // and the words that arrived. A claimed length of 8 in a 22-byte message leaves (22 - 16) / 2
    // = 3 words, so 3 are stored, provided psValue has room for them.
    uint32_t count = length < CSR_PS_VALUE_WORDS ? length : CSR_PS_VALUE_WORDS;
    const uint32_t held = (m.length - 16) / 2;
    if (count > held)
        count = held;
    for (uint32_t i = 0; i < count; ++i)
        info->psValue[i] = BtH_U16(m.payload + 6 + 2 * i);
    info->psValueCount = static_cast<uint8_t>(count);
    log_ps_value(key, length, store, info->psValue, count);
    return true;
}

// Picks out the variables whose first payload word response() hands to a waiting result slot. A
// variable that is neither here nor in its switch is logged as unknown.
bool audio_variable(uint16_t varId)
{
    static const uint16_t kAudio[] = {0x4876, 0x486D, 0x505A, 0x505B, 0x505C, 0x505E,
                                      0x506A, 0x5070, 0x5071, 0x5073, 0x5075};
    for (uint16_t v : kAudio)
        if (v == varId)
            return true;
    return false;
}

// A GETRESP by its variable; whether it was handled.
bool response(BtHCsrInitInfo *info, const Message &m)
{
    switch (m.varId) {
    case CSR_VARID_BUILD_ID:
        if (m.length < 12) {
            OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : BCCMD Event - Invalid FW BuildID length");
            return false;
        }
        info->fwVersion = BtH_U16(m.payload);
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : BCCMD Event - Firmware version - 0x%04X",
                info->fwVersion);
        return true;
    case CSR_VARID_RADIO_TEST: {
        auto w = [&](uint32_t i) {
            // Goes by the bytes received, not the announced word count, and gives 0 for a value
            // that is absent.
            return 2 * i + 2 + CSR_HEADER_BYTES <= m.length ? BtH_U16(m.payload + 2 * i) : 0;
        };
        OZL_LOG(BT_CSR, SUP_LOG_INFO,
                "CSR : BCCMD Event - Radio test - TestID %d (Val1 %d, val2 %d, val3 %d)", w(0),
                w(1), w(2), w(3));
        return true;
    }
    case CSR_VARID_PS:
        return ps_value(info, m);
    default:
        break;
    }
    if (!audio_variable(m.varId)) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "Unknown varid 0x%04X %d", m.varId, m.status);
        return false;
    }
    // The lock keeps the test, the write and the clearing of the slot together. Clearing makes the
    // slot good for one answer, so a later response cannot write through a pointer whose owner may
    // be gone. A response without a payload word leaves the slot set.
    BtHCsrLock(info);
    if (info->resultSlot != nullptr && m.length >= CSR_HEADER_BYTES + 2) {
        *info->resultSlot = BtH_U16(m.payload);
        info->resultSlot = nullptr;
    }
    BtHCsrUnlock(info);
    return true;
}

void bccmd(BtHCsrInitInfo *info, const Message &m)
{
    if (m.length < CSR_HEADER_BYTES) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : BCCMD Event - Invalid BCCMD packet");
        return;
    }
    switch (m.type) {
    case CSR_BCCMD_GETRESP:
        break;
    case CSR_BCCMD_GETREQ:
        OZL_LOG(BT_CSR, SUP_LOG_WARN,
                "CSR : BCCMD Event - We don't handle GETREQ event request (we are only client)");
        return;
    case CSR_BCCMD_SETREQ:
        OZL_LOG(BT_CSR, SUP_LOG_WARN,
                "CSR : BCCMD Event - We don't handle SETREQ event request (we are only client)");
        return;
    default:
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : BCCMD Event - Unknown packet type");
        return;
    }
    // Only in the INIT main state does a response drive start-up. At other times its value is
    // stored or logged and nothing follows, even when the status is not OK.
    const bool starting = BtHHost.mainState == BTH_MAINST_INIT;
    bool refused = false;
    if (m.status != 0) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : BCCMD Event - Status not OK (%s) for varid 0x%04X",
                status_name(m.status), m.varId);
        refused = starting;
    }
    // A mismatch is only logged; the response is still handled by the variable it names.
    if (m.varId != info->lastVarId)
        OZL_LOG(BT_CSR, SUP_LOG_WARN,
                "CSR : BCCMD Event - Varid mismatch expected 0x%04X instead of 0x%04X",
                info->lastVarId, m.varId);
    // Cleared before the next start-up step runs, so nothing that step records here is wiped.
    info->lastVarId = 0;
    // A response that is too short or names an unknown variable stops here, so it neither advances
    // start-up nor reports an error to it.
    if (!response(info, m) || !starting)
        return;
    // A refusal ends the vendor start-up, and the kernel layer hears of it.
    if (refused)
        BtH_InitError();
    else
        BtH_CSR_SpecificInit(CSR_DESC_BCCMD, 0, 0, nullptr);
}

void bit_errors(const Message &m)
{
    // Word 0 of the message indexes this table, so the order is part of the protocol. A hex escape
    // in a literal takes in every hex digit that follows it; the space after \x99 is what ends it
    // here.
    static const char *const kCounters[] = {
        "Total number of payload data bits received (last=%u ; tot=%u)",
        "Number of bits corrected by FEC (last=%d ; tot=%u)",
        "Number of bit errors in the packets\xE2\x80\x99 access codes (last=%u ; tot=%u)",
        "Number of access code (packet start) synchronizations (last=%u ; tot=%u)",
        "Number of packets expected in the period (last=%u ; tot=%u)",
        "Number of packets received with a damaged header (last=%u ; tot=%u)",
        "Number of packets received with a CRC error (last=%u ; tot=%u)",
        "Number of packets received with uncorrectable errors (last=%u ; tot=%u)",
        "Number of packets expected but not received (last=%u ; tot=%u)",
    };
    const uint16_t which = m.word(0);
    // The index comes from the controller and selects a format string, so it must be checked
    // before use.
    if (which >= sizeof kCounters / sizeof kCounters[0])
        return;
    // Each counter is two words, low word first: 0x0002 then 0x0001 gives 0x00010002, or 65538.
    const uint32_t last = m.word(1) | (static_cast<uint32_t>(m.word(2)) << 16);
    const uint32_t total = m.word(3) | (static_cast<uint32_t>(m.word(4)) << 16);
    char text[kLogLine];
    snprintf(text, sizeof text, kCounters[which], last, total);
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : HQ Msg - Radio test result BIT_ERR : %s", text);
}

void radio_status(const Message &m)
{
    static const char *const kItems[] = {
        "Internal transmission level=%d",
        "External transmission level=%d",
        "Reception level=%d",
        "Local oscillator level=%d",
        "IQ trim=%d",
        "Signal to image ratio in dB=%d",
        "Receiver\xE2\x80\x99s attenuation=%d",
        "Local oscillator amplitude (LO_AMPL) used for table look-up=%d",
        "Frequency error=%d",
        "Receive frequency error=%d",
    };
    const uint16_t which = m.word(0);
    if (which >= sizeof kItems / sizeof kItems[0])
        return;
    char text[kLogLine];
    snprintf(text, sizeof text, kItems[which], m.word(1));
    OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : HQ Msg - Radio test result RADIO_STATUS_ARRAY : %s", text);
}

// Answers the controller's request for one block of the DSP patch. The patch is a run of blocks,
// each a length word followed by that many data words, so a block is found by walking over those
// before it.
void dsp_block(BtHCsrInitInfo *info, const Message &m)
{
    if (m.length < 12) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : HQ Msg - Invalid DSP manager config request length");
        answer(m, CSR_BCCMD_GETRESP, m.varId, CSR_HQ_STATUS_BAD_REQ, true);
        return;
    }
    if (m.status != 0)
        return;
    const uint16_t index = BtH_U16(m.payload);
    // Held from the first look at the patch pointer until the block is sent, because the walk
    // position and the patch it belongs to must not change in between. Each way out below has to
    // unlock.
    BtHCsrLock(info);
    // The walk trusts the length words it meets, so an index past the last block must be refused
    // before it starts.
    if (info->dspPatchData == nullptr || index >= info->dspPatchBlocks) {
        BtHCsrSendMessage(CSR_DESC_HQ, CSR_BCCMD_GETRESP, m.sequence, CSR_VARID_DSP_PATCH,
                          CSR_HQ_STATUS_BAD_REQ, nullptr, 0);
        BtHCsrUnlock(info);
        return;
    }
    // The walk only goes forward. A request for an earlier block restarts at block 0, while rising
    // or repeated indexes go on from the remembered place.
    if (index < BtHCsrDspLastBlock) {
        BtHCsrDspLastBlock = 0;
        BtHCsrDspLastOffset = 0;
    }
    const uint16_t *data = info->dspPatchData;
    // Blocks of 3 and 5 words put block 0 at offset 0, block 1 at 4 and block 2 at 10. The offset
    // is 16 bits wide, so a block must start below word 65536.
    while (BtHCsrDspLastBlock < index) {
        BtHCsrDspLastOffset =
            static_cast<uint16_t>(BtHCsrDspLastOffset + data[BtHCsrDspLastOffset] + 1);
        ++BtHCsrDspLastBlock;
    }
    const uint16_t *block = data + BtHCsrDspLastOffset;
    BtHCsrSendMessage(CSR_DESC_HQ, CSR_BCCMD_GETRESP, m.sequence, CSR_VARID_DSP_PATCH,
                      CSR_HQ_STATUS_OK, block + 1, block[0]);
    BtHCsrUnlock(info);
}

// Most variables are only logged and get no reply; the DSP patch is the one answered, in
// dsp_block. A status that is not OK does not stop the dispatch.
void hq_request(BtHCsrInitInfo *info, const Message &m)
{
    if (m.status != 0)
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : HQ Msg - Status not OK (%s) for varid 0x%04X",
                status_name(m.status), m.varId);
    switch (m.varId) {
    case 0x1006:
        bit_errors(m);
        return;
    case 0x0801:
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : HQ Msg - Radio test result RSSI : value=%d, ",
                m.word(0));
        return;
    case 0x1001:
        OZL_LOG(BT_CSR, SUP_LOG_INFO,
                "CSR : HQ Msg - Radio test result RX_PKT_STATS : n_pkts=%d ; n_good_pkts=%d ; "
                "n_corr_pkts=%d ; "
                "rssi=%d (valid=%d)",
                m.word(0), m.word(1), m.word(2), m.word(3), m.word(4));
        return;
    case 0x1008:
        radio_status(m);
        return;
    case CSR_VARID_DSP_PATCH:
        dsp_block(info, m);
        return;
    default:
        OZL_LOG(BT_CSR, SUP_LOG_INFO, "CSR : HQ Msg - VarId 0x%04x - Status %d", m.varId, m.status);
        return;
    }
}

void hq(BtHCsrInitInfo *info, const Message &m)
{
    if (m.length < CSR_HEADER_BYTES) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : HQ Msg - Invalid BCCMD packet");
        // The header is incomplete, so the reply uses whatever fields did arrive, the others being
        // 0. Six bytes are enough for the sequence number.
        answer(m, m.type, m.varId, CSR_HQ_STATUS_BAD_REQ, false);
        return;
    }
    switch (m.type) {
    case CSR_BCCMD_GETREQ:
        hq_request(info, m);
        return;
    case CSR_BCCMD_GETRESP:
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : HQ Msg - We don't handle GETRESP event request");
        break;
    case CSR_BCCMD_SETREQ:
        OZL_LOG(BT_CSR, SUP_LOG_WARN,
                "CSR : HQ Msg - We don't handle SETREQ event request (we are only client)");
        break;
    default:
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "CSR : HQ Msg - Unknown packet type");
        break;
    }
    // Reached by the types other than GETREQ, which are not acted on but still acknowledged with
    // their own payload.
    answer(m, CSR_BCCMD_GETRESP, m.varId, CSR_HQ_STATUS_OK, true);
}

void credit_back()
{
    sup_mutex_lock(&BtHHost.BtHHC.hciMutex);
    ++BtHHost.BtHHC.NumCmdPkts;
    BtH_CommandTimerStatusEvent(&BtHHost);
    sup_mutex_unlock(&BtHHost.BtHHC.hciMutex);
}

} // namespace

extern "C" {

// Walk position of dsp_block: the block last reached and the word offset of its length word. Block
// 0 always goes with offset 0. The pair fits only the patch it was walked on, so another patch
// must be read from block 0 or start with both at 0.
uint16_t BtHCsrDspLastBlock;
uint16_t BtHCsrDspLastOffset;

// Entry point for the vendor event. The channel selects the handler: BCCMD responses go to bccmd,
// HQ messages to hq, channel 0 may trigger an HCI Reset during start-up, and other channels are
// logged.
void BtH_CSR_SpecificEvent(uint8_t channel, uint32_t length, const uint8_t *message)
{
    BtHCsrInitInfo *info = BtHCsrRecord();
    if (info == nullptr)
        return;
    if (message == nullptr)
        length = 0;
    if (channel == CSR_DESC_BCCMD || channel == CSR_DESC_HQ) {
        // Done before the message is parsed, so a malformed one returns its credit too, and the
        // mutex is free again when the handlers send.
        credit_back();
        const Message m(message, length);
        if (channel == CSR_DESC_BCCMD)
            bccmd(info, m);
        else
            hq(info, m);
        return;
    }
    if (channel == 0) {
        OZL_LOG(BT_CSR, SUP_LOG_WARN, "BTH_OC_NOP");
        // The controller restarted after the warm reset: its HCI Reset brings the next step,
        // whether the driver changed the UART speed (12) or kept it (15).
        if (BtHCsrInitStep == CSR_STEP_RESTARTED || BtHCsrInitStep == CSR_STEP_AFTER_RESET)
            BtH_Tx_Cmd(&BtHHost, BTH_OC_RESET, nullptr);
        return;
    }
    BtH_Log_Evt(0xFF, 0, 2, channel, length != 0 ? message[0] : 0);
}
}
