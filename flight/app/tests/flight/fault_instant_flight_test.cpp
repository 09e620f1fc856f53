// A fault begins at its step's instant of the plant's time, and a command after a hover at the
// hover's end, however the host ran the phone: two flights of one script that freezes the IMU in
// the middle of a flip meet the fault at the same attitude.
#include "board_flight.h"

#include <cmath>
#include <filesystem>

namespace
{

// The flip turns at about 400 degrees a second 0.7 s after it was asked.
constexpr const char *frozen_in_a_flip = "flattrim\ntakeoff\nhover 2\nflip front\nhover 0.7\n"
                                         "fault imu_stuck\nexpect emergency\nwait emergency\n";
constexpr double flip_hover_s = 0.7;
constexpr double same_attitude_deg = 1;
constexpr double deg = 180 / M_PI;

using FaultInstant = BoardFlight;

TEST_F(FaultInstant, AnImuFrozenInAFlipMeetsItAtTheSameAttitudeInEveryFlight)
{
    sim_phone::PlantState met[2];
    for (sim_phone::PlantState &attitude : met) {
        SCOPED_TRACE(&attitude == &met[0] ? "first flight" : "second flight");
        // A board of its own: its trace starts again with its plant.
        std::filesystem::remove(tree_.path("/tmp/sim_board.trace"));
        startProgram();
        ASSERT_NO_FATAL_FAILURE(fly(frozen_in_a_flip));
        program_->stop();
        ASSERT_NO_FATAL_FAILURE(expectFaultsAtTheirSteps());
        // The flip was asked at the first hover's end, and the fault came the hover after it
        // later, to the millisecond.
        EXPECT_NEAR(step("fault imu_stuck").begin_s, step("flip front").begin_s + flip_hover_s,
                    0.0011);
        const sim_phone::PlantState *onset =
            faultSwitched("imu_stuck", true, step("fault imu_stuck").begin_s);
        ASSERT_NE(onset, nullptr);
        attitude = *onset;
        printf("flip: the IMU frozen at roll %.2f deg, pitch %.2f deg\n", attitude.roll * deg,
               attitude.pitch * deg);
        EXPECT_GT(std::fabs(attitude.pitch * deg), 5) << "in the flip's turn";
    }
    EXPECT_NEAR(met[0].pitch * deg, met[1].pitch * deg, same_attitude_deg);
    EXPECT_NEAR(met[0].roll * deg, met[1].roll * deg, same_attitude_deg);
}

} // namespace
