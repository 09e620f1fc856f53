/* Tables of the versit codecs: {id, name} pairs that name identifiers in logs (blm_id_names.h),
 * and the character sets and transfer encodings a vCard may declare. */
#pragma once

#include <stdint.h>

#include "blm_id_names.h"

extern "C" {
/* Names of CHARSET and ENCODING values, and the code of each (16-bit little-endian): entries
 * 0 to 10 charset parser numbers, 11 and 12 transfer encodings, 13 none. */
#define VOCA_CHARSET_COUNT 14
#define VOCA_CHARSET_LAST_CHARSET 10
#define VOCA_CHARSET_QUOTED_PRINTABLE 11
#define VOCA_CHARSET_BASE64 12
extern const char *const VOCA_CHARSET[VOCA_CHARSET_COUNT];
extern const uint8_t cBTP_CHARSET_MAPPING[2 * (VOCA_CHARSET_COUNT - 1)];
/* The code of entry index (0..12). */
uint16_t BLM_VCommon_CharsetCode(uint32_t index);
}
