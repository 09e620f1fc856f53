// Transfer decoders (quoted-printable, hexadecimal text, Base64) and their pairing with a
// parser.
#include "charset_common.h"
#include "ketl/ketl_charset.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"

namespace
{
// "=" of the Base64 group in progress: a single count for the process.
int16_t g_base64_padding = 0;

int hex_digit(uint8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Abandons the digits collected so far and gives no output. The accumulator can keep its old value
// because both hexadecimal decoders overwrite it when they start again.
int16_t invalid_character(KETL_CHARSET_DECODER_STATE *state)
{
    KETL_LOG(SUP_LOG_WARN, "InvChar");
    state->phase = 0;
    return 0;
}
} // namespace

extern "C" {

int16_t KETL_Charset_PassThrough(uint8_t byte, uint8_t *out, KETL_CHARSET_DECODER_STATE *)
{
    OZL_ASSERT(out != NULL);
    out[0] = byte;
    return 1;
}

// The phase counts the hex digits still expected: 2 after '=', 0 in plain text. For "=41", '4'
// sets the accumulator to 0x40 and '1' completes 0x41, returned as one byte.
int16_t KETL_Charset_DecodeQuotedPrintable(uint8_t ch, uint8_t *out,
                                           KETL_CHARSET_DECODER_STATE *state)
{
    OZL_ASSERT(out != NULL && state != NULL);
    if (ch == '=') {
        if (state->phase != 0) {
            state->skip = 2;
            return -1;
        }
        state->acc = 0;
        state->phase = 2;
        return 0;
    }
    if (ch == '\r' || ch == '\n') {
        if (state->skip != 0) {
            state->skip--;
            return -1;
        }
        if (state->phase != 0) { // soft line break: its LF goes too
            state->skip = 1;
            state->phase = 0;
            return -1;
        }
        state->acc = 0;
        out[0] = ch;
        return 1;
    }
    // An ordinary character ends the wait for the rest of a line break. Without this, a soft break
    // made of LF alone would swallow the next real LF.
    state->skip = 0;
    if (state->phase == 0) {
        out[0] = ch;
        return 1;
    }
    int nibble = hex_digit(ch);
    if (nibble < 0)
        return invalid_character(state);
    state->acc = (uint8_t)(state->acc | (nibble << (4 * (state->phase - 1))));
    state->phase--;
    if (state->phase != 0)
        return 0;
    out[0] = state->acc;
    return 1;
}

// The first digit is kept and the second completes the byte: "41" gives 4 * 16 + 1 = 65. Any other
// character discards a kept digit.
int16_t KETL_Charset_DecodeHex(uint8_t ch, uint8_t *out, KETL_CHARSET_DECODER_STATE *state)
{
    OZL_ASSERT(out != NULL && state != NULL);
    int nibble = hex_digit(ch);
    if (nibble < 0)
        return invalid_character(state);
    if (state->phase == 0) {
        state->acc = (uint8_t)nibble;
        state->phase = 1;
        return 0;
    }
    out[0] = (uint8_t)(state->acc * 16 + nibble);
    state->phase = 0;
    return 1;
}

// Builds up to three bytes in out over four calls, so the caller must pass the same buffer for a
// whole group. Only the fourth digit returns a count. "TWE=" writes 77 and 97, then returns 3 - 1
// = 2.
int16_t KETL_Charset_DecodeBase64(uint8_t ch, uint8_t *out, KETL_CHARSET_DECODER_STATE *state)
{
    OZL_ASSERT(out != NULL && state != NULL);
    if (state->phase == 4) {
        state->phase = 0;
        state->acc = 0;
    }
    // '=' acts as a digit of value 0 so that it still advances the group; characters outside the
    // alphabet, line breaks included, are skipped without moving the phase.
    int v = ch == '=' ? 0 : ketl::base64_value(ch);
    if (v < 0)
        return 0;
    if (ch == '=')
        g_base64_padding++;
    int16_t result = 0;
    switch (state->phase) {
    case 0:
        state->acc = (uint8_t)(v << 2);
        break;
    case 1:
        out[0] = (uint8_t)(state->acc | (v >> 4));
        state->acc = (uint8_t)(v << 4);
        break;
    case 2:
        out[1] = (uint8_t)(state->acc | (v >> 2));
        state->acc = (uint8_t)(v << 6);
        break;
    default:
        out[2] = (uint8_t)(state->acc | v);
        result = (int16_t)(3 - g_base64_padding);
        // The count is shared by all decoder states, so groups of two streams must not be
        // interleaved.
        g_base64_padding = 0;
        break;
    }
    state->phase++;
    return result;
}

int16_t KETL_Charset_ParseAny(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx,
                              KETL_CHARSET_PARSER parser, KETL_CHARSET_DECODER decoder)
{
    OZL_ASSERT(out != NULL && ctx != NULL && decoder != NULL);
    int16_t decoded = decoder(byte, out, &ctx->decoder);
    // Without a complete byte the parser is not called and its state stays as it was.
    if (parser == NULL || decoded <= 0)
        return decoded;
    // out[0] is passed by value, so the parser may overwrite the same buffer.
    return parser(out[0], out, ctx);
}

// Four hex digits make one character: "0041" becomes the bytes 0x00 and 0x41, then U+0041.
int16_t KETL_Charset_ParseUCS2Hex(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return KETL_Charset_ParseAny(byte, out, ctx, KETL_Charset_ParseUCS2, KETL_Charset_DecodeHex);
}

int16_t KETL_Charset_ParseUTF8Hex(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx)
{
    return KETL_Charset_ParseAny(byte, out, ctx, KETL_Charset_ParseUTF8, KETL_Charset_DecodeHex);
}

} // extern "C"
