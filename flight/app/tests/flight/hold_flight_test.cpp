// What the drone holds on the simulated board, judged on the plant's own trajectory and the
// engine's control states: its place while it says it hovers, the user's ceiling, and its
// height through a flip from the default flight's height. One flight serves the three.
#include "board_flight.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

constexpr double hover_s = 10;
constexpr double drift_limit_m = 0.3;
constexpr double hovering_share_min = 0.95;
constexpr double ceiling_m = 2.0;
constexpr double ceiling_band_m = 0.1;
constexpr double ceiling_climb_s = 2; // from then on the climb stays within the band above
constexpr double settled_s = 1;       // the climb's last second: settled at the ceiling
constexpr double flip_floor_m = 0.5;
// The barometer thread converts at 150 Hz, temperature and pressure in turn.
constexpr double pressures_per_s = 75;
constexpr double pressure_rate_tolerance = 0.02;

// The default flight flips at the ceiling's height, 2 m: see the default script.
const char *const hold_script = R"(flattrim
takeoff
hover 10
maxaltitude 2
pcmd 0 0 0 100 5
flip front
hover 4
land
wait landed
)";

using HoldFlight = BoardFlight;

std::vector<sim_phone::PlantState> samples_of(const sim_phone::FlightReport &report, double from_s,
                                              double to_s)
{
    std::vector<sim_phone::PlantState> within;
    for (const auto &s : report.samples)
        if (s.time_s >= from_s && s.time_s <= to_s)
            within.push_back(s);
    return within;
}

// The share of the step's time (the board's) that the engine spent in its Hovering control
// state. The flight log cannot tell: it records hovering and flying alike.
double hovering_share(const sim_phone::FlightReport &report, const sim_phone::StepReport &step)
{
    std::string state;
    double hovering = 0, from = step.begin_s;
    for (const auto &e : report.control_states) {
        if (e.time_s > step.begin_s) {
            double until = std::min(e.time_s, step.end_s);
            if (state == "Hovering" && until > from)
                hovering += until - from;
            from = std::max(from, until);
        }
        state = e.name;
    }
    if (state == "Hovering" && step.end_s > from)
        hovering += step.end_s - from;
    return step.end_s > step.begin_s ? hovering / (step.end_s - step.begin_s) : 0;
}

TEST_F(HoldFlight, HoversInPlaceHoldsTheCeilingAndFlipsClearOfTheFloor)
{
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly(hold_script));
    int status = program_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The hover: where it began, and the engine saying hovering, not flying, all along.
    const auto &hover = step("hover 10");
    auto held = samples_of(report_, hover.begin_s, hover.end_s);
    ASSERT_GE(held.size(), 2u);
    const double drift_m =
        std::hypot(held.back().x - held.front().x, held.back().y - held.front().y);
    const double plant_s = hover.end_s - hover.begin_s;
    const double share = hovering_share(report_, hover);
    // The soak script reads this line.
    printf("hover: %.1f s of the plant's time, drift %.3f m, plant/wall %.2f, hovering %.1f %%\n",
           plant_s, drift_m, plant_s / (hover.wall_end_s - hover.wall_begin_s), 100 * share);
    EXPECT_GE(plant_s, hover_s - 1e-6); // the trace's stamps are decimal
    EXPECT_LT(drift_m, drift_limit_m);
    EXPECT_GE(share, hovering_share_min);
    // The barometer and the control cycle on the plant's time however loaded the host.
    const double rate = (held.back().pressures - held.front().pressures) /
                        (held.back().time_s - held.front().time_s);
    printf("barometer: %.1f new pressures per second of the plant's time\n", rate);
    EXPECT_NEAR(rate, pressures_per_s, pressures_per_s * pressure_rate_tolerance);
    EXPECT_EQ(periodErrors(), std::vector<long long>{}) << "control periods out of range";

    // The climb at full gaz against the ceiling: a small overshoot at most, then held.
    const auto &climb = step("pcmd 0 0 0 100 5");
    auto late = samples_of(report_, climb.begin_s + ceiling_climb_s, climb.end_s);
    auto last = samples_of(report_, climb.end_s - settled_s, climb.end_s);
    ASSERT_FALSE(late.empty());
    ASSERT_FALSE(last.empty());
    for (const auto &s : late)
        EXPECT_LT(s.height_m, ceiling_m + ceiling_band_m) << "at " << s.time_s << " s";
    for (const auto &s : last)
        EXPECT_NEAR(s.height_m, ceiling_m, ceiling_band_m) << "at " << s.time_s << " s";

    // The flip: over, clear of the floor, and hovering again.
    const auto &after = step("hover 4");
    auto flip = samples_of(report_, after.begin_s, after.end_s);
    EXPECT_TRUE(std::any_of(flip.begin(), flip.end(), [](const sim_phone::PlantState &s) {
        return std::cos(s.roll) * std::cos(s.pitch) < 0; // upside down
    }));
    printf("flip: lowest %.3f m\n", after.lowest_m); // read by the soak script
    EXPECT_GT(after.lowest_m, flip_floor_m);
    ASSERT_FALSE(after.states.empty());
    EXPECT_EQ(after.states.back(), kHovering) << sim_phone::summary(report_);
    EXPECT_EQ(program_->log().find("Flip exit on duration"), std::string::npos);
}

} // namespace
