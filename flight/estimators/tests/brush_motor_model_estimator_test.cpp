/*
 * Compares the estimated speeds of four brushed motors with the closed-form steady speed of their
 * model. Each test writes the PWM commands and the battery voltage into the store, steps the block
 * and reads two vectors: the present speeds, which follow the commands with a lag, and the speeds
 * reachable at full voltage, which follow the battery at once.
 */
#include "brush_motor_model_estimator.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class BrushMotorTest : public BlockTest
{
  protected:
    BrushMotorTest()
    {
        param<float>("adcTs") = 0.005f;
        MotorsBrushModel &m = param<MotorsBrushModel>("motorsBrushModel");
        for (int i = 0; i < 4; ++i) {
            m.A[i] = 0.0001f + 0.000025f * i; // time constants of about 0.2 s
            m.B[i] = 0.0003f;
            m.C[i] = 2e-8f * (i + 1);
            m.motorsPwmMax[i] = 500.0f;
        }
        datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Zero(4);
        datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = 3.9f;
    }
    Eigen::VectorXf &speeds() { return datum<Eigen::VectorXf>("estimatedMotorsSpeedsRPM"); }
    Eigen::VectorXf &reachable() { return datum<Eigen::VectorXf>("saturationMaxCommandRPM"); }
    // Steady speed w at voltage v, from C w^2 + B w = v. For motor 0 at 3.9 V: sqrt(9e-8 +
    // 3.12e-7) = 6.34e-4, less 3e-4, over 4e-8, about 8350.
    float root(int i, float v)
    {
        const MotorsBrushModel &m = param<MotorsBrushModel>("motorsBrushModel");
        return (-m.B[i] + std::sqrt(m.B[i] * m.B[i] + 4.0f * m.C[i] * v)) / (2.0f * m.C[i]);
    }

    // Constructed before the fixture's constructor body runs, so the parameters receive their
    // values after the block has bound them.
    Nimbral::BrushMotorModelEstimator block{store, blockNode("BrushMotorModelEstimator")};
};

TEST_F(BrushMotorTest, AtFullPwmEachMotorSettlesOnThePositiveRoot)
{
    datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Constant(4, 500.0f);
    // 1000 steps of 5 ms are 5 s, some 25 time constants.
    for (int n = 0; n < 1000; ++n)
        block.compute();
    ASSERT_EQ(speeds().size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(speeds()[i], root(i, 3.9f), 1e-3f * root(i, 3.9f));
        EXPECT_NEAR(reachable()[i], root(i, 3.9f), 1e-4f * root(i, 3.9f));
        EXPECT_NEAR(speeds()[i], reachable()[i], 1e-3f * root(i, 3.9f));
    }
}

TEST_F(BrushMotorTest, WithoutPwmASpeedDecaysAndZeroStaysZero)
{
    block.compute();
    EXPECT_TRUE(speeds().isZero(0.0f));
    datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Constant(4, 250.0f);
    for (int n = 0; n < 50; ++n)
        block.compute();
    // A copy, because speeds() refers to the live vector that the next compute() changes.
    const Eigen::VectorXf running = speeds();
    datum<Eigen::VectorXf>("motorsCommandsPWM").setZero();
    block.compute();
    EXPECT_TRUE((speeds().array() < running.array()).all());
    EXPECT_TRUE((speeds().array() > 0.0f).all());
}

TEST_F(BrushMotorTest, AResetZeroesTheSpeedsButKeepsTheReachableSpeeds)
{
    datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Constant(4, 500.0f);
    block.compute();
    const Eigen::VectorXf kept = reachable();
    block.reset();
    EXPECT_TRUE(speeds().isZero(0.0f));
    EXPECT_EQ(reachable(), kept);
    datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = 3.5f; // followed while stopped too
    datum<Eigen::VectorXf>("motorsCommandsPWM").setZero();
    // A single step is enough for the reachable speed to match the new voltage, even with the
    // motors stopped.
    block.compute();
    EXPECT_NEAR(reachable()[0], root(0, 3.5f), 1e-4f * root(0, 3.5f));
}

TEST_F(BrushMotorTest, AnUnreadableBatteryKeepsTheLastVoltage)
{
    datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Constant(4, 400.0f);
    for (int n = 0; n < 1000; ++n)
        block.compute();
    const Eigen::VectorXf settled = speeds(), kept = reachable();
    datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = -1.0f;
    block.compute();
    EXPECT_TRUE(speeds().isApprox(settled, 1e-6f));
    EXPECT_EQ(reachable(), kept);
    // Putting -1 V into the root would give motor 1 the square root of 9e-8 - 1.6e-7, a negative
    // number, and so NaN.
    EXPECT_TRUE(reachable().allFinite());
}

} // namespace
