// Text of Unicode headers: sizes of ASCII, UTF-8 and UTF-16 texts once written as big-endian
// UTF-16, and the converters. The UTF-8 size and its conversion walk the text alike, so that
// a header never takes more units than its room was checked for.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bto_header.h"
#include "bto_packet.h"
#include "ketl/ketl_utf8.h"

#include <string.h>

namespace
{

constexpr uint32_t kUnitMax = 0xFFFF;
constexpr uint16_t kUnknownUnit = 0xFFFD;

// Bytes of the character starting at text[i], by its lead byte; 0 when the terminator cuts
// the sequence, which ends the text there. The count reports a stray continuation byte.
uint32_t character_bytes(const uint8_t *text, uint32_t i, bool report)
{
    const uint8_t lead = text[i];
    uint32_t n = 1;
    if ((lead & 0xF0) == 0xF0)
        n = 4;
    else if ((lead & 0xE0) == 0xE0)
        n = 3;
    else if ((lead & 0xC0) == 0xC0)
        n = 2;
    else if (lead >= 0x80 && report)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "UTF-8 UNICODE FORMAT ERROR");
    for (uint32_t k = 1; k < n; k++)
        if (text[i + k] == 0)
            return 0;
    return n;
}

uint16_t clamp16(uint32_t n)
{
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

uint16_t append_unit(BLM_BUF *buffer, uint32_t unit)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
    return BtO_BUFFER_AppendPayload(buffer, bytes, 2) == 2 ? 2 : 0;
}

} // namespace

extern "C" {

uint16_t BtO_HELPER_GetUTF16SizeOfUTF8String(const uint8_t *text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    uint32_t size = 0;
    for (uint32_t i = 0; text[i] != 0;) {
        const uint32_t n = character_bytes(text, i, true);
        if (n == 0)
            break;
        size += 2;
        i += n;
    }
    return clamp16(size + 2);
}

uint16_t BtO_HELPER_GetUTF16SizeOfUTF16String(const uint8_t *text)
{
    if (text == nullptr || (text[0] == 0 && text[1] == 0))
        return 0;
    uint32_t size = 2;
    for (uint32_t i = 0; (text[i] != 0 || text[i + 1] != 0) && size < 0xFFFF; i += 2)
        size += 2;
    return clamp16(size);
}

uint16_t BtO_HELPER_GetUTF16SizeOfASCIIString(const char *text)
{
    return text == nullptr ? 0 : clamp16(2 * (static_cast<uint32_t>(strlen(text)) + 1));
}

uint16_t BtO_HELPER_ASCIItoUTF16(BLM_BUF *buffer, const char *text)
{
    if (!AZURN_CHECK(buffer != nullptr && text != nullptr, "buffer && text"))
        return BTO_HELPER_BAD_ARGUMENT;
    uint32_t written = 0, replaced = 0;
    for (const auto *c = reinterpret_cast<const uint8_t *>(text); *c != 0; c++) {
        replaced += *c >= 0x80 ? 1 : 0;
        written += append_unit(buffer, *c >= 0x80 ? '?' : *c);
    }
    written += append_unit(buffer, 0);
    if (replaced != 0)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "ASCII to UTF16: Extended ASCII not supported");
    return clamp16(written);
}

uint16_t BtO_HELPER_UTF8toUTF16(BLM_BUF *buffer, const uint8_t *text)
{
    if (!AZURN_CHECK(buffer != nullptr && text != nullptr, "buffer && text"))
        return BTO_HELPER_BAD_ARGUMENT;
    uint32_t written = 0;
    for (uint32_t i = 0; text[i] != 0;) {
        const uint32_t n = character_bytes(text, i, false);
        if (n == 0)
            break;
        uint32_t at = i, code = 0;
        KETL_CHARSET_Utf8ExtractUnicode(text, &at, &code);
        if (code > kUnitMax) {
            OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                    "UTF8 to UTF16: Surrogate pairs (char on 2x16bits) not supported");
            code = kUnknownUnit;
        }
        written += append_unit(buffer, code);
        i += n;
    }
    written += append_unit(buffer, 0);
    return clamp16(written);
}

} // extern "C"
