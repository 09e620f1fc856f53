/*
 * Converts UTF-16 text to UTF-8 within a bounded buffer, reads hexadecimal digits and compares
 * strings from their ends, in independent helpers that keep no state between calls.
 */
#include "blm_hex.h"
#include "blm_utility.h"

#include "ketl/ketl_utf8.h"

extern "C" char *BLM_Util_Convert_UnicodeToUTF8(const uint8_t *source, char *destination,
                                                int32_t sourceLength, uint32_t destinationSize)
{
    if (destinationSize == 0)
        return destination;
    uint32_t used = 0;
    for (int32_t at = 0; source != nullptr && at + 1 < sourceLength; at += 2) {
        const uint32_t unit = uint32_t(source[at]) << 8 | source[at + 1];
        if (unit == 0)
            break;
        uint8_t encoded[8];
        const uint32_t n = KETL_CHARSET_Utf8ConvertUnicodeToUtf8(unit, encoded);
        // Counting the terminator here means a character is written whole or not at all: one of
        // three bytes needs four bytes left.
        if (used + n + 1 > destinationSize)
            break;
        for (uint32_t k = 0; k < n; k++)
            destination[used++] = static_cast<char>(encoded[k]);
    }
    destination[used] = '\0';
    return destination;
}

extern "C" int32_t BLM_Util_fetch_nibble(const char *text)
{
    return blm_hex_digit(text[0]);
}

extern "C" int32_t BLM_Util_fetch_byte(const char *text)
{
    const int high = blm_hex_digit(text[0]);
    if (high < 0)
        return -1;
    const int low = blm_hex_digit(text[1]);
    return low < 0 ? -1 : high << 4 | low;
}

extern "C" int32_t BLM_Util_ReverseStrCmp(const char *a, int32_t lastA, const char *b,
                                          int32_t lastB)
{
    // Running out of either string counts as equal. With last indexes 3 and 4, 0123 and 99123
    // match on 3, 2 and 1, then i reaches 0 and the result is 0.
    for (int32_t i = lastA, j = lastB; i > 0 && j > 0; i--, j--) {
        const auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[j]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

extern "C" const char *BLM_Ops_GetOperatorName(void)
{
    return nullptr;
}
