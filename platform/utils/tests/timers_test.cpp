/*
 * Arms timers through sup_set_timer and checks, with real threads and elapsed time, who calls
 * back, how often, and when a slot is free again. handler<N> reports to recorder<N>, on which a
 * test waits; plain counters serve where a callback has work of its own. The low six bits of a
 * timer id are its slot and the rest tells successive users of that slot apart. Fixed sleeps after
 * a clear give an unwanted call time to show up.
 */
#include "ozl/sup_timer.h"

#include "supervisor_fixture.h"

#include <atomic>

namespace supervisor_test
{
namespace
{

class Timers : public Supervisor
{
  protected:
    void SetUp() override
    {
        Supervisor::SetUp();
        ASSERT_EQ(sup_init_timers(30), 0);
    }
    void TearDown() override { sup_destroy_timers(); }
};

// Outlasts the tests that use it, so their timers hold a slot until cleared and their handler
// stays silent.
constexpr uint32_t long_delay = 10000;

TEST_F(Timers, NineteenthTimerIsRefused)
{
    int32_t ids[SUP_MAX_TIMERS];
    for (int i = 0; i < SUP_MAX_TIMERS; ++i)
        ASSERT_EQ(sup_set_timer(handler<0>, long_delay, i, &ids[i], SUP_TIMER_PLAIN_THREAD), 0);
    int32_t id = 0;
    EXPECT_EQ(sup_set_timer(handler<0>, long_delay, 99, &id, SUP_TIMER_PLAIN_THREAD), -12);
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(logged("POS", "sup_set_timer : no free timer"));
    EXPECT_EQ(sup_set_timer(handler<0>, long_delay, 99, nullptr, SUP_TIMER_PLAIN_THREAD), -12);

    // A one-shot timer cleared before it expires frees its slot at once.
    sup_clear_timer(ids[4]);
    EXPECT_EQ(sup_set_timer(handler<0>, long_delay, 99, &id, SUP_TIMER_PLAIN_THREAD), 0);
    // The other 17 slots are still taken, so the new timer can only land in the freed one: same
    // low six bits, different id.
    EXPECT_EQ(id & 63, ids[4] & 63);
    EXPECT_NE(id, ids[4]);
    sup_clear_all_timers();
    EXPECT_TRUE(recorder<0>().got().empty());
}

TEST_F(Timers, StaleIdIsRefusedAfterItsSlotWasReused)
{
    int32_t first = 0;
    ASSERT_EQ(sup_set_timer(handler<0>, 0, 1, &first, SUP_TIMER_PLAIN_THREAD), 0);
    ASSERT_TRUE(recorder<0>().wait_for(1));
    int32_t second = 0;
    ASSERT_TRUE(eventually([&] {
        // The slot is free again once the callback has returned.
        int32_t id = 0;
        // A timer that lands in another slot is cleared well within its delay of 100, which leaves
        // handler<1> the single call from the reused slot.
        if (sup_set_timer(handler<1>, 100, 2, &id, SUP_TIMER_PLAIN_THREAD) != 0)
            return false;
        if ((id & 63) == (first & 63)) {
            second = id;
            return true;
        }
        sup_clear_timer(id);
        return false;
    }));
    // Ids of one slot differ by a multiple of 64: 3 and 67 would both be slot 3. The cast keeps
    // this true for a negative difference, as -64 becomes 4294967232, which 64 divides.
    EXPECT_EQ(static_cast<uint32_t>(second - first) % 64, 0u);
    EXPECT_NE(second, first);
    sup_clear_timer(first);
    EXPECT_TRUE(logged("POS", "Trying to clear invalid timer id " + std::to_string(first)));
    ASSERT_TRUE(recorder<1>().wait_for(1));
    EXPECT_EQ(recorder<1>().got()[0].param, 2u);

    // All bits of -1 are set, so its slot reads as 63, beyond the last valid one, 17.
    sup_clear_timer(-1);
    EXPECT_TRUE(logged("POS", "sup_clear_timer : invalid index 63"));
}

TEST_F(Timers, PeriodicOnThePlainThreadAndOneShotOnTheK7Thread)
{
    ASSERT_EQ(
        sup_set_timer(handler<0>, 20, 7, nullptr, SUP_TIMER_PERIODIC | SUP_TIMER_PLAIN_THREAD), 0);
    ASSERT_EQ(sup_set_timer(handler<1>, 10, 8, nullptr, 0), 0);
    ASSERT_TRUE(recorder<0>().wait_for(3));
    ASSERT_TRUE(recorder<1>().wait_for(1));
    sup_clear_timers_by_callback(handler<0>, 7);
    for (const auto &d : recorder<0>().got()) {
        EXPECT_EQ(d.msg_id, SUP_MSG_TIMER_PERIODIC);
        EXPECT_EQ(d.param, 7u);
        EXPECT_EQ(d.thread, "VantorAL_TIMER");
        EXPECT_FALSE(d.k7);
    }
    auto k7 = recorder<1>().got();
    EXPECT_EQ(k7[0].msg_id, SUP_MSG_TIMER_ONESHOT);
    EXPECT_EQ(k7[0].thread, "VantorAL_TIMER_K7");
    EXPECT_TRUE(k7[0].k7);

    // Counted after the clear: a timer still running with a period of 20 would add about four
    // calls in the 80 ms.
    const size_t calls = recorder<0>().got().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_LE(recorder<0>().got().size(), calls + 1); // at most one already under way
    EXPECT_EQ(recorder<1>().got().size(), 1u);
}

std::atomic<int> self_clearing_calls{0};
int32_t self_clearing_id = -1;

void clears_itself(uint32_t, uint32_t)
{
    ++self_clearing_calls;
    sup_clear_timer(self_clearing_id);
}

TEST_F(Timers, PeriodicTimerThatClearsItselfIsNotCalledAgain)
{
    ASSERT_EQ(sup_set_timer(clears_itself, 5, 0, &self_clearing_id,
                            SUP_TIMER_PERIODIC | SUP_TIMER_PLAIN_THREAD),
              0);
    ASSERT_TRUE(eventually([] { return self_clearing_calls.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // With a period of 5, a timer that was still armed would have made about twelve calls by now.
    EXPECT_EQ(self_clearing_calls.load(), 1);
    // Its slot was freed: all 18 can be armed again.
    for (int i = 0; i < SUP_MAX_TIMERS; ++i)
        EXPECT_TRUE(eventually([] {
            return sup_set_timer(handler<0>, long_delay, 0, nullptr, SUP_TIMER_PLAIN_THREAD) == 0;
        }));
}

TEST_F(Timers, OneShotClearedAfterExpiryButBeforeItsCallbackIsNotCalled)
{
    sup_k7mutex_lock(); // holds the K7 timer thread before the callback
    int32_t id = 0;
    ASSERT_EQ(sup_set_timer(handler<0>, 0, 1, &id, 0), 0);
    // Lets the zero delay expire, so that the clear meets a callback that is due but held up by
    // the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sup_clear_timer(id);
    sup_k7mutex_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder<0>().got().empty());
    // The K7 thread frees the slot once it gets the mutex.
    for (int i = 0; i < SUP_MAX_TIMERS; ++i)
        EXPECT_TRUE(
            eventually([] { return sup_set_timer(handler<0>, long_delay, 0, nullptr, 0) == 0; }));
}

std::atomic<bool> in_k7_handler{false};
std::atomic<int> overlaps{0};
std::atomic<int> k7_timer_calls{0};

void slow_k7_handler(uint32_t, uint32_t)
{
    in_k7_handler = true;
    // Spans several periods of the timer armed with 2, so a timer thread that ignored the mutex
    // would soon be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    in_k7_handler = false;
}

void k7_timer(uint32_t, uint32_t)
{
    // Counts a call made during the handler's sleep, or one whose own thread does not hold K7.
    if (in_k7_handler.load() || sup_k7mutex_is_taken() == 0)
        ++overlaps;
    ++k7_timer_calls;
}

TEST_F(Timers, K7TimerThreadNeverRunsWhileAModuleHoldsK7)
{
    const uint32_t m = [] {
        uint32_t id = 0;
        sup_start_module_stack(40, slow_k7_handler, MODULE_MODE_K7_MUTEX, &id, "sup_k7_slow",
                               nullptr, 0);
        return id;
    }();
    ASSERT_EQ(sup_set_timer(k7_timer, 2, 0, nullptr, SUP_TIMER_PERIODIC), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(sup_post_message(m, 1, i), 0);
    ASSERT_TRUE(eventually([] { return pool_tokens() == 60; }));
    // The timer thread may not have won the mutex between the handler's calls.
    EXPECT_TRUE(eventually([] { return k7_timer_calls.load() > 0; }));
    sup_clear_timers_by_callback(k7_timer, 0);
    EXPECT_EQ(overlaps.load(), 0);
    sup_destroy_module(m);
}

} // namespace
} // namespace supervisor_test
