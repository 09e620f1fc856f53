/*
 * Checks how a characteristic value becomes text under its seven-byte presentation format. A table
 * pairs value and format bytes with the expected status and text, and one loop runs every row on a
 * freshly filled buffer. The calls after the loop cover arguments that are refused with 16.
 */
#include "blp_gatt_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Case {
    const char *name;
    std::vector<uint8_t> value;
    std::vector<uint8_t> format; // format, exponent, unit (2), name space, description (2)
    // Counts the terminating NUL. The 19 characters of "7.000000  (Unknown)" fit in 20 bytes, yet
    // that size is already reported as 116; a size of 8 leaves seven characters. A row must not
    // exceed the 64-byte buffer of the loop.
    uint16_t textSize;
    uint32_t status;
    std::string text;
};

TEST(ValueFormatting, CasesAsATable)
{
    // 0xD2, 0x04 is 1234 in little endian and the exponent 0xFE is -2, hence 12.34. The literals
    // are split after \xB0 because the C would otherwise be read as one more hex digit.
    const std::vector<Case> cases{
        {"uint16 scaled, Celsius, Main",
         {0xD2, 0x04},
         {6, 0xFE, 0x2F, 0x27, 1, 0x06, 0x01},
         64,
         0,
         "12.340000 \xC2\xB0"
         "C (Main)"},
        {"an ordinal description",
         {0xD2, 0x04},
         {6, 0xFE, 0x2F, 0x27, 1, 1, 0},
         64,
         0,
         "12.340000 \xC2\xB0"
         "Cn\xC2\xB0"
         "1"},
        {"unitless, description 0", {7}, {4, 0, 0x00, 0x27, 1, 0, 0}, 64, 0, "7.000000  (Unknown)"},
        {"a long description whole",
         {1},
         {1, 0, 0x00, 0x27, 1, 0x09, 0x01},
         64,
         0,
         "TRUE  (Supplementary)"},
        {"sint8 negative", {0xFF}, {12, 0, 0x03, 0x27, 1, 0x06, 0x01}, 64, 0, "-1.000000 s (Main)"},
        {"an unknown unit", {3}, {2, 0, 0x99, 0x27, 1, 0x06, 0x01}, 64, 0, "3 Unknown unit (Main)"},
        {"utf8s up to the NUL",
         {'a', 'b', 0, 'c'},
         {25, 0, 0x00, 0x27, 1, 0x06, 0x01},
         64,
         0,
         "ab  (Main)"},
        {"a boolean of 2 bytes", {1, 0}, {1, 0, 0x00, 0x27, 1, 0, 0}, 64, 20, ""},
        {"an exponent on float32", {0, 0, 0, 0}, {20, 1, 0x00, 0x27, 1, 0, 0}, 64, 129, ""},
        {"format 0x1C", {1}, {0x1C, 0, 0x00, 0x27, 1, 0, 0}, 64, 128, ""},
        {"FLOAT is not printed", {0, 0, 0, 0}, {23, 0, 0x00, 0x27, 1, 0, 0}, 64, 116, ""},
        {"a text size of exactly the text",
         {7},
         {4, 0, 0x00, 0x27, 1, 0, 0},
         20,
         116,
         "7.000000  (Unknown)"},
        {"a text that is cut", {7}, {4, 0, 0x00, 0x27, 1, 0, 0}, 8, 116, "7.00000"},
        {"a short format", {7}, {4, 0, 0x00, 0x27, 1, 0}, 64, 16, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        // The filler shows whether a terminator was really written: the FLOAT row expects an empty
        // string, which a buffer of x could not give.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(BLP_GATT_API_Client_GetFormattedCharacteristicValue(
                      c.value.data(), static_cast<uint16_t>(c.value.size()), c.format.data(),
                      static_cast<uint16_t>(c.format.size()), text, c.textSize),
                  c.status);
        if (c.status == 0 || c.status == 116) { // the others leave the text untouched
            EXPECT_EQ(std::string(text), c.text);
        }
    }
    char text[8];
    const uint8_t format[7] = {4, 0, 0, 0x27, 1, 0, 0};
    const uint8_t v = 1;
    // The format is a valid one, so each 16 comes from the single bad argument: no value, a zero
    // length, no text buffer or a zero text size.
    EXPECT_EQ(BLP_GATT_API_Client_GetFormattedCharacteristicValue(nullptr, 1, format, 7, text, 8),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_GetFormattedCharacteristicValue(&v, 0, format, 7, text, 8), 16u);
    EXPECT_EQ(BLP_GATT_API_Client_GetFormattedCharacteristicValue(&v, 1, format, 7, nullptr, 8),
              16u);
    EXPECT_EQ(BLP_GATT_API_Client_GetFormattedCharacteristicValue(&v, 1, format, 7, text, 0), 16u);
}

} // namespace
