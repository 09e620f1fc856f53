// GSM septets packed into octets, least significant bit first, as hexadecimal text.
#include <cstdio>

#include "azurn_log.h"
#include "blm_hex.h"
#include "blm_sms.h"
#include "blm_sms_text.h"
#include "ketl/ketl_utf8.h"

namespace
{

const uint8_t escape = 0x1B;
const uint32_t header_septets = 7; // 6 octets and one fill bit

// Septets into hexadecimal octets, each written as soon as it is complete.
struct Packer {
    char *out;
    // Septets wait here until 8 bits are together; put leaves at most 7 pending, so one more
    // septet makes no more than 14.
    uint32_t bits = 0;
    uint32_t pending = 0; // bits not yet written
    uint32_t septets = 0;

    void put_octet(uint8_t octet)
    {
        const char *hex = hexstr2(octet);
        *out++ = hex[0];
        *out++ = hex[1];
    }
    // Places the septet above the pending bits. 0x68 then 0x65 give 0x68 | 0x65 << 7 = 0x32E8: E8
    // is written and 0x32 stays with 6 bits pending.
    void put(uint8_t septet)
    {
        OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "septet %u: %02x", septets, septet);
        bits |= static_cast<uint32_t>(septet & 0x7F) << pending;
        pending += 7;
        ++septets;
        while (pending >= 8) {
            OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "octet %02x", bits & 0xFF);
            put_octet(static_cast<uint8_t>(bits & 0xFF));
            bits >>= 8;
            pending -= 8;
        }
    }
    void finish()
    {
        if (pending > 0)
            put_octet(static_cast<uint8_t>(bits & 0xFF));
        *out = 0;
    }
};

} // namespace

int blm_sms_hex_octet(const char *hex)
{
    const int high = blm_hex_digit(hex[0]);
    if (high < 0)
        return -1;
    const int low = blm_hex_digit(hex[1]);
    return low < 0 ? -1 : high << 4 | low;
}

extern "C" {

// The result lies in one static buffer that the next call overwrites, so callers copy the digits
// at once.
const char *hexstr2(uint8_t byte)
{
    static char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", byte);
    return buffer;
}

// Swaps each pair of digits in place. An odd count is padded with F, so the buffer needs one
// character beyond the terminator: 123 becomes 21F3.
char *byteswap(char *digits)
{
    uint32_t n = 0;
    while (digits[n] != 0)
        ++n;
    if (n % 2 != 0) {
        digits[n++] = 'F';
        digits[n] = 0;
    }
    for (uint32_t i = 0; i < n; i += 2) {
        const char c = digits[i];
        digits[i] = digits[i + 1];
        digits[i + 1] = c;
    }
    return digits;
}

// Returns the offset of the first character not packed, while *septets counts the header's 7 as
// well. A character outside the alphabet becomes a question mark, and a sequence cut off by the
// end stops the packing.
uint32_t ascii7topacked8_withheader(const uint8_t *text, char *output, uint32_t mode,
                                    uint32_t length, uint32_t *septets, const BLM_SMS_UDH *udh)
{
    Packer p{output};
    if (udh != nullptr && udh->parts > 1) {
        const uint8_t header[] = {0x05, 0x00, 0x03, udh->reference, udh->parts, udh->sequence};
        for (uint8_t octet : header)
            p.put_octet(octet);
        // 6 octets and the fill bit are 49 bits, or 7 septets, so the text starts on a septet
        // boundary. A first septet of 0x68 is shifted to 0xD0 and completes its octet at once.
        p.septets = header_septets;
        p.pending = 1; // the fill bit, written with the first septet
    }
    const uint32_t end = blm_sms_text_end(text, length);
    uint32_t at = 0, code, gsm;
    while (p.septets < BLM_SMS_MAX_SEPTETS) {
        uint32_t next = at;
        if (!blm_sms_next_char(text, end, &next, mode, &code))
            break;
        if (!blm_sms_gsm_code(code, mode, &gsm))
            gsm = '?';
        // An escape pair goes whole into the message or waits for the next part.
        if (p.septets + blm_sms_septets(gsm) > BLM_SMS_MAX_SEPTETS)
            break;
        if (gsm >= BLM_SMS_GSM_EXTENSION) {
            OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "esc value\n");
            p.put(escape);
            gsm -= BLM_SMS_GSM_EXTENSION;
        }
        p.put(static_cast<uint8_t>(gsm));
        at = next;
    }
    p.finish();
    if (septets != nullptr)
        *septets = p.septets;
    return at;
}

uint32_t ascii7topacked8(const uint8_t *text, char *output, uint32_t mode, uint32_t length,
                         uint32_t *septets)
{
    return ascii7topacked8_withheader(text, output, mode, length, septets, nullptr);
}

// Unpacks up to the given number of septets, stopping early at a pair that is not hexadecimal.
// Skipped septets are still read, which keeps the bits aligned behind a header: a skip of 7 passes
// 49 bits. The output needs room for a terminating zero.
uint32_t packed8toascii7(const char *hex, uint8_t *output, uint32_t septets, uint32_t mode,
                         uint32_t skip)
{
    if (septets > BLM_SMS_MAX_SEPTETS)
        septets = BLM_SMS_MAX_SEPTETS;
    const uint32_t column = mode >= BLM_SMS_MODE_LATIN1 && mode <= BLM_SMS_MODE_UTF8 ? mode : 1;
    uint32_t written = 0, bits = 0, have = 0, octets = 0;
    bool escaped = false;
    for (uint32_t i = 0; i < septets; ++i) {
        // At most 6 bits are left here, so one more octet is enough for a full septet.
        if (have < 7) {
            const int octet = blm_sms_hex_octet(hex + 2 * octets);
            if (octet < 0) {
                OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "not hexadecimal: %.2s at septet %u",
                        hex + 2 * octets, i);
                break;
            }
            ++octets;
            bits |= static_cast<uint32_t>(octet) << have;
            have += 8;
        }
        const uint32_t septet = bits & 0x7F;
        bits >>= 7;
        have -= 7;
        if (i < skip)
            continue;
        // An escape only marks the next septet as an extension character. One at the very end
        // yields nothing, and one straight after another is looked up as an extension code itself.
        if (septet == escape && !escaped) {
            escaped = true;
            continue;
        }
        const uint32_t gsm = escaped ? BLM_SMS_GSM_EXTENSION + septet : septet;
        escaped = false;
        const uint32_t code = transcode(gsm, BLM_SMS_COLUMN_GSM, column);
        if (column == BLM_SMS_MODE_UTF8)
            written += KETL_CHARSET_Utf8ConvertUnicodeToUtf8(code, output + written);
        else
            output[written++] = static_cast<uint8_t>(code);
    }
    output[written] = 0;
    return written;
}

} // extern "C"
