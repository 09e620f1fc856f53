/*
 * Pins down the edge cases of the bounded string functions, namely truncation, zero sizes and
 * missing terminators, and the two-way lookup between language codes and indices.
 */
#include "ozl/ozl_lang.h"
#include "ozl/sup_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(SupString, StrlcpyCutsAndReportsTheSourceLength)
{
    struct Case {
        size_t size;
        const char *stored;
    };
    // Size 4 leaves room for three characters and the terminator, size 1 for the terminator alone.
    // The result stays 6, which is how a caller notices the cut.
    for (const Case &c : {Case{4, "abc"}, Case{7, "abcdef"}, Case{10, "abcdef"}, Case{1, ""}}) {
        char buf[12];
        // Filling with x exposes a missing terminator.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(sup_strlcpy(buf, "abcdef", c.size), 6u) << c.size;
        EXPECT_STREQ(buf, c.stored) << c.size;
    }
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(sup_strlcpy(untouched, "abcdef", 0), 6u);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(SupString, StrlcatAppendsWithinTheTotalSize)
{
    char buf[8] = "abc";
    // The size covers the whole buffer: 5 leaves room for one more character after abc, while the
    // result is the wanted length, 3 + 3 = 6.
    EXPECT_EQ(sup_strlcat(buf, "def", 5), 6u);
    EXPECT_STREQ(buf, "abcd");

    char roomy[16] = "abc";
    EXPECT_EQ(sup_strlcat(roomy, "def", sizeof roomy), 6u);
    EXPECT_STREQ(roomy, "abcdef");

    // No terminator within size: nothing is written and the size counts as the length.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The result is the size plus the source length, 3 + 2 = 5.
    EXPECT_EQ(sup_strlcat(full, "ef", 3), 5u);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(SupString, StrnlenStopsAtTheMaximum)
{
    EXPECT_EQ(sup_strnlen("abcdef", 3), 3u);
    EXPECT_EQ(sup_strnlen("abc", 10), 3u);
    EXPECT_EQ(sup_strnlen("", 0), 0u);
}

TEST(LangTable, CodesAndIndices)
{
    EXPECT_STREQ(ozl_lang_name(0), "en-US");
    EXPECT_STREQ(ozl_lang_name(22), "zh-CN");
    // 23 is the first index without a name, and also what a failed lookup returns. The lookup is
    // case-sensitive.
    EXPECT_EQ(ozl_lang_name(23), nullptr);
    EXPECT_EQ(ozl_lang_id("fr-FR"), 10u);
    EXPECT_EQ(ozl_lang_id("fr-fr"), 23u);
    EXPECT_EQ(ozl_lang_id(nullptr), 23u);
    for (unsigned int i = 0; i < OZL_LANG_COUNT; ++i)
        EXPECT_EQ(ozl_lang_id(ozl_lang_name(i)), i);
}

} // namespace
