/*
 * Checks the steps that build the tilt, yaw and yaw rate inputs from pilot commands, speed, wind
 * and a heading offset. They share two vectors in the store: some steps set them and others add to
 * what is there, so the order of calls matters. The pilot command filters hold state between
 * calls, and the reset functions load them with a starting tilt.
 */
#include "quad_angle_input_controller.h"

#include "block_test_fixture.h"
#include "math_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;

class AngleInputTest : public BlockTest
{
  protected:
    AngleInputTest()
    {
        // Filters that pass the set-point through.
        param<Eigen::VectorXf>("userCommandFilterB") = coefficients({1.0f, 0.0f});
        param<Eigen::VectorXf>("userCommandFilterA") = coefficients({1.0f, 0.0f});
        param<Eigen::VectorXf>("yawRateLookAtFilterB") = coefficients({1.0f, 0.0f});
        param<Eigen::VectorXf>("yawRateLookAtFilterA") = coefficients({1.0f, 0.0f});
        param<Vector2f>("angleRefMaxUser") = {0.4f, 0.2f};
        param<Vector2f>("angleRefMax") = {0.6f, 0.6f};
        param<float>("adcTs") = 0.005f;
        param<float>("swipeRotationSpeed") = 1.0f;
        datum<Eigen::Quaternionf>("estimator_attitude_quaternion").setIdentity();
        // Has to come after the coefficients and the attitude, as the filters start from the
        // estimated tilt, here zero.
        block.reset();
    }
    Vector3f &tilt() { return datum<Vector3f>("controllerTiltYawAnglesInput"); }
    Vector3f &rates() { return datum<Vector3f>("controllerAngularRatesInput"); }

    Nimbral::QuadAngleInputController block{store, blockNode("QuadAngleInputController")};
};

// The two limits are the half axes of an ellipse, roll 0.4 and pitch 0.2. The corner (0.4, 0.2)
// lies sqrt(1 + 1) = 1.414 times as far out as the edge, so both angles are divided by that, to
// 0.283 and 0.141, and the direction stays.
TEST_F(AngleInputTest, PilotSetPointsAreBoundByTheUserEllipse)
{
    const float mx = 0.4f, my = 0.2f;
    const struct {
        Vector2f command, expected;
    } cases[] = {
        {{0.1f, -0.1f}, {0.1f, -0.1f}},
        {{0.0f, my}, {0.0f, my}},
        {{2.0f * mx, 0.0f}, {mx, 0.0f}},
        {{mx, my}, {mx / std::sqrt(2.0f), my / std::sqrt(2.0f)}},
        {{-mx, -my}, {-mx / std::sqrt(2.0f), -my / std::sqrt(2.0f)}},
    };
    tilt().z() = 0.7f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.transpose());
        datum<float>("usr_cmd_roll") = c.command.x();
        datum<float>("usr_cmd_pitch") = c.command.y();
        block.computeTiltFromUserCommand();
        EXPECT_NEAR(tilt().x(), c.expected.x(), 1e-6f);
        EXPECT_NEAR(tilt().y(), c.expected.y(), 1e-6f);
        EXPECT_EQ(tilt().z(), 0.7f);
    }
}

TEST_F(AngleInputTest, TheUserFiltersStartFromTheEstimatedTiltAfterAReset)
{
    param<Eigen::VectorXf>("userCommandFilterB") = coefficients({0.1f, 0.0f});
    param<Eigen::VectorXf>("userCommandFilterA") = coefficients({1.0f, -0.9f});
    datum<Eigen::Quaternionf>("estimator_attitude_quaternion") =
        Nimbral::Utils::quaternionFromTiltYaw(Vector3f(0.2f, -0.1f, 1.0f));
    block.reset();
    EXPECT_TRUE(tilt().isApprox(Vector3f(0.2f, -0.1f, 1.0f), 1e-5f));
    block.computeTiltFromUserCommand();
    // One filter step is 0.1 * input + 0.9 * last output. With the stick at zero, 0.2 becomes 0.18
    // and -0.1 becomes -0.09; a filter started at zero would give 0.
    EXPECT_NEAR(tilt().x(), 0.9f * 0.2f, 1e-6f);
    EXPECT_NEAR(tilt().y(), 0.9f * -0.1f, 1e-6f);
}

// The bank is atan(speed * yaw rate / g): 10 * 0.981 / 9.81 = 1 gives pi / 4. Speed along x acts
// on roll and speed along y on pitch. The sum is not limited in this step.
TEST_F(AngleInputTest, ABankedTurnAddsTheCoordinatedBank)
{
    const struct {
        Vector2f v;
        float r;
        bool onX, onY;
        Vector2f added;
    } cases[] = {
        {{10.0f, 0.0f}, 0.981f, true, true, {std::numbers::pi_v<float> / 4.0f, 0.0f}},
        {{0.0f, 10.0f}, 0.981f, true, true, {0.0f, std::numbers::pi_v<float> / 4.0f}},
        {{0.0f, 10.0f}, 0.981f, true, false, {0.0f, 0.0f}},
        {{10.0f, 0.0f}, -0.981f, true, true, {-std::numbers::pi_v<float> / 4.0f, 0.0f}},
        {{0.0f, 0.0f}, 0.981f, true, true, {0.0f, 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v.transpose());
        tilt() = {0.1f, 0.05f, 0.0f};
        datum<Vector3f>("estimator_v_horz_m_s") = {c.v.x(), c.v.y(), 0.3f};
        datum<float>("controllerAngularRateRefZNED") = c.r;
        block.addBankedTurn(c.onX, c.onY);
        EXPECT_NEAR(tilt().x(), 0.1f + c.added.x(), 1e-6f);
        EXPECT_NEAR(tilt().y(), 0.05f + c.added.y(), 1e-6f);
    }
}

TEST_F(AngleInputTest, TheWindTiltsAgainstTheDragWithinTheEllipse)
{
    param<float>("Cx") = 0.5f;
    param<float>("Cy") = 0.25f;
    // The factor 0.1019368 is 1 / 9.81. A wind of 2 along x takes 0.5 * 2 / 9.81 = 0.102 from
    // pitch; -100 would add 5.1 and is cut to 0.6.
    const struct {
        Vector2f wind, added;
    } cases[] = {
        {{0.0f, 0.0f}, {0.0f, 0.0f}},
        {{2.0f, 0.0f}, {0.0f, -0.5f * 0.1019368f * 2.0f}},
        {{0.0f, 4.0f}, {0.25f * 0.1019368f * 4.0f, 0.0f}},
        {{-100.0f, 0.0f}, {0.0f, 0.6f}}, // limited by angleRefMax
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wind.transpose());
        tilt() = {0.5f, 0.0f, 0.0f};
        datum<Vector3f>("estimatorWind") = {c.wind.x(), c.wind.y(), 0.0f};
        block.compensateWind();
        EXPECT_NEAR(tilt().x(), 0.5f + c.added.x(), 1e-6f);
        EXPECT_NEAR(tilt().y(), c.added.y(), 1e-6f);
    }
    // The sum may leave the ellipse until the saturation runs.
    block.saturateTiltInput();
    // Both limits are 0.6, so the ellipse is a circle and the length alone shows the result; (0.5,
    // 0.6) had a length of 0.78.
    EXPECT_NEAR(tilt().head<2>().norm(), 0.6f, 1e-6f);
}

TEST_F(AngleInputTest, AHeadingOffsetIsPerformedAtTheSwipeRate)
{
    for (float offset : {0.5f, -0.5f}) {
        SCOPED_TRACE(offset);
        datum<float>("headingOffset") = offset;
        for (int n = 0; n < 100; ++n) {
            // This writes the yaw rate from the stick, so it has to run before the offset's rate
            // is applied. At 1 rad/s a step uses 0.005 rad, and 100 steps use up the 0.5.
            block.computeYawFromUserCommand();
            block.applyHeadingOffset();
            block.updateHeadingOffset();
            ASSERT_NEAR(rates().z(), std::copysign(1.0f, offset), 1e-4f) << "step " << n;
        }
        EXPECT_NEAR(datum<float>("headingOffset"), 0.0f, 1e-5f);
        datum<float>("headingOffset") = 0.0f;
    }
    // Less than one step's worth goes in one step at h / ts.
    datum<float>("headingOffset") = 0.002f;
    block.computeYawFromUserCommand();
    block.applyHeadingOffset();
    block.updateHeadingOffset();
    // The rate is 0.002 / 0.005 = 0.4 rad/s; the full swipe speed of 1 would turn past the offset.
    EXPECT_NEAR(rates().z(), 0.4f, 1e-5f);
    EXPECT_NEAR(datum<float>("headingOffset"), 0.0f, 1e-9f);
}

TEST_F(AngleInputTest, TheYawInputFollowsTheReferenceAndTheRateTheStick)
{
    datum<Vector3f>("controllerTiltYawAnglesRef") = {0.0f, 0.0f, 3.5f};
    datum<float>("estimator_psi_discontinuity") = 0.25f;
    datum<float>("usr_cmd_yaw") = -0.8f;
    rates() = {0.1f, 0.2f, 0.0f};
    block.computeYawFromUserCommand();
    // The sum 3.5 + 0.25 is above pi and is not wrapped.
    EXPECT_FLOAT_EQ(tilt().z(), 3.75f);
    EXPECT_EQ(rates(), Vector3f(0.1f, 0.2f, -0.8f));

    datum<Vector3f>("estimator_fused_euler_angles_rad") = {0.0f, 0.0f, -2.5f};
    block.holdCurrentYaw();
    EXPECT_EQ(tilt().z(), -2.5f);
    EXPECT_EQ(rates().z(), 0.0f);
}

TEST_F(AngleInputTest, RollingIgnoresThePilotsRollAndTheUserEllipse)
{
    datum<Vector3f>("estimator_fused_euler_angles_rad") = {0.05f, 0.0f, 0.0f};
    datum<float>("usr_cmd_roll") = 0.3f;
    datum<float>("usr_cmd_pitch") = 0.5f; // beyond angleRefMaxUser
    block.computeRollingInput();
    // Roll takes the estimated angle, while the pitch command passes whole although the pilot's
    // limit is 0.2.
    EXPECT_EQ(tilt().x(), 0.05f);
    EXPECT_EQ(tilt().y(), 0.5f);
}

TEST_F(AngleInputTest, TakeoffAndTiltResetsSeedTheFilters)
{
    datum<Eigen::Quaternionf>("estimator_attitude_quaternion") =
        Nimbral::Utils::quaternionFromTiltYaw(Vector3f(0.1f, 0.1f, -1.0f));
    block.resetForTakeoff(0.0f, 0.0f);
    // The given roll and pitch replace the estimated 0.1, and only the yaw comes from the
    // attitude.
    EXPECT_TRUE(tilt().isApprox(Vector3f(0.0f, 0.0f, -1.0f), 1e-5f));
    EXPECT_NEAR(datum<Vector3f>("controllerEulerAnglesInput").z(), -1.0f, 1e-5f);

    block.resetTiltInput(0.2f, -0.2f);
    EXPECT_EQ(tilt().head<2>(), Vector2f(0.2f, -0.2f));
    datum<Vector3f>("estimator_fused_euler_angles_rad") = {0.3f, 0.1f, 0.0f};
    block.resetUserCommandFilters();
    EXPECT_EQ(tilt().head<2>(), Vector2f(0.2f, -0.2f)); // not written
}

} // namespace
