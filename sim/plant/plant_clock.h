// Steps a plant on the monotonic clock in real time, one 1 ms substep per millisecond, from a
// thread of its own; a late wake-up catches up substep by substep (at most a tenth of a second).
#pragma once

#include <atomic>
#include <thread>

namespace sim
{

class Plant;

class PlantClock
{
  public:
    explicit PlantClock(Plant &plant);
    ~PlantClock();
    PlantClock(const PlantClock &) = delete;
    PlantClock &operator=(const PlantClock &) = delete;

  private:
    void run();

    Plant &plant_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace sim
