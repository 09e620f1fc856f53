// Steps a plant on the monotonic clock in real time, one 1 ms substep per millisecond, from a
// thread of its own. The plant's time follows the clock only while the plant's consumers keep
// up: the lockstep holds the next substep until the program's due threads have run (see
// lockstep.h), a gate may hold it too, and time the thread lost, held or not scheduled, is not
// made up in a burst.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <thread>

#include "lockstep.h"

namespace sim
{

class Plant;

class PlantClock
{
  public:
    // Whether the plant may take its next substep, waiting up to the given time for it.
    using Gate = std::function<bool(std::chrono::microseconds)>;

    explicit PlantClock(Plant &plant, Gate gate = {});
    ~PlantClock();
    PlantClock(const PlantClock &) = delete;
    PlantClock &operator=(const PlantClock &) = delete;

    // The monotonic clock's time (us) at which the plant's time was 0, had it kept pace: the
    // plant's time on the monotonic clock's base is never ahead of the monotonic clock.
    int64_t epoch_us() const { return epoch_us_; }
    // The plant's time on that base, and the lockstep that the program's waits tell.
    Lockstep &lockstep() { return lockstep_; }

  private:
    void run();

    Plant &plant_;
    Gate gate_;
    int64_t epoch_us_;
    Lockstep lockstep_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace sim
