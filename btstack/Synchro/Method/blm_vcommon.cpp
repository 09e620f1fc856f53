/*
 * Holds the names and codes of vCard CHARSET and ENCODING values, and joins the two bytes of a
 * code, low byte first.
 */
#include "blm_vcommon.h"

extern "C" {

const char *const VOCA_CHARSET[VOCA_CHARSET_COUNT] = {
    "ISO-8859-1", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9",
    "UTF-8",      "UTF-7",      "UCS-2",      "SHIFT_JIS",  "GB2312",     "QUOTED-PRINTABLE",
    "BASE64",     "JP"};

const uint8_t cBTP_CHARSET_MAPPING[2 * (VOCA_CHARSET_COUNT - 1)] = {
    1, 0, 9, 0, 10, 0, 11, 0, 12, 0, 13, 0, 2, 0, 4, 0, 3, 0, 5, 0, 7, 0, 1, 0, 3, 0};

uint16_t BLM_VCommon_CharsetCode(uint32_t index)
{
    // Index 1 joins bytes 9 and 0 into 9.
    return static_cast<uint16_t>(cBTP_CHARSET_MAPPING[2 * index] |
                                 cBTP_CHARSET_MAPPING[2 * index + 1] << 8);
}

} // extern "C"
