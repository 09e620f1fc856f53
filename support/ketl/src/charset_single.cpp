// Single-byte character sets: GSM 7-bit, ISO-8859-1 and ISO-8859-5 to -9.
#include "charset_common.h"
#include "ketl/ketl_charset.h"
#include "ketl/ketl_iso8859.h"
#include "ozl/ozl_assert.h"

namespace
{
// GSM 7-bit default alphabet, bytes 0x00..0x7F. The escape 0x1B reads as a space.
const uint16_t kGsm[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, // 0x00
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5, // 0x08
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, // 0x10
    0x03A3, 0x0398, 0x039E, 0x0020, 0x00C6, 0x00E6, 0x03B2, 0x00C9, // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 0x38
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 0x50
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, // 0x58
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 0x70
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0, // 0x78
};

// Runs one byte through the given conversion function, leaves the code point in ctx->value and
// hands it to ketl::emit, whose result is returned. The 8859-5 to 8859-9 parsers are this call
// with different converters. ctx is written without a test, so it must not be null.
int16_t parse_iso(uint32_t (*convert)(uint8_t), uint8_t byte, uint8_t *out,
                  KETL_CHARSET_CONTEXT *ctx)
{
    OZL_ASSERT(out != NULL);
    uint32_t code = convert(byte);
    ctx->value = code;
    return ketl::emit(code, out);
}
} // namespace

extern "C" {

// A byte from 0x80 up lies outside the 128-entry table and is taken as the code point of the same
// number. For example 0x00 gives U+0040, 0x11 gives U+005F, and 0x80 stays U+0080.
int16_t KETL_Charset_ParseGSM(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    uint32_t code = byte < 0x80 ? kGsm[byte] : byte;
    ctx->value = code;
    return ketl::emit(code, out);
}

// ISO-8859-1 bytes equal their Unicode code points, so 0xE9 is U+00E9 and no table is needed. The
// context is neither read nor written: it may be null, and its value keeps whatever an earlier
// call left there.
int16_t KETL_Charset_Parse88591(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *)
{
    OZL_ASSERT(out != NULL);
    return ketl::emit(byte, out);
}

// The thin wrapper gives the conversion the common parser signature, so that it can stand in
// cKETLCharsetParsers.
int16_t KETL_Charset_Parse88595(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return parse_iso(KETL_CHARSET_Convert88595ToUnicode, byte, out, ctx);
}

int16_t KETL_Charset_Parse88596(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return parse_iso(KETL_CHARSET_Convert88596ToUnicode, byte, out, ctx);
}

int16_t KETL_Charset_Parse88597(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return parse_iso(KETL_CHARSET_Convert88597ToUnicode, byte, out, ctx);
}

int16_t KETL_Charset_Parse88598(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return parse_iso(KETL_CHARSET_Convert88598ToUnicode, byte, out, ctx);
}

int16_t KETL_Charset_Parse88599(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return parse_iso(KETL_CHARSET_Convert88599ToUnicode, byte, out, ctx);
}

} // extern "C"
