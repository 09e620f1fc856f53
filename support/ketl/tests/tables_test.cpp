// The generated tables against independent sources: the C library's iconv for ISO-8859, and
// the Unicode case-folding file for the foldings.
#include "ketl/ketl_iso8859.h"
#include "ketl/ketl_utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iconv.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The code point iconv gives for one byte, or U+FFFF when the part does not define it.
uint32_t iconv_code(const char *charset, uint8_t byte)
{
    // Naming the byte order keeps iconv from putting a byte order mark first, so one character
    // fills exactly the four bytes of out.
    iconv_t cd = iconv_open("UTF-32LE", charset);
    // A missing charset has its own value, apart from the 0xFFFF of an undefined byte, so that the
    // caller can fail with a clear message.
    if (cd == (iconv_t)-1)
        return 0xFFFFFFFF;
    char in = (char)byte;
    uint8_t out[4] = {};
    char *ip = &in;
    char *op = (char *)out;
    size_t il = 1;
    size_t ol = 4;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1 || ol != 0)
        return 0xFFFF;
    // Little-endian assembly: AC 20 00 00 becomes 0x20AC. The cast on the last byte keeps the
    // shift by 24 out of the sign bit of an int.
    return out[0] | out[1] << 8 | out[2] << 16 | (uint32_t)out[3] << 24;
}

TEST(Iso8859Tables, EveryByteMatchesIconvWithTheFoldDowns)
{
    // Keyed by the code point iconv gives, not by the byte: 0xA6 is U+0406 in this part, and the
    // table is expected to give 0x49, a plain I.
    const std::map<uint32_t, uint32_t> fold5 = {
        {0x403, 0x413}, {0x405, 0x53},  {0x406, 0x49},  {0x407, 0x49},
        {0x408, 0x4A},  {0x40C, 0x41A}, {0x40E, 0x423}, {0x40F, 0x426},
        {0x453, 0x433}, {0x455, 0x73},  {0x456, 0x69},  {0x457, 0x69},
        {0x458, 0x6A},  {0x45B, 0x68},  {0x45C, 0x43A}, {0x45E, 0x79}};
    struct Part {
        const char *charset;
        uint32_t (*convert)(uint8_t);
        std::map<uint32_t, uint32_t> folds;
    } parts[] = {
        {"ISO-8859-5", KETL_CHARSET_Convert88595ToUnicode, fold5},
        {"ISO-8859-6", KETL_CHARSET_Convert88596ToUnicode, {}},
        {"ISO-8859-7", KETL_CHARSET_Convert88597ToUnicode, {}},
        {"ISO-8859-8", KETL_CHARSET_Convert88598ToUnicode, {{0x2017, 0x5F}}},
        {"ISO-8859-9", KETL_CHARSET_Convert88599ToUnicode, {{0xC9, 0x45}}},
    };
    for (const Part &p : parts) {
        SCOPED_TRACE(p.charset);
        for (int b = 0; b < 256; b++) {
            SCOPED_TRACE(b);
            uint32_t expected = iconv_code(p.charset, (uint8_t)b);
            ASSERT_NE(expected, 0xFFFFFFFFu) << "iconv lacks the charset";
            auto f = p.folds.find(expected);
            // Only the expected value is folded, so the converter's raw result stays under test.
            // Bytes without a fold must match iconv exactly, undefined ones included, as 0xFFFF.
            if (f != p.folds.end())
                expected = f->second;
            EXPECT_EQ(p.convert((uint8_t)b), expected);
        }
    }
    EXPECT_EQ(KETL_CHARSET_Convert88595ToUnicode(0xA6), 0x49u);
    EXPECT_EQ(KETL_CHARSET_Convert88597ToUnicode(0xA4), 0x20ACu);
}

// Status C (or F) mappings of the case-folding file, and U+0130's Turkic form.
std::map<std::pair<uint32_t, char>, std::vector<uint32_t>> read_case_folding()
{
    // The status is part of the key because one code point can have several lines, such as C and T
    // for the capital I. A missing file leaves the map empty.
    std::map<std::pair<uint32_t, char>, std::vector<uint32_t>> table;
    std::ifstream f("/usr/share/unicode/CaseFolding.txt");
    std::string line;
    while (std::getline(f, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string code, status, mapping;
        // Comment and blank lines have no fields and are skipped. "0041; C; 0061;" is stored as
        // {0x41, 'C'} with {0x61}; an F line can list several codes, which the loop below splits
        // at spaces.
        if (!std::getline(in, code, ';') || !std::getline(in, status, ';') ||
            !std::getline(in, mapping, ';'))
            continue;
        std::istringstream m(mapping);
        std::vector<uint32_t> codes;
        std::string c;
        while (m >> c)
            codes.push_back(std::stoul(c, nullptr, 16));
        char s = status.find_first_not_of(' ') == std::string::npos
                     ? ' '
                     : status[status.find_first_not_of(' ')];
        table[{std::stoul(code, nullptr, 16), s}] = codes;
    }
    return table;
}

// Bytes the code point takes in UTF-8. The folding call selects its search by this length, so a
// wrong one would hide a folding.
uint32_t utf8_length(uint32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Every folding given agrees with the file; every capital folds.
TEST(CaseTables, FoldingsAgreeWithTheUnicodeFile)
{
    auto table = read_case_folding();
    if (table.empty())
        GTEST_SKIP() << "no /usr/share/unicode/CaseFolding.txt (package unicode-data)";
    size_t folded = 0;
    for (uint32_t code = 0; code < 0x10500; code++) {
        uint32_t out[3];
        uint32_t count;
        // Non-zero means that the code point has no folding; such points are not compared with the
        // file.
        if (KETL_CHARSET_UnicodeToLowerLetter(code, utf8_length(code), out, &count) != 0)
            continue;
        SCOPED_TRACE(code);
        folded++;
        std::vector<uint32_t> got(out, out + count);
        // C is preferred and F, the multi-character form, is the fallback. U+0130 is the
        // exception: its F form has two code points, while the table gives the single 0x69 of the
        // T line.
        char status = code == 0x130 ? 'T' : table.count({code, 'C'}) ? 'C' : 'F';
        auto expected = table.find({code, status});
        ASSERT_NE(expected, table.end()) << "a folding the file does not have";
        EXPECT_EQ(got, expected->second);
    }
    // Keeps the case from passing on nothing, had the call refused every code point.
    EXPECT_GT(folded, 800u);

    for (const KETL_CAPITAL_RANGE &r : ketl_charset_utf8_capital_range) {
        for (uint32_t code = r.first; code <= r.last; code++) {
            // Kind 1 ranges hold capitals at even code points only, kind 2 at odd ones; the
            // letters between are the small forms.
            if ((r.kind == 1 && code % 2) || (r.kind == 2 && code % 2 == 0))
                continue;
            SCOPED_TRACE(code);
            // U+0130 has no C line in the file, hence the exception.
            EXPECT_TRUE(table.count({code, 'C'}) || code == 0x130);
        }
    }
}
} // namespace
