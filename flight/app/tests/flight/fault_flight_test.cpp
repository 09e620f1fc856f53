// Faults of the board and the link in flight, end to end: each flight ends in the state the
// fault calls for, the drone on the floor or hovering at its height, whatever the load made of
// the timing, or fails with the verdict the fault earns today.
#include "board_flight.h"

#include <algorithm>

#include "lines_in_order.h"

namespace
{

constexpr double height_tolerance_m = 0.15;
constexpr double on_the_floor_m = 0.1; // the centre of mass above the floor, at most

struct FaultFlight {
    const char *name;
    const char *script;
    std::vector<std::string> board;  // the board's environment
    const char *failure;             // the cause the flight fails with; empty when it passes
    std::vector<int> states;         // after the engine's init, repeats folded
    bool airborne_at_end;            // else on the floor at the end (a flight that passes)
    std::vector<std::string> logged; // in this order
};

const FaultFlight flights[] = {
    // The engine says landed once the motors brake, while the body still falls and tumbles:
    // the floor is judged once it lies still.
    {"MotorCutOut",
     "flattrim\ntakeoff\nhover 2\nfault motor_cut_out\nexpect emergency\nwait emergency\n"
     "wait landed\nrest\n",
     {},
     "",
     {kLanded, kTakingOff, kHovering, kEmergency, kLanded},
     false,
     {}},
    // Without its height the engine comes down open-loop, faster the higher it was: the landing
    // of an emergency, which the script expects as one.
    {"BarometerOutOfRange",
     "flattrim\ntakeoff\nhover 2\nfault baro_out_of_range\nexpect emergency\nwait landing\n"
     "wait landed\nhover 2\n",
     {},
     "",
     {kLanded, kTakingOff, kHovering, kLanding, kLanded},
     false,
     {"Barometer is defective"}},
    // From 3 m it hits the floor at nearly 3 m/s: no landing.
    {"BarometerOutOfRangeHighExpectingALanding",
     "flattrim\ntakeoff\npcmd 0 0 0 100 3\nhover 1\nfault baro_out_of_range\nexpect landed\n"
     "wait landing\nwait landed\nhover 2\n",
     {},
     "crash: a touch-down at ",
     {kLanded, kTakingOff, kHovering, kLanding, kLanded},
     false,
     {"Barometer is defective"}},
    {"NoUltrasoundEcho",
     "flattrim\ntakeoff\nhover 2\nfault no_echo\nhover 5\nclear no_echo\nhover 3\n",
     {},
     "",
     {kLanded, kTakingOff, kHovering},
     true,
     {}},
    // A battery of a few seconds: 40 % at the start (take-off accepted), critical in flight.
    {"BatteryFallsToCritical",
     "flattrim\nexpect landed\ntakeoff\nwait landing\nwait landed\nhover 2\n",
     {"SIM_BATTERY_CHARGE=0.4", "SIM_BATTERY_CAPACITY_AH=0.04"},
     "",
     {kLanded, kTakingOff, kHovering, kLanding, kLanded},
     false,
     {}},
    // The go-down asks for 2 m at most: hovering lower, the drone holds its height until the
    // phone is back.
    {"LinkLostFor30Seconds",
     "flattrim\ntakeoff\nhover 2\nsilence 30\nhover 3\n",
     {},
     "",
     {kLanded, kTakingOff, kHovering},
     true,
     {"behaviour platform : Connection lost", "Going down to 2m", "go down request is set to 1",
      "behaviour platform : Connection back", "go down request is set to 0"}},
};

void PrintTo(const FaultFlight &f, std::ostream *out)
{
    *out << f.name;
}

class FaultInFlight : public BoardFlight, public ::testing::WithParamInterface<FaultFlight>
{
};

TEST_P(FaultInFlight, EndsAsTheFaultCallsFor)
{
    const FaultFlight &f = GetParam();
    startProgram(f.board);
    ASSERT_NO_FATAL_FAILURE(fly(f.script, f.failure));
    std::string log = program_->log();
    program_->stop();
    EXPECT_EQ(states(), f.states) << sim_phone::summary(report_);
    const sim_phone::StepReport &last = report_.steps.back();
    // A failed flight ends at its fault: its cause tells what the body did.
    if (*f.failure == '\0' && f.airborne_at_end) {
        EXPECT_TRUE(airborne(last.states));
        EXPECT_NEAR(last.settled_height_m, options_.takeoff_height_m, height_tolerance_m);
    } else if (*f.failure == '\0') {
        EXPECT_LT(last.last_m, on_the_floor_m) << "on the floor at the end";
        EXPECT_GE(last.last_m, 0);
    }
    EXPECT_TRUE(testing_app::in_order(log, f.logged));
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(log.find("runtime error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Board, FaultInFlight, ::testing::ValuesIn(flights),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
