// Multi-byte character sets: UTF-8, UCS-2, Shift-JIS, GB18030, GB2312 and KS C 5601-1987. The
// double-byte sets recognise their pairs but map none of them (U+FFFF).
#include <string.h>

#include "charset_common.h"
#include "ketl/ketl_charset.h"
#include "ozl/ozl_assert.h"

namespace
{
// Bytes of one UTF-8 sequence the accumulator holds (byte i in bits 8i to 8i+7).
constexpr uint16_t kUtf8MaxBytes = 4;

// Names the byte expected next and is stored in the context's count. It starts at 1, so a zeroed
// context is not a valid start.
enum Gb18030State : uint16_t { GB_FIRST = 1, GB_SECOND, GB_THIRD, GB_FOURTH };

bool in(uint8_t byte, uint8_t low, uint8_t high)
{
    return byte >= low && byte <= high;
}

// A pending lead byte completes into an unmapped pair; a lead byte is kept.
int16_t double_byte(bool is_lead, uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    // The second byte is accepted whatever its value; the pair yields the three UTF-8 bytes of
    // U+FFFF.
    if (ctx->count == 1) {
        ctx->count = 0;
        return ketl::emit(ketl::kUnmapped, out);
    }
    if (is_lead) {
        ctx->value = (uint32_t)byte << 8;
        ctx->count = 1;
        return 0;
    }
    // A byte that is no lead is taken as a code point: 0x41 gives "A".
    return ketl::emit(byte, out);
}

int16_t gb18030_to(Gb18030State state, KETL_CHARSET_CONTEXT *ctx, uint8_t byte)
{
    ctx->count = state;
    if (state == GB_FIRST)
        ctx->value = 0;
    else
        ctx->value = ctx->value * 256 + byte;
    return 0;
}

// Every finished or rejected sequence ends here, ready for a new first byte; write chooses between
// U+FFFF and dropping it silently.
int16_t gb18030_end(KETL_CHARSET_CONTEXT *ctx, uint8_t *out, bool write)
{
    ctx->count = GB_FIRST;
    ctx->value = 0;
    return write ? ketl::emit(ketl::kUnmapped, out) : 0;
}

// Feeds the parser byte by byte and stops at the first character that does not fit whole. The
// result is 0 even then, and an unfinished character at the end of the input gives nothing.
int32_t convert_buffer(KETL_CHARSET_PARSER parser, KETL_CHARSET_CONTEXT *ctx, const uint8_t *in,
                       int32_t in_len, uint8_t *out, int32_t out_size)
{
    int32_t written = 0;
    for (int32_t i = 0; i < in_len; i++) {
        uint8_t bytes[8];
        int16_t n = parser(in[i], bytes, ctx);
        // ">=" reserves the terminator: with out_size 4 one three-byte character fits and a second
        // does not.
        if (written + n >= out_size)
            break;
        memcpy(out + written, bytes, (size_t)n);
        written += n;
    }
    if (out_size > 0)
        out[written] = 0;
    return 0;
}
} // namespace

extern "C" {

// Collects a sequence and releases it whole. For C3 A9, the second byte makes the count 2; bit 5
// of C3 is clear, so both bytes are written. With E2 as lead that bit is set and a third byte is
// awaited.
int16_t KETL_Charset_ParseUTF8(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    if (ctx->count != 0 && (byte & 0xC0) == 0x80) {
        // Bytes beyond the fourth cannot be kept, and such a sequence is dropped anyway.
        if (ctx->count < kUtf8MaxBytes)
            ctx->value |= (uint32_t)byte << (8 * ctx->count);
        ctx->count++;
        uint8_t lead = (uint8_t)ctx->value;
        // Bit 7 - count of the lead tells whether another byte follows. The limit of 7 keeps the
        // shift from going negative for a lead of 0xFF.
        if (ctx->count <= 7 && (lead & (1u << (7 - ctx->count))) != 0)
            return 0;
        uint16_t count = ctx->count;
        ctx->count = 0;
        if (count > kUtf8MaxBytes)
            return 0;
        for (uint16_t i = 0; i < count; i++)
            out[i] = (uint8_t)(ctx->value >> (8 * i));
        return (int16_t)count;
    }
    // A non-continuation byte arriving in mid-sequence drops what was collected: this branch
    // starts a new sequence, the one below writes ASCII.
    if (byte & 0x80) {
        ctx->value = byte;
        ctx->count = 1;
        return 0;
    }
    ctx->count = 0;
    out[0] = byte;
    return 1;
}

// Takes the high byte first: 0x20 then 0xAC give U+20AC.
int16_t KETL_Charset_ParseUCS2(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    if (ctx->count == 0) {
        ctx->value = (uint32_t)byte << 8;
        ctx->count = 1;
        return 0;
    }
    ctx->value |= byte;
    ctx->count = 0;
    return ketl::emit(ctx->value, out);
}

int16_t KETL_Charset_ParseShiftJIS(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    // These single-byte cases hold only with no lead pending. After 0x81, a 0x5C is the second
    // half of a pair, not a yen sign.
    if (ctx->count == 0) {
        if (byte == 0x7E)
            return ketl::emit(0x203E, out); // overline
        if (byte == 0x5C)
            return ketl::emit(0x00A5, out); // yen sign
        if (in(byte, 0xA1, 0xDF))
            return ketl::emit(ketl::kUnmapped, out); // half-width katakana
    }
    return double_byte(byte >= 0x80, byte, out, ctx);
}

int16_t KETL_Charset_ParseGB2312(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    return double_byte(byte >= 0xA0, byte, out, ctx);
}

int16_t KETL_Charset_ParseKS_C_5601_1987(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return double_byte(byte >= 0x80, byte, out, ctx);
}

// Steps through sequences of one, two or four bytes, each recognised one giving U+FFFF. 81 40 ends
// at the second byte; in 81 30 81 30 the digit in second place leads on to a third and fourth.
int16_t KETL_Charset_ParseGB18030(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL && ctx != NULL);
    bool digit = in(byte, '0', '9');
    switch (ctx->count) {
    case GB_FIRST:
        if (byte <= 0x80)
            return gb18030_end(ctx, out, true);
        if (byte == 0xFF)
            return gb18030_end(ctx, out, false);
        ctx->value = 0;
        return gb18030_to(GB_SECOND, ctx, byte);
    case GB_SECOND:
        if (in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFE))
            return gb18030_end(ctx, out, true);
        if (digit)
            return gb18030_to(GB_THIRD, ctx, byte);
        return gb18030_end(ctx, out, false);
    case GB_THIRD:
        if (in(byte, 0x81, 0xFE))
            return gb18030_to(GB_FOURTH, ctx, byte);
        return gb18030_end(ctx, out, false);
    case GB_FOURTH:
        return gb18030_end(ctx, out, digit);
    // A count outside the four states drops the byte and restarts at GB_FIRST.
    default:
        return gb18030_end(ctx, out, false);
    }
}

int32_t KETL_Charset_ParseConvGB18030(const uint8_t *in, int32_t in_len, uint8_t *out,
                                      int32_t out_size)
{
    OZL_ASSERT(out != NULL);
    KETL_CHARSET_CONTEXT ctx = {};
    // Without this the first input byte would be lost to the default case of the parser.
    ctx.count = GB_FIRST;
    return convert_buffer(KETL_Charset_ParseGB18030, &ctx, in, in_len, out, out_size);
}

int32_t KETL_Charset_ParseConvGB2312(const uint8_t *in, int32_t in_len, uint8_t *out,
                                     int32_t out_size)
{
    OZL_ASSERT(out != NULL);
    // Returns before anything is written, so out gets no terminator for empty input.
    if (in_len <= 0)
        return 0;
    // All zero is the right start here: a count of 0 means no lead byte is pending.
    KETL_CHARSET_CONTEXT ctx = {};
    return convert_buffer(KETL_Charset_ParseGB2312, &ctx, in, in_len, out, out_size);
}

} // extern "C"
