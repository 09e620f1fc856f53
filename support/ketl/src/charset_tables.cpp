/*
 * Maps character set and transfer encoding numbers to the functions that handle them. The position
 * in each array is the number callers pass, so reordering entries changes what a stored number
 * means. The two getters check the number first and return a null pointer when it is out of range.
 */
#include "ketl/ketl_charset.h"

static_assert(sizeof(KETL_CHARSET_DECODER_STATE) == 4, "decoder state layout");
static_assert(sizeof(KETL_CHARSET_CONTEXT) == 12, "context layout");

extern "C" {

const KETL_CHARSET_PARSER cKETLCharsetParsers[14] = {
    KETL_Charset_ParseGSM,     KETL_Charset_Parse88591,  KETL_Charset_ParseUTF8,
    KETL_Charset_ParseUCS2,    KETL_Charset_ParseUTF7,   KETL_Charset_ParseShiftJIS,
    KETL_Charset_ParseGB18030, KETL_Charset_ParseGB2312, KETL_Charset_ParseKS_C_5601_1987,
    KETL_Charset_Parse88595,   KETL_Charset_Parse88596,  KETL_Charset_Parse88597,
    KETL_Charset_Parse88598,   KETL_Charset_Parse88599,
};

const KETL_CHARSET_DECODER cKETLCharsetDecoders[4] = {
    KETL_Charset_PassThrough,
    KETL_Charset_DecodeQuotedPrintable,
    KETL_Charset_DecodeHex,
    KETL_Charset_DecodeBase64,
};

// A digit's value is its position: 'A' is 0, 'a' 26, '0' 52, '/' 63. The 65th element is the
// terminator.
const char cKETLCharsetBase64[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

KETL_CHARSET_PARSER KETL_Charset_GetParser(uint32_t index)
{
    return index < sizeof cKETLCharsetParsers / sizeof cKETLCharsetParsers[0]
               ? cKETLCharsetParsers[index]
               : nullptr;
}

KETL_CHARSET_DECODER KETL_Charset_GetDecoder(uint32_t index)
{
    return index < sizeof cKETLCharsetDecoders / sizeof cKETLCharsetDecoders[0]
               ? cKETLCharsetDecoders[index]
               : nullptr;
}

} // extern "C"
