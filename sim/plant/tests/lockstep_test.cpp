#include "lockstep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "eventually.h"

namespace
{

using testing_board::eventually;
using namespace std::chrono_literals;

constexpr int64_t start_us = 1000000;

bool caught_up(sim::Lockstep &l)
{
    return l.wait_caught_up(0us);
}

// Spins, runnable, until released: a thread the host has not given the processor to yet
// looks the same to the lockstep.
void work_until(const std::atomic<bool> &released)
{
    while (!released) {
    }
}

// A sleeper woken at its deadline holds the plant while it runs, and frees it at its next
// wait; until its deadline it holds nothing.
TEST(Lockstep, AThreadWokenAtItsDeadlineHoldsThePlantUntilItsNextWait)
{
    sim::Lockstep lockstep(start_us);
    std::atomic<bool> woke{false}, released{false};
    std::thread sleeper([&] {
        lockstep.sleep_until(start_us + 5000);
        woke = true;
        work_until(released);
        lockstep.wait_begin(start_us + 10000);
        lockstep.wait_end();
    });
    for (int64_t t = start_us + 1000; t < start_us + 5000; t += 1000) {
        EXPECT_TRUE(caught_up(lockstep)) << "not due before its deadline";
        lockstep.advance_to(t);
    }
    EXPECT_FALSE(woke);
    lockstep.advance_to(start_us + 5000);
    ASSERT_TRUE(eventually([&] { return woke.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lockstep.wait_caught_up(10ms)) << "running towards its next wait";
    released = true;
    EXPECT_TRUE(lockstep.wait_caught_up(5s));
    sleeper.join();
}

// A due thread that blocks outside the platform's waits, or ends, has reached a wait of its own.
TEST(Lockstep, ADueThreadBlockedElsewhereOrEndedHoldsNothing)
{
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "ended" : "blocked");
        sim::Lockstep lockstep(start_us);
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        std::atomic<bool> released{false};
        std::thread waiter([&] {
            lockstep.wait_begin(start_us + 2000);
            work_until(released);
            lockstep.wait_end();
            if (ends)
                return;
            std::unique_lock<std::mutex> guard(m);
            cv.wait(guard, [&] { return go; });
        });
        lockstep.advance_to(start_us + 2000);
        EXPECT_TRUE(eventually([&] { return !caught_up(lockstep); })) << "still in its wait";
        released = true;
        EXPECT_TRUE(lockstep.wait_caught_up(5s));
        {
            std::lock_guard<std::mutex> guard(m);
            go = true;
        }
        cv.notify_all();
        waiter.join();
    }
}

// A lock taken on the way to the next wait blocks a thread for a moment: a due thread is at a
// wait only once a look later it is still blocked.
TEST(Lockstep, ADueThreadJustSeenBlockedHoldsThePlantForALook)
{
    sim::Lockstep lockstep(start_us);
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> blocking{false};
    std::thread waiter([&] {
        lockstep.sleep_until(start_us + 1000);
        std::unique_lock<std::mutex> guard(m);
        blocking = true;
        cv.wait(guard, [&] { return go; });
    });
    ASSERT_TRUE(eventually([&] {
        int64_t due = 0;
        return lockstep.sleeper_due_before(start_us + 1001, due);
    }));
    lockstep.advance_to(start_us + 1000);
    ASSERT_TRUE(eventually([&] { return blocking.load(); }));
    std::this_thread::sleep_for(50ms); // in the condition's wait by now
    EXPECT_FALSE(caught_up(lockstep)) << "blocked, seen once";
    std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(caught_up(lockstep)) << "still blocked a look later";
    {
        std::lock_guard<std::mutex> guard(m);
        go = true;
    }
    cv.notify_all();
    waiter.join();
}

// The clock moves the time to each sleeper's own deadline within a substep, earliest first;
// a deadline reached already or at the substep's end is the substep's.
TEST(Lockstep, ASleeperDueWithinASubstepIsFoundAtItsOwnDeadline)
{
    sim::Lockstep lockstep(start_us);
    std::atomic<int> woken{0};
    auto sleeper = [&](int64_t deadline_us) {
        std::thread t([&, deadline_us] {
            lockstep.sleep_until(deadline_us);
            woken++;
        });
        SCOPED_TRACE(testing::Message() << "sleeping until " << deadline_us - start_us << " us");
        EXPECT_TRUE(eventually([&] {
            int64_t due = 0;
            return lockstep.sleeper_due_before(deadline_us + 1, due) && due == deadline_us;
        }));
        return t;
    };
    // Latest first: each new one is then the earliest.
    std::thread c = sleeper(start_us + 8000), a = sleeper(start_us + 6666),
                b = sleeper(start_us + 6333);
    const struct {
        int64_t now_us, substep_end_us;
        bool found;
        int64_t due_us;
    } cases[] = {
        {start_us + 6000, start_us + 7000, true, start_us + 6333},
        {start_us + 6333, start_us + 7000, true, start_us + 6666},
        {start_us + 6666, start_us + 7000, false, 0},
        {start_us + 7000, start_us + 8000, false, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "at " << k.now_us - start_us << " us");
        lockstep.advance_to(k.now_us);
        int64_t due = 0;
        EXPECT_EQ(lockstep.sleeper_due_before(k.substep_end_us, due), k.found);
        if (k.found) {
            EXPECT_EQ(due, k.due_us);
        }
    }
    EXPECT_TRUE(eventually([&] { return woken == 2; }));
    lockstep.advance_to(start_us + 8000);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(woken, 3);
}

// The process is quiet once every other thread waits: one that runs is seen, one blocked on a
// condition is not, whatever the caller does.
TEST(Lockstep, TheProcessIsQuietOnceItsOtherThreadsWait)
{
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> released{false};
    std::thread worker([&] {
        work_until(released);
        std::unique_lock<std::mutex> guard(m);
        cv.wait(guard, [&] { return go; });
    });
    EXPECT_TRUE(eventually([] { return !sim::others_quiet(); })) << "its work is seen";
    released = true;
    EXPECT_TRUE(eventually([] { return sim::others_quiet(); })) << "its wait is quiet";
    {
        std::lock_guard<std::mutex> guard(m);
        go = true;
    }
    cv.notify_all();
    worker.join();
}

} // namespace
