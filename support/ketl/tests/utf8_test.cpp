/*
 * Pins the byte-level results of the charset functions: encoding, decoding in both directions,
 * trimming, counting, folding and filtering. Inputs are byte vectors, given a NUL where a function
 * finds the end itself, and many cases run from tables of input and expected output. Result
 * conventions differ between functions: some give a byte or character count, some 0 for success,
 * others 1 for yes, and -1 commonly marks a refusal. Functions that edit in place get a fresh
 * copy, since their input is changed.
 */
#include "ketl/ketl_utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// A NUL-terminated copy of some bytes.
Bytes text(Bytes bytes)
{
    bytes.push_back(0);
    return bytes;
}

// Drops the terminator, so the result compares directly with a list of bytes. The buffer must
// contain a NUL.
Bytes until_nul(const uint8_t *p)
{
    return Bytes(p, p + std::strlen((const char *)p));
}

TEST(Utf8Encode, CodePointsGiveTheirBytes)
{
    // 0x20AC splits into the bit groups 0010, 000010 and 101100, which give E2 82 AC. The last two
    // rows are the limit of the four-byte form: 21 bits still fit in 0x1FFFFF, and one more yields
    // a count of 0.
    struct {
        uint32_t code;
        Bytes bytes;
    } cases[] = {
        {0x41, {0x41}},
        {0xE9, {0xC3, 0xA9}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        uint8_t out[4] = {};
        uint32_t n = KETL_CHARSET_Utf8ConvertUnicodeToUtf8(c.code, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes);
    }
}

TEST(Utf8Extract, DecodesAndAdvances)
{
    Bytes s = text({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x80});
    uint32_t index = 0;
    std::vector<uint32_t> codes;
    std::vector<uint32_t> ends;
    // The call moves the index past each character, so the ends are running sums of the lengths:
    // 1, 1+2, 3+3, 6+4. The stray continuation byte 0x80 comes back as itself and counts as one.
    while (s[index] != 0) {
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(s.data(), &index, &code);
        codes.push_back(code);
        ends.push_back(index);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x61, 0xE9, 0x20AC, 0x1F600, 0x80}));
    EXPECT_EQ(ends, (std::vector<uint32_t>{1, 3, 6, 10, 11}));
}

// A lead byte cut by the terminator at the very end of an allocation: the sanitizer catches
// any read past the NUL.
TEST(Utf8Extract, SequenceCutByTheTerminatorStopsThere)
{
    // A three or four byte sequence that meets the NUL gives its lead byte and moves on by one. C3
    // has its second byte in 0x41: 3 << 6 joined with the low six bits, 1, gives 0xC1.
    struct {
        uint8_t lead;
        uint32_t code;
        uint32_t index;
    } cases[] = {{0xF0, 0xF0, 1}, {0xE2, 0xE2, 1}, {0xC3, 0xC1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lead);
        // Exactly three bytes, so that the NUL is the last byte of the allocation.
        auto *s = static_cast<uint8_t *>(std::malloc(3));
        s[0] = c.lead;
        s[1] = 0x41;
        s[2] = 0;
        uint32_t index = 0;
        uint32_t code;
        KETL_CHARSET_Utf8ExtractUnicode(s, &index, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(index, c.index);
        std::free(s);
    }
    auto *s = static_cast<uint8_t *>(std::malloc(3));
    s[0] = 0xF0;
    s[1] = 0x41;
    s[2] = 0;
    // Starts behind the lead byte: 0x41 is read as an ordinary character, then the NUL itself
    // gives code 0.
    uint32_t index = 1;
    uint32_t code;
    KETL_CHARSET_Utf8ExtractUnicode(s, &index, &code);
    EXPECT_EQ(code, 0x41u);
    KETL_CHARSET_Utf8ExtractUnicode(s, &index, &code);
    EXPECT_EQ(code, 0u);
    std::free(s);
}

TEST(Utf8Extract, BoundedFormStopsAtTheEnd)
{
    // No terminator here; the size argument alone bounds the read.
    Bytes s = {0x61, 0xE2, 0x82};
    uint32_t index = 0;
    uint32_t code;
    EXPECT_EQ(KETL_CHARSET_Utf8ExtractUnicode_opt(s.data(), &index, 3, &code), 0);
    EXPECT_EQ(code, 0x61u);
    // E2 asks for three bytes and two are left. The index still moves to the end, so a loop over
    // the text finishes, and a call at the end fails as well.
    EXPECT_EQ(KETL_CHARSET_Utf8ExtractUnicode_opt(s.data(), &index, 3, &code), -1);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(KETL_CHARSET_Utf8ExtractUnicode_opt(s.data(), &index, 3, &code), -1);
}

TEST(Utf8Previous, StepsBackOverOneCharacter)
{
    Bytes s = text({0x61, 0xE2, 0x82, 0xAC, 0x62});
    // Code point and index after each step back from the end; index 0 stays.
    const uint32_t steps[][2] = {{0x62, 4}, {0x20AC, 1}, {0x61, 0}, {0, 0}};
    // Index 5 is the NUL, just behind the last character. From 4 the step passes the continuation
    // bytes at 3 and 2 and stops on the lead byte at 1.
    uint32_t index = 5;
    for (const auto &step : steps) {
        SCOPED_TRACE(step[0]);
        // A start value that is no expected result shows that the code is written even at index 0.
        uint32_t code = 99;
        KETL_CHARSET_Utf8PreviousUnicode(s.data(), &index, &code);
        EXPECT_EQ(code, step[0]);
        EXPECT_EQ(index, step[1]);
    }
}

TEST(Utf8Trailing, IncompleteLastCharacterIsCut)
{
    // F0 announces four bytes and only three are present, so the text is cut before it; the
    // complete C3 A9 stays, and an empty text is left alone.
    struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x61, 0xC3}, {0x61}},
        {{0x61, 0xE2, 0x82}, {0x61}},
        {{0x61, 0xF0, 0x9F, 0x98}, {0x61}},
        {{0x61, 0xC3, 0xA9}, {0x61, 0xC3, 0xA9}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        Bytes s = text(c.in);
        KETL_CHARSET_Utf8RemoveBadTrailingChar(s.data());
        EXPECT_EQ(until_nul(s.data()), c.out);
    }
}

TEST(Utf8Length, CountsSkipsAndCopies)
{
    Bytes s = text({0x61, 0xC3, 0xA9, 0x62});
    // The second argument limits bytes, while the result counts characters. With 2 the limit falls
    // inside the second character, which is not counted; with 100 the NUL ends the count. No bytes
    // or no text gives -1.
    EXPECT_EQ(KETL_CHARSET_Utf8StringGetLength(s.data(), 4), 3);
    EXPECT_EQ(KETL_CHARSET_Utf8StringGetLength(s.data(), 2), 1);
    EXPECT_EQ(KETL_CHARSET_Utf8StringGetLength(s.data(), 100), 3);
    EXPECT_EQ(KETL_CHARSET_Utf8StringGetLength(s.data(), 0), -1);
    EXPECT_EQ(KETL_CHARSET_Utf8StringGetLength(nullptr, 4), -1);

    // Pairs of characters to skip and the byte offset reached: two characters take 1 + 2 bytes.
    // Zero, or more characters than the text has, gives -1.
    const int32_t skips[][2] = {{1, 1}, {2, 3}, {3, 4}, {4, -1}, {0, -1}};
    for (const auto &k : skips) {
        SCOPED_TRACE(k[0]);
        EXPECT_EQ(KETL_CHARSET_Utf8SkipCharacters(s.data(), k[0]), k[1]);
    }

    uint8_t dst[8] = {};
    // Asks for two characters and gets the bytes written, without the terminator. Asking for ten
    // stops at the end of the text, after 4 bytes.
    EXPECT_EQ(KETL_CHARSET_Utf8StringCopy(s.data(), dst, 2), 3u);
    EXPECT_EQ(Bytes(dst, dst + 3), (Bytes{0x61, 0xC3, 0xA9}));
    EXPECT_EQ(dst[3], 0);
    EXPECT_EQ(KETL_CHARSET_Utf8StringCopy(s.data(), dst, 10), 4u);
}

TEST(Utf8Pinyin, CopiesWholeCharactersThatFit)
{
    Bytes s = {0x61, 0xE2, 0x82, 0xAC, 0x62};
    uint8_t dst[8];
    EXPECT_EQ(KETL_CHARSET_ConvertStrInPinyinStr(s.data(), 5, dst, 8), 5);
    EXPECT_EQ(until_nul(dst), s);
    // The size includes the terminator: 1 + 3 bytes would fill all four places and leave none for
    // the NUL, so the three-byte character is left out whole.
    EXPECT_EQ(KETL_CHARSET_ConvertStrInPinyinStr(s.data(), 5, dst, 4), 1);
    EXPECT_EQ(until_nul(dst), (Bytes{0x61}));
    // A source length that ends inside a character is refused, unlike a destination that is too
    // small.
    EXPECT_EQ(KETL_CHARSET_ConvertStrInPinyinStr(s.data(), 3, dst, 8), -1);
    EXPECT_EQ(KETL_CHARSET_ConvertStrInPinyinStr(nullptr, 3, dst, 8), -1);
}

TEST(Utf8Case, CodePointsFoldByTheirLength)
{
    // Result 0 means folded, with one to three code points in out; 1 means no folding, with the
    // code point itself handed back.
    struct {
        uint32_t code;
        uint32_t length;
        int32_t result;
        std::vector<uint32_t> folded;
    } cases[] = {
        {0x41, 1, 0, {0x61}},           {0x41, 2, 1, {0x41}}, // the length selects the search
        {0xDF, 2, 0, {0x73, 0x73}},                           // sharp s
        {0x130, 2, 0, {0x69}},                                // capital I with dot
        {0xD7, 2, 1, {0xD7}},                                 // multiplication sign
        {0x149, 2, 1, {0x149}}, // n preceded by apostrophe: simple range answers
        {0x3A3, 2, 0, {0x3C3}},         {0x401, 2, 0, {0x451}},
        {0x1E9E, 3, 1, {0x1E9E}},       {0x1F88, 3, 0, {0x1F00, 0x3B9}},
        {0x1FB3, 3, 0, {0x3B1, 0x3B9}}, {0xFB03, 3, 0, {0x66, 0x66, 0x69}},
        {0x212A, 3, 0, {0x6B}}, // Kelvin sign
        {0xFF21, 3, 0, {0xFF41}},       {0x10400, 4, 0, {0x10428}},
        {0x10426, 4, 1, {0x10426}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        uint32_t out[3] = {};
        uint32_t count = 0;
        EXPECT_EQ(KETL_CHARSET_UnicodeToLowerLetter(c.code, c.length, out, &count), c.result);
        EXPECT_EQ(std::vector<uint32_t>(out, out + count), c.folded);
    }
    uint32_t count;
    // Without a destination the answer is 1, even though 0x41 has a folding.
    EXPECT_EQ(KETL_CHARSET_UnicodeToLowerLetter(0x41, 1, nullptr, &count), 1);
}

TEST(Utf8Case, StringsFoldIntoTheDestination)
{
    Bytes s = {'A', 0xC3, 0x9F, 'B', 0xC3, 0x97};
    uint8_t dst[16];
    int32_t pos = 0;
    // Sharp s takes two bytes and becomes two letters, so the output is 1 + 2 + 1 + 2 = 6 bytes.
    // The position also counts the terminator, hence 7.
    EXPECT_EQ(KETL_CHARSET_Utf8ToLowerString(s.data(), 6, dst, 16, &pos), 0);
    EXPECT_EQ(until_nul(dst), (Bytes{'a', 's', 's', 'b', 0xC3, 0x97}));
    EXPECT_EQ(pos, 7);

    // Three places hold two letters and the NUL. The cut can fall between the two letters of one
    // folding, and what was written is still terminated.
    EXPECT_EQ(KETL_CHARSET_Utf8ToLowerString(s.data(), 6, dst, 3, &pos), -1);
    EXPECT_EQ(until_nul(dst), (Bytes{'a', 's'}));

    // Empty input writes the terminator alone, which accounts for the position of 1.
    EXPECT_EQ(KETL_CHARSET_Utf8ToLowerString(s.data(), 0, dst, 3, &pos), 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(pos, 1);
}

TEST(Utf8Case, CapitalStrings)
{
    // Digits and spaces do not spoil a capital string, but a hyphen does. C4 80 and C4 82 are
    // U+0100 and U+0102, capitals; C4 81 is U+0101, the small letter between them.
    struct {
        std::string s;
        int32_t result;
    } cases[] = {
        {"ABC 12", 1},
        {"ABc", 0},
        {"\xC3\x89T\xC3\x89", 1}, // ÉTÉ
        {"\xC3\x89t\xC3\xA9", 0},
        {"\xC4\x80\xC4\x82", 1}, // even code points of an alternating range
        {"\xC4\x81", 0},
        {"A-B", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        Bytes b(c.s.begin(), c.s.end());
        b.push_back(0);
        EXPECT_EQ(KETL_CHARSET_Utf8IsStringFullOfCapitalLetters(b.data(), (int32_t)b.size()),
                  c.result);
    }
    EXPECT_EQ(KETL_CHARSET_Utf8IsStringFullOfCapitalLetters(nullptr, 4), 1);
    EXPECT_EQ(ketl_charset_utf8_capital_range[0].first, 0x41u);
    // Fixes the place of this range in the table, so that an entry added or lost before it is
    // noticed.
    EXPECT_EQ(ketl_charset_utf8_capital_range[77].first, 0x10400u);
}

TEST(Utf8Filter, PunctuationIsRemoved)
{
    Bytes s = text({0x61, 0x2C, 0x20, 0x62, 0x21});
    // Both the size passed and the size returned include the terminator: five bytes plus the NUL
    // make 6. The space is kept.
    EXPECT_EQ(KETL_CHARSET_Utf8RemoveBadCharacs(s.data(), 6, 0x5F), 6);
    EXPECT_EQ(until_nul(s.data()), (Bytes{0x61, 0x5F, 0x20, 0x62, 0x5F}));

    s = text({0x61, 0x2C, 0x20, 0x62, 0x21});
    // A replacement of 0 deletes instead: two bytes go, and 6 becomes 4.
    EXPECT_EQ(KETL_CHARSET_Utf8RemoveBadCharacs(s.data(), 6, 0), 4);
    EXPECT_EQ(until_nul(s.data()), (Bytes{0x61, 0x20, 0x62}));

    // A run of removed characters (a comma, a euro sign) gives one replacement byte; letters of
    // other scripts stay.
    s = text({0x61, 0x2C, 0xE2, 0x82, 0xAC, 0xD0, 0x96});
    // The comma and the three euro bytes shrink to a single '_', so 8 becomes 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(KETL_CHARSET_Utf8RemoveBadCharacs(s.data(), 8, '_'), 5);
    EXPECT_EQ(until_nul(s.data()), (Bytes{0x61, '_', 0xD0, 0x96}));

    EXPECT_EQ(KETL_CHARSET_Utf8RemoveBadCharacs(s.data(), 1, '_'), -1);
}

TEST(Utf8Filter, LatinOneFromUtf8)
{
    // Code points that fit in one byte are kept as that byte, so C3 A9 becomes E9. The euro sign
    // and the unfinished C3 at the end are dropped.
    Bytes s = text({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x42, 0xC3});
    uint8_t dst[16];
    KETL_CHARSET_Utf8FilterToASCII(dst, s.data());
    EXPECT_EQ(until_nul(dst), (Bytes{0x41, 0xE9, 0x42}));
}

TEST(Utf8Filter, AccentsAndLatinLetters)
{
    EXPECT_EQ(KETL_CHARSET_ASCIIRemoveAccent(0xE9), 'e');
    // The multiplication sign lies among the accented letters but is not one, so it passes
    // unchanged.
    EXPECT_EQ(KETL_CHARSET_ASCIIRemoveAccent(0xD7), 0xD7);
    EXPECT_EQ(KETL_CHARSET_ASCIIRemoveAccent(0xFF), 'y');
    EXPECT_EQ(KETL_CHARSET_ASCIIRemoveAccent(0xA9), 0xA9);
    // The capital form loses its accent too. Sharp s has no capital within one byte and stays.
    EXPECT_EQ(KETL_CHARSET_ASCIIUpperCase(0xE9), 'E');
    EXPECT_EQ(KETL_CHARSET_ASCIIUpperCase(0xDF), 0xDF);

    // Takes code points rather than Latin-1 bytes, so values above 0xFF are valid and pass through
    // when they have no plain letter.
    EXPECT_EQ(KETL_CHARSET_LatinRemoveAccent(0xC0), 'A');
    EXPECT_EQ(KETL_CHARSET_LatinRemoveAccent(0xFD), 'y');
    EXPECT_EQ(KETL_CHARSET_LatinRemoveAccent(0x41), 0x41u);
    EXPECT_EQ(KETL_CHARSET_LatinRemoveAccent(0x20AC), 0x20ACu);

    // 0x24F is the last code point of the first Latin run and still counts; 0xA720 begins a
    // separate one further up.
    EXPECT_EQ(KETL_CHARSET_IsLatinCharacter(0x24F), 1);
    EXPECT_EQ(KETL_CHARSET_IsLatinCharacter(0x250), 0);
    EXPECT_EQ(KETL_CHARSET_IsLatinCharacter(0xA720), 1);
    EXPECT_EQ(KETL_CHARSET_Utf8IsStringFullOfLatinLetters(nullptr), 1);
    EXPECT_EQ(KETL_CHARSET_Utf8IsStringFullOfLatinLetters((const uint8_t *)"caf\xC3\xA9"), 1);
    EXPECT_EQ(KETL_CHARSET_Utf8IsStringFullOfLatinLetters((const uint8_t *)"a\xD0\x96"), 0);

    // Split into two literals because a hex escape takes every hex digit that follows: the 3 would
    // otherwise become part of \xA9.
    const uint8_t *s = (const uint8_t *)"12 ab\xC3\xA9"
                                        "3z";
    const uint8_t *start;
    const uint8_t *end;
    KETL_CHARSET_Utf8FindStringFullOfLatinLetters(s, &start, &end);
    EXPECT_EQ(start, s + 3);
    // The end is one past the last byte of the run: a, b and the two-byte letter fill offsets 3 to
    // 6. The digit closes the run, so the z after it is not included.
    EXPECT_EQ(end, s + 7);
    KETL_CHARSET_Utf8FindStringFullOfLatinLetters((const uint8_t *)"12 !", &start, &end);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(end, nullptr);
}
} // namespace
