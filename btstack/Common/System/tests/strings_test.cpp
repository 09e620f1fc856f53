/*
 * Checks the string helpers that escape, unescape and search text with a separator and an escape
 * character. Table-driven cases run each helper against small capacities, where the terminator
 * must always fit and an escaped pair is never split. The copying helpers return the length
 * written without the terminator, or -1 for the unusable arguments tried here.
 */
#include "azurn_strings.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{

TEST(Escaping, CopyEscapesTheCharacterAndTheEscapeWithinTheRoom)
{
    struct Case {
        const char *source;
        uint32_t capacity;
        const char *expected;
    };
    // Capacity counts the terminator. "a;b" escaped needs 5 bytes: with 4 the final b is dropped,
    // with 3 the pair would need a fourth byte, and with 1 only the terminator fits.
    const Case cases[] = {
        {"a;b", 32, "a\\;b"}, {"a\\b", 32, "a\\\\b"},
        {"a;b", 3, "a"}, // the escaped pair does not fit with the terminator
        {"a;b", 4, "a\\;"},   {"abc", 1, ""},
        {"", 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " in " + std::to_string(c.capacity));
        // Old content in the buffer shows that even an empty result gets its terminator.
        char out[32] = "garbage";
        EXPECT_EQ(Azurn_Strings_CopyandEscape(c.source, out, c.capacity, ';', '\\'),
                  static_cast<int32_t>(strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
    char out[4];
    EXPECT_EQ(Azurn_Strings_CopyandEscape(nullptr, out, 4, ';', '\\'), -1);
    EXPECT_EQ(Azurn_Strings_CopyandEscape("a", out, 0, ';', '\\'), -1);
}

TEST(Escaping, UnescapeDropsEachEscape)
{
    struct Case {
        const char *source;
        uint32_t capacity;
        const char *expected;
    };
    const Case cases[] = {
        {"a\\;b", 32, "a;b"},
        {"a\\\\b", 32, "a\\b"},
        {"ab\\", 32, "ab"}, // an escape at the very end ends the copy
        {"abcd", 3, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        char out[32];
        EXPECT_EQ(Azurn_Strings_CopyandUnEscape(c.source, out, c.capacity, '\\'),
                  static_cast<int32_t>(strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
    EXPECT_EQ(Azurn_Strings_CopyandUnEscape("a", nullptr, 4, '\\'), -1);
}

TEST(Escaping, FindSkipsEscapedOccurrences)
{
    const char text[] = "a\\;b;c";
    // The semicolon at index 2 follows an escape and is passed over, so the one at index 4 is
    // found.
    EXPECT_EQ(Azurn_Strings_FindNonEscapedChar(text, ';', '\\'), text + 4);
    const char pair[] = "a\\\\;";
    // The first backslash escapes the second, which leaves the semicolon at index 3 unescaped.
    EXPECT_EQ(Azurn_Strings_FindNonEscapedChar(pair, ';', '\\'), pair + 3);
    EXPECT_EQ(Azurn_Strings_FindNonEscapedChar("a\\;b", ';', '\\'), nullptr);
    EXPECT_EQ(Azurn_Strings_FindNonEscapedChar("a\\", ';', '\\'), nullptr);
    EXPECT_EQ(Azurn_Strings_FindNonEscapedChar(nullptr, ';', '\\'), nullptr);
}

TEST(Escaping, InPlaceEscapeGrowsUntilTheCapacity)
{
    struct Case {
        const char *text;
        uint16_t capacity;
        const char *expected;
    };
    const Case cases[] = {
        {"a;b;", 16, "a\\;b\\;"}, {"a;b", 5, "a\\;b"},
        {"a;b", 4, "a\\;"}, // full: the last byte falls off
        {";;", 3, "\\;"},         {"", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.capacity));
        char text[16] = {};
        strcpy(text, c.text);
        // The length goes in and comes out without the terminator, while the capacity includes it:
        // "a;b" grows from 3 to 4 and just fits in 5 bytes.
        uint16_t length = static_cast<uint16_t>(strlen(c.text));
        Azurn_Strings_EscapeChar_vCard(text, &length, c.capacity, ';', '\\');
        EXPECT_EQ(length, strlen(c.expected));
        EXPECT_STREQ(text, c.expected);
    }
}

} // namespace
