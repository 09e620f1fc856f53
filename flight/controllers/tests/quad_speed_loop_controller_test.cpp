/*
 * Checks how a measured horizontal speed becomes roll and pitch angles that brake it, with the
 * proportional term and the integral each held inside an ellipse of their own. Tests feed one
 * speed per compute through a helper that returns the resulting angles. The integral persists
 * between these steps, and its growth is blocked while the speed or the proportional term is
 * beyond its limit.
 */
#include "quad_speed_loop_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;

class SpeedLoopTest : public BlockTest
{
  protected:
    SpeedLoopTest()
    {
        param<float>("adcTs") = 0.005f;
        param<Vector2f>("angleRefMax") = {0.3f, 0.2f};
        param<Vector2f>("maxSpeedIntegral") = {0.02f, 0.01f};
        param<float>("speedLoopSaturationSpeed") = 3.0f;
        gains().kp = 0.1f;
    }
    ControlGainsPID &gains() { return param<ControlGainsPID>("ctrlGainSpeed"); }
    Vector3f step(float vx, float vy)
    {
        datum<Vector3f>("estimator_v_horz_m_s") = {vx, vy, 0.0f};
        block.compute();
        return datum<Vector3f>("controllerTiltYawAnglesInput");
    }
    // Below 1 inside the ellipse, 1 on its boundary and above 1 outside.
    static float ellipse(const Vector2f &v, const Vector2f &axes)
    {
        return (v.x() / axes.x()) * (v.x() / axes.x()) + (v.y() / axes.y()) * (v.y() / axes.y());
    }

    Nimbral::QuadSpeedLoopController block{store, blockNode("QuadSpeedLoopController")};
};

TEST_F(SpeedLoopTest, AForwardSpeedGivesAPitchAndLeavesTheYaw)
{
    param<Vector2f>("angleRefMax") = {0.3f, 0.3f};
    datum<Vector3f>("controllerTiltYawAnglesInput").z() = 0.7f;
    const Vector3f angles = step(1.0f, 0.0f);
    EXPECT_EQ(angles.x(), 0.0f);
    EXPECT_EQ(angles.y(), 0.1f);
    EXPECT_EQ(angles.z(), 0.7f);
    EXPECT_EQ(step(0.0f, 0.0f).head<2>(), Vector2f::Zero());
}

TEST_F(SpeedLoopTest, TheProportionalTermIsLimitedToItsEllipseAlongItsDirection)
{
    gains().ki = 0.0f;
    const Vector3f lateral = step(0.0f, -10.0f);
    EXPECT_FLOAT_EQ(lateral.x(), 0.3f);
    EXPECT_EQ(lateral.y(), 0.0f);
    // The proportional term is (1, -1) before limiting. Scaled along its direction it meets the
    // ellipse at 1 / sqrt(1 / 0.09 + 1 / 0.04), about 0.166 on each axis, so roll and pitch stay
    // equal in size.
    const Vector3f diagonal = step(-10.0f, -10.0f);
    EXPECT_NEAR(ellipse(diagonal.head<2>(), {0.3f, 0.2f}), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(diagonal.x(), -diagonal.y());
}

TEST_F(SpeedLoopTest, WhileLimitedTheIntegralOnlyUnwindsInsideItsEllipse)
{
    gains().ki = 1.0f;
    // Unlimited: the roll integral grows up to its ellipse and stays on it.
    for (int k = 0; k < 200; ++k) {
        // Each step adds 0.5 * 0.005 = 0.0025, so the roll limit of 0.02 is reached after 8 steps
        // and the rest must hold it there.
        step(0.0f, -0.5f);
        EXPECT_LE(ellipse(block.speedIntegral, {0.02f, 0.01f}), 1.0f + 1e-5f);
    }
    EXPECT_FLOAT_EQ(block.speedIntegral.x(), 0.02f);
    const Vector2f built = block.speedIntegral;

    // Limited by the speed, an update of the same sign is refused.
    step(0.0f, -5.0f);
    EXPECT_EQ(block.speedIntegral, built);
    // Limited by the ellipse, same.
    param<float>("speedLoopSaturationSpeed") = 100.0f;
    step(0.0f, -5.0f);
    EXPECT_EQ(block.speedIntegral, built);
    // An update toward zero is taken.
    step(0.0f, 3.5f);
    // At 3.5 the proportional term is 0.35, still over the 0.3 roll limit, but the update of
    // -0.0175 has the opposite sign to the integral and is let through.
    EXPECT_LT(block.speedIntegral.x(), built.x());
    // An integral of exactly zero stays zero while limited.
    EXPECT_EQ(block.speedIntegral.y(), 0.0f);
}

TEST_F(SpeedLoopTest, TheResetFlagGivesTheProportionalTermAlone)
{
    gains().ki = 1.0f;
    for (int k = 0; k < 50; ++k)
        step(0.0f, -0.5f);
    ASSERT_GT(block.speedIntegral.x(), 0.0f);
    param<bool>("speedControlResetIntegral") = true;
    // Repeated steps show that the flag keeps the integral at zero for as long as it is set: the
    // roll stays at 0.1 * 0.5 = 0.05.
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(step(0.0f, -0.5f).x(), 0.05f);
    param<bool>("speedControlResetIntegral") = false;
    for (int k = 0; k < 50; ++k)
        step(0.0f, -0.5f);
    // Stepping at zero speed removes the proportional term, so an integral that survived the call
    // would show in the angles.
    block.resetIntegral();
    EXPECT_EQ(step(0.0f, 0.0f).head<2>(), Vector2f::Zero());
}

} // namespace
