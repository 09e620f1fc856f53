// The stack's lines: what repeats within the window is counted, and the count follows it.
#include "azurn_init.h"
#include "azurn_log.h"
#include "fake_time_source.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

constexpr int64_t kStartUs = 1'000'000'000;
// The repeat window is given in milliseconds while the fake source counts microseconds. Widening
// to 64 bits before the multiplication keeps it from overflowing.
constexpr int64_t kWindowUs = int64_t{AZURN_LOG_REPEAT_WINDOW_MS} * 1000;

// The window's time is the fake source's, moved by hand.
class RepeatedLines : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        time_.install(kStartUs);
    }
    // Counts still held are flushed while the fake time is installed, so no open window carries
    // over into the next case.
    void TearDown() override
    {
        azurn_log_flush_repeats();
        time_.remove();
    }
    void after(int64_t us) { time_.jump_to(time_.now() + us); }
    // A bad PDU's warning, as ATT writes it.
    static void wrong_size(int length)
    {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Rx %s wrong PDU size (%d)", 40, "READ_REQUEST",
                length);
    }
    static Lines att() { return azurn_testing::log_lines("BT_ATT"); }

    testing_board::FakeTimeSource &time_ = testing_board::FakeTimeSource::instance();
};

TEST_F(RepeatedLines, AFloodWritesItsFirstLineThenItsCount)
{
    // The fake time stands still, so all 1000 calls fall into the window opened by the first: one
    // line is written and 999 are counted.
    for (int i = 0; i < 1000; ++i)
        wrong_size(2);
    EXPECT_EQ(att(), Lines{"40 - Rx READ_REQUEST wrong PDU size (2)"});
    // One millisecond short of the window's end a further call is still only counted, which brings
    // the count to 1000.
    after(kWindowUs - 1000);
    wrong_size(2);
    EXPECT_EQ(att().size(), 1u) << "still within the window";
    // Now the window's full length has passed. The next line logged, though a different one,
    // brings the count out ahead of itself.
    after(1000);
    OZL_LOG(BT_ATT, SUP_LOG_INFO, "a line after the window");
    EXPECT_EQ(att(), (Lines{"40 - Rx READ_REQUEST wrong PDU size (2)",
                            "\"40 - Rx READ_REQUEST wrong PDU size (2)\" repeated 1000 times",
                            "a line after the window"}));
    // The flood goes on: its line opens a window of its own.
    for (int i = 0; i < 3; ++i)
        wrong_size(2);
    azurn_log_flush_repeats();
    const Lines lines = att();
    // Skips the three lines compared above. The new window holds one written line and two repeats,
    // and the flush writes their count without waiting for the window's end.
    EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
              (Lines{"40 - Rx READ_REQUEST wrong PDU size (2)",
                     "\"40 - Rx READ_REQUEST wrong PDU size (2)\" repeated 2 times"}));
}

TEST_F(RepeatedLines, InterleavedLinesAreCountedEachAndOthersWrittenWhole)
{
    // A flood's lines between lines that never repeat, more of them than the lines kept.
    for (int i = 0; i < 100; ++i) {
        wrong_size(2);
        OZL_LOG(rt_post, SUP_LOG_WARN, "Frame not sent");
        // Even rounds log size 4 and odd rounds size 5, so each comes 50 times while size 2 comes
        // 100 times.
        wrong_size(4 + i % 2);
        OZL_LOG(BT_ATT, SUP_LOG_INFO, "answer %d", i);
    }
    // Another tag's line, or another level's, is a line of its own; traces are written whole.
    OZL_LOG(BT_L2CAP, SUP_LOG_WARN, "Frame not sent");
    OZL_LOG(rt_post, SUP_LOG_ERR, "Frame not sent");
    // The tag's own level and the general one are both set to debug for the three traces; the
    // tag's earlier level is kept to be put back.
    const int32_t kept = ozl_log_dyn_level_BT_L2CAP;
    ozl_log_dyn_level_BT_L2CAP = SUP_LOG_DEBUG;
    sup_log_level_m(nullptr, SUP_LOG_DEBUG);
    for (int i = 0; i < 3; ++i)
        OZL_LOG(BT_L2CAP, SUP_LOG_DEBUG, "Rx frame");
    sup_log_level_m(nullptr, SUP_LOG_INFO);
    ozl_log_dyn_level_BT_L2CAP = kept;
    const Lines lines = att();
    // The 100 answers and the first lines of sizes 2, 4 and 5 make 103; repeats add nothing before
    // the flush.
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(
        Lines(lines.begin(), lines.begin() + 5),
        (Lines{"40 - Rx READ_REQUEST wrong PDU size (2)", "40 - Rx READ_REQUEST wrong PDU size (4)",
               "answer 0", "40 - Rx READ_REQUEST wrong PDU size (5)", "answer 1"}));
    EXPECT_EQ(lines.back(), "answer 99");
    EXPECT_EQ(azurn_testing::log_lines("BT_L2CAP"),
              (Lines{"Frame not sent", "Rx frame", "Rx frame", "Rx frame"}));
    EXPECT_EQ(azurn_testing::log_lines("rt_post"), (Lines{"Frame not sent", "Frame not sent"}));

    azurn_log_flush_repeats();
    const Lines counted = att();
    EXPECT_EQ(Lines(counted.begin() + 103, counted.end()),
              (Lines{"\"40 - Rx READ_REQUEST wrong PDU size (2)\" repeated 99 times",
                     "\"40 - Rx READ_REQUEST wrong PDU size (4)\" repeated 49 times",
                     "\"40 - Rx READ_REQUEST wrong PDU size (5)\" repeated 49 times"}));
    // Of 100 warnings one was written and 99 counted. The error with the same text came once and
    // so leaves no count.
    EXPECT_EQ(azurn_testing::log_lines("rt_post").back(), "\"Frame not sent\" repeated 99 times");
}

TEST_F(RepeatedLines, PastTheLinesKeptTheLeastRecentGivesWayWithItsCount)
{
    wrong_size(2);
    wrong_size(2);
    Lines wanted{"40 - Rx READ_REQUEST wrong PDU size (2)"};
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i);
        OZL_LOG(BT_ATT, SUP_LOG_INFO, "%s", line.c_str());
        // The 32nd line kept takes the record of the first.
        if (i == 31)
            wanted.emplace_back("\"40 - Rx READ_REQUEST wrong PDU size (2)\" repeated 1 times");
        wanted.push_back(line);
    }
    EXPECT_EQ(att(), wanted);
}

TEST(RepeatedLinesAtExit, TheStacksExitWritesWhatIsStillCounted)
{
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    azurn_testing::log_clear();
    for (int i = 0; i < 3; ++i)
        OZL_LOG(BT_SM, SUP_LOG_WARN, "pairing refused");
    EXPECT_EQ(azurn_testing::log_lines("BT_SM"), Lines{"pairing refused"});
    // No flush is called here and no later line follows, so the exit itself has to write the
    // count.
    AZURN_Exit();
    EXPECT_EQ(azurn_testing::log_lines("BT_SM"),
              (Lines{"pairing refused", "\"pairing refused\" repeated 2 times"}));
}

} // namespace
