// One flight, several checks: a long hover (height, place, tilt, thrust, heap), a heading
// change, then a table slid under the hovering drone.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

constexpr double radToDeg = 180.0 / M_PI;
constexpr double footDepth = 0.015; // the estimate's height is the feet's

double yawOf(const Eigen::Quaterniond &q)
{
    return std::atan2(2 * (q.w() * q.z() + q.x() * q.y()), 1 - 2 * (q.y() * q.y() + q.z() * q.z()));
}

double tiltOf(const Eigen::Quaterniond &q)
{
    Eigen::Vector3d down = q * Eigen::Vector3d::UnitZ();
    return std::acos(std::clamp(down.z(), -1.0, 1.0));
}

class Hover : public ClosedLoop
{
  protected:
    // The rotors' true thrust over the weight.
    double thrustOverWeight() const
    {
        sim::Truth t = truth();
        double thrust = 0;
        for (int m = 0; m < sim::rotor_count; m++)
            thrust += board->plant().true_motor(sim::channel_of_motor(m)).a * t.rotor_rpm[m] *
                      t.rotor_rpm[m];
        const sim::PlantSettings &s = board->plant().settings();
        return thrust / (s.mass * s.gravity);
    }
};

TEST_F(Hover, HoldsItsHeightAndPlaceThenTurnsAndCrossesATable)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(takeOffAndHover());
        fly(4.0); // the take-off's climb and sway die out
        ASSERT_EQ(state(), Mirel::STATE_HOVERING);

        // 30 s of hover.
        const Eigen::Vector2d place = truth().position.head<2>();
        double squares = 0, worstTilt = 0, worstDrift = 0, thrustSum = 0, worstThrust = 0;
        int steps = 0, windowSteps = 0;
        bool saturated = false;
        countAllocations = true;
        fly(30.0, [&] {
            sim::Truth t = truth();
            double error = t.height_m - footDepth - data().controllerHeightRef;
            squares += error * error;
            steps++;
            worstTilt = std::max(worstTilt, tiltOf(t.attitude) * radToDeg);
            worstDrift = std::max(worstDrift, (t.position.head<2>() - place).norm());
            saturated = saturated || data().commandsAreSaturated;
            // The thrust, averaged over each second, carries the weight.
            thrustSum += thrustOverWeight();
            if (++windowSteps == 200) {
                worstThrust = std::max(worstThrust, std::fabs(thrustSum / windowSteps - 1));
                thrustSum = 0;
                windowSteps = 0;
            }
            return false;
        });
        countAllocations = false;
        const double rms = std::sqrt(squares / std::max(steps, 1));
        std::printf("hover: height rms %.3f m, drift %.3f m, tilt %.2f deg, thrust off %.3f\n", rms,
                    worstDrift, worstTilt, worstThrust);
        EXPECT_EQ(state(), Mirel::STATE_HOVERING);
        EXPECT_LT(rms, 0.05) << "height RMS error, m";
        EXPECT_LT(worstDrift, 0.3) << "m";
        EXPECT_LT(worstTilt, 2.0) << "degrees";
        EXPECT_FALSE(saturated);
        EXPECT_LT(worstThrust, 0.05) << "of the weight";
        EXPECT_EQ(mostStepAllocations, 0);

        // A quarter turn asked by heading: where the turn ends, once the body no longer turns; a
        // loaded machine may slow it down, not move its end.
        const double heading = yawOf(truth().attitude);
        const float gyroSum = data().estimator_integrated_gyros_values.z();
        auto turnError = [&] {
            return std::remainder(yawOf(truth().attitude) - heading - M_PI / 2, 2 * M_PI) *
                   radToDeg;
        };
        NIMBRAL_cap_command(static_cast<float>(M_PI / 2));
        double still_s = 0;
        fly(15.0, [&] {
            still_s = std::fabs(truth().rates.z()) < 0.01 && std::fabs(turnError()) < 45
                          ? still_s + 0.005
                          : 0;
            return still_s >= 0.5;
        });
        std::printf("heading: %.2f deg off the quarter turn\n", turnError());
        EXPECT_LT(std::fabs(turnError()), 2.0) << "degrees";
        EXPECT_EQ(state(), Mirel::STATE_HOVERING);
        // The vision's gyro sums add the rate of each step: their change over the turn, times the
        // step, is the turn (the vision takes its rotation between two frames so).
        const double summed = (data().estimator_integrated_gyros_values.z() - gyroSum) * 0.005;
        EXPECT_NEAR(summed, std::remainder(yawOf(truth().attitude) - heading, 2 * M_PI), 0.03)
            << "rad";

        // A 0.4 m table slides under the drone: the ground rises, the drone keeps its altitude.
        const double altitude = -truth().position.z();
        const float ground = data().estimator_altitude_sol_m;
        const Eigen::Vector3d at = truth().position;
        board->plant().add_floor_step({at.x() - 1, at.x() + 1, at.y() - 1, at.y() + 1, 0.4});
        double excursion = 0;
        fly(3.0, [&] {
            excursion = std::max(excursion, std::fabs(-truth().position.z() - altitude));
            return false;
        });
        const double rise = data().estimator_altitude_sol_m - ground;
        std::printf("table: ground +%.3f m, height excursion %.3f m\n", rise, excursion);
        EXPECT_NEAR(rise, 0.4, 0.05) << "m";
        EXPECT_LT(excursion, 0.1) << "m";
        EXPECT_EQ(state(), Mirel::STATE_HOVERING);
    });
}

} // namespace
