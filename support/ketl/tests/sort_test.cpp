/*
 * Tests the collation from the bottom up: the weight cells of a code point, the sorting array of a
 * string, the comparison of two arrays at one level, and the string comparisons and hashes that
 * rest on these. A cell has three weights, for letter, accent and case, which are levels 1 to 3.
 * Comparisons return 0 for equal, 1 when the left side is greater and 2 when it is smaller, while
 * the Disco variants use -1 for smaller. The fixture sets the tables up before a test and removes
 * them afterwards. Two tests first store a reference string under a lock and then compare others
 * with it.
 */
#include "ketl/ketl_return.h"
#include "ketl/ketl_sort.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
using Cell = std::array<uint16_t, 3>;

class Collation : public ::testing::Test
{
  protected:
    void SetUp() override { KETL_CHARSET_Utf8SortInit(); }
    void TearDown() override { KETL_CHARSET_Utf8SortUnInit(); }

    // Copies the cells into vectors, so that one comparison covers both their number and their
    // weights. Three cells are the largest expansion in the table below.
    static std::vector<Cell> elements(uint32_t code)
    {
        KETL_SORT_CELL out[3];
        uint32_t n = KETL_CHARSET_Utf8SortGetElements(code, out);
        std::vector<Cell> cells;
        for (uint32_t k = 0; k < n; ++k)
            cells.push_back({out[k].weight[0], out[k].weight[1], out[k].weight[2]});
        return cells;
    }

    // The sorting array of a whole string, its cells owned by the fixture.
    struct Array {
        // ptrs points into this vector, so it must not be resized once ptrs is filled. Copying an
        // Array would leave the copy's pointers aimed at the cells of the source.
        std::vector<KETL_SORT_CELL> cells;
        std::vector<KETL_SORT_CELL *> ptrs;
        uint32_t used = 0;
    };
    static Array array_of(const char *s, const char *alpha = nullptr)
    {
        Array a;
        // A character takes three slots, and the limit of 64 passed to the builder counts
        // characters, so 192 cells are needed.
        a.cells.resize(3 * 64);
        for (auto &c : a.cells)
            a.ptrs.push_back(&c);
        uint32_t index = 0;
        a.used = KETL_CHARSET_Utf8SortCreateSortingArray(reinterpret_cast<const uint8_t *>(s),
                                                         a.ptrs.data(), 64, &index, alpha);
        return a;
    }
    static int32_t level(const char *a, const char *b, uint32_t l)
    {
        // Both arrays are built without an alphabet line, so the default weights apply.
        Array x = array_of(a), y = array_of(b);
        return KETL_CHARSET_Utf8SortCompareLevel(x.ptrs.data(), x.used, y.ptrs.data(), y.used, l);
    }
    static const uint8_t *u(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
    static const uint8_t *u(const std::string &s) { return u(s.c_str()); }
};

TEST_F(Collation, ElementsOfTellingCodePoints)
{
    // Accented letters split in two: é has the cell of e and then an accent cell with letter
    // weight 0, while a and A differ in the third weight alone. Ideographs are computed: the first
    // weight is a base plus the code shifted right by 15, the second the low 15 bits with 0x8000
    // set. For 0x20000 that is 0xFB80 + 4 = 0xFB84 and 0x8000; for 0x4E00 it is 0xFB40 and 0xCE00.
    struct Case {
        uint32_t code;
        std::vector<Cell> cells;
    } cases[] = {
        {0x0020, {{0x0209, 0x20, 0x02}}},
        {0x002E, {{0x0255, 0x20, 0x02}}},
        {0x0031, {{0x0A0C, 0x20, 0x02}}},
        {0x0061, {{0x0A15, 0x20, 0x02}}},
        {0x0041, {{0x0A15, 0x20, 0x08}}},
        {0x0062, {{0x0A29, 0x20, 0x02}}},
        {0x007A, {{0x0C13, 0x20, 0x02}}},
        {0x00E9, {{0x0A65, 0x20, 0x02}, {0, 0x0032, 0x02}}},
        {0x00E0, {{0x0A15, 0x20, 0x02}, {0, 0x0035, 0x02}}},
        {0x00A0, {{0x0209, 0x20, 0x1B}}},
        {0x3000, {{0x0209, 0x20, 0x03}}},
        {0x3042, {{0x1921, 0x20, 14}}},
        {0x30A2, {{0x1921, 0x20, 17}}},
        {0x304C, {{0x1926, 0x20, 14}, {0, 0x013D, 2}}},
        {0x3071, {{0x193A, 0x20, 14}, {0, 0x013E, 2}}},
        {0x4E00, {{0xFB40, 0x20, 0x02}, {0xCE00, 0, 0}}},
        {0x3400, {{0xFB80, 0x20, 0x02}, {0xB400, 0, 0}}},
        {0x20000, {{0xFB84, 0x20, 0x02}, {0x8000, 0, 0}}},
        {0xAC00, {{1, 0x3131, 0xAC00}}},
        {0xAE4B, {{1, 0x3131, 0xAE4B}}},
        {0xAE4C, {{2, 0x3132, 0xAE4C}}},
        {0x3134, {{3, 0x3134, 0}}},
        {0x314F, {{0, 0x314F, 0}}},
        {0x00DF, {{0x0BA7, 0x20, 0x04}, {0, 0x0153, 0x04}, {0x0BA7, 0x20, 0x1F}}},
        {0x00BD, {{0x0A0C, 0x20, 0x1E}, {0x02A5, 0x20, 0x1E}, {0x0A0D, 0x20, 0x1F}}},
        {0x2026, {{0x0255, 0x20, 0x04}, {0x0255, 0x20, 0x04}, {0x0255, 0x20, 0x1F}}},
        {0x0E01, {{0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.code);
        // Hangul syllables are grouped by their first consonant, which changes every 588 codes:
        // 0xAE4B is the last syllable of the first group, and 0xAE4C = 0xAC00 + 588 opens the
        // second. The syllable itself goes into the third weight and keeps the order within a
        // group.
        EXPECT_EQ(elements(c.code), c.cells);
    }
}

TEST_F(Collation, TranslatedRangesKeepTheirOrder)
{
    // Code points the 3.1.1 subset lacks: ordered after their letters, accents as secondaries.
    const uint32_t ordered[] = {0x0061, 0x0101, 0x0062, 0x03B1, 0x03B2, 0x03C9,
                                0x0430, 0x044F, 0x05D0, 0x05EA, 0x0627, 0x064A};
    for (size_t k = 1; k < std::size(ordered); ++k) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << ordered[k]);
        // Equal weights are allowed, because 0x0101 is an a with an accent and has the letter
        // weight of a.
        EXPECT_LE(elements(ordered[k - 1])[0][0], elements(ordered[k])[0][0]);
    }
    EXPECT_EQ(elements(0x0101)[0][0], 0x0A15);
    // One cell for the letter and one for the accent. In the same way the accented 0x03AC shares
    // the letter weight of 0x03B1, and the fullwidth a that of the plain one.
    EXPECT_EQ(elements(0x0101).size(), 2u);
    EXPECT_EQ(elements(0x03AC)[0][0], elements(0x03B1)[0][0]);
    EXPECT_EQ(elements(0xFF41)[0][0], 0x0A15);
}

TEST_F(Collation, SortingArrays)
{
    // An alphabet line moves é between a and b.
    Array e = array_of("\xC3\xA9", "a:0A15-\xC3\xA9:0A16");
    // One character fills its three slots: letter, accent and a zero cell as padding. The alphabet
    // line replaces the letter weight 0x0A65 by 0x0A16 and leaves the accent cell alone.
    ASSERT_EQ(e.used, 3u);
    EXPECT_EQ(e.cells[0].weight[0], 0x0A16);
    EXPECT_EQ(e.cells[1].weight[1], 0x0032);
    EXPECT_EQ(e.cells[2].weight[0], 0);

    Array a = array_of("abc");
    uint32_t index = 0;
    // The limit counts characters: two of them give 6 cells. The index is left at 2, the first
    // byte not yet taken, so a further call can go on from there.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCreateSortingArray(u("abc"), a.ptrs.data(), 2, &index, nullptr),
              6u);
    EXPECT_EQ(index, 2u);
    index = 0;
    EXPECT_EQ(KETL_CHARSET_Utf8SortCreateSortingArray(u(""), a.ptrs.data(), 2, &index, nullptr),
              0u);
    // For an empty string the index ends up behind the terminator.
    EXPECT_EQ(index, 1u);
    // The bounded builder stops before a character that crosses the end.
    index = 0;
    // é occupies bytes 1 and 2 and the text ends at 2, so only a is taken, which makes 3 cells
    // although 5 characters were allowed.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCreateSortingArray_opt(u("a\xC3\xA9"), a.ptrs.data(), 5, &index,
                                                          2, nullptr),
              3u);
}

TEST_F(Collation, LevelComparisons)
{
    // The three results are independent, each taken from one weight alone. é against f is smaller
    // by letter but greater by accent, where its extra accent weight has no counterpart. ß equals
    // ss by letter because the zero letter weight of its middle cell is passed over. U+0E01 has no
    // weights: at the end of a string it changes nothing, but at the start it makes the string
    // smaller.
    struct Case {
        const char *a, *b;
        int32_t l1, l2, l3;
    } cases[] = {
        {"a", "A", 0, 0, 2},
        {"e", "\xC3\xA9", 0, 2, 2},
        {"\xC3\xA9", "f", 2, 1, 1},
        {"\xC3\x9F", "ss", 0, 1, 1},
        {"x\xE0\xB8\x81", "x", 0, 0, 0},
        {"\xE0\xB8\x81x", "x", 2, 2, 2},
        {"b", "a", 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(level(c.a, c.b, 1), c.l1);
        EXPECT_EQ(level(c.a, c.b, 2), c.l2);
        EXPECT_EQ(level(c.a, c.b, 3), c.l3);
    }
}

TEST_F(Collation, ChunkedComparisons)
{
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDisco(u("a"), u("A")), -1);
    // Dropping case ignores the third level. The variant below that drops the accent as well
    // compares letters alone, so e equals É.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDiscoWithoutCase(u("a"), u("A")), 0);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDiscoWithoutCase(u("e"), u("\xC3\xA9")), -1);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDiscoWithoutCaseWithoutAccent(u("e"), u("\xC3\x89")), 0);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u(""), u(""), 255, nullptr), 0);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u(""), u("a"), 255, nullptr), 2);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u("a"), u(""), 255, nullptr), 1);

    // A proper prefix sorts first, also when it ends on a chunk boundary.
    for (size_t n : {5u, 31u, 32u, 64u}) {
        SCOPED_TRACE(n);
        std::string shorter(n, 'k');
        // The lengths 31, 32 and 64 lie around the chunk size of 32. When the shorter string ends
        // exactly with a chunk, the comparison still has to look at the next one to see that the
        // other goes on.
        EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u(shorter), u(shorter + "k"), 255, nullptr), 2);
        EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u(shorter + "k"), u(shorter), 255, nullptr), 1);
    }
    // An accent in the first chunk decides before a letter in the second.
    std::string first = "e" + std::string(31, 'k') + "z";
    std::string second = "\xC3\xA9" + std::string(31, 'k') + "a";
    // The first 32 characters differ by the accent alone, and that already gives 2. Comparing
    // letters over the whole string first would have given 1, from z against a.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare2(u(first), u(second), 255, nullptr), 2);
    // Nothing from byte 256 on is compared.
    std::string same(256, 'q');
    // The strings are 257 bytes long and differ only in the last byte, at index 256.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDisco(u(same + "a"), u(same + "b")), 0);
}

TEST_F(Collation, BoundedComparison)
{
    // The last argument is the highest level compared: with 1 a and A are equal, with 3 the case
    // decides. The numbers after the strings are lengths in bytes, so ab and ac cut to 1 are equal
    // as well.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("a"), 1, u("A"), 1, nullptr, nullptr, 1), 0);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("a"), 1, u("A"), 1, nullptr, nullptr, 3), 2);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("ab"), 1, u("ac"), 1, nullptr, nullptr, 3), 0);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("a"), 1, u("ab"), 2, nullptr, nullptr, 3), 2);

    // Secondaries over everything taken, after all primaries: the accent on e loses to the
    // letter in the second chunk.
    KETL_SORT_DATA *data = KETL_CHARSET_Utf8SortCompare_AllocData(8, 2);
    // The record works in chunks of two characters, so z meets b in the second chunk and makes the
    // left side greater. The length is 4 because é takes two bytes.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("\xC3\xA9kz"), 4, u("ekb"), 3, nullptr, data, 3),
              1);
    // All letters are equal now, so the accent seen in the first chunk has to be remembered and
    // decides at the end.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompare_opt(u("\xC3\xA9kb"), 4, u("ekb"), 3, nullptr, data, 3),
              1);
    KETL_CHARSET_Utf8SortCompare_FreeData(data);
    KETL_CHARSET_Utf8SortCompare_FreeData(nullptr);
}

TEST_F(Collation, HashesAgreeWithTheLevelsHashed)
{
    // With nothing to hash the start value comes back. For kind 0 that is the 32-bit basis with
    // the upper half filled with ones, so a caller must not expect zeros there; kind 1 gives the
    // 64-bit basis.
    EXPECT_EQ(KETL_CHARSET_Utf8Hash(u(""), 0, nullptr, nullptr, 0, 3), 0xFFFFFFFF811C9DC5ull);
    EXPECT_EQ(KETL_CHARSET_Utf8Hash(u(""), 0, nullptr, nullptr, 1, 3), 0xCBF29CE484222325ull);
    for (uint32_t kind : {0u, 1u}) {
        SCOPED_TRACE(kind);
        // Strings that compare equal at the chosen levels have to hash alike. Case is in the third
        // weight, so ABC and abc agree with one level and differ with three.
        EXPECT_EQ(KETL_CHARSET_Utf8Hash(u("ABC"), 3, nullptr, nullptr, kind, 1),
                  KETL_CHARSET_Utf8Hash(u("abc"), 3, nullptr, nullptr, kind, 1));
        EXPECT_NE(KETL_CHARSET_Utf8Hash(u("ABC"), 3, nullptr, nullptr, kind, 3),
                  KETL_CHARSET_Utf8Hash(u("abc"), 3, nullptr, nullptr, kind, 3));
    }
    // Only the record's characters count.
    KETL_SORT_DATA *data = KETL_CHARSET_Utf8SortCompare_AllocData(2, 2);
    // The record holds two characters, so the hash ends after ab and never reaches X or Y.
    EXPECT_EQ(KETL_CHARSET_Utf8Hash(u("abX"), 3, nullptr, data, 1, 3),
              KETL_CHARSET_Utf8Hash(u("abY"), 3, nullptr, data, 1, 3));
    KETL_CHARSET_Utf8SortCompare_FreeData(data);
}

TEST_F(Collation, SharedReference)
{
    int token = 0;
    // The address of token identifies the holder of the lock; passing null at the end gives the
    // lock up.
    KETL_CHARSET_Utf8SortSetCompareLock(&token);
    // Reading starts at byte 2, so the reference is Banana, and its 6 characters of three cells
    // make 18. The reference is the left side below: its capital B is greater than b, which gives
    // 1, and it sorts before Cherry, which gives 2.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompare(u("xxBanana"), 2), 18u);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareTo(u("banana"), 0), 1);
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareTo(u("Cherry"), 0), 2);
    // At most 20 characters on either side.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompare(u(std::string(30, 'z')), 0), 60u);
    // 30 characters were cut to 20, hence the 60 cells, and the 25 given here are cut to 20 as
    // well, so both sides are equal.
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareTo(u(std::string(25, 'z')), 0), 0);
    KETL_CHARSET_Utf8SortSetCompareLock(nullptr);
}

TEST_F(Collation, CharacterRangeReference)
{
    uint32_t position = 99;
    uint16_t result = 9;
    KETL_CHARSET_Utf8SortSetCompareCharacLock(&position);
    // No reference yet.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("abc"), 0, 1, &position, 0, &result),
              KETL_RETURN_FAILED);
    // Both ends of the range are included, so characters 1 to 3 of xabcx select abc.
    ASSERT_EQ(KETL_CHARSET_Utf8SortSetCompareCharac(u("xabcx"), 1, 3), KETL_RETURN_OK);

    // Case is not compared here, so ABC equals abc. The position counts cells: three characters of
    // three cells give 9.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("ABC"), 0, 2, &position, 0, &result), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(position, 9u);
    // The given text ends after two characters, or 6 cells, and the longer reference is greater.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("ab"), 0, 1, &position, 0, &result), 0u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(position, 6u);
    // c and d meet in cell 6, counted from 0, and the position reports 5, the cell before it.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("abd"), 0, 2, &position, 0, &result), 0u);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(position, 5u);

    // Refused are a last character before the first, a range behind the end of abc, and a start of
    // 1 for a range that begins at 0.
    struct Bad {
        uint32_t first, last, start;
    } bad[] = {{2, 1, 0}, {5, 6, 0}, {0, 1, 1}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(testing::Message() << b.first << "-" << b.last << " from " << b.start);
        EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("abc"), b.first, b.last, &position,
                                                          b.start, &result),
                  KETL_RETURN_FAILED);
        // Setting a reference takes no start value, so only the first two ranges apply to it.
        if (b.start == 0) {
            EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharac(u("abc"), b.first, b.last),
                      KETL_RETURN_FAILED);
        }
    }
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharac(nullptr, 0, 1), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(nullptr, 0, 1, &position, 0, &result),
              KETL_RETURN_FAILED);
    // The failed calls kept the old reference.
    EXPECT_EQ(KETL_CHARSET_Utf8SortSetCompareCharacTo(u("abc"), 0, 2, &position, 0, &result), 0u);
    EXPECT_EQ(result, 0);
    KETL_CHARSET_Utf8SortSetCompareCharacLock(nullptr);
}

TEST_F(Collation, InitIsOnceAndUnInitReturns)
{
    // SetUp has already initialised the tables, so this is a repeated call, and comparisons must
    // work as before.
    KETL_CHARSET_Utf8SortInit();
    EXPECT_EQ(KETL_CHARSET_Utf8SortCompareDisco(u("a"), u("b")), -1);
    KETL_CHARSET_Utf8SortUnInit();
    // Nothing is left to remove at this point, and the call must still return.
    KETL_CHARSET_Utf8SortUnInit();
    // Brings the tables back for the lookup below, which would otherwise have none to read.
    KETL_CHARSET_Utf8SortInit();
    EXPECT_EQ(elements(0x61)[0][0], 0x0A15);
    EXPECT_EQ(KETL_CHARSET_Utf8SortGetPinyinStr(u("a"), nullptr, 0), 0u);
}
} // namespace
