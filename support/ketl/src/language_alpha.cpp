// The alphabet line of a language: "-"-separated entries of one character, ":" and four
// hexadecimal digits giving its position.
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_utf8.h"
#include "ketl_log.h"

namespace
{
constexpr int kPositionDigits = 4;

int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t syntax_error(const char *line)
{
    KETL_LOG(SUP_LOG_ERR, "KETL_GetCLAlphaSortParam: bad alphabet line %s", line);
    return KETL_RETURN_FAILED;
}
} // namespace

// Walks the entries until one names code. With "A:0001-B:0002" and code 0x42, the first entry is
// parsed and passed over, and the second stores 2 in *position and returns KETL_RETURN_FOUND.
// KETL_RETURN_OK means that no entry matched and *position is untouched. Entries after a match are
// not checked.
extern "C" uint32_t KETL_GetCLAlphaSortParam(uint32_t code, uint16_t *position, const char *line)
{
    if (position == NULL || line == NULL)
        return KETL_RETURN_FAILED;
    const auto *s = reinterpret_cast<const uint8_t *>(line);
    uint32_t i = 0;
    while (s[i] != 0) {
        uint32_t c = 0;
        KETL_CHARSET_Utf8ExtractUnicode(s, &i, &c);
        if (s[i] != ':')
            return syntax_error(line);
        ++i;
        uint32_t value = 0;
        for (int d = 0; d < kPositionDigits; ++d) {
            // The terminator is no hexadecimal digit, so a line that ends early fails here before
            // i passes its end.
            int v = hex_value(s[i]);
            if (v < 0)
                return syntax_error(line);
            value = value << 4 | static_cast<uint32_t>(v);
            ++i;
        }
        if (c == code) {
            *position = static_cast<uint16_t>(value);
            KETL_LOG(SUP_LOG_INFO, "KETL_GetCLAlphaSortParam %x, %x", code, value);
            return KETL_RETURN_FOUND;
        }
        if (s[i] == 0)
            break;
        // A separator must be followed by an entry, so a trailing "-" or a doubled one is an
        // error.
        if (s[i] != '-' || s[i + 1] == 0 || s[i + 1] == '-')
            return syntax_error(line);
        ++i;
    }
    return KETL_RETURN_OK;
}
