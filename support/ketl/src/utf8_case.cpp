/*
 * Folds UTF-8 text to lower case and tests whether a string is made of capitals, spaces and
 * digits. The string folder takes one character at a time from the extractor, looks its code point
 * up in ranges grouped by the byte length the character had in the source, and re-encodes the one
 * to three code points that come back. Characters without a folding are copied byte for byte. The
 * capital test walks a separate range table instead and changes the caller's buffer before reading
 * it.
 */
#include <string.h>

#include "case_fold_tables.h"
#include "ketl/ketl_utf8.h"

namespace
{
// One past the last entry; is_capital compares against it both to end its walk and to tell that no
// range reaches the code.
const KETL_CAPITAL_RANGE *const kCapitalEnd =
    ketl_charset_utf8_capital_range +
    sizeof ketl_charset_utf8_capital_range / sizeof ketl_charset_utf8_capital_range[0];

// The folding of code in the first range of its length that holds it; the count of code points
// written, 0 when it has none.
uint32_t fold(uint32_t code, uint32_t utf8_len, uint32_t out[3])
{
    // The length indexes kFoldRangeLists, so anything outside 1 to 4 has to be turned away before
    // the lookup.
    if (utf8_len < 1 || utf8_len > 4)
        return 0;
    const ketl::FoldRangeList &list = ketl::kFoldRangeLists[utf8_len];
    for (uint32_t r = 0; r < list.count; r++) {
        const ketl::FoldRange &range = list.ranges[r];
        if (code < range.first || code > range.last)
            continue;
        // Position in the shared table: the range's own offset plus the distance from its first
        // code point, so the third code of a range with offset 10 reads entry 12.
        uint32_t i = range.offset + (code - range.first);
        switch (range.form) {
        case ketl::FOLD_DELTA:
            // The sum is done signed because a delta may lead downwards as well as upwards.
            out[0] = (uint32_t)((int32_t)code + range.delta);
            return 1;
        case ketl::FOLD_SINGLE:
            out[0] = ketl::kFoldSingles[i];
            // A zero entry marks a hole in the range: the code is covered but has no folding, and
            // the search does not go on to later ranges.
            return out[0] != 0 ? 1 : 0;
        case ketl::FOLD_TRIPLE: {
            uint32_t n = 0;
            // Shorter foldings are padded with zeros, so the first zero ends the entry and n is
            // the number of code points it holds.
            while (n < 3 && ketl::kFoldTriples[i][n] != 0) {
                out[n] = ketl::kFoldTriples[i][n];
                n++;
            }
            return n;
        }
        }
    }
    return 0;
}

bool is_capital(uint32_t code)
{
    const KETL_CAPITAL_RANGE *range = ketl_charset_utf8_capital_range;
    // Stops at the first range whose last code is not below the given one, which relies on the
    // ranges being in increasing order.
    while (range < kCapitalEnd && range->last < code)
        range++;
    // A code above the last range counts as capital, while one in a gap between ranges does not.
    if (range == kCapitalEnd)
        return true;
    if (code < range->first)
        return false;
    // Kind 0 takes the whole range; kinds 1 and 2 take just the even or the odd codes, for
    // stretches where the two cases alternate.
    return range->kind == 0 || (range->kind == 1 && code % 2 == 0) ||
           (range->kind == 2 && code % 2 == 1);
}
} // namespace

extern "C" {

// Returns 0 when a folding was found and 1 otherwise. In the second case out still holds the code
// itself with a count of 1, unless a pointer was null and nothing was written.
int32_t KETL_CHARSET_UnicodeToLowerLetter(uint32_t code, uint32_t utf8_len, uint32_t out[3],
                                          uint32_t *out_count)
{
    if (out == NULL || out_count == NULL)
        return 1;
    uint32_t n = fold(code, utf8_len, out);
    if (n == 0) {
        out[0] = code;
        *out_count = 1;
        return 1;
    }
    *out_count = n;
    return 0;
}

int32_t KETL_CHARSET_Utf8ToLowerString(const uint8_t *src, int32_t src_len, uint8_t *dst,
                                       int32_t dst_size, int32_t *out_pos)
{
    if (dst_size <= 0 || src_len <= 0 || src == NULL || dst == NULL) {
        // Even with nothing to convert, dst ends up an empty string if it has room for one byte.
        if (dst != NULL && dst_size > 0)
            dst[0] = 0;
        if (out_pos != NULL)
            *out_pos = 1;
        return 0;
    }
    int32_t result = 0;
    int32_t written = 0;
    uint32_t read = 0;
    while (written < dst_size && read < (uint32_t)src_len) {
        uint32_t start = read;
        uint32_t code;
        // A sequence cut off by src_len ends the loop without an error. The extractor has then
        // moved read to src_len, so the position reported below still covers the whole input.
        if (KETL_CHARSET_Utf8ExtractUnicode_opt(src, &read, (uint32_t)src_len, &code) != 0)
            break;
        uint32_t length = read - start;
        uint32_t folded[3];
        uint32_t count;
        if (KETL_CHARSET_UnicodeToLowerLetter(code, length, folded, &count) != 0) {
            // The strict comparison keeps one byte back for the terminator: with dst_size 4 and
            // two bytes written, a one-byte character fits and a two-byte one does not.
            if (written + (int32_t)length < dst_size) {
                memcpy(dst + written, src + start, length);
                written += (int32_t)length;
            } else {
                result = -1;
            }
            continue;
        }
        // A folding can take more bytes than its source, so the room is checked again for each
        // code point rather than once per character.
        for (uint32_t k = 0; k < count; k++) {
            uint8_t bytes[4];
            int32_t n = (int32_t)KETL_CHARSET_Utf8ConvertUnicodeToUtf8(folded[k], bytes);
            if (written + n < dst_size) {
                memcpy(dst + written, bytes, (size_t)n);
                written += n;
            } else {
                result = -1;
            }
        }
    }
    dst[written] = 0;
    if (out_pos != NULL)
        *out_pos = (int32_t)read + 1;
    return result;
}

int32_t KETL_CHARSET_Utf8IsStringFullOfCapitalLetters(uint8_t *str, int32_t size)
{
    if (str == NULL || size <= 1)
        return 1;
    // Forces a terminator into the caller's buffer. The extractor never steps over a zero inside a
    // sequence, so i cannot run past size - 1.
    str[size - 1] = 0;
    KETL_CHARSET_Utf8RemoveBadTrailingChar(str);
    uint32_t i = 0;
    while (i < (uint32_t)(size - 1)) {
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(str, &i, &code);
        if (!is_capital(code) && code != ' ' && (code < '0' || code > '9'))
            return 0;
    }
    return 1;
}

} // extern "C"
