/*
 * Counts, copies and skips by whole UTF-8 characters and trims a cut one from the end of a string.
 * Counting, copying and skipping never decode: they treat each byte that is not a continuation
 * byte as the start of a character. Only the length-bound copy at the end goes through the
 * extractor, and so rejects a truncated sequence.
 */
#include <string.h>

#include "ketl/ketl_utf8.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"
#include "utf8_codec.h"

extern "C" {

// Looks at no more than n bytes and stops earlier at a zero. Null or a non-positive n gives -1.
int16_t KETL_CHARSET_Utf8StringGetLength(const uint8_t *str, int16_t n)
{
    if (str == NULL || n <= 0)
        return -1;
    int16_t count = 0;
    uint16_t last_start = 0;
    uint16_t i = 0;
    for (; i < (uint16_t)n && str[i] != 0; i++) {
        if (!ketl::is_continuation(str[i])) {
            count++;
            last_start = i;
        }
    }
    if (count > 0) {
        // Leaves out a last character that n or the terminator cut short. For 'a' E2 82 the count
        // is 2 and last_start 1; two bytes are present where E2 announces three, so the result is
        // 1.
        uint32_t present = (uint32_t)(i - last_start);
        if (present <= 4 && present != ketl::sequence_length(str[last_start]))
            count--;
    }
    return count;
}

// n counts characters, while the result is the number of bytes copied. No terminator is written to
// dst.
uint32_t KETL_CHARSET_Utf8StringCopy(const uint8_t *src, uint8_t *dst, uint32_t n)
{
    OZL_ASSERT(src != NULL && dst != NULL);
    uint32_t i = 0;
    for (uint32_t chars = 0; chars < n && src[i] != 0; chars++) {
        dst[i] = src[i];
        i++;
        // The terminator is not a continuation byte, so this loop cannot run past it.
        while (ketl::is_continuation(src[i])) {
            dst[i] = src[i];
            i++;
        }
    }
    return i;
}

// Gives the byte offset just after the first n characters, or -1 when there are fewer. Returning
// only at the next start byte carries i over the continuation bytes: for C3 A9 '1' and n = 1 the
// result is 2.
int32_t KETL_CHARSET_Utf8SkipCharacters(const uint8_t *str, int32_t n)
{
    if (str == NULL || n <= 0)
        return -1;
    int32_t chars = 0;
    int32_t i = 0;
    for (; str[i] != 0; i++) {
        if (!ketl::is_continuation(str[i])) {
            if (chars == n)
                return i;
            chars++;
        }
    }
    return chars == n ? i : -1;
}

// Cuts the string at a lead byte whose continuation bytes are not all there, looking at the last
// three bytes. With 'a' E2 82 the second byte from the end is E2, which needs two followers, so
// "a" remains.
void KETL_CHARSET_Utf8RemoveBadTrailingChar(uint8_t *str)
{
    OZL_ASSERT(str != NULL);
    size_t length = strlen((const char *)str);
    if (length >= 1 && str[length - 1] >= 0xC0)
        str[length - 1] = 0;
    else if (length >= 2 && str[length - 2] >= 0xE0)
        str[length - 2] = 0;
    else if (length >= 3 && str[length - 3] >= 0xF0)
        str[length - 3] = 0;
}

// Copies the characters unchanged and returns the bytes written. A sequence cut by src_len gives
// -1, though what came before it is already in dst.
int32_t KETL_CHARSET_ConvertStrInPinyinStr(const uint8_t *src, int32_t src_len, uint8_t *dst,
                                           int32_t dst_size)
{
    if (src == NULL || dst == NULL || src_len <= 0 || dst_size <= 0)
        return -1;
    // Zeroing the whole buffer supplies the terminator, since the check in the loop never lets the
    // last byte be used.
    memset(dst, 0, (size_t)dst_size);
    uint32_t read = 0;
    int32_t written = 0;
    while (read < (uint32_t)src_len) {
        uint32_t start = read;
        uint32_t code;
        if (KETL_CHARSET_Utf8ExtractUnicode_opt(src, &read, (uint32_t)src_len, &code) != 0)
            return -1;
        int32_t length = (int32_t)(read - start);
        if (written + length > dst_size - 1) {
            KETL_LOG(SUP_LOG_WARN,
                     "do not copy the last utf8 character: not enough place in the buffer");
            // Running out of room is not an error: the characters that fit whole stay and their
            // byte count is returned.
            break;
        }
        memcpy(dst + written, src + start, (size_t)length);
        written += length;
    }
    return written;
}

} // extern "C"
