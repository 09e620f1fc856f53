// Decoding SMS-DELIVER and SMS-SUBMIT PDUs. Every length field comes from the peer: the body
// never takes more than 140 octets (160 septets) whatever the fields and the text say.
#include <cstdio>
#include <cstring>

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_sms.h"
#include "blm_sms_text.h"
#include "ketl/ketl_utf8.h"

namespace
{

// Reads the PDU's fields in order; the first failure is kept with its condition text.
struct Reader {
    // Advances only after a successful read, so it never passes the terminating zero.
    const char *at;
    // Once set, octet and take do nothing more. Callers can therefore chain several reads and test
    // for failure once at the end.
    const char *failed = nullptr;

    int octet(const char *condition)
    {
        if (failed != nullptr)
            return -1;
        const int v = blm_sms_hex_octet(at);
        if (v < 0) {
            fail(condition);
            return -1;
        }
        at += 2;
        return v;
    }
    // n characters of the text, which must be there.
    const char *take(uint32_t n)
    {
        if (failed != nullptr)
            return nullptr;
        // n counts characters, two per octet, which is why callers double their octet lengths.
        if (std::strlen(at) < n) {
            fail("((int)strlen(*ptr))<len");
            return nullptr;
        }
        const char *start = at;
        at += n;
        return start;
    }
    void fail(const char *condition)
    {
        failed = condition;
        OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "%s failed in %d\n", condition, __LINE__);
    }
    // An odd last digit is not counted: five characters are two octets.
    uint32_t octets_left() const { return static_cast<uint32_t>(std::strlen(at) / 2); }
};

// Writes the sender text. Failures stay in the reader, where BLM_SMS_DecodePdu_ex finds them after
// the next fields.
void read_address(Reader &r, BLM_SMS_DECODED *d)
{
    const int digits = r.octet("oalen<0");
    const int type = r.octet("val<0");
    if (digits < 0 || type < 0)
        return;
    OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "parse_address len = %x", digits);
    // The length counts digits, not octets, and an odd number is filled up to a whole octet: 11
    // digits take 12 characters.
    const uint32_t field = (static_cast<uint32_t>(digits) + 1) / 2 * 2;
    const char *hex = r.take(field);
    if (hex == nullptr)
        return;
    // Bits 4 to 6 of the type octet: 0x91 gives 1, an international number, and 0xD0 gives 5, a
    // name in the 7-bit alphabet.
    const uint32_t number_type = (static_cast<uint32_t>(type) >> 4) & 7;
    char text[BLM_SMS_BODY_SIZE];
    if (number_type == 5) {
        char packed[2 * BLM_SMS_MAX_LEN_BYTE + 1];
        // The field is at most 256 characters, from a length octet of 255, and the buffer holds
        // 280.
        const uint32_t n = field < sizeof packed - 1 ? field : sizeof packed - 1;
        std::memcpy(packed, hex, n);
        packed[n] = 0;
        // A digit is four bits, so 14 digits are 56 bits or 8 septets.
        packed8toascii7(packed, reinterpret_cast<uint8_t *>(text), digits * 4 / 7,
                        BLM_SMS_MODE_UTF8, 0);
    } else {
        // The limit of 30 is even, so the swapped pairs stay whole. "2143F5" becomes "12345F", and
        // the filler is then cut off to give "12345".
        const uint32_t n = field < BLM_SMS_SENDER_SIZE ? field : BLM_SMS_SENDER_SIZE - 2;
        std::memcpy(text, hex, n);
        text[n] = 0;
        byteswap(text);
        const size_t len = std::strlen(text);
        if (len > 0 && (text[len - 1] == 'F' || text[len - 1] == 'f'))
            text[len - 1] = 0;
    }
    // At most 30 characters, "+" in front of an international number.
    const char *plus = number_type == 1 ? "+" : "";
    // Thirty characters, a possible "+" and the zero fit in the 32 bytes of the sender.
    text[BLM_SMS_SENDER_SIZE - 2] = 0;
    std::snprintf(d->sender, BLM_SMS_SENDER_SIZE, "%s%s", plus, text);
    // The cut at 30 bytes can fall inside a UTF-8 character, whose remains are removed here.
    KETL_CHARSET_Utf8RemoveBadTrailingChar(reinterpret_cast<uint8_t *>(d->sender));
    OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "from=%s\n", d->sender);
}

// The information elements of the header; its length octet (or -1).
int read_header(Reader &r, BLM_SMS_DECODED *d)
{
    const int length = r.octet("udhlen<0");
    if (length < 0)
        return -1;
    // Taking the whole header moves r to the first octet after it, where the 8-bit and UCS-2
    // bodies begin.
    const char *header = r.take(2 * static_cast<uint32_t>(length));
    if (header == nullptr)
        return -1;
    // A second reader walks the elements. It sees the text beyond the header as well, so the count
    // in left is what keeps it inside.
    Reader h{header};
    int left = length;
    while (left >= 2) {
        const int id = h.octet("val<0"), size = h.octet("val<0");
        left -= 2;
        // An element that claims more octets than remain ends the walk; what was found before it
        // is kept.
        if (id < 0 || size < 0 || size > left)
            break;
        // For the header 05 00 03 2A 02 01, left goes from 5 to 3 to 0, giving reference 0x2A and
        // part 1 of 2.
        if (id == 0 && size == 3) {
            d->concatenated = 1;
            d->reference = static_cast<uint8_t>(h.octet("val<0"));
            d->parts = static_cast<uint8_t>(h.octet("val<0"));
            d->partIndex = static_cast<uint8_t>(h.octet("val<0"));
            OZL_LOG(BT_SMS, SUP_LOG_DEBUG,
                    "Header : SMS concatenated, ref : %x, nb of part : %d, part index : %d",
                    d->reference, d->parts, d->partIndex);
        } else {
            if (id == 1)
                OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "Header : Special SMS - header skipped");
            else
                OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "Header not handled : skip it");
            h.at += 2 * size;
        }
        left -= size;
    }
    return length;
}

// The length field covers header and text. It is corrected in place, and the caller returns the
// corrected value.
void ucs2_body(Reader &r, BLM_SMS_DECODED *d, int32_t *udl, uint32_t header_octets, uint32_t mode)
{
    // r already stands behind the header, so its octets are added back to compare like with like.
    const uint32_t data = r.octets_left() + header_octets;
    uint32_t length = static_cast<uint32_t>(*udl);
    OZL_LOG(BT_SMS, SUP_LOG_INFO, "SMS body: UCS-2 (tpudl:%d datalen:%d)", *udl, data);
    // When at least twice the stated length is there, the length is taken as characters: 5 with 10
    // octets present becomes 10. When less is there, it shrinks to what is present: 20 with 12
    // octets becomes 12.
    if (length > 0 && data >= 2 * length) {
        OZL_LOG(BT_SMS, SUP_LOG_WARN,
                "IOP WARNING: Phone confused bytes (%d) and chars (%d). Using char x 2 (%d).",
                length, length, 2 * length);
        length *= 2;
    } else if (data < length) {
        length = data;
        OZL_LOG(rt_post, SUP_LOG_INFO, "IOP WARNING: Missing sms data. Changing length to %d bytes",
                length);
    }
    if (length > BLM_SMS_MAX_LEN_BYTE) {
        OZL_LOG(BT_SMS, SUP_LOG_WARN,
                "Data length (%d) > SMS_MAX_LEN_BYTE (%d). Using SMS_MAX_LEN_BYTE", length,
                BLM_SMS_MAX_LEN_BYTE);
        length = BLM_SMS_MAX_LEN_BYTE;
    }
    *udl = static_cast<int32_t>(length);
    // With a full 140 octets and a header of 6, the text has 134 octets or 67 characters.
    const uint32_t octets = length > header_octets ? length - header_octets : 0;
    uint32_t written = 0;
    // An odd last octet cannot form a character and is left out.
    for (uint32_t i = 0; i + 2 <= octets; i += 2) {
        const int high = r.octet("val<0"), low = r.octet("val<0");
        if (high < 0 || low < 0)
            break;
        const uint32_t unit = static_cast<uint32_t>(high) << 8 | static_cast<uint32_t>(low);
        // A 16-bit unit takes at most three UTF-8 bytes, so 70 of them fit in the body. The euro
        // sign needs its own case in ISO-8859-15, since codes above 0xFF otherwise turn into "?".
        if (mode == BLM_SMS_MODE_UTF8)
            written += KETL_CHARSET_Utf8ConvertUnicodeToUtf8(unit, d->body + written);
        else if (mode == BLM_SMS_MODE_LATIN9 && unit == 0x20AC)
            d->body[written++] = 0xA4;
        else
            d->body[written++] = static_cast<uint8_t>(unit > 0xFF ? '?' : unit);
    }
    d->body[written] = 0;
    d->bodyLength = octets;
}

void eight_bit_body(Reader &r, BLM_SMS_DECODED *d, int32_t udl, uint32_t header_octets,
                    uint32_t mode)
{
    OZL_LOG(BT_SMS, SUP_LOG_INFO, "SMS body: 8bit (tpudl:%d datalen:%d)", udl, r.octets_left());
    uint32_t length = static_cast<uint32_t>(udl);
    if (length > BLM_SMS_MAX_LEN_BYTE)
        length = BLM_SMS_MAX_LEN_BYTE;
    uint32_t written = 0, octets = 0;
    // The length includes the header, which has been read already, so counting starts behind it:
    // 20 with a header of 6 leaves 14 octets. A text that ends early just ends the loop.
    for (uint32_t i = header_octets; i < length; ++i) {
        const int v = r.octet("val<0");
        if (v < 0)
            break;
        ++octets;
        if (mode == BLM_SMS_MODE_UTF8)
            written +=
                KETL_CHARSET_Utf8ConvertUnicodeToUtf8(static_cast<uint32_t>(v), d->body + written);
        else
            d->body[written++] = static_cast<uint8_t>(v);
    }
    d->bodyLength = octets;
}

} // namespace

extern "C" {

// The concatenation fields are written only when the header holds such an element, so the caller
// clears them beforehand.
int32_t BLM_SMS_DecodePdu_ex(const char *pdu, BLM_SMS_DECODED *d, uint32_t mode)
{
    if (!AZURN_CHECK(d != nullptr, "pDecodedMsg!=NULL") || pdu == nullptr)
        return -1;
    // Emptied first, so that an early failure does not leave old texts behind.
    d->sender[0] = 0;
    d->timestamp[0] = 0;
    d->body[0] = 0;
    d->bodyLength = 0;

    Reader r{pdu};
    const int sca = r.octet("val<0");
    // Zero means no service centre. A failed read needs no test here, because the reader remembers
    // it and the next octet gives -1.
    if (sca > 0) {
        const char *address = r.take(2 * static_cast<uint32_t>(sca));
        if (address != nullptr)
            OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "sca=%.*s\n", 2 * sca, address);
    }
    const int first = r.octet("val<0");
    if (first < 0)
        return -1;
    OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "tpdu : %x", first);
    // The low two bits hold the message type: 0x04 is a deliver and 0x11 a submit. Types 2 and 3
    // are refused below.
    d->mti = static_cast<uint32_t>(first) & 3;
    const bool has_header = (first & 0x40) != 0;
    if (has_header)
        OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "SMS contains a header");
    if (d->mti == 0) {
        OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "TP_MTI_DELIVER");
    } else if (d->mti == 1) {
        OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "TP_MTI_SUBMIT");
        const char *reference = r.take(2);
        if (reference == nullptr)
            return -1;
        // A submit has no time stamp, so the two digits of its message reference are returned in
        // that place.
        std::memcpy(d->timestamp, reference, 2);
        d->timestamp[2] = 0;
    } else {
        return -1;
    }
    read_address(r, d);
    r.octet("pid<0");
    const int dcs = r.octet("val<0");
    // One test covers the address, the protocol identifier and the coding octet.
    if (r.failed != nullptr)
        return -1;
    OZL_LOG(BT_SMS, SUP_LOG_DEBUG, "dcsc : %x", dcs);

    if (d->mti == 0) {
        const char *stamp = r.take(14);
        if (stamp == nullptr)
            return -1;
        // Reversing all 14 characters puts the swapped digits of an octet right but leaves the
        // octets back to front: a leading "42" ends up as "24" at the end.
        for (int i = 0; i < 14; ++i)
            d->timestamp[i] = stamp[13 - i];
        d->timestamp[14] = 0;
    } else {
        // Bits 3 and 4 give the form of the validity period: 0 for none, 2 for one octet,
        // otherwise seven octets. A first octet of 0x11 gives 2, so two characters are skipped.
        const int format = (first >> 3) & 3;
        if (format != 0 && r.take(format == 2 ? 2 : 14) == nullptr)
            return -1;
    }

    int32_t udl = r.octet("tpudl<0");
    if (udl < 0)
        return -1;
    // Remembered before the header is read, because 7-bit text is unpacked from the start of the
    // user data, header included.
    const char *user_data = r.at;
    uint32_t header_octets = 0;
    if (has_header) {
        const int length = read_header(r, d);
        if (length < 0)
            return -1;
        header_octets = static_cast<uint32_t>(length) + 1;
    }

    // Bits 2 and 3 of the coding octet choose the alphabet: 0x00 is 7-bit, 0x04 is 8-bit and 0x08
    // is UCS-2. The remaining value leaves the body empty but is not a failure.
    switch ((dcs >> 2) & 3) {
    case 0: {
        OZL_LOG(BT_SMS, SUP_LOG_INFO, "SMS body: 7bit (tpudl:%d datalen:%d)", udl,
                static_cast<int>(std::strlen(user_data) / 2));
        // Text starts on the next septet boundary after the header: 6 octets are 48 bits, (48 + 6)
        // / 7 gives 7 septets to drop, and one fill bit lies between.
        const uint32_t skip = (header_octets * 8 + 6) / 7;
        d->bodyLength = packed8toascii7(user_data, d->body, static_cast<uint32_t>(udl), mode, skip);
        break;
    }
    case 1:
        eight_bit_body(r, d, udl, header_octets, mode);
        break;
    case 2:
        ucs2_body(r, d, &udl, header_octets, mode);
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_INFO, "SMS body: Unknown encoding (tpudl:%d)", udl);
        break;
    }
    return udl;
}

// The cleared record supplies the concatenation fields but they are not passed on; a caller that
// joins parts needs BLM_SMS_DecodePdu_ex.
int32_t BLM_SMS_DecodePdu(const char *pdu, char *sender, char *timestamp, uint8_t *body,
                          uint32_t mode)
{
    BLM_SMS_DECODED d{};
    d.sender = sender;
    d.timestamp = timestamp;
    d.body = body;
    return BLM_SMS_DecodePdu_ex(pdu, &d, mode);
}

} // extern "C"
