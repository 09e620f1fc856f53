// Shared by the parsers and decoders: writing one code point, the mark of a recognised but
// unmapped character, and the Base64 digits.
#pragma once

#include <stdint.h>

#include "ketl/ketl_utf8.h"

namespace ketl
{
constexpr uint32_t kUnmapped = 0xFFFF;

inline int16_t emit(uint32_t code, uint8_t *out)
{
    return (int16_t)KETL_CHARSET_Utf8ConvertUnicodeToUtf8(code, out);
}

// The 6-bit value of a Base64 digit, or -1.
inline int base64_value(uint8_t ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}
} // namespace ketl
