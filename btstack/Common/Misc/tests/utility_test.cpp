/*
 * Checks the general helpers: splitting and reading text fields, the delayed message post, date
 * and decimal conversion, UTF-16 to UTF-8, hex digits and comparison from the end. The text and
 * number tests are plain calls with tables of expected values. The DelayedPost tests need the
 * running platform and a receiver module on its own thread, so they wait on atomics and share one
 * pending slot, which the fixture empties before and after each test.
 */
#include "blm_utility.h"
#include "eventually.h"
#include "stack_log.h"
#include "stack_platform.h"

#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace
{

TEST(Strfetch, FieldsEndAtCommasOutsideQuotesAndAtLineEnds)
{
    struct Case {
        const char *input;
        uint32_t end;
        const char *field;
    } cases[] = {
        {" \"a,b\",c", 6, "a,b"}, {"  12  ,x", 6, "12"}, {"ab\r\n", 2, "ab"},
        {"last", 4, "last"},      {",", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        char out[32];
        memset(out, 'x', sizeof out);
        char *cursor = out;
        // The result is the index of the comma or line end that closes the field, counted in the
        // input with its blanks and quotes. In the first case the comma inside the quotes is
        // passed over and the one at index 6 ends the field. The cursor is left just behind the
        // field's zero.
        EXPECT_EQ(strfetch(c.input, &cursor), c.end);
        EXPECT_STREQ(out, c.field);
        EXPECT_EQ(cursor, out + strlen(c.field) + 1);
    }
}

TEST(Strfetch, SuccessiveFieldsFollowEachOther)
{
    const char *input = "1,\"two\", 3";
    char out[32];
    char *cursor = out;
    uint32_t at = strfetch(input, &cursor);
    // Field one ends at 1. The second starts at 2 and ends 5 further on, so at becomes 1 + 1 + 5 =
    // 7, the comma before " 3". The output is packed with one zero after each field, at offsets 0,
    // 2 and 6.
    at += 1 + strfetch(input + at + 1, &cursor);
    strfetch(input + at + 1, &cursor);
    EXPECT_STREQ(out, "1");
    EXPECT_STREQ(out + 2, "two");
    EXPECT_STREQ(out + 6, "3");
}

TEST(Strtob, ReadsNumbersAndOnOffWords)
{
    for (const char *yes : {"ON", "TRUE", "3", "-1"})
        EXPECT_EQ(strtob(yes), 1) << yes;
    for (const char *no : {"OFF", "0", "", "on", "FALSE"})
        EXPECT_EQ(strtob(no), 0) << no;
}

std::atomic<int> delivered{0};
std::atomic<uint32_t> last_param{0};

void receiver(uint32_t msg, uint32_t param)
{
    if (msg == 0x1234) {
        // The parameter is stored before the count goes up, so a test that has seen the new count
        // also reads the matching parameter.
        last_param = param;
        delivered++;
    }
}

class DelayedPost : public ::testing::Test
{
  protected:
    static uint32_t module()
    {
        // The static initialiser runs once per process, so the platform and the module start on
        // first use and all tests of this fixture share them.
        static uint32_t id = [] {
            azurn_testing::start_stack_platform();
            uint32_t m = 0;
            sup_start_module_stack(30, receiver, MODULE_MODE_THREAD, &m, "delayed_rx", nullptr, 0);
            return m;
        }();
        return id;
    }
    void SetUp() override
    {
        module();
        delayed_stop();
        delivered = 0;
    }
    void TearDown() override { delayed_stop(); }
};

TEST_F(DelayedPost, ASecondPostIsRefusedUntilTheFirstFires)
{
    ASSERT_EQ(delayed_sup_post_message(module(), 0x1234, 7, 20), 1);
    EXPECT_EQ(delayed_sup_post_message(module(), 0x1234, 8, 1), 0);
    ASSERT_TRUE(testing_board::eventually([] { return delivered.load() == 1; }));
    EXPECT_EQ(last_param.load(), 7u);
    // The post is retried because the slot need not be free at the very moment the message is seen
    // to arrive.
    ASSERT_TRUE(testing_board::eventually(
        [] { return delayed_sup_post_message(module(), 0x1234, 9, 1) == 1; }));
    ASSERT_TRUE(testing_board::eventually([] { return delivered.load() == 2; }));
    EXPECT_EQ(last_param.load(), 9u);
}

TEST_F(DelayedPost, StopCancelsAndFreesTheSlot)
{
    ASSERT_EQ(delayed_sup_post_message(module(), 0x1234, 1, 60000), 1);
    delayed_stop();
    EXPECT_EQ(delayed_sup_post_message(module(), 0x1234, 2, 1), 1);
    ASSERT_TRUE(testing_board::eventually([] { return delivered.load() == 1; }));
    EXPECT_EQ(last_param.load(), 2u);
}

void idle(uint32_t, uint32_t) {}

TEST_F(DelayedPost, WithoutAFreeTimerItAnswers0AndStaysFree)
{
    azurn_testing::log_clear();
    int32_t taken[SUP_MAX_TIMERS];
    int n = 0;
    // Takes timers until none is left, so the post cannot get one. After they are given back a
    // later post must succeed, which shows that the failure did not leave the slot occupied.
    while (n < SUP_MAX_TIMERS && sup_set_timer(idle, 60000, 0, &taken[n], 0) == 0)
        n++;
    EXPECT_EQ(delayed_sup_post_message(module(), 0x1234, 1, 1), 0);
    for (int k = 0; k < n; k++)
        sup_clear_timer(taken[k]);
    EXPECT_FALSE(azurn_testing::log_lines("BT_TIMER").empty());
    ASSERT_TRUE(testing_board::eventually(
        [] { return delayed_sup_post_message(module(), 0x1234, 3, 1) == 1; }));
    ASSERT_TRUE(testing_board::eventually([] { return delivered.load() == 1; }));
}

TEST(Scalar, DaysCountFrom1980WithoutRepeats)
{
    // Days count from 1, so 1 January 1980 is already 86400 seconds. 1 March 1980 is day 31 + 29 +
    // 1 = 61, and 1 January 1981 follows 366 days of a leap year as day 367.
    EXPECT_EQ(Utility_ymd_to_scalar(1980, 1, 1), 86400u);
    EXPECT_EQ(Utility_ymd_to_scalar(1980, 3, 1), 61u * 86400u);
    EXPECT_EQ(Utility_ymd_to_scalar(1981, 1, 1), 367u * 86400u);
    EXPECT_EQ(Utility_ymd_to_scalar(2016, 1, 1) - Utility_ymd_to_scalar(2015, 12, 31), 86400u);
    EXPECT_EQ(Utility_ymd_to_scalar(2016, 3, 1) - Utility_ymd_to_scalar(2016, 2, 28), 2u * 86400u);
    EXPECT_EQ(Utility_ymd_to_scalar(2015, 3, 1) - Utility_ymd_to_scalar(2015, 2, 28), 86400u);
}

TEST(Scalar, ScaledNumbers)
{
    struct Case {
        const char *text;
        int32_t places;
        uint32_t value;
    } cases[] = {
        {"1.5", 2, 150},   {"1.234", 2, 123}, {"12", 2, 1200}, {"", 3, 0},
        {"-3.25", 2, 325}, {"7.", 1, 70},     {"5", -99, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utility_scan_scalar(c.text, c.places), c.value);
    }
}

TEST(Text, Utf16ToUtf8StopsAtZeroLengthAndRoom)
{
    const uint8_t source[] = {0x00, 'A', 0x00, 0xE9, 0x20, 0xAC, 0x00, 0x00, 0x00, 'Z'};
    char out[16];
    EXPECT_STREQ(BLM_Util_Convert_UnicodeToUTF8(source, out, sizeof source, sizeof out),
                 "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_STREQ(BLM_Util_Convert_UnicodeToUTF8(source, out, 4, sizeof out), "A\xC3\xA9");
    // The input is big-endian. The text needs 1 + 2 + 3 bytes and a zero, 7 in all; with room for
    // 6 the euro sign is left out whole instead of being cut.
    EXPECT_STREQ(BLM_Util_Convert_UnicodeToUTF8(source, out, sizeof source, 6), "A\xC3\xA9");
    EXPECT_STREQ(BLM_Util_Convert_UnicodeToUTF8(nullptr, out, 4, sizeof out), "");
    EXPECT_STREQ(BLM_Util_Convert_UnicodeToUTF8(source, out, 0, sizeof out), "");
}

TEST(Text, HexDigitsAndReverseComparison)
{
    EXPECT_EQ(BLM_Util_fetch_nibble("c"), 12);
    EXPECT_EQ(BLM_Util_fetch_nibble("g"), -1);
    EXPECT_EQ(BLM_Util_fetch_byte("7f"), 127);
    EXPECT_EQ(BLM_Util_fetch_byte("7g"), -1);
    EXPECT_EQ(BLM_Util_fetch_byte("g7"), -1);
    EXPECT_EQ(BLM_Util_ReverseStrCmp("xbc", 2, "ybc", 2), 0) << "index 0 is not compared";
    EXPECT_EQ(BLM_Util_ReverseStrCmp("abd", 2, "abc", 2), 1);
    // The numbers are the indexes of the last characters, and both move down together until one
    // reaches 0. Here only the two "4" are compared.
    EXPECT_EQ(BLM_Util_ReverseStrCmp("1234", 3, "34", 1), 0);
    EXPECT_EQ(BLM_Util_ReverseStrCmp("ab", 1, "ac", 1), -1);
    EXPECT_EQ(BLM_Util_ReverseStrCmp("a", 0, "b", 5), 0);
    EXPECT_EQ(BLM_Ops_GetOperatorName(), nullptr);
}

} // namespace
