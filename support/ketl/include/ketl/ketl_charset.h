/* Character-set parsers (one input byte to UTF-8 per call) and transfer decoders
 * (quoted-printable, hexadecimal text, Base64), chosen by index from their tables. */
#ifndef KETL_CHARSET_H
#define KETL_CHARSET_H

#include <stdint.h>

#include "ketl/ketl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KETL_CHARSET_DECODER_STATE {
    uint8_t skip;  /* quoted-printable: line-break characters still to swallow */
    uint8_t acc;   /* partial output byte */
    uint8_t phase; /* characters of the group / pending digits */
    uint8_t spare;
} KETL_CHARSET_DECODER_STATE;

/* Zeroed by the caller before a conversion begins. */
typedef struct KETL_CHARSET_CONTEXT {
    uint32_t value;  /* accumulator of the parser */
    uint16_t count;  /* phase of the parser; UTF-7: bits gathered, 16 for direct characters */
    uint8_t runOpen; /* UTF-7: a shifted run was opened since the context was zeroed */
    uint8_t spare;
    KETL_CHARSET_DECODER_STATE decoder;
} KETL_CHARSET_CONTEXT;

/* A parser writes at most 4 bytes and returns their count (0 while a character is pending). */
typedef int16_t (*KETL_CHARSET_PARSER)(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
/* A decoder writes at most 3 bytes; its result is described with each one. */
typedef int16_t (*KETL_CHARSET_DECODER)(uint8_t byte, uint8_t *out,
                                        KETL_CHARSET_DECODER_STATE *state);

/* Parsers, by index: 0 GSM 7-bit, 1 ISO-8859-1, 2 UTF-8, 3 UCS-2 big-endian, 4 UTF-7,
 * 5 Shift-JIS, 6 GB18030, 7 GB2312, 8 KS C 5601-1987, 9 to 13 ISO-8859-5 to -9. */
KETL_API extern const KETL_CHARSET_PARSER cKETLCharsetParsers[14];
/* Decoders, by index: 0 pass-through, 1 quoted-printable, 2 hexadecimal, 3 Base64. */
KETL_API extern const KETL_CHARSET_DECODER cKETLCharsetDecoders[4];
/* "A".."Z", "a".."z", "0".."9", "+", "/" and a NUL. */
KETL_API extern const char cKETLCharsetBase64[65];

/* NULL for an index above 13 (parsers) or 3 (decoders). */
KETL_API KETL_CHARSET_PARSER KETL_Charset_GetParser(uint32_t index);
KETL_API KETL_CHARSET_DECODER KETL_Charset_GetDecoder(uint32_t index);

KETL_API int16_t KETL_Charset_ParseGSM(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88591(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseUTF8(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseUCS2(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseUTF7(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseShiftJIS(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
/* GB18030 starts in state 1: a zeroed context loses its first byte. */
KETL_API int16_t KETL_Charset_ParseGB18030(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseGB2312(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseKS_C_5601_1987(uint8_t byte, uint8_t *out,
                                                  KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88595(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88596(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88597(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88598(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_Parse88599(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);

/* Writes the byte to out[0]; 1. The state may be NULL. */
KETL_API int16_t KETL_Charset_PassThrough(uint8_t byte, uint8_t *out,
                                          KETL_CHARSET_DECODER_STATE *state);
/* 1 when a byte was written, 0 while an escape is pending or after a bad digit, -1 for a
 * swallowed character (soft line break). */
KETL_API int16_t KETL_Charset_DecodeQuotedPrintable(uint8_t ch, uint8_t *out,
                                                    KETL_CHARSET_DECODER_STATE *state);
/* 1 when the second digit completed a byte, else 0. */
KETL_API int16_t KETL_Charset_DecodeHex(uint8_t ch, uint8_t *out,
                                        KETL_CHARSET_DECODER_STATE *state);
/* 0 until the fourth character of a group, then 3 minus the "=" of the group (out[0..2]).
 * The padding count is process-wide: one Base64 decoding at a time. */
KETL_API int16_t KETL_Charset_DecodeBase64(uint8_t ch, uint8_t *out,
                                           KETL_CHARSET_DECODER_STATE *state);

/* Runs the decoder on the context's decoder state, then, when it produced a byte and a parser
 * is given, the parser on out[0]; the parser's result, else the decoder's. */
KETL_API int16_t KETL_Charset_ParseAny(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx,
                                       KETL_CHARSET_PARSER parser, KETL_CHARSET_DECODER decoder);
/* UCS-2 and UTF-8 written as hexadecimal text. */
KETL_API int16_t KETL_Charset_ParseUCS2Hex(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);
KETL_API int16_t KETL_Charset_ParseUTF8Hex(uint8_t byte, uint8_t *out, KETL_CHARSET_CONTEXT *ctx);

/* Whole buffers, NUL-terminated within out_size bytes; 0. */
KETL_API int32_t KETL_Charset_ParseConvGB18030(const uint8_t *in, int32_t in_len, uint8_t *out,
                                               int32_t out_size);
KETL_API int32_t KETL_Charset_ParseConvGB2312(const uint8_t *in, int32_t in_len, uint8_t *out,
                                              int32_t out_size);

#ifdef __cplusplus
}
#endif

#endif
