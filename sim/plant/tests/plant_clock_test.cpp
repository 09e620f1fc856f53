#include "plant_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "plant.h"

namespace
{

using namespace std::chrono_literals;

// A thread woken by a sample, as the HAL is by the data-ready edge, reads the sample's own time
// while the stepping thread goes on: the program's time reaches each substep before its sample.
TEST(PlantClock, AThreadWokenByASampleReadsTheSamplesTime)
{
    constexpr int samples = 20;
    sim::Plant plant;
    std::mutex m;
    std::condition_variable changed;
    int64_t heard_us = -1; // the sample being heard, on the program's clock; -1 when none
    int64_t read_us = -1;  // what the woken thread read for it; -1 until it has
    std::vector<std::pair<int64_t, int64_t>> seen; // heard, read
    sim::PlantClock clock(plant);
    std::thread woken([&] {
        std::unique_lock<std::mutex> guard(m);
        for (int i = 0; i < samples; ++i) {
            changed.wait(guard, [&] { return heard_us >= 0 && read_us < 0; });
            read_us = clock.lockstep().now_us();
            changed.notify_all();
        }
    });
    const int64_t epoch_us = clock.epoch_us();
    plant.add_observer([&](const sim::ImuSample &s) {
        std::unique_lock<std::mutex> guard(m);
        if (static_cast<int>(seen.size()) == samples)
            return;
        heard_us = epoch_us + s.time_us;
        read_us = -1;
        changed.notify_all();
        // The stepping thread waits for the read only so that the test is not a race: the HAL
        // reads the time while the plant's thread goes on with the sample's other observers.
        changed.wait_for(guard, 1s, [&] { return read_us >= 0; });
        seen.emplace_back(heard_us, read_us);
        heard_us = -1;
        changed.notify_all();
    });
    woken.join();
    std::unique_lock<std::mutex> guard(m);
    changed.wait_for(guard, 5s, [&] { return static_cast<int>(seen.size()) == samples; });
    ASSERT_EQ(seen.size(), static_cast<size_t>(samples));
    for (const auto &[heard, read] : seen)
        EXPECT_EQ(read, heard) << "the sample's time is " << heard;
}

// A sleep whose deadline falls within a substep ends at that deadline, not at the substep's end:
// the woken thread reads its own deadline while the plant waits for its next wait.
TEST(PlantClock, ASleeperWithinASubstepReadsItsOwnDeadline)
{
    // The test holds the plant at its gate while a sleeper reads the time and goes to sleep.
    std::mutex m;
    std::condition_variable changed;
    bool open = true, at_gate = false;
    sim::Plant plant;
    sim::PlantClock clock(plant, [&](std::chrono::microseconds wait) {
        std::unique_lock<std::mutex> guard(m);
        at_gate = true;
        changed.notify_all();
        return changed.wait_for(guard, wait, [&] { return open; });
    });
    sim::Lockstep &lockstep = clock.lockstep();
    for (int64_t sleep_us : {1333, 250, 2999}) {
        SCOPED_TRACE(testing::Message() << "a sleep of " << sleep_us << " us");
        {
            std::unique_lock<std::mutex> guard(m);
            open = false;
            at_gate = false;
            ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return at_gate; }));
        }
        const int64_t deadline_us = lockstep.now_us() + sleep_us;
        int64_t read_us = 0;
        std::thread sleeper([&] {
            lockstep.sleep_until(deadline_us);
            read_us = lockstep.now_us();
        });
        EXPECT_TRUE(testing_board::eventually([&] {
            int64_t due = 0;
            return lockstep.sleeper_due_before(deadline_us + 1, due) && due == deadline_us;
        }));
        {
            std::lock_guard<std::mutex> guard(m);
            open = true;
        }
        changed.notify_all();
        sleeper.join();
        EXPECT_EQ(read_us, deadline_us);
    }
}

} // namespace
