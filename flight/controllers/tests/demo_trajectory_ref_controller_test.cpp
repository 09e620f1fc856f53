/*
 * Drives the demo axes x, y, altitude and yaw and checks the references the block writes. A test
 * puts an axis request into the shared store, calls compute() and compares the output with a
 * formula at its own time t. The first compute() takes the current position as the starting hold,
 * so the ramp, quintic and sine tests run it before they place a request. Altitude is positive up
 * while the outputs' z is positive down, so altitude results are read with the sign turned.
 */
#include "demo_trajectory_ref_controller.h"

#include "block_test_fixture.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace
{

using Eigen::Vector3f;
using Nimbral::DemoTrajectoryRefController;

constexpr float epsilon = 0.05f;

class DemoTrajectoryTest : public BlockTest
{
  protected:
    DemoTrajectoryTest()
    {
        param<float>("adcTs") = 0.005f;
        param<float>("demoSequencerTimeAccuracy") = epsilon;
    }
    demo_data_t &requests() { return datum<demo_data_t>("demo_input_parameters"); }
    Vector3f position() { return datum<Vector3f>("controllerPositionRef"); }
    Vector3f speed() { return datum<Vector3f>("controllerSpeedNEDRef"); }
    Vector3f acceleration() { return datum<Vector3f>("controllerAccelerationNEDRef"); }
    Vector3f jerk() { return datum<Vector3f>("controllerJerkNEDRef"); }
    float &yawInput() { return datum<Vector3f>("controllerTiltYawAnglesInput").z(); }

    // Built after the parameters: it copies them once.
    DemoTrajectoryRefController &block()
    {
        if (!built)
            built.emplace(store, blockNode("DemoTrajectoryRefController"));
        return *built;
    }
    // Empty until block() is first called; reset() on it makes the next call build a block with
    // fresh state over the same store.
    std::optional<DemoTrajectoryRefController> built;
};

TEST_F(DemoTrajectoryTest, TheFirstStepHoldsTheCurrentPosition)
{
    datum<Vector3f>("estimator_drone_position_m") = {1.0f, 2.0f, 9.0f};
    datum<float>("estimator_altitude") = 3.0f;
    yawInput() = 6.5f;
    block().compute();
    // z is minus the altitude of 3, not the 9 of the position estimate. The yaw of 6.5 is cut to 2
    // pi, about 6.283; wrapping it would give 0.217.
    EXPECT_EQ(position(), Vector3f(1.0f, 2.0f, -3.0f));
    EXPECT_EQ(speed(), Vector3f::Zero());
    EXPECT_NEAR(yawInput(), 2.0f * std::numbers::pi_v<float>, 1e-5f);
    EXPECT_EQ(requests().x.request, 0);
    EXPECT_EQ(requests().yaw.request, 0);
    // Later position changes are not planted again.
    datum<Vector3f>("estimator_drone_position_m") = {5.0f, 5.0f, 5.0f};
    block().compute();
    EXPECT_EQ(position(), Vector3f(1.0f, 2.0f, -3.0f));
}

TEST_F(DemoTrajectoryTest, ARampGoesFromZeroToTwoMetresInFourSeconds)
{
    block().compute();
    requests().x = {1, Nimbral::DemoAxisRamp, 2.0f, 4.0f, 0.0f, 0.0f};
    float t = 0.0f;
    // The 900 steps last 4.5 s, past the ramp and its 0.05 s window, so the final checks see the
    // hold. The first step after a request is evaluated at t = 0, so t grows after the checks.
    for (int k = 0; k < 900; ++k) {
        block().compute();
        if (t <= 4.0f) {
            ASSERT_FLOAT_EQ(position().x(), 0.5f * t) << k;
            ASSERT_EQ(speed().x(), 0.5f);
        }
        t += 0.005f;
    }
    EXPECT_EQ(position().x(), 2.0f);
    EXPECT_EQ(speed().x(), 0.0f);
    EXPECT_EQ(requests().x.mode, Nimbral::DemoAxisHold);
}

// The quintic through an independent solve, in double precision.
struct Quintic {
    double c[6];
    Quintic(double T, double p0, double s0, double a0, double pT, double sT, double aT)
    {
        Eigen::Matrix<double, 6, 6> m;
        Eigen::Matrix<double, 6, 1> r;
        // The rows give position, speed and acceleration at 0, then the same three at T; for T = 2
        // the fourth row is 1, 2, 4, 8, 16, 32. T must not be zero, or the two halves coincide and
        // the system has no unique solution.
        m << 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, T, T * T, std::pow(T, 3),
            std::pow(T, 4), std::pow(T, 5), 0, 1, 2 * T, 3 * T * T, 4 * std::pow(T, 3),
            5 * std::pow(T, 4), 0, 0, 2, 6 * T, 12 * T * T, 20 * std::pow(T, 3);
        r << p0, s0, a0, pT, sT, aT;
        const Eigen::Matrix<double, 6, 1> x = m.partialPivLu().solve(r);
        for (int i = 0; i < 6; ++i)
            c[i] = x[i];
    }
    double value(double t) const
    {
        double v = 0.0;
        for (int i = 5; i >= 0; --i)
            v = v * t + c[i];
        return v;
    }
    double speed(double t) const
    {
        return c[1] + 2 * c[2] * t + 3 * c[3] * t * t + 4 * c[4] * t * t * t +
               5 * c[5] * std::pow(t, 4);
    }
};

TEST_F(DemoTrajectoryTest, QuinticsReachTheirEndStateAndHoldItInsideTheWindow)
{
    const struct {
        float target, endSpeed, endAcceleration;
    } cases[] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.2f}, {-0.5f, -0.3f, 0.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.target << " " << c.endSpeed << " " << c.endAcceleration);
        built.reset();
        datum<float>("estimator_altitude") = 0.0f;
        block().compute();
        requests().altitude = {
            1, Nimbral::DemoAxisPolynomial, c.target, 2.0f, c.endSpeed, c.endAcceleration};
        const Quintic expected(2.0, 0.0, 0.0, 0.0, c.target, c.endSpeed, c.endAcceleration);
        float t = 0.0f;
        // Records that at least one step fell in the window after the end, as its checks would
        // otherwise be skipped unnoticed.
        bool heldEnd = false;
        for (int k = 0; k < 420; ++k) {
            block().compute();
            const float up = -position().z();
            if (t <= 2.0f) {
                ASSERT_NEAR(up, expected.value(t), 1e-4) << k;
                ASSERT_NEAR(-speed().z(), expected.speed(t), 1e-3) << k;
            } else if (t <= 2.0f + epsilon) {
                ASSERT_EQ(up, c.target) << k;
                ASSERT_EQ(-speed().z(), c.endSpeed) << k;
                ASSERT_EQ(-acceleration().z(), c.endAcceleration) << k;
                heldEnd = true;
            }
            t += 0.005f;
        }
        EXPECT_TRUE(heldEnd);
        EXPECT_EQ(requests().altitude.mode, Nimbral::DemoAxisHold);
        EXPECT_EQ(-position().z(), c.target);
        EXPECT_EQ(speed().z(), 0.0f);
    }
}

TEST_F(DemoTrajectoryTest, ASineGivesItsDerivatives)
{
    block().compute();
    // The four numbers are centre 0.5, period 2 s, amplitude 1 and phase 0.3, so the angular
    // frequency is 2 pi / 2 = pi.
    requests().y = {1, Nimbral::DemoAxisSine, 0.5f, 2.0f, 1.0f, 0.3f};
    float t = 0.0f;
    for (int k = 0; k < 500; ++k) {
        block().compute();
        const double w = std::numbers::pi, theta = w * t + 0.3;
        ASSERT_NEAR(position().y(), 0.5 + std::sin(theta), 1e-4) << k;
        ASSERT_NEAR(speed().y(), w * std::cos(theta), 1e-4) << k;
        ASSERT_NEAR(acceleration().y(), -w * w * std::sin(theta), 1e-3) << k;
        ASSERT_NEAR(jerk().y(), -w * w * w * std::cos(theta), 1e-3) << k;
        t += 0.005f;
    }
}

TEST_F(DemoTrajectoryTest, AYawHoldTurnsTheInputTheShorterWay)
{
    requests().yaw = {1, Nimbral::DemoAxisHold, 3.5f, 0.0f, 0.0f, 0.0f};
    yawInput() = 6.0f;
    block().compute();
    // The target is stored less a full turn, as -2.783. Its plain difference from 6.0 is -8.783,
    // which a full turn brings to -2.5, so the input moves to 3.5.
    EXPECT_NEAR(block().axisValue[3], 3.5f - 2.0f * std::numbers::pi_v<float>, 1e-5f);
    EXPECT_NEAR(yawInput(), 3.5f, 1e-5f);
}

TEST_F(DemoTrajectoryTest, ANonPositiveDurationHoldsAtTheTargetAndParametersAreCopiedOnce)
{
    block().compute();
    param<float>("adcTs") = 1.0f; // no effect on a built block
    requests().x = {1, Nimbral::DemoAxisRamp, 4.0f, -1.0f, 0.0f, 0.0f};
    block().compute();
    EXPECT_EQ(position().x(), 4.0f);
    EXPECT_EQ(requests().x.mode, Nimbral::DemoAxisHold);
    EXPECT_EQ(requests().x.duration, 0.0f);
    requests().x = {1, 9, 4.0f, 1.0f, 0.0f, 0.0f};
    block().compute();
    EXPECT_EQ(position().x(), 4.0f);
    // The new request restarted the axis clock, and one step added the 0.005 copied at
    // construction, not the 1.0 written later.
    EXPECT_FLOAT_EQ(block().axisTime[0], 0.005f);
}

} // namespace
