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

} // namespace
