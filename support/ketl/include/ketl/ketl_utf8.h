/* UTF-8 and code-point utilities over caller-owned, NUL-terminated byte strings. Indices are
 * byte offsets. No function allocates. */
#ifndef KETL_UTF8_H
#define KETL_UTF8_H

#include <stdint.h>

#include "ketl/ketl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Code points and UTF-8 */

/* Writes the 1 to 4 byte encoding (no terminator); the count, 0 from U+200000 on. */
KETL_API uint32_t KETL_CHARSET_Utf8ConvertUnicodeToUtf8(uint32_t code, uint8_t *out);
/* Decodes the character at *index by its lead byte and moves the index past it. A sequence
 * cut by the terminator decodes as its lead byte alone, so the terminator is read next. */
KETL_API void KETL_CHARSET_Utf8ExtractUnicode(const uint8_t *str, uint32_t *index, uint32_t *code);
/* The same within [*index, end): 0, or -1 with *index = end when the sequence is cut. */
KETL_API int32_t KETL_CHARSET_Utf8ExtractUnicode_opt(const uint8_t *str, uint32_t *index,
                                                     uint32_t end, uint32_t *code);
/* Moves *index back to the first byte of the previous character and decodes it; at index 0
 * gives code point 0 and leaves the index. */
KETL_API void KETL_CHARSET_Utf8PreviousUnicode(const uint8_t *str, uint32_t *index, uint32_t *code);

/* Length, copy and cleanup */

/* Characters among the first n bytes (a cut last character not counted); -1 for NULL or
 * n <= 0. */
KETL_API int16_t KETL_CHARSET_Utf8StringGetLength(const uint8_t *str, int16_t n);
/* Copies up to n whole characters, no terminator; the bytes copied. */
KETL_API uint32_t KETL_CHARSET_Utf8StringCopy(const uint8_t *src, uint8_t *dst, uint32_t n);
/* Offset of character n (from 0), the length when n is the count; -1 for NULL, n <= 0 or n
 * above the count. */
KETL_API int32_t KETL_CHARSET_Utf8SkipCharacters(const uint8_t *str, int32_t n);
/* Cuts an incomplete last character off in place. */
KETL_API void KETL_CHARSET_Utf8RemoveBadTrailingChar(uint8_t *str);
/* Copies whole characters of src while they fit in dst_size - 1 bytes (dst cleared first);
 * the bytes copied, -1 for bad arguments or a character cut by the source end. */
KETL_API int32_t KETL_CHARSET_ConvertStrInPinyinStr(const uint8_t *src, int32_t src_len,
                                                    uint8_t *dst, int32_t dst_size);

/* Case */

/* Case-folds one code point of the given UTF-8 length: 0 with 1 to 3 code points in out, or 1
 * with the code point itself when it has no folding (1 and nothing written for NULL outputs). */
KETL_API int32_t KETL_CHARSET_UnicodeToLowerLetter(uint32_t code, uint32_t utf8_len,
                                                   uint32_t out[3], uint32_t *out_count);
/* Folds src[0, src_len) into dst, NUL-terminated; 0, or -1 when a character did not fit.
 * *out_pos gets the source bytes read plus 1. */
KETL_API int32_t KETL_CHARSET_Utf8ToLowerString(const uint8_t *src, int32_t src_len, uint8_t *dst,
                                                int32_t dst_size, int32_t *out_pos);
/* 1 when every character before position size - 1 is a capital, a digit or a space (NUL
 * written at size - 1); 1 for NULL or size <= 1. */
KETL_API int32_t KETL_CHARSET_Utf8IsStringFullOfCapitalLetters(uint8_t *str, int32_t size);

typedef struct KETL_CAPITAL_RANGE {
    uint32_t first;
    uint32_t last;
    uint32_t kind; /* 0 every code point, 1 the even ones, 2 the odd ones */
} KETL_CAPITAL_RANGE;

KETL_API extern const KETL_CAPITAL_RANGE ketl_charset_utf8_capital_range[78];

/* Filters and accents */

/* Removes punctuation and symbols in place, a run of them becoming one replacement byte
 * unless it is 0; the bytes kept with the terminator, -1 for NULL or size <= 1. */
KETL_API int32_t KETL_CHARSET_Utf8RemoveBadCharacs(uint8_t *str, int32_t size, uint8_t replacement);
/* Copies ASCII, turns U+0080..U+00FF into single Latin-1 bytes, drops the rest. */
KETL_API void KETL_CHARSET_Utf8FilterToASCII(uint8_t *dst, const uint8_t *src);
KETL_API uint8_t KETL_CHARSET_ASCIIRemoveAccent(uint8_t latin1);
KETL_API uint8_t KETL_CHARSET_ASCIIUpperCase(uint8_t latin1);
/* U+00C0..U+00FF without accent; every other code point unchanged. */
KETL_API uint32_t KETL_CHARSET_LatinRemoveAccent(uint32_t code);
KETL_API int32_t KETL_CHARSET_IsLatinCharacter(uint32_t code);
/* 1 when every character is Latin (also for NULL and ""). */
KETL_API int32_t KETL_CHARSET_Utf8IsStringFullOfLatinLetters(const uint8_t *str);
/* The first Latin character above U+0040 and the first digit or non-Latin character after it
 * (or the terminator); both NULL when there is none. */
KETL_API void KETL_CHARSET_Utf8FindStringFullOfLatinLetters(const uint8_t *str,
                                                            const uint8_t **start,
                                                            const uint8_t **end);

KETL_API extern const uint32_t ketl_charset_utf8_unicode_bad_charac_limits_ascii[8];
KETL_API extern const uint32_t ketl_charset_utf8_unicode_bad_charac_limits_latin1[6];
KETL_API extern const uint32_t ketl_charset_utf8_unicode_bad_charac_limits[25];

#ifdef __cplusplus
}
#endif

#endif
