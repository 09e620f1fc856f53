// A characteristic value as text by its Characteristic Presentation Format: the value scaled
// by the exponent, the unit's name and the description.
#include "blp_gatt_client.h"

#include "ozl/sup_string.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// One presentation format: its code, the exact value size in bytes (0 accepts any length) and
// whether a nonzero exponent is allowed (1) or refused (0).
struct Format {
    uint32_t code;
    uint8_t size;
    uint8_t exponent;
};

// Sizes are whole bytes as sent, so the 2-bit and 4-bit formats (2 and 3) take one byte and the
// 12-bit ones (6 and 14) take two.
const Format kFormats[] = {
    {0, 0, 0},  {1, 1, 0},  {2, 1, 0},  {3, 1, 0},  {4, 1, 1},   {5, 2, 1},   {6, 2, 1},
    {7, 3, 1},  {8, 4, 1},  {9, 6, 1},  {10, 8, 1}, {11, 16, 1}, {12, 1, 1},  {13, 2, 1},
    {14, 2, 1}, {15, 3, 1}, {16, 4, 1}, {17, 6, 1}, {18, 8, 1},  {19, 16, 1}, {20, 4, 0},
    {21, 8, 0}, {22, 2, 0}, {23, 4, 0}, {24, 4, 0}, {25, 0, 0},  {26, 0, 0},  {27, 0, 0},
};

struct Name {
    uint16_t id;
    const char *text;
};

// Units by their assigned number. The degree sign is written as UTF-8 and its literal is split
// before the C, because C is a hex digit and would otherwise be read as part of the \xB0 escape.
const Name kUnits[] = {
    {0x2700, ""},
    {0x2702, "kg"},
    {0x2703, "s"},
    {0x2722, "Hz"},
    {0x272F, "\xC2\xB0"
             "C"},
    {0x2760, "min"},
    {0x2761, "h"},
    {0x2762, "day"},
    {0x27AD, "%"},
    {0x27B3, "year"},
    {0x27B4, "month"},
};

const Name kDescriptions[] = {
    {0x0100, "Front"},     {0x0101, "Back"},          {0x0102, "Top"},   {0x0103, "Bottom"},
    {0x0104, "Upper"},     {0x0105, "Lower"},         {0x0106, "Main"},  {0x0107, "Backup"},
    {0x0108, "Auxiliary"}, {0x0109, "Supplementary"}, {0x010A, "Flash"}, {0x010B, "Inside"},
    {0x010C, "Outside"},   {0x010D, "Left"},          {0x010E, "Right"}, {0x010F, "Internal"},
    {0x0110, "External"},
};

// N is deduced from the table, so a new row needs no count to be kept in step.
template <size_t N> const char *name_of(const Name (&names)[N], uint16_t id, const char *other)
{
    for (const Name &n : names)
        if (n.id == id)
            return n.text;
    return other;
}

const Format *format_of(uint8_t code)
{
    for (const Format &f : kFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Little-endian, so the loop starts at the last byte: 34 12 gives 0x1234. At most 4 bytes fit the
// result; the formats that come here have 1, 2 or 4.
uint32_t unsigned_of(const uint8_t *value, uint16_t length)
{
    uint32_t v = 0;
    for (uint16_t i = length; i > 0; --i)
        v = v << 8 | value[i - 1];
    return v;
}

int32_t signed_of(const uint8_t *value, uint16_t length)
{
    const uint32_t v = unsigned_of(value, length);
    const uint32_t bits = length * 8u;
    // One byte 0xFE has bit 7 set, so the upper 24 bits are filled and the result is -2. Four
    // bytes need no extension, and shifting by 32 would be undefined.
    if (bits < 32 && (v & (1u << (bits - 1))) != 0)
        return static_cast<int32_t>(v | ~((1u << bits) - 1));
    return static_cast<int32_t>(v);
}

void append(char *text, uint16_t size, const char *part)
{
    sup_strlcat(text, part, size);
}

// The value's own text, false for a format that is not printed.
bool value_text(uint8_t code, int8_t exponent, const uint8_t *value, uint16_t length, char *out,
                size_t size)
{
    // Exponent -2 gives 0.01, so 1234 prints as 12.340000.
    const double scale = std::pow(10.0, exponent);
    switch (code) {
    case 1:
        snprintf(out, size, "%s", value[0] != 0 ? "TRUE" : "FALSE");
        return true;
    case 2:
    case 3:
        snprintf(out, size, "%u", value[0]);
        return true;
    case 4:
    case 6:
    case 8:
        snprintf(out, size, "%f", unsigned_of(value, length) * scale);
        return true;
    case 12:
    case 14:
    case 16:
        snprintf(out, size, "%f", signed_of(value, length) * scale);
        return true;
    // Copied with memcpy because the bytes may not be aligned for a float; they are taken in the
    // host's byte order. The size check in the caller guarantees four of them.
    case 20: {
        float f;
        memcpy(&f, value, sizeof f);
        snprintf(out, size, "%f", static_cast<double>(f));
        return true;
    }
    case 21: {
        double d;
        memcpy(&d, value, sizeof d);
        snprintf(out, size, "%f", d);
        return true;
    }
    case 25: {
        size_t n = 0;
        // Stops at the value's length, at an embedded zero, or with one byte left in out for the
        // terminator.
        while (n < length && n + 1 < size && value[n] != 0) {
            out[n] = static_cast<char>(value[n]);
            ++n;
        }
        out[n] = 0;
        return true;
    }
    // Formats that the table knows but that have no text here, such as the 24-bit and 128-bit
    // integers.
    default:
        return false;
    }
}

} // namespace

// Format 14 with exponent -2, value bytes C4 09 (2500), unit 0x272F and description 0x010B gives
// "25.000000 °C (Inside)". The checks that come before the memset leave text untouched on failure.
extern "C" BLP_GATT_STATUS
BLP_GATT_API_Client_GetFormattedCharacteristicValue(const uint8_t *value, uint16_t length,
                                                    const uint8_t *format, uint16_t formatLength,
                                                    char *text, uint16_t textSize)
{
    if (value == nullptr || length == 0 || format == nullptr || formatLength != 7 ||
        text == nullptr || textSize == 0)
        return BLP_GATT_WRONG_PARAMETER;
    const uint8_t code = format[0];
    const int8_t exponent = static_cast<int8_t>(format[1]);
    const uint16_t unit = static_cast<uint16_t>(format[2] | format[3] << 8);
    const uint16_t description = static_cast<uint16_t>(format[5] | format[6] << 8);
    const Format *f = format_of(code);
    if (f == nullptr)
        return BLP_GATT_INVALID_FORMAT;
    // value_text relies on this check for its fixed-size reads; a shorter value is refused as well
    // as a longer one.
    if (f->size != 0 && f->size != length)
        return BLP_GATT_VALUE_TOO_LONG;
    if (exponent != 0 && f->exponent == 0)
        return BLP_GATT_INVALID_EXPONENT;
    memset(text, 0, textSize);
    // Codes 0, 26 and 27 have table rows, so they get past the lookup and are turned away here,
    // with text already emptied.
    if (code == 0 || code > 25)
        return BLP_GATT_NOT_SUPPORTED;
    char part[BLP_GATT_MAX_VALUE + 1];
    if (!value_text(code, exponent, value, length, part, sizeof part))
        return BLP_GATT_NOT_SUPPORTED;
    append(text, textSize, part);
    snprintf(part, sizeof part, " %s", name_of(kUnits, unit, "Unknown unit"));
    append(text, textSize, part);
    // Descriptions 1 to 255 are plain ordinals, so 5 prints as "n°5"; the rest are looked up by
    // name.
    if (description >= 1 && description <= 255)
        snprintf(part, sizeof part, "n\xC2\xB0%d", description);
    else
        snprintf(part, sizeof part, " (%s)", name_of(kDescriptions, description, "Unknown"));
    append(text, textSize, part);
    // A text that exactly fills the buffer looks the same as one that was cut, so both are
    // refused: with textSize 32, 30 characters pass and 31 do not. The text stays in the buffer
    // either way.
    return strlen(text) + 1 < textSize ? BLP_GATT_OK : BLP_GATT_NOT_SUPPORTED;
}
