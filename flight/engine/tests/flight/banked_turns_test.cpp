// Banked turns at full yaw, then the sticks released: in a turn the accelerometer feels the
// turn's centripetal acceleration besides gravity, which the attitude fusion must not learn as
// a gyroscope bias, or the attitude estimate drifts off once the turns end and the speed hold
// runs away. After the turns the drone stops and hovers, its estimate on the plant's attitude.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

constexpr double radToDeg = 180.0 / M_PI;
constexpr double turn_s = 5.0;   // each turn: about two and a half turns round at 180 deg/s
constexpr double stop_s = 6.0;   // sticks released: the stop and the hover
constexpr double settle_s = 3.0; // of those, the stop itself
// The bias the fusion may learn in the turns: the ground's estimate is within 0.001 rad/s of
// the truth, and the plant's bias walks by 1e-5 rad/s a root second.
constexpr double biasChange = 0.01;

double tiltOf(const Eigen::Quaterniond &q)
{
    const Eigen::Vector3d down = q * Eigen::Vector3d::UnitZ();
    return std::acos(std::clamp(down.z(), -1.0, 1.0));
}

TEST_F(ClosedLoop, AfterBankedTurnsAtFullYawTheDroneStopsAndHoversOnItsEstimate)
{
    start();
    NIMBRAL_set_user_config_max_altitude(5.0f);
    NIMBRAL_set_user_config_max_tilt(25.0f);
    NIMBRAL_set_user_config_max_rotation_speed(180.0f);
    ASSERT_EQ(NIMBRAL_set_user_config_banked_turn(1), 0);
    ASSERT_TRUE(takeOffAndHover());
    NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 1.0f);
    fly(1.5);
    NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
    fly(2.0);
    const Eigen::Vector3f groundBias = data().estimator_gyros_bias_rad_s;

    double fastestYaw = 0;
    for (float yaw : {1.0f, -1.0f, 1.0f, -1.0f}) {
        ASSERT_EQ(NIMBRAL_pcmd_command(1, 0.8f, 0.0f, yaw, 0.0f), 0);
        fly(turn_s, [&] {
            fastestYaw = std::max(fastestYaw, std::fabs(truth().rates.z()));
            return false;
        });
    }
    EXPECT_GT(fastestYaw * radToDeg, 150.0) << "deg/s: the turns ran at full yaw";
    const Eigen::Vector3f learnt = data().estimator_gyros_bias_rad_s - groundBias;
    for (int axis = 0; axis < 2; axis++) {
        SCOPED_TRACE(axis);
        EXPECT_LT(std::fabs(learnt[axis]), biasChange) << "rad/s learnt in the turns";
    }

    NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
    fly(settle_s);
    const Eigen::Vector2d stopped = truth().position.head<2>();
    double worstDrift = 0, worstTilt = 0, worstGap = 0;
    fly(stop_s - settle_s, [&] {
        const sim::Truth t = truth();
        worstDrift = std::max(worstDrift, (t.position.head<2>() - stopped).norm());
        worstTilt = std::max(worstTilt, tiltOf(t.attitude));
        const Eigen::Vector3f e = data().estimator_fused_euler_angles_rad;
        const Eigen::Quaterniond estimated = Eigen::AngleAxisd(e.y(), Eigen::Vector3d::UnitY()) *
                                             Eigen::AngleAxisd(e.x(), Eigen::Vector3d::UnitX());
        worstGap = std::max(worstGap, std::fabs(tiltOf(estimated) - tiltOf(t.attitude)));
        return false;
    });
    std::printf("after the turns: drift %.3f m, tilt %.2f deg, estimate off by %.2f deg\n",
                worstDrift, worstTilt * radToDeg, worstGap * radToDeg);
    EXPECT_EQ(state(), Mirel::STATE_HOVERING);
    EXPECT_LT(worstDrift, 0.3) << "m, as a hover holds its place";
    EXPECT_LT(worstTilt * radToDeg, 3.0) << "degrees";
    EXPECT_LT(worstGap * radToDeg, 1.0) << "degrees between the estimated and the true tilt";
}

} // namespace
