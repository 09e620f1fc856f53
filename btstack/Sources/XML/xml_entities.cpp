// Entity decoding of text taken from XML.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "azurn_log.h"
#include "blm_hex.h"
#include "xml_parser.h"

namespace
{

struct Named {
    const char *entity;
    char c;
};
// The semicolon is part of the entry, so a name without it is not decoded and stays as written.
const Named named[] = {
    {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&amp;", '&'}};

// Stands in when the caller gives no encoder: code points from 128 up become a question mark, one
// byte in either case.
uint32_t ascii_only(uint32_t code_point, uint8_t *out)
{
    out[0] = code_point < 128 ? static_cast<uint8_t>(code_point) : '?';
    return 1;
}

int digit_value(char c, bool hex)
{
    const int d = blm_hex_digit(c);
    // The letters a to f have values from 10 up, which a decimal reference refuses. A negative
    // value for a non-digit passes through unchanged.
    return hex || d < 10 ? d : -1;
}

// A numeric reference after "&#" or "&#x": its code point ("?" when empty, zero or broken);
// *source moves past its ";".
uint32_t numeric_reference(const char **source, bool hex)
{
    // Leading zeros count towards this limit. Ten decimal digits can exceed 32 bits but not the
    // 64-bit sum, so the value cannot wrap. Hex 41 gives 4 * 16 + 1 = 65.
    const uint32_t max_digits = hex ? 8 : 10;
    uint64_t value = 0;
    uint32_t digits = 0;
    const char *p = *source;
    bool broken = false;
    for (; *p != 0 && *p != ';'; ++p) {
        const int d = digit_value(*p, hex);
        if (d < 0 || digits == max_digits) {
            broken = true; // the rest of the reference goes with it
            // Skips the remaining letters and digits, so they do not appear as text after the
            // question mark. The terminating zero is neither, so the loop stops there at the
            // latest.
            while (std::isalnum(static_cast<unsigned char>(*p)))
                ++p;
            break;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        ++digits;
    }
    if (*p == ';')
        ++p;
    *source = p;
    if (broken) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d %s: %s", __FILE__, __LINE__, __func__,
                hex ? "XML: Invalid XML HEX Escape (&#x....)"
                    : "XML: Invalid XML DECIMAL Escape (&#....)");
        return '?';
    }
    if (digits == 0 || value == 0)
        return '?';
    // Ten digits such as 9999999999 are held at the 32-bit maximum instead of being cut to an
    // unrelated character.
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

} // namespace

extern "C" {

void xml_parser_parseHtml(char *destination, const char *source, size_t destinationSize,
                          XML_CODE_POINT_CB codePoint)
{
    if (destination == nullptr || destinationSize == 0)
        return;
    if (codePoint == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d %s: %s", __FILE__, __LINE__, __func__,
                "XML: xml_parser_parseHtml: no callback. only ascii supported!");
        codePoint = ascii_only;
    }
    size_t length = 0;
    // One byte stays reserved for the terminator. A null source gives an empty string.
    while (source != nullptr && *source != 0 && length + 1 < destinationSize) {
        const char c = *source;
        // Line breaks are dropped, not turned into spaces, so words on either side of one are
        // joined.
        if (c == '\r' || c == '\n') {
            ++source;
            continue;
        }
        if (c == '&') {
            bool matched = false;
            for (const Named &n : named) {
                const size_t len = std::strlen(n.entity);
                // Case does not matter. The decoded character is written straight out and not
                // looked at again, so an escaped ampersand followed by lt; stays as that text.
                if (strncasecmp(source, n.entity, len) == 0) {
                    destination[length++] = n.c;
                    source += len;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
            if (source[1] == '#') {
                const bool hex = source[2] == 'x' || source[2] == 'X';
                source += hex ? 3 : 2;
                uint8_t bytes[8];
                // The call also moves source behind the reference, so the loop goes on even if
                // nothing is written below.
                const uint32_t n = codePoint(numeric_reference(&source, hex), bytes);
                // An encoding is written whole or left out, never cut in the middle, and a count
                // above the eight bytes of the buffer is ignored.
                if (n <= sizeof bytes && length + n < destinationSize) {
                    std::memcpy(destination + length, bytes, n);
                    length += n;
                }
                continue;
            }
        }
        // Also reached by an ampersand that starts neither a known entity nor a numeric reference.
        // It is copied as it stands.
        destination[length++] = c;
        ++source;
    }
    destination[length] = 0;
}

} // extern "C"
