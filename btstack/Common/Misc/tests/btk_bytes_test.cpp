/*
 * Checks the byte helpers on small literal inputs, and the generator against a seed file in a
 * board tree built for the test. The generator's state is global and seeding does nothing once it
 * is non-zero, so the seed-file case needs a process in which nothing has seeded it before.
 */
#include "board_tree.h"
#include "btk_bytes.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

TEST(BtkBytes, BigEndianNumbers)
{
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BtK_Value_To_Big_Endian(0x0102, bytes, 4);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(bytes[3], 0x02);
    EXPECT_EQ(BtK_Big_Endian_To_Value(bytes, 4), 0x0102u);
    EXPECT_EQ(BtK_Big_Endian_To_Value(bytes, 0), 0u);
    // Only the last 8 of the 9 bytes fit in the result; 0xAA is shifted out.
    const uint8_t nine[9] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(BtK_Big_Endian_To_Value(nine, 9), 0x0102030405060708u);
}

TEST(BtkBytes, AddressAndKeyComparisons)
{
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[6] = {1, 2, 3, 4, 5, 7};
    const uint8_t zero[16] = {};
    EXPECT_EQ(BtK_CompareBDAdd(a, a), 1);
    EXPECT_EQ(BtK_CompareBDAdd(a, b), 0);
    EXPECT_EQ(BtK_CompareBDAdd(a, nullptr), 0);
    EXPECT_EQ(BtK_CompareBDAddToNull(zero), 1);
    EXPECT_EQ(BtK_CompareBDAddToNull(a), 0);
    EXPECT_EQ(BtK_CompareLinkkeyToNull(zero), 1);
}

TEST(BtkBytes, Utf8ReadCompletesASequenceCutAtTheEnd)
{
    // Size 10 reads 5 bytes first and may add up to 5 more to finish a sequence.
    struct Case {
        std::string content;
        size_t size;
        size_t expected;
    } cases[] = {
        {"abcd\xE2\x82\xAC"
         "xyz",
         10, 7}, // the 5th byte leads 3 bytes
        {"abcde"
         "fghij",
         10, 5}, // plain ASCII
        {"abc\xC3\xA9"
         "fghij",
         10, 5},          // a sequence that ends with the read
        {"ab", 10, 2},    // short read
        {"abcdef", 5, 0}, // too small a buffer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fwrite(c.content.data(), 1, c.content.size(), f);
        rewind(f);
        char buffer[16] = {};
        EXPECT_EQ(Azurn_Utf8fread(buffer, c.size, f), c.expected);
        fclose(f);
    }
    // The null buffer is refused before stdin is read, so the test does not block.
    EXPECT_EQ(Azurn_Utf8fread(nullptr, 10, stdin), 0u);
}

// The byte order of the seed file: lowest byte first.
std::string le64(uint64_t v)
{
    std::string s(8, '\0');
    for (char &c : s) {
        c = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return s;
}

class Rand : public ::testing::Test
{
  protected:
    // Members are initialised in this order, so the log is cleared before the tree is built.
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

TEST_F(Rand, SeedFileStateIsAdvancedAndWrittenBack)
{
    tree_.write("/data/azurnroot/rand.bin", le64(1));
    Azurn_Rand_Init();
    EXPECT_EQ(Azurn_Rand_State(), 0xB400000000000001u); // 1 advanced by 64 steps
    EXPECT_EQ(tree_.read("/data/azurnroot/rand.bin"), le64(0xB400000000000001u));
    // The low half of the state 0x6180000000000001.
    EXPECT_EQ(Azurn_Rand(), 0x00000001u);
    EXPECT_EQ(Azurn_Rand_State(), 0x6180000000000001u);
    Azurn_Rand_Init(); // seeded already: no change, nothing written
    // The draw in between advanced the state in memory but not in the file.
    EXPECT_EQ(tree_.read("/data/azurnroot/rand.bin"), le64(0xB400000000000001u));
}

TEST_F(Rand, WithoutASeedFileTheClockSeeds)
{
    // No root folder: the seed file can be neither opened nor created.
    Azurn_Rand_Init();
    EXPECT_NE(Azurn_Rand_State(), 0u);
    EXPECT_FALSE(tree_.exists("/data/azurnroot/rand.bin"));
    Azurn_Rand();
    EXPECT_NE(Azurn_Rand_State(), 0u);
}

} // namespace
