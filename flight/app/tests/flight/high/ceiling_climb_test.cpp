// Climbs with the default settings (a 25 m ceiling, 0.7 m/s up) to 20 and 24 m over the
// simulated floor, a hover of 5 s there and the landing: no crash, the height held, the landing
// gentle. Each flight lasts over a minute of the plant's time.
#include "board_flight.h"

#include <string>

namespace
{

struct Climb {
    const char *name;
    double height_m; // reached at the climb's end
    double climb_s;  // at full gaz
};

constexpr double reach_margin_m = 1;  // the climb's end from the height asked
constexpr double hold_band_m = 0.5;   // the hover about where the climb ended
constexpr double hover_drift_m = 1.5; // from where the hover began
constexpr double gentle_landing_m_s = 1;

class CeilingClimb : public BoardFlight, public ::testing::WithParamInterface<Climb>
{
};

TEST_P(CeilingClimb, HoversThereAndLandsWithoutACrash)
{
    const Climb &c = GetParam();
    startProgram();
    const std::string climb = "pcmd 0 0 0 100 " + std::to_string(int(c.climb_s));
    ASSERT_NO_FATAL_FAILURE(
        fly("flattrim\ntakeoff\nhover 2\n" + climb + "\nhover 5\nland\nwait landed\n"));
    EXPECT_EQ(states(), (std::vector<int>{kLanded, kTakingOff, kHovering, kLanding, kLanded}))
        << sim_phone::summary(report_);
    const sim_phone::StepReport &up = step(climb);
    EXPECT_NEAR(up.last_m, c.height_m, reach_margin_m);
    const sim_phone::StepReport &hover = step("hover 5");
    EXPECT_TRUE(airborne(hover.states));
    EXPECT_GT(hover.lowest_m, up.last_m - hold_band_m);
    EXPECT_LT(hover.highest_m, up.last_m + hold_band_m);
    EXPECT_LT(report_.largest_drift_m, hover_drift_m) << sim_phone::summary(report_);
    ASSERT_FALSE(report_.touch_downs.empty());
    EXPECT_LT(report_.touch_downs.back().speed_m_s, gentle_landing_m_s);
}

INSTANTIATE_TEST_SUITE_P(DefaultSettings, CeilingClimb,
                         ::testing::Values(Climb{"To20m", 20, 28}, Climb{"To24m", 24, 33}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
