#include "eventually.h"
#include "fake_time_source.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

struct Calls {
    std::mutex lock;
    std::vector<int64_t> at_ms;
    std::vector<std::thread::id> on;
    int64_t work_ms = 0;
};

void record_call(sup_alarm *, void *arg)
{
    auto *c = static_cast<Calls *>(arg);
    int64_t work_ms;
    {
        // Once the call is counted the test may end and drop the record: nothing of it is
        // read after the lock is left.
        std::lock_guard<std::mutex> guard(c->lock);
        c->at_ms.push_back(sup_time_current());
        c->on.push_back(std::this_thread::get_id());
        work_ms = c->work_ms;
    }
    if (work_ms > 0)
        sup_thread_delay(static_cast<uint64_t>(work_ms));
}

size_t count(Calls &c)
{
    std::lock_guard<std::mutex> guard(c.lock);
    return c.at_ms.size();
}

bool wait_calls(Calls &c, size_t n, int ms = 2000)
{
    int64_t end = sup_time_current() + ms;
    while (count(c) < n && sup_time_current() < end)
        sup_thread_delay(2);
    return count(c) >= n;
}

size_t log_lines_with(log_capture::Device &dev, const std::string &text)
{
    size_t n = 0;
    for (const auto &r : dev.records())
        n += r.body.find(text) != std::string::npos;
    return n;
}

// The process's timer thread, started once: the test's main thread must stay free.
std::thread::id timer_thread()
{
    static std::thread::id id = [] {
        EXPECT_EQ(sup_posix_alarm_init(), 0);
        std::thread t(sup_timer_thread);
        std::thread::id tid = t.get_id();
        t.detach();
        return tid;
    }();
    return id;
}

TEST(Alarm, OneShotRunsOnceOnTheTimerThread)
{
    std::thread::id timer = timer_thread();
    Calls calls;
    sup_alarm alarm;
    ASSERT_EQ(sup_alarm_init(&alarm, record_call, &calls), 0);
    int64_t start = sup_time_current();
    ASSERT_EQ(sup_alarm_set(&alarm, static_cast<uint64_t>(start) + 100, 0), 0);
    ASSERT_TRUE(wait_calls(calls, 1));
    sup_thread_delay(150);
    ASSERT_EQ(count(calls), 1u);
    EXPECT_GE(calls.at_ms[0] - start, 99);
    EXPECT_LT(calls.at_ms[0] - start, 300);
    EXPECT_EQ(calls.on[0], timer);
    int armed = -1;
    EXPECT_EQ(sup_alarm_clear2(&alarm, &armed), 0);
    EXPECT_EQ(armed, 0);
    EXPECT_EQ(sup_alarm_destroy(&alarm), 0);
}

// Under a time source an alarm fires when the source reaches its expiry, however long the
// host waited, and the periods the source passed at once are run back to back.
TEST(Alarm, UnderATimeSourceFiresAtTheSourcesDeadlines)
{
    std::thread::id timer = timer_thread();
    testing_board::FakeTimeSource &source = testing_board::FakeTimeSource::instance();
    const int64_t start_ms = 11000000;
    source.install(start_ms * 1000);
    Calls calls;
    sup_alarm alarm;
    ASSERT_EQ(sup_alarm_init(&alarm, record_call, &calls), 0);
    ASSERT_EQ(sup_alarm_set(&alarm, static_cast<uint64_t>(start_ms) + 30, 10), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(count(calls), 0u) << "fired on the host's clock";
    for (int64_t at_ms : {30, 40, 50}) {
        source.advance_to((start_ms + at_ms) * 1000);
        EXPECT_TRUE(
            testing_board::eventually([&] { return count(calls) == size_t(at_ms / 10 - 2); }));
    }
    source.advance_to((start_ms + 75) * 1000, 25000);
    EXPECT_TRUE(testing_board::eventually([&] { return count(calls) == 5u; }));
    int armed = -1;
    EXPECT_EQ(sup_alarm_clear2(&alarm, &armed), 0);
    EXPECT_EQ(armed, 1);
    EXPECT_EQ(sup_alarm_destroy(&alarm), 0);
    source.remove();
    std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.at_ms, (std::vector<int64_t>{start_ms + 30, start_ms + 40, start_ms + 50,
                                                 start_ms + 75, start_ms + 75}));
    for (std::thread::id on : calls.on)
        EXPECT_EQ(on, timer);
}

TEST(Alarm, ZeroOrPastExpiryRunsAtOnce)
{
    timer_thread();
    for (bool past : {false, true}) {
        Calls calls;
        sup_alarm alarm;
        ASSERT_EQ(sup_alarm_init(&alarm, record_call, &calls), 0);
        int64_t start = sup_time_current();
        uint64_t first = past ? static_cast<uint64_t>(start) - 500 : 0;
        ASSERT_EQ(sup_alarm_set(&alarm, first, 0), 0);
        ASSERT_TRUE(wait_calls(calls, 1));
        EXPECT_LT(calls.at_ms[0] - start, 50) << past;
        sup_alarm_destroy(&alarm);
    }
}

TEST(Alarm, PeriodicAndClear)
{
    timer_thread();
    Calls calls;
    sup_alarm alarm;
    ASSERT_EQ(sup_hwalarm_init(&alarm, record_call, &calls), 0);
    ASSERT_EQ(sup_hwalarm_set(&alarm, sup_time_usec() + 20000, 20000), 0);
    ASSERT_TRUE(wait_calls(calls, 4));
    int armed = -1;
    EXPECT_EQ(sup_alarm_clear2(&alarm, &armed), 0);
    EXPECT_EQ(armed, 1);
    size_t n = count(calls);
    sup_thread_delay(80);
    EXPECT_LE(count(calls), n + 1);
    EXPECT_EQ(sup_hwalarm_clear(&alarm), 0);
    EXPECT_EQ(sup_hwalarm_destroy(&alarm), 0);
}

TEST(Alarm, SlowCallbackRunsMissedPeriodsBackToBack)
{
    auto &dev = log_capture::global();
    timer_thread();
    // The clear cannot stop the runs of a backlog already read: both records outlive them.
    static Calls &calls = *new Calls;
    static sup_alarm alarm;
    calls.work_ms = 120;
    ASSERT_EQ(sup_alarm_init(&alarm, record_call, &calls), 0);
    dev.clear();
    ASSERT_EQ(sup_alarm_set(&alarm, static_cast<uint64_t>(sup_time_current()) + 50, 50), 0);
    ASSERT_TRUE(wait_calls(calls, 4, 3000));
    sup_alarm_clear(&alarm);
    sup_thread_delay(150);
    std::lock_guard<std::mutex> guard(calls.lock);
    // After the first run the next ones follow each other without a gap.
    bool back_to_back = false;
    for (size_t i = 2; i < calls.at_ms.size(); ++i)
        back_to_back = back_to_back || calls.at_ms[i] - calls.at_ms[i - 1] < 130;
    EXPECT_TRUE(back_to_back);
    EXPECT_GE(log_lines_with(dev, "late timer"), 1u);
    sup_alarm_destroy(&alarm);
}

TEST(Alarm, LongBacklogBeforeTheTimerThreadCollapsesToOneRun)
{
    // The timer thread starts once per process and runs until its end.
    testing_board::in_fresh_process([] {
        auto &dev = log_capture::global();
        dev.clear();
        ASSERT_EQ(sup_posix_alarm_init(), 0);
        // The thread exists beforehand and only its entry into the timer loop waits for the
        // backlog, so that its own start-up does not delay the first run towards the next period.
        std::promise<void> go;
        std::thread([ready = go.get_future()]() mutable {
            ready.wait();
            sup_timer_thread();
        }).detach();
        Calls calls;
        sup_alarm alarm;
        ASSERT_EQ(sup_alarm_init(&alarm, record_call, &calls), 0);
        ASSERT_EQ(sup_alarm_set(&alarm, static_cast<uint64_t>(sup_time_current()) + 20, 20), 0);
        EXPECT_EQ(log_lines_with(dev, "sup_system_startup didn't finish"), 1u);
        // Released just after the thirteenth expiry: a whole period lies before the next one.
        sup_thread_delay(260);
        go.set_value();
        ASSERT_TRUE(wait_calls(calls, 2));
        sup_alarm_clear(&alarm);
        int64_t cleared_ms = sup_time_current();
        std::lock_guard<std::mutex> guard(calls.lock);
        // One run for the whole backlog, then at most one per period elapsed since: a backlog that
        // did not collapse would be more than 10 runs at once. However late the timer thread gets
        // the processor, it cannot run more often than that.
        int64_t periods = (cleared_ms - calls.at_ms[0]) / 10;
        EXPECT_LE(static_cast<int64_t>(calls.at_ms.size()), periods + 3);
        EXPECT_EQ(log_lines_with(dev, "resetting timer"), 1u);
    });
}

TEST(AlarmDeath, NullRecordIsFatal)
{
    EXPECT_DEATH(sup_alarm_set(nullptr, 0, 0), "");
    EXPECT_DEATH(sup_alarm_init(nullptr, record_call, nullptr), "");
}

} // namespace
