// The engine's own alerts from a flight: a gyro that reads a fast roll makes the engine see too
// much angle while the body is still near level, and barometers that drift as in a climb make
// it see a fly-away; each run fails with that alert named, the engine stopping as its
// detections ask (an emergency, an emergency landing).
#include "board_flight.h"

#include <algorithm>

namespace
{

struct AlertFlight {
    const char *name;
    const char *fault;
    const char *failure;
    const char *engine_state; // the control state the engine entered for it
};

const AlertFlight alert_flights[] = {
    {"TooMuchAngle", "imu_gyro_offset", "alert too much angle (in the program's log)", "Emergency"},
    {"FlyAway", "baro_drift", "alert fly-away (in the program's log)", "emergencyLanding"},
};

void PrintTo(const AlertFlight &f, std::ostream *out)
{
    *out << f.name;
}

class AlertInFlight : public BoardFlight, public ::testing::WithParamInterface<AlertFlight>
{
};

TEST_P(AlertInFlight, FailsTheRunWithTheAlertNamed)
{
    const AlertFlight &f = GetParam();
    startProgram();
    ASSERT_NO_FATAL_FAILURE(fly(
        std::string("flattrim\ntakeoff\nhover 2\nfault ") + f.fault + "\nhover 10\n", f.failure));
    program_->stop();
    expectFaultsAtTheirSteps();
    const sim_phone::StepReport &faulty = step("hover 10");
    EXPECT_TRUE(std::any_of(report_.control_states.begin(), report_.control_states.end(),
                            [&](const sim_phone::ControlState &c) {
                                return c.name == f.engine_state && c.time_s >= faulty.begin_s;
                            }))
        << sim_phone::summary(report_);
}

INSTANTIATE_TEST_SUITE_P(Board, AlertInFlight, ::testing::ValuesIn(alert_flights),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
