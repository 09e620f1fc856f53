/*
 * Checks the streaming charset decoders and parsers, which take one input byte per call and keep
 * partial characters in a context. A table lists byte sequences with the result and output
 * expected after each byte, and one test runs every row through the fixture's turn method. The
 * remaining tests cover logging of a bad digit, Base64 padding, the lookup by number, the
 * whole-buffer conversions and null output. Parsers deliver UTF-8, so the expected bytes are UTF-8
 * whatever the input charset.
 */
#include "ketl/ketl_charset.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// One call per input byte: its result, and the bytes written when the result is positive.
struct Step {
    // Zero means that no output is ready yet, a positive value how many bytes are, and a negative
    // one is a special outcome of the decoder.
    int16_t result;
    Bytes out;
};

// At least one of parser and decoder must be set; with both, the decoder's output feeds the parser
// through ParseAny.
struct Case {
    const char *name;
    KETL_CHARSET_PARSER parser;   // NULL: decoder alone
    KETL_CHARSET_DECODER decoder; // NULL: parser alone
    // Zero suits most rows. The GB18030 rows start at 1, and one row starts at 0 on purpose to
    // show that the first byte then gives nothing.
    uint16_t start_count;         // parser phase the context starts in
    Bytes input;
    // Needs one entry per input byte, including the bytes that produce no output.
    std::vector<Step> steps;
};

class CharsetTest : public ::testing::Test
{
  protected:
    // Feeds one byte, returning the result and what was written. The output area lasts for the
    // whole case: Base64 fills it over a group.
    Step turn(const Case &c, uint8_t byte)
    {
        int16_t r;
        if (c.decoder != nullptr)
            r = KETL_Charset_ParseAny(byte, out_, &ctx_, c.parser, c.decoder);
        else
            r = c.parser(byte, out_, &ctx_);
        Step s{r, {}};
        // Base64 on its own fills all three bytes of a group even when padding makes fewer of them
        // count. "QQ==" returns 1 but leaves 41 00 00, and the row checks all three.
        int written = c.decoder == KETL_Charset_DecodeBase64 && c.parser == nullptr ? 3 : r;
        // Output is taken only for a positive result, so rows expecting 0 or -1 list no bytes and
        // leftovers in the buffer do not matter.
        if (r > 0)
            s.out.assign(out_, out_ + written);
        return s;
    }

    // Carries the state from byte to byte. GoogleTest builds a new fixture for each test, so the
    // tests that use it directly start from zero.
    KETL_CHARSET_CONTEXT ctx_{};
    uint8_t out_[8] = {};
};

// Rows can be worked out by hand. "QUJD" has the Base64 values 16, 20, 9 and 3, which join to
// 010000 010100 001001 000011, that is 41 42 43. The bytes EF BF BF, expected in many multi-byte
// rows, are the UTF-8 form of 0xFFFF.
const std::vector<Case> &cases()
{
    // In a UTF-7 run the third digit completes a 16-bit unit. "AOk" is 0, 14, 36, whose first 16
    // bits are 0x00E9, so C3 A9 appears on the 'k'; "IKw" gives 0x20AC in the same way. In "++wA"
    // the first plus opens the run and the second is the digit 62, leading to 0xFB00.
    static const std::vector<Case> all = {
        {"base64 QQ==",
         nullptr,
         KETL_Charset_DecodeBase64,
         0,
         {'Q', 'Q', '=', '='},
         {{0, {}}, {0, {}}, {0, {}}, {1, {0x41, 0x00, 0x00}}}},
        {"base64 QUJD",
         nullptr,
         KETL_Charset_DecodeBase64,
         0,
         {'Q', 'U', 'J', 'D'},
         {{0, {}}, {0, {}}, {0, {}}, {3, {0x41, 0x42, 0x43}}}},
        {"base64 skips outside the alphabet",
         nullptr,
         KETL_Charset_DecodeBase64,
         0,
         {'Q', 'U', '*', 'J', 'D'},
         {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {3, {0x41, 0x42, 0x43}}}},
        {"quoted-printable =41",
         nullptr,
         KETL_Charset_DecodeQuotedPrintable,
         0,
         {'=', '4', '1'},
         {{0, {}}, {0, {}}, {1, {0x41}}}},
        {"quoted-printable soft line break",
         nullptr,
         KETL_Charset_DecodeQuotedPrintable,
         0,
         {'=', '\r', '\n', 'a'},
         {{0, {}}, {-1, {}}, {-1, {}}, {1, {'a'}}}},
        {"quoted-printable bad digit",
         nullptr,
         KETL_Charset_DecodeQuotedPrintable,
         0,
         {'=', '4', 'G', 'b'},
         {{0, {}}, {0, {}}, {0, {}}, {1, {'b'}}}},
        {"UCS-2 hex 00E9",
         KETL_Charset_ParseUCS2,
         KETL_Charset_DecodeHex,
         0,
         {'0', '0', 'E', '9'},
         {{0, {}}, {0, {}}, {0, {}}, {2, {0xC3, 0xA9}}}},
        {"UTF-8 hex C3A9",
         KETL_Charset_ParseUTF8,
         KETL_Charset_DecodeHex,
         0,
         {'c', '3', 'a', '9'},
         {{0, {}}, {0, {}}, {0, {}}, {2, {0xC3, 0xA9}}}},
        {"pass-through", KETL_Charset_ParseUTF8, KETL_Charset_PassThrough, 0, {'x'}, {{1, {'x'}}}},
        {"UTF-8 euro",
         KETL_Charset_ParseUTF8,
         nullptr,
         0,
         {0xE2, 0x82, 0xAC},
         {{0, {}}, {0, {}}, {3, {0xE2, 0x82, 0xAC}}}},
        {"UTF-8 cut by ASCII",
         KETL_Charset_ParseUTF8,
         nullptr,
         0,
         {0xE2, 0x41},
         {{0, {}}, {1, {0x41}}}},
        {"UTF-8 five-byte form dropped",
         KETL_Charset_ParseUTF8,
         nullptr,
         0,
         {0xF8, 0x88, 0x80, 0x80, 0x80, 0x41},
         {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {1, {0x41}}}},
        {"UTF-8 lead 0xFF with continuations",
         KETL_Charset_ParseUTF8,
         nullptr,
         0,
         {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x41},
         {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {1, {0x41}}}},
        {"UCS-2 surrogate unit",
         KETL_Charset_ParseUCS2,
         nullptr,
         0,
         {0xD8, 0x3D},
         {{0, {}}, {3, {0xED, 0xA0, 0xBD}}}},
        {"Shift-JIS yen", KETL_Charset_ParseShiftJIS, nullptr, 0, {0x5C}, {{2, {0xC2, 0xA5}}}},
        {"Shift-JIS overline",
         KETL_Charset_ParseShiftJIS,
         nullptr,
         0,
         {0x7E},
         {{3, {0xE2, 0x80, 0xBE}}}},
        {"Shift-JIS pair",
         KETL_Charset_ParseShiftJIS,
         nullptr,
         0,
         {0x82, 0xA0},
         {{0, {}}, {3, {0xEF, 0xBF, 0xBF}}}},
        {"Shift-JIS half-width katakana",
         KETL_Charset_ParseShiftJIS,
         nullptr,
         0,
         {0xB1},
         {{3, {0xEF, 0xBF, 0xBF}}}},
        {"GB18030 single byte",
         KETL_Charset_ParseGB18030,
         nullptr,
         1,
         {0x41},
         {{3, {0xEF, 0xBF, 0xBF}}}},
        {"GB18030 four bytes",
         KETL_Charset_ParseGB18030,
         nullptr,
         1,
         {0x81, 0x30, 0x81, 0x30},
         {{0, {}}, {0, {}}, {0, {}}, {3, {0xEF, 0xBF, 0xBF}}}},
        {"GB18030 zeroed context loses a byte",
         KETL_Charset_ParseGB18030,
         nullptr,
         0,
         {0x41, 0x41},
         {{0, {}}, {3, {0xEF, 0xBF, 0xBF}}}},
        {"GB2312",
         KETL_Charset_ParseGB2312,
         nullptr,
         0,
         {0x41, 0xB0, 0xA1, 0x85},
         {{1, {0x41}}, {0, {}}, {3, {0xEF, 0xBF, 0xBF}}, {2, {0xC2, 0x85}}}},
        {"KS C 5601",
         KETL_Charset_ParseKS_C_5601_1987,
         nullptr,
         0,
         {0xB0, 0xA1, 0x7A},
         {{0, {}}, {3, {0xEF, 0xBF, 0xBF}}, {1, {0x7A}}}},
        {"GSM escape, beta, dollar, at",
         KETL_Charset_ParseGSM,
         nullptr,
         0,
         {0x1B, 0x1E, 0x24, 0x00},
         {{1, {0x20}}, {2, {0xCE, 0xB2}}, {1, {0x24}}, {1, {0x40}}}},
        {"ISO-8859-1", KETL_Charset_Parse88591, nullptr, 0, {0xE9}, {{2, {0xC3, 0xA9}}}},
        {"ISO-8859-9 capital E acute folds",
         KETL_Charset_Parse88599,
         nullptr,
         0,
         {0xC9},
         {{1, {0x45}}}},
        {"ISO-8859-6 undefined",
         KETL_Charset_Parse88596,
         nullptr,
         0,
         {0xA1},
         {{3, {0xEF, 0xBF, 0xBF}}}},
        {"UTF-7 direct and run",
         KETL_Charset_ParseUTF7,
         nullptr,
         0,
         {'a', '+', 'A', 'O', 'k', '-', 'b'},
         {{1, {'a'}}, {0, {}}, {0, {}}, {0, {}}, {2, {0xC3, 0xA9}}, {0, {}}, {1, {'b'}}}},
        {"UTF-7 run closed by a direct character",
         KETL_Charset_ParseUTF7,
         nullptr,
         0,
         {'+', 'I', 'K', 'w', '.'},
         {{0, {}}, {0, {}}, {0, {}}, {3, {0xE2, 0x82, 0xAC}}, {1, {'.'}}}},
        {"UTF-7 digits past P and + in a run",
         KETL_Charset_ParseUTF7,
         nullptr,
         0,
         {'+', '+', 'w', 'A', '-'},
         {{0, {}}, {0, {}}, {0, {}}, {3, {0xEF, 0xAC, 0x80}}, {0, {}}}},
    };
    return all;
}

TEST_F(CharsetTest, ByteSequencesGiveTheirResults)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A row may end in the middle of a character, so context and output are cleared before the
        // next one; the starting phase has to be set after the clearing.
        ctx_ = {};
        ctx_.count = c.start_count;
        std::memset(out_, 0, sizeof out_);
        // Stops the test on a mismatched row, as the loop below indexes steps by input position.
        ASSERT_EQ(c.input.size(), c.steps.size());
        for (size_t i = 0; i < c.input.size(); i++) {
            // Adds the byte position to a failure message, beneath the row name.
            SCOPED_TRACE(i);
            Step s = turn(c, c.input[i]);
            EXPECT_EQ(s.result, c.steps[i].result);
            EXPECT_EQ(s.out, c.steps[i].out);
        }
    }
}

// 'G' is not a hexadecimal digit. The decoder must report it exactly once and fall back to phase
// 0, ready for ordinary text.
TEST_F(CharsetTest, InvalidDigitIsLogged)
{
    auto &dev = log_capture::global();
    // The capture is global, so records left by other tests would otherwise be counted.
    dev.clear();
    uint8_t out[4];
    for (uint8_t ch : {'=', '4', 'G'})
        KETL_Charset_DecodeQuotedPrintable(ch, out, &ctx_.decoder);
    size_t found = 0;
    for (const auto &r : dev.records())
        if (r.tag == "KETL" && r.body.find("InvChar") != std::string::npos)
            found++;
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(ctx_.decoder.phase, 0);
}

// Only the result of the fourth byte is kept, because that is the one completing the group.
TEST_F(CharsetTest, Base64MorePaddingThanDataIsNegative)
{
    uint8_t out[4];
    int16_t r = 0;
    for (uint8_t ch : {'=', '=', '=', '='})
        r = KETL_Charset_DecodeBase64(ch, out, &ctx_.decoder);
    EXPECT_EQ(r, -1);
}

// Callers select parsers and decoders by number, so moving a table entry would silently change the
// charset they get. The numbers 14 and 4 must give null.
TEST(CharsetTables, IndicesAreTheInterface)
{
    EXPECT_EQ(KETL_Charset_GetParser(1), KETL_Charset_Parse88591);
    EXPECT_EQ(KETL_Charset_GetParser(2), KETL_Charset_ParseUTF8);
    EXPECT_EQ(KETL_Charset_GetParser(4), KETL_Charset_ParseUTF7);
    EXPECT_EQ(KETL_Charset_GetParser(13), KETL_Charset_Parse88599);
    EXPECT_EQ(KETL_Charset_GetParser(14), nullptr);
    EXPECT_EQ(KETL_Charset_GetDecoder(3), KETL_Charset_DecodeBase64);
    EXPECT_EQ(KETL_Charset_GetDecoder(4), nullptr);
    EXPECT_EQ(std::strlen(cKETLCharsetBase64), 64u);
    // Ties the alphabet's order to its digit values: '+' stands for 62, as in the last UTF-7 row.
    EXPECT_EQ(cKETLCharsetBase64[62], '+');
}

// The output size includes the terminator. Four input letters into a size of 4 leave "ABC" and a
// zero, and the result is still 0.
TEST(CharsetBuffers, OutputSizeBoundsTheText)
{
    const uint8_t in[] = {0x41, 0x42, 0x43, 0x44};
    uint8_t out[8];
    // A non-zero fill makes sure that the terminator found below was written by the call.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(KETL_Charset_ParseConvGB2312(in, 4, out, 4), 0);
    // Comparing four bytes takes in the literal's own zero and so checks the terminator too.
    EXPECT_EQ(std::memcmp(out, "ABC", 4), 0);

    // One single-byte and one four-byte character give three bytes each, and with the terminator 7
    // of the 8 bytes are used. The leading 0x41 is not lost here, unlike in the table row with a
    // zeroed context.
    const uint8_t gb[] = {0x41, 0x81, 0x30, 0x81, 0x30};
    EXPECT_EQ(KETL_Charset_ParseConvGB18030(gb, 5, out, 8), 0);
    EXPECT_EQ(std::memcmp(out, "\xEF\xBF\xBF\xEF\xBF\xBF", 7), 0);
}

// The two conversions differ on a length of 0: the first leaves the output alone, the second
// writes a terminator. The order matters, as the 'x' has to survive the first call to show the
// effect of the second.
TEST(CharsetBuffers, EmptyInput)
{
    uint8_t out[4] = {'x', 'x', 0, 0};
    KETL_Charset_ParseConvGB2312(out, 0, out, 4);
    EXPECT_EQ(out[0], 'x');
    KETL_Charset_ParseConvGB18030(out, 0, out, 4);
    EXPECT_EQ(out[0], 0);
}

// Each statement runs in a child process that must die; the empty pattern accepts whatever it
// prints. Changes to ctx in the child do not reach this process.
TEST(CharsetDeath, NullOutputEndsTheProcess)
{
    KETL_CHARSET_CONTEXT ctx{};
    EXPECT_DEATH(KETL_Charset_ParseUTF8('a', nullptr, &ctx), "");
    EXPECT_DEATH(KETL_Charset_ParseAny('a', nullptr, &ctx, nullptr, nullptr), "");
}
} // namespace
