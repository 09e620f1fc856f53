// The GSM 7-bit default alphabet against the three text modes.
#include <cstring>

#include "blm_sms.h"
#include "blm_sms_text.h"
#include "ketl/ketl_utf8.h"

namespace
{
// Code 0x65 after the escape becomes 27000 + 101 = 27101. That lies above the single codes, which
// end at 0x7F, so one number tells both the code and its length.
const uint16_t ext = BLM_SMS_GSM_EXTENSION;
} // namespace

extern "C" {

// GSM code, ISO-8859-1, ISO-8859-15, Unicode. Escape and 0x24 depart from the standard
// mapping on purpose (see the codec's notes); the first matching row wins.
const uint16_t chartable[BLM_SMS_CHARTABLE_ROWS][4] = {
    {0x00, 0x40, 0x40, 0x0040},
    {0x01, 0xA3, 0xA3, 0x00A3},
    {0x02, 0x24, 0x24, 0x0024},
    {0x03, 0xA5, 0xA5, 0x00A5},
    {0x04, 0xE8, 0xE8, 0x00E8},
    {0x05, 0xE9, 0xE9, 0x00E9},
    {0x06, 0xF9, 0xF9, 0x00F9},
    {0x07, 0xEC, 0xEC, 0x00EC},
    {0x08, 0xF2, 0xF2, 0x00F2},
    {0x09, 0xC7, 0xC7, 0x00C7},
    {0x0A, 0x0A, 0x0A, 0x000A},
    {0x0B, 0xD8, 0xD8, 0x00D8},
    {0x0C, 0xF8, 0xF8, 0x00F8},
    {0x0D, 0x0D, 0x0D, 0x000D},
    {0x0E, 0xC5, 0xC5, 0x00C5},
    {0x0F, 0xE5, 0xE5, 0x00E5},
    {0x10, 0, 0, 0x0394},
    {0x11, 0x5F, 0x5F, 0x005F},
    {0x12, 0, 0, 0x03A6},
    {0x13, 0, 0, 0x0393},
    {0x14, 0, 0, 0x039B},
    {0x15, 0, 0, 0x03A9},
    {0x16, 0, 0, 0x03A0},
    {0x17, 0, 0, 0x03A8},
    {0x18, 0, 0, 0x03A3},
    {0x19, 0, 0, 0x0398},
    {0x1A, 0, 0, 0x039E},
    {0x1B, 0x1B, 0xA4, 0x00A4},
    {0x1C, 0xC6, 0xC6, 0x00C6},
    {0x1D, 0xE6, 0xE6, 0x00E6},
    {0x1E, 0xDF, 0xDF, 0x00DF},
    {0x1F, 0xC9, 0xC9, 0x00C9},
    {0x24, 0xA4, 0, 0},
    {0x40, 0xA1, 0xA1, 0x00A1},
    {0x5B, 0xC4, 0xC4, 0x00C4},
    {0x5C, 0xD6, 0xD6, 0x00D6},
    {0x5D, 0xD1, 0xD1, 0x00D1},
    {0x5E, 0xDC, 0xDC, 0x00DC},
    {0x5F, 0xA7, 0xA7, 0x00A7},
    {0x60, 0xBF, 0xBF, 0x00BF},
    {0x7B, 0xE4, 0xE4, 0x00E4},
    {0x7C, 0xF6, 0xF6, 0x00F6},
    {0x7D, 0xF1, 0xF1, 0x00F1},
    {0x7E, 0xFC, 0xFC, 0x00FC},
    {0x7F, 0xE0, 0xE0, 0x00E0},
    {ext + 0x0A, 0x0C, 0x0C, 0x000C},
    {ext + 0x14, 0x5E, 0x5E, 0x005E},
    {ext + 0x28, 0x7B, 0x7B, 0x007B},
    {ext + 0x29, 0x7D, 0x7D, 0x007D},
    {ext + 0x2F, 0x5C, 0x5C, 0x005C},
    {ext + 0x3C, 0x5B, 0x5B, 0x005B},
    {ext + 0x3D, 0x7E, 0x7E, 0x007E},
    {ext + 0x3E, 0x5D, 0x5D, 0x005D},
    {ext + 0x40, 0x7C, 0x7C, 0x007C},
    {ext + 0x65, 0, 0xA4, 0x20AC},
};

const uint8_t charnotrans[BLM_SMS_CHARNOTRANS_RANGES][2] = {
    {0x0A, 0x0A}, {0x0D, 0x0D}, {0x20, 0x3F}, {0x41, 0x5A}, {0x61, 0x7A}};

} // extern "C"

namespace
{

// "$" is 0x24 and lies within the range 0x20 to 0x3F, but its GSM code is 0x02, so it has to be
// refused before the ranges are tried.
bool passes_through(uint32_t code)
{
    if (code == '$')
        return false;
    for (const auto &range : charnotrans)
        if (code >= range[0] && code <= range[1])
            return true;
    return false;
}

// Works in either direction between two columns, both of which must be 0 to 3. A target cell of 0
// means no such character and the search goes on: Unicode 0x00E9 gives GSM 0x05, while 0x0394
// finds nothing in ISO-8859-1. On false, out is left untouched.
bool lookup(uint32_t code, uint32_t from, uint32_t to, uint32_t *out)
{
    if (passes_through(code)) {
        *out = code;
        return true;
    }
    for (const auto &row : chartable)
        if (row[from] == code && row[to] != 0) {
            *out = row[to];
            return true;
        }
    // The one row whose GSM code is 0 ("@").
    if (to == BLM_SMS_COLUMN_GSM && from != BLM_SMS_COLUMN_GSM && code == chartable[0][from]) {
        *out = 0;
        return true;
    }
    return false;
}

} // namespace

// Length 0 asks for the terminating zero, so such a text must have one.
uint32_t blm_sms_text_end(const uint8_t *text, uint32_t length)
{
    return length != 0 ? length
                       : static_cast<uint32_t>(std::strlen(reinterpret_cast<const char *>(text)));
}

// False means the end of the text or a sequence the UTF-8 decoder did not accept; callers stop in
// both cases. In the other modes one byte is one character.
bool blm_sms_next_char(const uint8_t *text, uint32_t end, uint32_t *at, uint32_t mode,
                       uint32_t *code)
{
    if (*at >= end)
        return false;
    if (mode != BLM_SMS_MODE_UTF8) {
        *code = text[(*at)++];
        return true;
    }
    return KETL_CHARSET_Utf8ExtractUnicode_opt(text, at, end, code) == 0;
}

// The mode numbers 1 to 3 serve directly as chartable columns, and the range test keeps the index
// inside the table. UTF-8 text is looked up by its decoded code point: 0x20AC gives 27101.
bool blm_sms_gsm_code(uint32_t code, uint32_t mode, uint32_t *gsm)
{
    return mode >= BLM_SMS_MODE_LATIN1 && mode <= BLM_SMS_MODE_UTF8 &&
           lookup(code, mode, BLM_SMS_COLUMN_GSM, gsm);
}

// An extension character costs the escape and the code after it.
uint32_t blm_sms_septets(uint32_t gsm)
{
    return gsm >= BLM_SMS_GSM_EXTENSION ? 2 : 1;
}

extern "C" {

// For the GSM column 0 stands for "@" as well as for no match; blm_sms_gsm_code tells the two
// apart by its return value.
uint32_t transcode(uint32_t code, uint32_t from, uint32_t to)
{
    uint32_t out = 0;
    if (from <= 3 && to <= 3 && lookup(code, from, to, &out))
        return out;
    return to == BLM_SMS_COLUMN_GSM ? 0 : '?';
}

// Characters of the extension table do have a GSM code, so they do not force UCS-2.
int BLM_SMS_IsUCS2Needed(const uint8_t *text, uint32_t length, uint32_t mode)
{
    const uint32_t end = blm_sms_text_end(text, length);
    uint32_t at = 0, code, gsm;
    while (blm_sms_next_char(text, end, &at, mode, &code))
        if (!blm_sms_gsm_code(code, mode, &gsm))
            return 1;
    return 0;
}

} // extern "C"
