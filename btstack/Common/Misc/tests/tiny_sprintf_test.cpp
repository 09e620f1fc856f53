/*
 * Checks the small formatter through tiny_sprintf: 16-bit numbers with width and padding, the room
 * a number needs, and the cutting of text that is too long for the buffer.
 */
#include "tiny_sprintf.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(TinySprintf, Numbers)
{
    struct Case {
        const char *format;
        int value;
        const char *expected;
    };
    // Numbers keep their low 16 bits, so 70000 prints as 70000 - 65536 = 4464. Hex width is held
    // to four digits, hence "0ABC" for a width of 8.
    const Case cases[] = {
        {"%5d", 105, "  105"}, {"%05d", 105, "00105"}, {"%d", 70000, "4464"},
        {"%d", -5, "-5"},      {"%x", 255, "FF"},      {"%08x", 0xABC, "0ABC"},
        {"%d", 0, "0"},        {"%3x", 0, "  0"},      {"n=%d%%", 7, "n=7%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        char out[32];
        tiny_sprintf(out, sizeof out, c.format, c.value);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(TinySprintf, ANumberNeedsMoreThanSevenBytesOfRoom)
{
    char out[9];
    tiny_sprintf(out, 8, "%d", 1);
    EXPECT_STREQ(out, "");
    tiny_sprintf(out, 9, "%d", 1);
    EXPECT_STREQ(out, "1");
}

TEST(TinySprintf, TextIsCutToSizeMinusTwoAndAlwaysTerminated)
{
    char out[6];
    tiny_sprintf(out, sizeof out, "%s", "abcdefgh");
    EXPECT_STREQ(out, "abcd");
    tiny_sprintf(out, sizeof out, "%s%c", static_cast<const char *>(nullptr), 'z');
    EXPECT_STREQ(out, "NULL");
    tiny_sprintf(out, sizeof out, "ab%0");
    EXPECT_STREQ(out, "ab");
}

} // namespace
