/*
 * Checks how a position error, a speed reference and a jerk reference become roll and pitch angles
 * and rates. The fixture binds references to the store's inputs and outputs, so a test writes
 * inputs by plain assignment, calls compute and reads the outputs the same way. The integral is
 * kept in the block from one compute to the next, so the number of calls matters where its gain is
 * set.
 */
#include "quad_position_loop_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;

constexpr float pi = std::numbers::pi_v<float>;

class PositionLoopTest : public BlockTest
{
  protected:
    PositionLoopTest()
    {
        param<float>("adcTs") = 0.005f;
        param<Vector2f>("angleRefMax") = {1.0f, 1.0f};
        // The yaw components are marked with values that compute has to leave alone: the loop
        // writes roll and pitch and must not disturb them.
        tilt.z() = 0.7f;
        rates.z() = -0.4f;
    }
    ControlGainsPID &gains() { return param<ControlGainsPID>("ctrlGainPosition"); }

    Nimbral::QuadPositionLoopController block{store, blockNode("QuadPositionLoopController")};
    Vector3f &heading = datum<Vector3f>("estimator_fused_euler_angles_rad");
    Vector3f &position = datum<Vector3f>("estimator_drone_position_m");
    Vector3f &target = datum<Vector3f>("controllerPositionRef");
    Vector3f &speedRef = datum<Vector3f>("controllerSpeedNEDRef");
    Vector3f &jerkRef = datum<Vector3f>("controllerJerkNEDRef");
    Vector3f &tilt = datum<Vector3f>("controllerTiltYawAnglesInput");
    Vector3f &rates = datum<Vector3f>("controllerAngularRatesInput");
};

TEST_F(PositionLoopTest, OnTheReferenceTheDroneStaysLevelUnlessTheReferenceMoves)
{
    gains() = {1.0f, 1.0f, 1.0f};
    position = target = {2.0f, -1.0f, -1.0f};
    block.compute();
    EXPECT_EQ(tilt, Vector3f(0.0f, 0.0f, 0.7f));
    EXPECT_EQ(rates, Vector3f(0.0f, 0.0f, -0.4f));

    // Flying at the reference speed still needs the tilt that holds it against the drag.
    param<float>("Cx") = 0.5f;
    // Speed and reference agree, so the feedback is zero and the drag of 0.5 * 1 = 0.5 m/s²
    // remains. Holding it takes a pitch of -atan2(0.5, 9.81), about -0.051 rad, nose down.
    speedRef = {1.0f, 0.0f, 0.0f};
    datum<Vector3f>("estimator_v_horz_m_s") = {1.0f, 0.0f, 0.0f};
    block.compute();
    EXPECT_FLOAT_EQ(tilt.y(), -std::atan2(0.5f, 9.81f));
    EXPECT_EQ(tilt.x(), 0.0f);
}

TEST_F(PositionLoopTest, FacingEastATargetToTheNorthRollsLeft)
{
    gains().kp = 1.0f;
    heading.z() = pi / 2.0f;
    // North lies to the left of a drone facing east, so 1 m of error at a gain of 1 becomes 1 m/s²
    // to the left: a roll of about -0.102 rad and no pitch.
    target = {1.0f, 0.0f, 0.0f};
    block.compute();
    EXPECT_NEAR(tilt.x(), -std::atan2(1.0f, 9.81f), 1e-6f);
    EXPECT_NEAR(tilt.y(), 0.0f, 1e-6f);
}

TEST_F(PositionLoopTest, ACommandOfOneGravityTiltsByAQuarterTurn)
{
    struct Case {
        Vector2f command;
        Vector2f tilt;
    };
    // An acceleration equal to gravity gives atan2(9.81, 9.81) = pi / 4, or 45 degrees. Forward is
    // a negative pitch, left a negative roll.
    for (const Case &c :
         {Case{{9.81f, 0.0f}, {0.0f, -pi / 4.0f}}, Case{{0.0f, -9.81f}, {-pi / 4.0f, 0.0f}},
          Case{{0.0f, 0.0f}, {0.0f, 0.0f}}}) {
        SCOPED_TRACE(c.command.transpose());
        const Vector2f t = block.computeTiltFromAcceleration(c.command, Vector2f::Zero());
        EXPECT_FLOAT_EQ(t.x(), c.tilt.x());
        EXPECT_FLOAT_EQ(t.y(), c.tilt.y());
    }
}

TEST_F(PositionLoopTest, TheTiltIsBoundByItsEllipse)
{
    param<Vector2f>("angleRefMax") = {0.1f, 0.2f};
    gains().kp = 100.0f;
    target = {3.0f, 4.0f, 0.0f};
    block.compute();
    // Each angle is divided by its own half axis, so a tilt on the boundary gives a sum of squares
    // of 1.
    const float px = tilt.x() / 0.1f, py = tilt.y() / 0.2f;
    EXPECT_NEAR(px * px + py * py, 1.0f, 1e-5f);
    EXPECT_GT(tilt.x(), 0.0f); // to the right
    EXPECT_LT(tilt.y(), 0.0f); // nose down
}

TEST_F(PositionLoopTest, AJerkAlongTheHeadingGivesAPitchRate)
{
    heading.z() = 0.3f;
    // The jerk divided by gravity is 1 rad/s, all of it in pitch once turned by the heading. The
    // downward 5.0 must have no effect.
    jerkRef = {9.81f * std::cos(0.3f), 9.81f * std::sin(0.3f), 5.0f};
    block.compute();
    EXPECT_NEAR(rates.x(), 0.0f, 1e-6f);
    EXPECT_NEAR(rates.y(), -1.0f, 1e-6f);
    EXPECT_EQ(rates.z(), -0.4f);
}

TEST_F(PositionLoopTest, TheIntegralStopsOnItsCircle)
{
    gains().ki = 1.0f;
    param<float>("maxPositionIntegral") = 0.5f;
    target = {0.3f, 0.4f, 0.0f}; // an error of 0.5 m, 2.5 mm.s per step
    for (int k = 1; k <= 100; ++k)
        block.compute();
    EXPECT_NEAR(block.positionIntegral.x(), 100 * 0.005f * 0.3f, 1e-5f);
    EXPECT_NEAR(block.positionIntegral.y(), 100 * 0.005f * 0.4f, 1e-5f);
    // After 100 steps the norm is 0.25 and it reaches 0.5 at step 200, so the later steps press
    // against the limit. The ratio 0.3 / 0.4 = 0.75 survives because the vector is shortened as a
    // whole, not axis by axis.
    for (int k = 0; k < 300; ++k) {
        block.compute();
        ASSERT_LE(block.positionIntegral.norm(), 0.5f + 1e-6f);
    }
    EXPECT_NEAR(block.positionIntegral.norm(), 0.5f, 1e-6f);
    EXPECT_NEAR(block.positionIntegral.x() / block.positionIntegral.y(), 0.75f, 1e-5f);

    // Without the integral gain the integral grows freely and takes no part in the command.
    gains().ki = 0.0f;
    block.compute();
    EXPECT_GT(block.positionIntegral.norm(), 0.5f);
    EXPECT_EQ(tilt.head<2>(), Vector2f::Zero());
}

} // namespace
