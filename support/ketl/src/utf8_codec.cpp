/*
 * Converts between code points and UTF-8 bytes, forwards and backwards through a string. Both
 * extractors take the sequence length from the lead byte and share one decoder; they differ in
 * what bounds them, a zero terminator in one and an explicit end in the other. The backward step
 * finds the start of the previous character and then hands it to the terminator-bound extractor.
 */
#include "utf8_codec.h"

#include "ketl/ketl_utf8.h"
#include "ozl/ozl_assert.h"

namespace
{
// The code point of the length-byte sequence at str, continuation bytes not validated.
uint32_t decode(const uint8_t *str, uint32_t length)
{
    // Strips the length marker from the lead byte, indexed by sequence length; entry 0 is a
    // filler. For E2 82 AC the mask 0x0F leaves 2, then 2 << 6 | 0x02 is 0x82, and 0x82 << 6 |
    // 0x2C is 0x20AC.
    static const uint8_t lead_mask[5] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    uint32_t code = str[0] & lead_mask[length];
    for (uint32_t i = 1; i < length; i++)
        code = (code << 6) | (str[i] & 0x3F);
    return code;
}
} // namespace

extern "C" {

// Writes up to four bytes without a terminator and returns their number, or 0 with out untouched
// from 0x200000 on. Surrogates are encoded like other codes. For 0xE9 the bytes are 0xC0 | 3 = C3
// and 0x80 | 0x29 = A9.
uint32_t KETL_CHARSET_Utf8ConvertUnicodeToUtf8(uint32_t code, uint8_t *out)
{
    if (code < 0x80) {
        out[0] = (uint8_t)code;
        return 1;
    }
    if (code < 0x800) {
        out[0] = (uint8_t)(0xC0 | (code >> 6));
        out[1] = (uint8_t)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = (uint8_t)(0xE0 | (code >> 12));
        out[1] = (uint8_t)(0x80 | ((code >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (code & 0x3F));
        return 3;
    }
    if (code < 0x200000) {
        out[0] = (uint8_t)(0xF0 | (code >> 18));
        out[1] = (uint8_t)(0x80 | ((code >> 12) & 0x3F));
        out[2] = (uint8_t)(0x80 | ((code >> 6) & 0x3F));
        out[3] = (uint8_t)(0x80 | (code & 0x3F));
        return 4;
    }
    return 0;
}

// Needs a zero-terminated string. On the terminator itself it gives code 0 and still moves the
// index past it, so callers must stop there. A sequence cut by the terminator yields its lead byte
// as the code and advances by one.
void KETL_CHARSET_Utf8ExtractUnicode(const uint8_t *str, uint32_t *index, uint32_t *code)
{
    OZL_ASSERT(str != NULL && index != NULL && code != NULL);
    const uint8_t *at = str + *index;
    uint32_t length = ketl::sequence_length(at[0]);
    // Names come from peers: never step over the terminator inside a sequence.
    for (uint32_t i = 1; i < length; i++) {
        if (at[i] == 0) {
            length = 1;
            break;
        }
    }
    *code = length == 1 ? at[0] : decode(at, length);
    *index += length;
}

int32_t KETL_CHARSET_Utf8ExtractUnicode_opt(const uint8_t *str, uint32_t *index, uint32_t end,
                                            uint32_t *code)
{
    OZL_ASSERT(str != NULL && index != NULL && code != NULL);
    // The lead byte is read only when the index is inside the bounds; the placeholder length 1 is
    // rejected by the test that follows.
    uint32_t length = *index < end ? ketl::sequence_length(str[*index]) : 1;
    // Compares the bytes left with the length, which cannot overflow as an addition to the index
    // could. On failure the index jumps to end, which stops a caller's loop, and code keeps its
    // old value.
    if (*index >= end || end - *index < length) {
        *index = end;
        return -1;
    }
    *code = length == 1 ? str[*index] : decode(str + *index, length);
    *index += length;
    return 0;
}

void KETL_CHARSET_Utf8PreviousUnicode(const uint8_t *str, uint32_t *index, uint32_t *code)
{
    OZL_ASSERT(str != NULL && index != NULL && code != NULL);
    if (*index == 0) {
        *code = 0;
        return;
    }
    // Walks back over at most three continuation bytes, the most a four-byte character has, and
    // not below the start of the string.
    uint32_t start = *index - 1;
    for (int more = 0; more < 3 && start > 0 && ketl::is_continuation(str[start]); more++)
        start--;
    // The extractor advances a copy, so the caller's index can be left on the first byte of the
    // character and the next call goes one further back.
    uint32_t next = start;
    KETL_CHARSET_Utf8ExtractUnicode(str, &next, code);
    *index = start;
}

} // extern "C"
