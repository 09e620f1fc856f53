// Building SMS-SUBMIT PDUs and splitting long texts into concatenated parts.
#include <cstring>
#include <initializer_list>

#include "azurn_log.h"
#include "blm_sms.h"
#include "blm_sms_text.h"

namespace
{

const uint32_t max_digits = 32;
// By the count in BLM_SMS_pdu_GetNextMessageOffset, 134 octets take 153 septets (153 * 7 = 1071 of
// 1072 bits) or 67 UCS-2 characters.
const uint32_t part_octets = 134; // after the 6-octet header

// Appends without a bound of its own, so the caller's buffer must be large enough for everything
// written to it.
struct Writer {
    char *at;
    void octet(uint8_t value)
    {
        std::memcpy(at, hexstr2(value), 2);
        at += 2;
        *at = 0;
    }
    void text(const char *s)
    {
        const size_t n = std::strlen(s);
        std::memcpy(at, s, n + 1);
        at += n;
    }
};

void concatenation_header(Writer &w, const BLM_SMS_UDH &udh)
{
    for (uint8_t octet :
         {uint8_t{0x05}, uint8_t{0x00}, uint8_t{0x03}, udh.reference, udh.parts, udh.sequence})
        w.octet(octet);
}

// Writes digit count, address type and swapped digits. A leading + or 00 is dropped and gives the
// international type 0x91. The count is taken before byteswap pads an odd number: +49170 becomes
// 05, 91, 9471F0.
void destination_address(Writer &w, const char *destination)
{
    uint8_t type = 0x81;
    if (destination[0] == '+') {
        ++destination;
        type = 0x91;
    } else if (destination[0] == '0' && destination[1] == '0') {
        destination += 2;
        type = 0x91;
    }
    // strncpy adds no zero once it has copied 32 digits; the zeroed array supplies it. The spare
    // places also leave room for the F that byteswap appends to an odd count.
    char digits[max_digits + 2] = {};
    std::strncpy(digits, destination, max_digits);
    w.octet(static_cast<uint8_t>(std::strlen(digits)));
    w.octet(type);
    w.text(byteswap(digits));
}

// Characters as big-endian 16-bit units; the octets written.
uint32_t ucs2_user_data(Writer &w, const uint8_t *text, uint32_t end, uint32_t mode,
                        uint32_t octets)
{
    uint32_t at = 0, code;
    while (octets + 2 <= BLM_SMS_MAX_LEN_BYTE && blm_sms_next_char(text, end, &at, mode, &code)) {
        w.octet(static_cast<uint8_t>(code >> 8));
        w.octet(static_cast<uint8_t>(code));
        octets += 2;
    }
    return octets;
}

uint32_t binary_user_data(Writer &w, const uint8_t *data, uint32_t length, uint32_t octets)
{
    for (uint32_t i = 0; i < length && octets < BLM_SMS_MAX_LEN_BYTE; ++i, ++octets)
        w.octet(data[i]);
    return octets;
}

// Parts of a text cut at part_octets each.
uint32_t count_parts(const uint8_t *text, uint32_t end, uint32_t mode)
{
    uint32_t parts = 0, offset = 0;
    while (offset < end) {
        const uint32_t before = offset;
        BLM_SMS_pdu_GetNextMessageOffset(text, end, &offset, part_octets, mode);
        // A UTF-8 sequence cut off by the end never moves the offset; without this test the loop
        // would not finish.
        if (offset == before)
            break;
        ++parts;
    }
    return parts;
}

} // namespace

extern "C" {

BLM_SMS_UDH Pdu_UserDataHeader;

// Encodes the part described by Pdu_UserDataHeader, or a single message when parts is at most 1;
// text must already point at that part. A PDU that does not fit leaves an empty string, while a
// null pointer leaves output untouched.
char *BLM_SMS_EncodePdu(char *output, uint32_t size, const char *destination, const uint8_t *text,
                        uint32_t length, uint32_t mode)
{
    if (output == nullptr || destination == nullptr || text == nullptr)
        return output;
    const BLM_SMS_UDH &udh = Pdu_UserDataHeader;
    const bool concatenated = udh.parts > 1;
    // The choice made for the whole text holds for each part, so a part that could do without
    // UCS-2 still uses it.
    const bool ucs2 = concatenated ? udh.ucs2 != 0 : BLM_SMS_IsUCS2Needed(text, length, mode) != 0;

    char pdu[BLM_SMS_PDU_SIZE];
    Writer w{pdu};
    w.octet(concatenated ? 0x41 : 0x01);
    w.octet(0x00);
    destination_address(w, destination);
    w.octet(0x00);
    w.octet(ucs2 ? 0x08 : length == 0 ? 0x00 : 0x04);

    char user_data[2 * BLM_SMS_MAX_LEN_BYTE + 1];
    Writer ud{user_data};
    uint32_t udl = 0;
    if (ucs2 || length != 0) {
        const uint32_t header = concatenated ? 6 : 0;
        if (concatenated)
            concatenation_header(ud, udh);
        udl = ucs2 ? ucs2_user_data(ud, text, blm_sms_text_end(text, length), mode, header)
                   : binary_user_data(ud, text, length, header);
    } else {
        ascii7topacked8_withheader(text, user_data, mode, 0, &udl, &udh);
    }
    // The length counts septets for the 7-bit alphabet but octets for UCS-2 and 8-bit data, with
    // the header included in each case.
    w.octet(static_cast<uint8_t>(udl));
    w.text(user_data);

    if (std::strlen(pdu) + 1 > size) {
        OZL_LOG(BT_SMS, SUP_LOG_WARN, "PDU of %zu characters does not fit in %u", std::strlen(pdu),
                size);
        if (size > 0)
            output[0] = 0;
        return output;
    }
    std::memcpy(output, pdu, std::strlen(pdu) + 1);
    return output;
}

// Keeps the reference so that the next message gets a different one, and zeroes parts, which
// BLM_SMS_pdu_UDH_GetNextHeader takes as the start of a message.
void BLM_SMS_pdu_UDH_InitHeader(void)
{
    const uint8_t reference = Pdu_UserDataHeader.reference;
    Pdu_UserDataHeader = BLM_SMS_UDH{};
    Pdu_UserDataHeader.reference = reference;
}

uint32_t BLM_SMS_pdu_UDH_GetFirstHeader(const uint8_t *text, uint32_t length, uint32_t mode)
{
    BLM_SMS_UDH &udh = Pdu_UserDataHeader;
    const uint32_t end = blm_sms_text_end(text, length);
    udh.iei = 0;
    udh.iel = 3;
    udh.reference = static_cast<uint8_t>(udh.reference + 1);
    udh.sequence = 1;
    // Must be set before the offset searches below, which read it to choose between counting
    // characters and septets.
    udh.ucs2 = static_cast<uint8_t>(BLM_SMS_IsUCS2Needed(text, end, mode));
    uint32_t whole = 0;
    BLM_SMS_pdu_GetNextMessageOffset(text, end, &whole, BLM_SMS_MAX_LEN_BYTE, mode);
    const uint32_t parts = whole >= end ? 1 : count_parts(text, end, mode);
    udh.parts = static_cast<uint8_t>(parts > 255 ? 255 : parts);
    OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "Send SMS : RefNum:%d, NbOfPdu:%d, UCS2:%d", udh.reference,
            udh.parts, udh.ucs2);
    return udh.parts;
}

// Returns 1 with *offset at the start of a part, and 0 after the last one with *offset at the end.
// Each step continues from the offset the previous call left. For 3 parts the calls give 1, 1, 1,
// 0, and the last resets the header for the next text.
int BLM_SMS_pdu_UDH_GetNextHeader(const uint8_t *text, uint32_t length, uint32_t mode,
                                  uint32_t *offset)
{
    BLM_SMS_UDH &udh = Pdu_UserDataHeader;
    const uint32_t end = blm_sms_text_end(text, length);
    if (udh.parts == 0) {
        *offset = 0;
        BLM_SMS_pdu_UDH_GetFirstHeader(text, end, mode);
        return 1;
    }
    if (udh.sequence < udh.parts) {
        BLM_SMS_pdu_GetNextMessageOffset(text, end, offset, part_octets, mode);
        ++udh.sequence;
        return 1;
    }
    *offset = end;
    BLM_SMS_pdu_UDH_InitHeader();
    return 0;
}

void BLM_SMS_pdu_GetNextMessageOffset(const uint8_t *text, uint32_t length, uint32_t *offset,
                                      uint32_t octets, uint32_t mode)
{
    const uint32_t end = blm_sms_text_end(text, length);
    uint32_t at = *offset, code, gsm;
    if (Pdu_UserDataHeader.ucs2) {
        for (uint32_t n = 0; n < (octets + 1) / 2 && blm_sms_next_char(text, end, &at, mode, &code);
             ++n)
            *offset = at;
        return;
    }
    uint32_t septets = 0;
    while (blm_sms_next_char(text, end, &at, mode, &code)) {
        if (!blm_sms_gsm_code(code, mode, &gsm))
            gsm = '?';
        septets += blm_sms_septets(gsm);
        // With 152 septets used, an extension character would need 154 * 7 = 1078 of 1072 bits, so
        // it starts the next part instead of being split.
        if (septets * 7 > octets * 8)
            break;
        *offset = at;
    }
}

int BLM_SMS_Test_Proc_WriteMessage(void)
{
    return 0;
}

} // extern "C"
