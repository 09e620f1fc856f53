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

void PlantClock::run()
{
    int64_t next = now_ns() + tick_ns;
    while (running_) {
        timespec at = {static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        int64_t due = std::min((now_ns() - next) / tick_ns + 1, most_ticks_at_once);
        plant_.step(static_cast<double>(due) * Plant::substep_s);
        next = std::max(next + due * tick_ns, now_ns() - tick_ns);
    }
}

} // namespace sim
