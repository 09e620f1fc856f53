// Faults in flight: a motor, the pilot's emergency, the IMU, the barometer, the battery.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"
#include "alert_messages.h"
#include "nimbral_log_records.h"
#include "notification_codes.h"

#include <algorithm>
#include <cmath>

namespace
{

using Fault = sim_devices::Board::Fault;

TEST_F(ClosedLoop, AMotorCutOutInFlightBrakesTheMotorsAtTheNextStep)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        board->set_fault(Fault::motor_cut_out, true);
        ASSERT_TRUE(fly(1.0, [&] { return notified(NOTIFY_EMERGENCY); }));
        fly(0.005);
        EXPECT_EQ(hal.HAL_command.command.type, Mirel::MOTORS_BRAKING);
    });
}

TEST_F(ClosedLoop, TheEmergencyCommandBrakesTheMotorsAtTheNextStep)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        ASSERT_EQ(NIMBRAL_emergency_command(), 0);
        fly(0.005);
        EXPECT_EQ(hal.HAL_command.command.type, Mirel::MOTORS_BRAKING);
        EXPECT_EQ(state(), Mirel::STATE_EMERGENCY);
    });
}

constexpr double deg = 180.0 / M_PI;

double tilt_deg(const sim::Truth &t)
{
    Eigen::Vector3d up = t.attitude * Eigen::Vector3d(0, 0, -1); // body up, world NED
    return std::acos(std::clamp(-up.z(), -1.0, 1.0)) * deg;
}

double fastest_rotor_rpm(const sim::Truth &t)
{
    double most = 0;
    for (double rpm : t.rotor_rpm)
        most = std::max(most, std::fabs(rpm));
    return most;
}

struct ImuFault {
    const char *name;
    Fault fault;
    double detected_within_s; // of the fault, in samples' time
};

void PrintTo(const ImuFault &f, std::ostream *out)
{
    *out << f.name;
}

class ImuFaultInHover : public ClosedLoop, public ::testing::WithParamInterface<ImuFault>
{
};

// Silent or frozen, the only attitude sensor leaves nothing to fly on: the motors stop in the
// step that sees it, the drone falls the metre to the floor and lies there with its rotors
// still, held in emergency until the IMU is back; then it is landed and waits for a take-off.
TEST_P(ImuFaultInHover, StopsTheMotorsAtOnceAndNothingFliesAgainOnItsOwn)
{
    testing_board::in_fresh_process([&] {
        const ImuFault &f = GetParam();
        start();
        ASSERT_TRUE(takeOffAndHover());
        const double faulted_s = time_s;
        board->set_fault(f.fault, true);
        ASSERT_TRUE(fly(2.0, [&] { return notified(NOTIFY_SENSOR_DEFECTIVE); }));
        const double detected_s = time_s;
        EXPECT_LT(detected_s - faulted_s, f.detected_within_s);
        EXPECT_EQ(defectiveSensors(), std::vector<int32_t>{DEFECTIVE_SENSOR_IMU});
        EXPECT_EQ(hal.HAL_command.command.type, Mirel::MOTORS_BRAKING) << "in the step that saw it";
        EXPECT_EQ(state(), Mirel::STATE_EMERGENCY);
        const sim::Truth at_detection = truth();
        EXPECT_LT(tilt_deg(at_detection), 20.0) << "still nearly level when the motors stop";

        double highest_rpm_after = 0;
        fly(3.0, [&] {
            if (truth().time_s > at_detection.time_s + 0.2)
                highest_rpm_after = std::max(highest_rpm_after, fastest_rotor_rpm(truth()));
            return false;
        });
        EXPECT_LT(highest_rpm_after, 1000.0) << "the rotors spun down within 0.2 s and stay down";
        const sim::Truth resting = truth();
        EXPECT_TRUE(resting.contact);
        EXPECT_LT(resting.height_m, 0.1);
        EXPECT_LT(resting.velocity.norm(), 0.05) << "no sliding";
        EXPECT_LT(fastest_rotor_rpm(resting), 1.0);
        EXPECT_EQ(state(), Mirel::STATE_EMERGENCY) << "held while the IMU is defective";

        board->set_fault(f.fault, false);
        EXPECT_TRUE(flyUntilState(Mirel::STATE_LANDED, 2.0)) << "state " << state();
        fly(2.0);
        EXPECT_EQ(state(), Mirel::STATE_LANDED);
        EXPECT_LT(fastest_rotor_rpm(truth()), 1.0);
        EXPECT_EQ(defectiveSensors().size(), 1u);
    });
}

const ImuFault imuFaults[] = {
    {"Silent", Fault::imu_silent, 0.1},
    {"Frozen", Fault::imu_stuck, 0.6},
};

INSTANTIATE_TEST_SUITE_P(Board, ImuFaultInHover, ::testing::ValuesIn(imuFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// An unreadable battery is no reading: the drone hovers on where it was, level, its motors
// following the attitude loop, and no battery alert is raised from it.
TEST_F(ClosedLoop, ABatteryReadingOutOfRangeLeavesTheHoverAlone)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        fly(4.0); // the take-off's own climb dies out
        const sim::Truth faulted = truth();
        board->set_fault(Fault::battery_out_of_range, true);
        uint16_t last[4];
        std::copy_n(hal.HAL_command.command.speeds, 4, last);
        int changes[4] = {};
        double most_tilt = 0, most_height_error = 0, most_drift = 0;
        fly(5.0, [&] {
            for (int m = 0; m < 4; m++) {
                changes[m] += hal.HAL_command.command.speeds[m] != last[m];
                last[m] = hal.HAL_command.command.speeds[m];
            }
            const sim::Truth now = truth();
            most_tilt = std::max(most_tilt, tilt_deg(now));
            most_height_error =
                std::max(most_height_error, std::fabs(now.height_m - faulted.height_m));
            most_drift = std::max(most_drift, (now.position - faulted.position).head<2>().norm());
            return state() != Mirel::STATE_HOVERING && state() != Mirel::STATE_FLYING;
        });
        EXPECT_TRUE(state() == Mirel::STATE_HOVERING || state() == Mirel::STATE_FLYING)
            << "state " << state();
        // In 1,000 steps a frozen command never changes; one following the loop changes often.
        for (int m = 0; m < 4; m++)
            EXPECT_GT(changes[m], 50) << "motor " << m << " follows the loop";
        EXPECT_LT(most_tilt, 10.0);
        EXPECT_LT(most_height_error, 0.25);
        EXPECT_LT(most_drift, 0.3);
        EXPECT_EQ(data().mAlertMessages.batteryAlerts, 0u);
        EXPECT_FALSE(notified(NOTIFY_EMERGENCY));
    });
}

TEST_F(ClosedLoop, AStuckBarometerInFlightEndsInAnEmergencyLanding)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        board->set_fault(Fault::baro_stuck, true);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_EMERGENCY_LANDING, 10.0)) << "state " << state();
        EXPECT_EQ(countLogged(LOG_ERR, "Barometer is defective"), 1);
    });
}

// A battery of a few seconds: it starts at 40 % (the take-off is accepted) and sags under the
// take-off's current without a low alert, then drains to critical in hover.
TEST_F(ClosedLoop, ADrainedBatteryGoesCriticalAndLands)
{
    testing_board::in_fresh_process([&] {
        sim::PlantSettings drained;
        drained.battery_charge = 0.4;
        drained.battery_capacity_Ah = 0.04;
        start(drained);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 6.0));
        ASSERT_EQ(NIMBRAL_takeoff_command(), 0);
        uint32_t alertsInTakeoff = 0;
        ASSERT_TRUE(fly(8.0,
                        [&] {
                            alertsInTakeoff |= data().mAlertMessages.batteryAlerts;
                            return state() == Mirel::STATE_HOVERING;
                        }))
            << "state " << state();
        EXPECT_EQ(alertsInTakeoff, 0u);
        ASSERT_TRUE(fly(
            20.0,
            [&] { return (data().mAlertMessages.batteryAlerts & ALERT_BATTERY_CRITICAL) != 0; }))
            << "charge " << truth().battery_charge;
        EXPECT_GT(truth().battery_charge, 0.02) << "critical before empty";
        ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDING, 0.1)) << "state " << state();
        EXPECT_TRUE(flyUntilState(Mirel::STATE_LANDED, 8.0)) << "state " << state();
    });
}

} // namespace
