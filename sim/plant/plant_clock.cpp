#include "plant_clock.h"

#include <algorithm>
#include <time.h>

#include "plant.h"

namespace sim
{

namespace
{

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr int64_t tick_ns = 1000000;
constexpr int64_t most_ticks_at_once = 100;

} // namespace

PlantClock::PlantClock(Plant &plant) : plant_(plant), thread_([this] { run(); }) {}

PlantClock::~PlantClock()
{
    running_ = false;
    thread_.join();
}

// A late wake-up steps the missed substeps one by one, the plant's lock free between them; past
// a tenth of a second late the oldest missed time is dropped, so the plant never races far
// ahead of the engine that drives it.
void PlantClock::run()
{
    int64_t next = now_ns() + tick_ns;
    while (running_) {
        timespec at = {static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        int64_t now = now_ns();
        next = std::max(next, now - most_ticks_at_once * tick_ns);
        while (running_ && next <= now) {
            plant_.step(Plant::substep_s);
            next += tick_ns;
        }
    }
}

} // namespace sim
