/*
 * Checks who gets to set the clock: a registered setter receives the time, and without one a call
 * under a board root fails with EPERM. Setter and root are process-wide, so the fixture clears
 * both after each case.
 */
#include "ozl/ozl_clock.h"

#include "ozl/ozl_board.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace
{

struct Recorder {
    std::vector<time_t> set;
    // What record() returns to the clock call: 0 accepts the setting, and an errno value refuses
    // it, which the caller sees as -1 with that value in errno.
    int answer = 0;
    static int record(void *ctx, const struct timeval *time)
    {
        auto *self = static_cast<Recorder *>(ctx);
        self->set.push_back(time->tv_sec);
        return self->answer;
    }
};

class ClockSeam : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        ozl_clock_register(nullptr, nullptr);
        ozl_board_set_root(nullptr);
    }
};

TEST_F(ClockSeam, UnderABoardRootTheHostsClockIsNeverSet)
{
    ozl_board_set_root("/tmp/some-board");
    struct timeval when = {1490212436, 0};
    // Cleared first, so that the EPERM found below comes from this call.
    errno = 0;
    EXPECT_EQ(ozl_clock_set(&when), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(ClockSeam, ARegisteredSetterTakesEverySettingAndItsRefusal)
{
    Recorder recorder;
    ozl_clock_register(Recorder::record, &recorder);
    // The setter is used with a root set and with an empty one, so two equal times are recorded.
    for (const char *root : {"/tmp/some-board", ""}) {
        SCOPED_TRACE(root);
        ozl_board_set_root(root);
        struct timeval when = {1490212436, 0};
        EXPECT_EQ(ozl_clock_set(&when), 0);
    }
    EXPECT_EQ(recorder.set, (std::vector<time_t>{1490212436, 1490212436}));
    recorder.answer = EINVAL;
    struct timeval when = {1, 0};
    EXPECT_EQ(ozl_clock_set(&when), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ozl_clock_set(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
