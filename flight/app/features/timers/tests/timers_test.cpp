/*
 * Runs the numbered timers against the platform's alarm thread and checks what their callback
 * sees. The fixture makes and starts a fresh context for each test and stops and deletes it
 * afterwards. Expiries arrive on another thread, so the tests poll with eventually for the count
 * or log line they expect.
 */
#include "timers.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ozl/sup_alarm.h"
#include "ozl/sup_system.h"

#include "ozl/sup_time.h"
#include "platform_threads.h"

namespace
{

using testing_board::eventually;

// Shared by all tests and never reset: each test that counts uses ids of its own, otherwise an
// exact check such as fired[0] == 1 would see earlier expiries.
std::atomic<int> fired[TIMERS_COUNT];

void count_expiry(int32_t timer_id, void *)
{
    fired[timer_id]++;
}

class Timers : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        testing_drivers::start_alarm_thread();
        ASSERT_EQ(TIMERS_New(&context_, 20, nullptr, nullptr), TIMERS_OK);
        ASSERT_EQ(TIMERS_Start(context_), TIMERS_OK);
    }
    void TearDown() override
    {
        TIMERS_Stop(context_);
        TIMERS_Delete(&context_);
    }

    static bool logged(const std::string &text)
    {
        return testing_drivers::was_logged("rezodadavo", text);
    }

    TIMERS_context_t *context_ = nullptr;
};

TEST_F(Timers, AnExpiryWithoutCallbackOnlyLogs)
{
    TIMERS_Set_Oneshot(context_, 3, 1);
    EXPECT_TRUE(eventually([] { return logged("TIMERS: Timer Cb is NULL"); }));
    EXPECT_EQ(TIMERS_Set_Callback(context_, nullptr, nullptr), TIMERS_ERR_CALLBACK);
}

TEST_F(Timers, EachIdReachesTheCallbackWithItsNumber)
{
    ASSERT_EQ(TIMERS_Set_Callback(context_, count_expiry, nullptr), TIMERS_OK);
    TIMERS_Set_Oneshot(context_, 0, 1);
    TIMERS_Set_Oneshot(context_, 17, 1);
    EXPECT_TRUE(eventually([] { return fired[0] == 1 && fired[17] == 1; }));
}

TEST_F(Timers, AClearedIdNeverFiresAgain)
{
    ASSERT_EQ(TIMERS_Set_Callback(context_, count_expiry, nullptr), TIMERS_OK);
    // Long enough that timer 10 cannot expire before it is cleared. Two expiries of timer 11 then
    // show that time has passed and that clearing one id leaves another running.
    TIMERS_Set_Periodic(context_, 10, 12000);
    TIMERS_Set_Periodic(context_, 11, 5);
    TIMERS_Clear(context_, 10);
    EXPECT_TRUE(eventually([] { return fired[11] >= 2; }));
    EXPECT_EQ(fired[10], 0);
}

TEST_F(Timers, IdsOutsideTheTableAreRefused)
{
    for (int32_t id : {-1, 18, 1000}) {
        SCOPED_TRACE(id);
        testing_drivers::clear_log();
        TIMERS_Set_Oneshot(context_, id, 1);
        EXPECT_TRUE(logged("TIMERS:  setTimer failed (" + std::to_string(id) + ")"));
        TIMERS_Clear(context_, id);
    }
}

TEST_F(Timers, StopCancelsEveryArmedTimer)
{
    ASSERT_EQ(TIMERS_Set_Callback(context_, count_expiry, nullptr), TIMERS_OK);
    TIMERS_Set_Periodic(context_, 4, 2);
    EXPECT_TRUE(eventually([] { return fired[4] >= 1; }));
    TIMERS_Stop(context_);
    int after = fired[4];
    // 50 ms is 25 periods of the 2 ms timer, so a timer that survived the stop would raise the
    // count.
    sup_thread_delay(50);
    EXPECT_EQ(fired[4], after);
    // The fixture stops once more: a second stop must be harmless.
    ASSERT_EQ(TIMERS_Start(context_), TIMERS_OK);
}

} // namespace
