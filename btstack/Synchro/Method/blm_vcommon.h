/* Tables of the versit codecs: {id, name} pairs that name identifiers in logs, and the
 * character sets and transfer encodings a vCard may declare. */
#pragma once

#include <stdint.h>

#define BLM_VCOMMON_BAD_ARGUMENT 65535u

extern "C" {
/* Ended by a pair whose name is null; that pair's id is the "not found" id. */
typedef struct BLM_VCOMMON_ID_NAME {
    uint32_t id;
    const char *name;
} BLM_VCOMMON_ID_NAME;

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

/* The name of the first pair with that id, or null; 0, or BLM_VCOMMON_BAD_ARGUMENT. */
uint32_t BLM_VCommon_ConvertIdToName(const BLM_VCOMMON_ID_NAME *table, uint32_t id,
                                     const char **name);
const char *BLM_VCommon_ConvertIdToNameRet(const BLM_VCOMMON_ID_NAME *table, uint32_t id);
/* The id of the first pair whose name, without regard to case, starts the given name; else
 * the "not found" id. 0, or BLM_VCOMMON_BAD_ARGUMENT. */
uint32_t BLM_VCommon_ConvertNameToId(const BLM_VCOMMON_ID_NAME *table, uint32_t *id,
                                     const char *name);
}
