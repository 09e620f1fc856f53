/* ISO-8859-5 to ISO-8859-9 bytes to code points. */
#ifndef KETL_ISO8859_H
#define KETL_ISO8859_H

#include <stdint.h>

#include "ketl/ketl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One mapping, 3 bytes, unaligned: the code point is little-endian. */
typedef struct __attribute__((packed)) KETL_ISO8859_RECORD {
    uint8_t byte;
    uint16_t code;
} KETL_ISO8859_RECORD;

/* -5 and -9: record i for byte i. -6, -7, -8: the defined bytes in increasing order. */
KETL_API extern const KETL_ISO8859_RECORD iso88595_conv_array[256];
KETL_API extern const KETL_ISO8859_RECORD iso88596_conv_array[211];
KETL_API extern const KETL_ISO8859_RECORD iso88597_conv_array[253];
KETL_API extern const KETL_ISO8859_RECORD iso88598_conv_array[220];
KETL_API extern const KETL_ISO8859_RECORD iso88599_conv_array[256];

/* The code point of a byte, folded down where the part has a plainer form; U+FFFF for a byte
 * the part does not define. */
KETL_API uint32_t KETL_CHARSET_Convert88595ToUnicode(uint8_t byte);
KETL_API uint32_t KETL_CHARSET_Convert88596ToUnicode(uint8_t byte);
KETL_API uint32_t KETL_CHARSET_Convert88597ToUnicode(uint8_t byte);
KETL_API uint32_t KETL_CHARSET_Convert88598ToUnicode(uint8_t byte);
KETL_API uint32_t KETL_CHARSET_Convert88599ToUnicode(uint8_t byte);

#ifdef __cplusplus
}
#endif

#endif
