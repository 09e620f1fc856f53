/*
 * Cleans UTF-8 strings in place, narrows them to one byte per character, strips accents and looks
 * for Latin text. The limit tables alternate between kept and removed stretches, and one small
 * search serves all three. The accent functions share a 64-entry table covering 0xC0 to 0xFF. The
 * string functions read through the terminator-bound extractor, so they need zero-terminated
 * input; the in-place cleaner sets the terminator itself.
 */
#include <string.h>

#include "ketl/ketl_utf8.h"
#include "ozl/ozl_assert.h"
#include "utf8_codec.h"

extern "C" {
// Kept are codes up to 0x20, the digits, and the letters of both cases; the stretches between them
// are removed. For example '!' (0x21) first meets 0x2F at index 1 and goes, while '5' (0x35) meets
// 0x39 at index 2 and stays.
const uint32_t ketl_charset_utf8_unicode_bad_charac_limits_ascii[8] = {0x20, 0x2F, 0x39, 0x40,
                                                                       0x5A, 0x60, 0x7A, 0x7E};
// 0xA1 to 0xBF, 0xD7 and 0xF7 are removed; the rest of 0x80 to 0xFF is kept.
const uint32_t ketl_charset_utf8_unicode_bad_charac_limits_latin1[6] = {0xA0, 0xBF, 0xD6,
                                                                        0xD7, 0xF6, 0xF7};
// Used for codes above 0xFF only, so the first two limits merely keep the parity right: 0x100 to
// 0x24F falls on index 2 and is kept, 0x250 to 0x36F on index 3 and is removed.
const uint32_t ketl_charset_utf8_unicode_bad_charac_limits[25] = {
    0x7F,   0xFF,   0x24F,  0x36F,  0x1CFF, 0x1DFF, 0x1FFF, 0x2BFF, 0x2DFF,
    0x2E7F, 0x2FFF, 0x303F, 0x31FF, 0x33FF, 0x4DBF, 0x4DFF, 0xA6FF, 0xA71F,
    0xD7FF, 0xF8FF, 0xFB4F, 0xFE6F, 0xFEFF, 0xFF64, 0xFF9F};
}

namespace
{
// Latin-1 0xC0..0xFF without their accents.
const uint8_t kAccentFree[64] = {
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C',  'E', 'E', 'E', 'E', 'I', 'I', 'I',  'I',
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0xD7, 'O', 'U', 'U', 'U', 'U', 'Y', 0xDE, 0xDF,
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c',  'e', 'e', 'e', 'e', 'i', 'i', 'i',  'i',
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 'o', 'u', 'u', 'u', 'u', 'y', 0xFE, 'y'};

// Limits in increasing order: a code point whose first limit not below it has an odd index is
// removed, an even one kept; past the last limit the answer is given.
bool removed_by(const uint32_t *limits, uint32_t count, uint32_t code, bool past_last)
{
    for (uint32_t k = 0; k < count; k++) {
        if (limits[k] >= code)
            return k % 2 == 1;
    }
    return past_last;
}

bool is_bad_character(uint32_t code)
{
    if (code <= 0x7F)
        return removed_by(ketl_charset_utf8_unicode_bad_charac_limits_ascii, 8, code, false);
    if (code <= 0xFF)
        return removed_by(ketl_charset_utf8_unicode_bad_charac_limits_latin1, 6, code, false);
    // Codes beyond the last limit are removed here, whereas 0x7F and 0xF8 to 0xFF, past the ends
    // of the smaller tables, are kept.
    return removed_by(ketl_charset_utf8_unicode_bad_charac_limits, 25, code, true);
}

bool is_digit(uint32_t code)
{
    return code >= '0' && code <= '9';
}
} // namespace

extern "C" {

// Returns the new size with the terminator counted, or -1 when there is no room for text. A run of
// removed characters becomes a single replacement, also at the start or end; a replacement of 0
// just deletes. With '_', "a!?b" becomes "a_b" and the result is 4.
int32_t KETL_CHARSET_Utf8RemoveBadCharacs(uint8_t *str, int32_t size, uint8_t replacement)
{
    if (str == NULL || size <= 1)
        return -1;
    str[size - 1] = 0;
    KETL_CHARSET_Utf8RemoveBadTrailingChar(str);
    uint32_t read = 0;
    uint32_t written = 0;
    bool pending = false; // removed characters since the last kept one
    for (;;) {
        uint32_t start = read;
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(str, &read, &code);
        // The terminator must bypass the filter, since it ends the loop and flushes a pending
        // replacement.
        if (code != 0 && is_bad_character(code)) {
            pending = true;
            continue;
        }
        // There is always room: at least one byte was removed since the last kept character, so
        // written cannot pass start and overwrite bytes still to be moved.
        if (pending && replacement != 0)
            str[written++] = replacement;
        pending = false;
        if (code == 0)
            break;
        // Source and destination may overlap because the string shrinks within its own buffer.
        memmove(str + written, str + start, read - start);
        written += read - start;
    }
    str[written] = 0;
    return (int32_t)written + 1;
}

// The output is Latin-1, not just ASCII: two-byte characters up to 0xFF become one byte. Longer
// ones are dropped, lead and continuation bytes alike. Since w never gets ahead of r, dst needs no
// more room than src.
void KETL_CHARSET_Utf8FilterToASCII(uint8_t *dst, const uint8_t *src)
{
    OZL_ASSERT(dst != NULL && src != NULL);
    uint32_t w = 0;
    for (uint32_t r = 0; src[r] != 0; r++) {
        uint8_t byte = src[r];
        if (byte < 0x80) {
            dst[w++] = byte;
        } else if (byte >= 0xC0 && byte <= 0xC3 && ketl::is_continuation(src[r + 1])) {
            // The cast drops the lead marker: C3 << 6 is 0x30C0, its low byte C0 joined with 0x29
            // gives E9 for the input C3 A9.
            dst[w++] = (uint8_t)((byte << 6) | (src[r + 1] & 0x3F));
            r++;
        }
    }
    dst[w] = 0;
}

uint8_t KETL_CHARSET_ASCIIRemoveAccent(uint8_t latin1)
{
    return latin1 < 0xC0 ? latin1 : kAccentFree[latin1 - 0xC0];
}

// Accents go first, so 0xE9 becomes 'e' and then 'E'. Bytes the table leaves alone, such as 0xDF,
// come back unchanged.
uint8_t KETL_CHARSET_ASCIIUpperCase(uint8_t latin1)
{
    uint8_t plain = KETL_CHARSET_ASCIIRemoveAccent(latin1);
    return plain >= 'a' && plain <= 'z' ? (uint8_t)(plain - 'a' + 'A') : plain;
}

uint32_t KETL_CHARSET_LatinRemoveAccent(uint32_t code)
{
    return code >= 0xC0 && code <= 0xFF ? kAccentFree[code - 0xC0] : code;
}

// Everything up to 0x24F counts, including digits, spaces and punctuation, not letters alone.
int32_t KETL_CHARSET_IsLatinCharacter(uint32_t code)
{
    return code <= 0x24F || (code >= 0x1E00 && code <= 0x1EFF) ||
           (code >= 0x2C60 && code <= 0x2C7F) || (code >= 0xA720 && code <= 0xA7FF);
}

int32_t KETL_CHARSET_Utf8IsStringFullOfLatinLetters(const uint8_t *str)
{
    if (str == NULL)
        return 1;
    uint32_t i = 0;
    // Tests the byte before extracting, because the extractor would step past the terminator. An
    // empty string gives 1, as does null.
    while (str[i] != 0) {
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(str, &i, &code);
        if (!KETL_CHARSET_IsLatinCharacter(code))
            return 0;
    }
    return 1;
}

// Gives the first Latin stretch as a half-open range into str, or null for both when there is
// none. In "12 ab c3" start is at 'a' and end at '3', so the stretch is "ab c".
void KETL_CHARSET_Utf8FindStringFullOfLatinLetters(const uint8_t *str, const uint8_t **start,
                                                   const uint8_t **end)
{
    if (start == NULL || end == NULL)
        return;
    *start = NULL;
    *end = NULL;
    if (str == NULL)
        return;
    uint32_t i = 0;
    while (str[i] != 0 && *start == NULL) {
        uint32_t at = i;
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(str, &i, &code);
        // Codes up to 0x40, among them spaces and digits, cannot open a stretch.
        if (code > 0x40 && KETL_CHARSET_IsLatinCharacter(code))
            *start = str + at;
    }
    if (*start == NULL)
        return;
    while (str[i] != 0) {
        uint32_t at = i;
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(str, &i, &code);
        // Once the stretch is open, spaces and punctuation stay in it; a digit or a non-Latin
        // character closes it.
        if (is_digit(code) || !KETL_CHARSET_IsLatinCharacter(code)) {
            *end = str + at;
            return;
        }
    }
    *end = str + i;
}

} // extern "C"
