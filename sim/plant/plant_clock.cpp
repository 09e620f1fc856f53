#include "plant_clock.h"

#include <time.h>

#include <cmath>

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
// How long one look at the gate lasts, so that stopping the clock is never held longer.
constexpr std::chrono::microseconds gate_look{10000};

} // namespace

PlantClock::PlantClock(Plant &plant, Gate gate)
    : plant_(plant), gate_(std::move(gate)),
      epoch_us_(now_ns() / 1000 - std::llround(plant.truth().time_s * 1e6)),
      lockstep_(epoch_us_ + std::llround(plant.truth().time_s * 1e6)), thread_([this] { run(); })
{
}

PlantClock::~PlantClock()
{
    running_ = false;
    thread_.join();
}

// Each wake-up takes one substep; the program's sleepers due within it are woken first, each at
// its own deadline and run to its next wait, so that a sleep lasts what it asked, not whole
// substeps. The program's time reaches the substep's end before the substep's sample is
// published: a thread woken by the sample (the HAL at its data-ready edge) reads its time. A
// wake-up late by less than a substep keeps the schedule; a later one restarts it from now, so that
// the plant never runs several substeps at once on a command its driver had no chance to renew, and
// never publishes samples faster than they are read.
void PlantClock::run()
{
    int64_t next = now_ns() + tick_ns;
    while (running_) {
        timespec at = {static_cast<time_t>(next / 1000000000),
                       static_cast<long>(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        while (running_ && ((gate_ && !gate_(gate_look)) || !lockstep_.wait_caught_up(gate_look))) {
        }
        if (!running_)
            break;
        const int64_t stepped_us =
            epoch_us_ + std::llround((plant_.truth().time_s + Plant::substep_s) * 1e6);
        for (int64_t due; running_ && lockstep_.sleeper_due_before(stepped_us, due);) {
            lockstep_.advance_to(due);
            while (running_ && !lockstep_.wait_caught_up(gate_look)) {
            }
        }
        plant_.step(Plant::substep_s, [this](double time_s) {
            lockstep_.advance_to(epoch_us_ + std::llround(time_s * 1e6));
        });
        int64_t now = now_ns();
        next += tick_ns;
        if (next < now)
            next = now + tick_ns;
    }
}

} // namespace sim
