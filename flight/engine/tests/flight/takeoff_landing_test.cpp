// On the ground, then a whole flight: take-off, hover, landing.
#include "closed_loop.h"
#include "control_events.h"
#include "nimbral.h"
#include "notification_codes.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace
{

constexpr double landingRadToDeg = 180.0 / M_PI;

// Whether wanted appears in seen in this order, other elements between them allowed.
template <typename T> bool inOrder(const std::vector<T> &seen, const std::vector<T> &wanted)
{
    size_t k = 0;
    for (const T &v : seen)
        if (k < wanted.size() && v == wanted[k])
            k++;
    return k == wanted.size();
}

TEST_F(ClosedLoop, OnTheGroundTheEngineLearnsTheAttitudeAndTheGyroscopeBias)
{
    testing_board::in_fresh_process([&] {
        start();
        // The gyroscope's bias as the plant draws it: the mean of its readings at rest. The plant's
        // clock goes on calling the observer until the board stops, after this body: it owns its
        // sum.
        struct RateSum {
            std::mutex lock;
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            int count = 0;
        };
        auto rates = std::make_shared<RateSum>();
        board->plant().add_observer([rates](const sim::ImuSample &s) {
            std::lock_guard<std::mutex> guard(rates->lock);
            rates->sum += s.rates;
            rates->count++;
        });
        ASSERT_TRUE(fly(10.0, [&] { return data().estimator_immobile_detected && time_s > 6.0; }));

        Eigen::Vector3d bias;
        {
            std::lock_guard<std::mutex> guard(rates->lock);
            bias = rates->sum / rates->count;
        }
        Eigen::Vector3f learnt = data().estimator_gyros_bias_rad_s;
        for (int axis = 0; axis < 3; axis++) {
            SCOPED_TRACE(axis);
            EXPECT_NEAR(learnt[axis], bias[axis], 0.001) << "10 % of 0.01 rad/s";
        }
        // The body stands level on the floor.
        Eigen::Vector3f euler = data().estimator_fused_euler_angles_rad;
        EXPECT_LT(std::fabs(euler.x()) * landingRadToDeg, 0.2);
        EXPECT_LT(std::fabs(euler.y()) * landingRadToDeg, 0.2);
        EXPECT_TRUE(inOrder<uint32_t>(
            notifications(), {NOTIFY_INITIALISING, NOTIFY_BATTERY_PERCENTAGE, NOTIFY_LANDED}));
        EXPECT_EQ(state(), Mirel::STATE_LANDED);
    });
}

TEST_F(ClosedLoop, TakesOffHoversAtTheTakeOffHeightAndLands)
{
    testing_board::in_fresh_process([&] {
        start();
        ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 6.0));
        fly(1.0);
        ASSERT_EQ(NIMBRAL_takeoff_command(), 0);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_HOVERING, 8.0)) << "state " << state();
        // The take-off ends on its reference's height, which the body still trails by what the
        // loop's delay makes of it: the climb ends in the hover.
        fly(2.0);
        const double floorToCentre = truth().height_m;
        EXPECT_NEAR(floorToCentre - 0.015, 1.0, 0.1) << "the default take-off height";
        ASSERT_EQ(NIMBRAL_landing_command(), 0);
        ASSERT_TRUE(flyUntilState(Mirel::STATE_LANDED, 8.0)) << "state " << state();
        fly(0.1);

        using namespace Mirel;
        EXPECT_TRUE(inOrder<int>(states(),
                                 {STATE_LANDED, STATE_TAKEOFF_GROUND, STATE_TAKEOFF, STATE_HOVERING,
                                  STATE_LANDING, STATE_WAIT_MOTOR_BRAKING, STATE_LANDED}));
        EXPECT_TRUE(inOrder<uint32_t>(
            notifications(), {NOTIFY_TAKING_OFF, NOTIFY_HOVERING, NOTIFY_LANDING, NOTIFY_LANDED}));
        EXPECT_FALSE(notified(NOTIFY_EMERGENCY));
        EXPECT_FALSE(notified(NOTIFY_ALERT_STATE));
        EXPECT_EQ(hal.HAL_command.command.type, MOTORS_STOPPED);
        for (int m = 0; m < 4; m++)
            EXPECT_EQ(hal.HAL_command.command.speeds[m], 0) << "motor " << m;
        EXPECT_TRUE(truth().contact);
    });
}

} // namespace
