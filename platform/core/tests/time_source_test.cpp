#include "eventually.h"
#include "fake_time_source.h"
#include "ozl/ozl_clock.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_time.h"
#include "ozl/sup_cond.h"
#include "ozl/sup_date.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace
{

using testing_board::eventually;
using testing_board::FakeTimeSource;

constexpr int64_t wait_ms = 30;

int64_t host_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// A device that is never ready, for polls of the simulated branch.
const ozl_dev_ops quiet_ops = {
    [](void *, const char *, int, void **) { return 0; }, nullptr, nullptr, nullptr, nullptr,
    [](void *, void *, short) { return short(0); },       nullptr, nullptr};

// A device always ready for what is asked.
const ozl_dev_ops ready_ops = {
    [](void *, const char *, int, void **) { return 0; }, nullptr, nullptr, nullptr, nullptr,
    [](void *, void *, short events) { return events; },  nullptr, nullptr};

// Each waits ms of the platform's clock from the deadline's start (us) and returns the
// platform's time it found on its return, or -1 when the wait's result was not a time-out.
struct WaitCase {
    const char *name;
    std::function<int64_t(int64_t start_us, int64_t ms)> wait;
};

const std::vector<WaitCase> &wait_cases()
{
    static const std::vector<WaitCase> cases = {
        {"delay",
         [](int64_t, int64_t ms) { return sup_thread_delay(ms) == 0 ? sup_time_usec() : -1; }},
        {"udelay",
         [](int64_t, int64_t ms) {
             return sup_thread_udelay(ms * 1000) == 0 ? sup_time_usec() : -1;
         }},
        {"absolute",
         [](int64_t start, int64_t ms) {
             return sup_thread_udelay_until(start + ms * 1000) == 0 ? sup_time_usec() : -1;
         }},
        {"condition",
         [](int64_t start, int64_t ms) {
             sup_mutex m;
             sup_cond c;
             sup_mutex_init(&m, 0);
             sup_cond_init(&c, &m);
             sup_mutex_lock(&m);
             int ret = sup_cond_timedwait(&c, uint64_t(start / 1000 + ms));
             int64_t at = sup_time_usec();
             sup_mutex_unlock(&m);
             sup_cond_destroy(&c);
             sup_mutex_destroy(&m);
             return ret == ETIMEDOUT ? at : -1;
         }},
        {"semaphore",
         [](int64_t start, int64_t ms) {
             sup_sem s;
             sup_sem_init(&s, 0);
             int ret = sup_sem_timedwait(&s, uint64_t(start / 1000 + ms));
             int64_t at = sup_time_usec();
             sup_sem_destroy(&s);
             return ret == ETIMEDOUT ? at : -1;
         }},
        {"timed lock",
         [](int64_t start, int64_t ms) {
             static sup_mutex held;
             sup_mutex_init(&held, 0);
             std::atomic<bool> locked{false}, done{false};
             std::thread holder([&] {
                 sup_mutex_lock(&held);
                 locked = true;
                 while (!done)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 sup_mutex_unlock(&held);
             });
             while (!locked)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             int ret = sup_mutex_timedlock_np(&held, uint64_t(start / 1000 + ms));
             int64_t at = sup_time_usec();
             done = true;
             holder.join();
             sup_mutex_destroy(&held);
             return ret == ETIMEDOUT ? at : -1;
         }},
        {"kernel poll",
         [](int64_t, int64_t ms) {
             int p[2];
             if (pipe(p) != 0)
                 return int64_t(-1);
             pollfd fd{p[0], POLLIN, 0};
             int n = ozl_dev_poll(&fd, 1, ms);
             int64_t at = sup_time_usec();
             close(p[0]);
             close(p[1]);
             return n == 0 ? at : -1;
         }},
        {"device poll",
         [](int64_t, int64_t ms) {
             int fd = ozl_dev_open("/dev/quiet", 0);
             pollfd p{fd, POLLIN, 0};
             int n = fd >= 0 ? ozl_dev_poll(&p, 1, ms) : -1;
             int64_t at = sup_time_usec();
             ozl_dev_close(fd);
             return n == 0 ? at : -1;
         }},
    };
    return cases;
}

class TimeSource : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(ozl_dev_register("/dev/quiet", &quiet_ops, nullptr), 0);
        ASSERT_EQ(ozl_dev_register("/dev/ready", &ready_ops, nullptr), 0);
    }
    void TearDown() override
    {
        FakeTimeSource::instance().remove();
        ozl_dev_unregister("/dev/quiet");
        ozl_dev_unregister("/dev/ready");
    }
};

TEST_F(TimeSource, TheClockReadsTheSource)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    source.install(7000123456);
    EXPECT_EQ(sup_time_usec(), 7000123456);
    EXPECT_EQ(sup_time_current(), 7000123);
    source.advance_to(7000125000);
    EXPECT_EQ(sup_time_usec(), 7000125000);
    source.remove();
    int64_t before = host_us();
    int64_t read = sup_time_usec();
    EXPECT_GE(read, before);
    EXPECT_LE(read, host_us());
}

// The source stands still for a while of the host's time, then moves on to the deadline and
// stops there: every wait lasts until the source's deadline exactly, whatever the host did.
TEST_F(TimeSource, EveryWaitEndsAtTheSourcesDeadline)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    for (const WaitCase &c : wait_cases()) {
        SCOPED_TRACE(c.name);
        const int64_t start = 9000000000;
        const int64_t deadline = start + wait_ms * 1000;
        source.install(start);
        std::atomic<bool> returned{false};
        int64_t at = 0;
        std::thread waiter([&] {
            at = c.wait(start, wait_ms);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return source.waits_until(deadline); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * wait_ms));
        EXPECT_FALSE(returned) << "ended on the host's clock";
        source.advance_to(deadline - 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(returned) << "ended before the source's deadline";
        source.advance_to(deadline);
        waiter.join();
        EXPECT_EQ(at, deadline);
        source.remove();
    }
}

// A wait of a minute ends soon after the source jumps past its deadline, at the jumped time.
TEST_F(TimeSource, EveryWaitEndsWhenTheSourceJumpsPastItsDeadline)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    constexpr int64_t minute_ms = 60000;
    for (const WaitCase &c : wait_cases()) {
        SCOPED_TRACE(c.name);
        const int64_t start = 9000000000;
        const int64_t deadline = start + minute_ms * 1000;
        source.install(start);
        int64_t at = 0;
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            at = c.wait(start, minute_ms);
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return source.waits_until(deadline); }));
        source.jump_to(deadline + 1000000);
        EXPECT_TRUE(eventually([&] { return returned.load(); })) << "slept on the host's clock";
        waiter.join();
        EXPECT_EQ(at, deadline + 1000000);
        source.remove();
    }
}

// A source that moves in steps of 1 ms can stand a whole step a little short of a deadline.
// Meanwhile the waiting thread sleeps, looking at the time at most once a millisecond: a plant
// in lockstep with its threads moves on only once they are back in a wait. The step past the
// deadline then ends the wait.
TEST_F(TimeSource, AStepJustShortOfTheDeadlineIsSleptThrough)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    using clock = std::chrono::steady_clock;
    for (const WaitCase &c : wait_cases())
        for (int64_t short_us : {1, 50, 500}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << short_us << " us short");
            const int64_t start = 9000000000;
            const int64_t deadline = start + wait_ms * 1000;
            source.install(start);
            std::atomic<bool> returned{false};
            std::atomic<pid_t> tid{0};
            int64_t at = 0;
            std::thread waiter([&] {
                tid = gettid();
                at = c.wait(start, wait_ms);
                returned = true;
            });
            EXPECT_TRUE(eventually([&] { return source.waits_until(deadline); }));
            source.jump_to(deadline - short_us);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int64_t before = source.reads_by(tid);
            const auto from = clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t looks = source.reads_by(tid) - before;
            const auto held_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - from).count();
            EXPECT_FALSE(returned) << "ended before the source's deadline";
            // One a millisecond, and one more at each end of the while measured.
            EXPECT_LE(looks, held_ms + 2) << "looks at the time in " << held_ms << " ms";
            source.jump_to(deadline);
            waiter.join();
            EXPECT_EQ(at, deadline);
            source.remove();
        }
}

// A signal that comes as one of the wait's slices of the host's time ends, its signaller having
// held the mutex a while before it as a slow one does, wakes the wait all the same: with the
// source standing still, a signal missed would hold the wait to its deadline.
TEST_F(TimeSource, ASignalAsASliceEndsWakesTheConditionsWait)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    constexpr int64_t start = 9000000000;
    constexpr uint64_t deadline_ms = start / 1000 + 60000;
    sup_mutex m;
    sup_cond c;
    sup_mutex_init(&m, 0);
    sup_cond_init(&c, &m);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        source.install(start);
        bool ready = false;
        std::atomic<bool> woken{false};
        std::thread waiter([&] {
            sup_mutex_lock(&m);
            int ret = 0;
            while (!ready && ret == 0)
                ret = sup_cond_timedwait(&c, deadline_ms);
            sup_mutex_unlock(&m);
            woken = ret == 0;
        });
        EXPECT_TRUE(eventually([&] { return source.waits_until(int64_t(deadline_ms) * 1000); }));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 373 % 5000));
        sup_mutex_lock(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        ready = true;
        sup_cond_broadcast(&c);
        sup_mutex_unlock(&m);
        EXPECT_TRUE(eventually([&] { return woken.load(); }, 1000)) << "the signal was missed";
        source.jump_to(int64_t(deadline_ms) * 1000);
        waiter.join();
        source.remove();
    }
    sup_cond_destroy(&c);
    sup_mutex_destroy(&m);
}

TEST_F(TimeSource, WithNoneRegisteredEveryWaitIsTheHosts)
{
    for (const WaitCase &c : wait_cases()) {
        SCOPED_TRACE(c.name);
        int64_t start = host_us();
        int64_t at = c.wait(start, wait_ms);
        int64_t end = host_us();
        // The timed waits' deadlines are whole milliseconds of the clock.
        EXPECT_GE(at, start + (wait_ms - 1) * 1000);
        EXPECT_LE(at, end);
    }
}

// A wait that a driver ends itself is told to the source as the platform's own waits are; with
// none registered the telling does nothing.
TEST_F(TimeSource, AWaitTheCallerEndsItselfIsToldToTheSource)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    source.install(5000000);
    ozl_time_wait_begin(5020000);
    EXPECT_TRUE(source.waits_until(5020000));
    ozl_time_wait_end();
    EXPECT_FALSE(source.waits_until(5020000));
    source.remove();
    ozl_time_wait_begin(5030000);
    EXPECT_FALSE(source.waits_until(5030000)) << "told with none registered";
    ozl_time_wait_end();
    EXPECT_EQ(source.waits_begun_by(gettid()), 1);
}

// A poll that finds a descriptor ready at once tells the source no wait: a thread the source
// holds the time for (one woken at its deadline) runs on to its next real wait.
TEST_F(TimeSource, APollReadyAtOnceIsNoWait)
{
    FakeTimeSource &source = FakeTimeSource::instance();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    const int ready = ozl_dev_open("/dev/ready", 0), quiet = ozl_dev_open("/dev/quiet", 0);
    ASSERT_GE(ready, 0);
    ASSERT_GE(quiet, 0);
    const struct {
        const char *name;
        std::vector<pollfd> fds;
    } cases[] = {
        {"a kernel descriptor", {{p[0], POLLIN, 0}}},
        {"a device", {{ready, POLLIN, 0}}},
        {"a quiet device beside a ready kernel descriptor",
         {{quiet, POLLIN, 0}, {p[0], POLLIN, 0}}},
        {"a quiet kernel descriptor beside a ready device",
         {{p[1], POLLIN, 0}, {ready, POLLIN, 0}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        source.install(3000000);
        std::vector<pollfd> fds = k.fds;
        EXPECT_EQ(ozl_dev_poll(fds.data(), fds.size(), 1000), 1);
        EXPECT_EQ(source.waits_begun_by(gettid()), 0);
        source.remove();
    }
    ozl_dev_close(ready);
    ozl_dev_close(quiet);
    close(p[0]);
    close(p[1]);
}

// The clock seam's setter of the simulated board: it takes every setting and keeps the host's.
int take_setting(void *, const struct timeval *)
{
    return 0;
}

// Under a source the calendar goes on by the source's time from the host's at the registration,
// or from the setting the clock seam took.
TEST_F(TimeSource, TheCalendarMovesWithTheSource)
{
    struct DateCase {
        const char *name;
        time_t set; // through the clock seam; 0 for none
        int64_t later_s;
    };
    const DateCase cases[] = {
        {"at the registration", 0, 0},
        {"an hour of the source later", 0, 3600},
        {"set, then 10 s of the source later", 1490212436, 10},
    };
    FakeTimeSource &source = FakeTimeSource::instance();
    for (const DateCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t start = 9000000000;
        const time_t before = time(nullptr);
        source.install(start);
        // On the clock the registration read: time()'s coarser clock may still be a second
        // behind it.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const time_t after = now.tv_sec;
        ozl_clock_register(take_setting, nullptr);
        if (c.set != 0) {
            struct timeval when = {c.set, 0};
            ASSERT_EQ(ozl_clock_set(&when), 0);
        }
        source.jump_to(start + c.later_s * 1000000);
        const time_t date = sup_time_date();
        if (c.set != 0) {
            EXPECT_EQ(date, c.set + c.later_s);
        } else {
            EXPECT_GE(date, before + c.later_s);
            EXPECT_LE(date, after + c.later_s);
        }
        ozl_clock_register(nullptr, nullptr);
        source.remove();
    }
}

TEST_F(TimeSource, WithNoneRegisteredTheCalendarIsTheHosts)
{
    ozl_clock_register(take_setting, nullptr);
    struct timeval when = {1490212436, 0};
    ASSERT_EQ(ozl_clock_set(&when), 0);
    const time_t before = time(nullptr);
    const time_t date = sup_time_date();
    EXPECT_GE(date, before);
    EXPECT_LE(date, time(nullptr));
    ozl_clock_register(nullptr, nullptr);
}

} // namespace
