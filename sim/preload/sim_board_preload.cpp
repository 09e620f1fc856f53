// The simulated board as a preloaded library: loading it registers every device of the brick
// for its board path, writes the board's dynamic files under BOARD_ROOT and starts the plant
// clock, so that a program runs unchanged on it. SIM_SEED fixes the noise of the run;
// SIM_BATTERY_CHARGE (0..1) and SIM_BATTERY_CAPACITY_AH give it a battery of its own;
// SIM_LED_DAEMON=0 leaves the LED daemon's socket alone (it is the whole host's). The first
// program's time is the plant's. A program that a board program starts (a command of the system
// daemon) sees the same devices on the host's time, while the clock, the status line and the LED
// daemon stay with the first program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "sim_board.h"

namespace
{

// Never destroyed: the program's threads may use its devices until the process ends.
sim_devices::Board *board;
// Set by the first program on the board, inherited by the programs it starts.
constexpr const char *started = "SIM_BOARD_STARTED";

__attribute__((constructor)) void start_board()
{
    sim::PlantSettings settings;
    if (const char *seed = getenv("SIM_SEED"))
        settings.noise.seed = strtoull(seed, nullptr, 0);
    if (const char *charge = getenv("SIM_BATTERY_CHARGE"))
        settings.battery_charge = strtod(charge, nullptr);
    if (const char *capacity = getenv("SIM_BATTERY_CAPACITY_AH"))
        settings.battery_capacity_Ah = strtod(capacity, nullptr);
    const char *led = getenv("SIM_LED_DAEMON");
    bool first = getenv(started) == nullptr;
    bool led_daemon = first && (led == nullptr || strcmp(led, "0") != 0);
    setenv(started, "1", 1);
    try {
        board = new sim_devices::Board(settings, first, led_daemon, first);
    } catch (const std::exception &e) {
        fprintf(stderr, "sim-board: %s\n", e.what());
        exit(1);
    }
}

} // namespace
