#include "quad_height_ref_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

class HeightRefTest : public BlockTest
{
  protected:
    HeightRefTest()
    {
        param<float>("adcTs") = 0.005f;
        param<float>("adcFs") = 200.0f;
        param<float>("motorOmega0") = 20.0f;
        param<float>("motorSigma") = 0.7f;
        param<float>("gainIdealModelHeight") = 1.0f;
        param<float>("gainIdealModelSpeedZ") = 2.0f;
        param<float>("maxVerticalAcceleration") = 1.0f;
        param<float>("minVerticalSpeedUser") = -1.5f;
        param<float>("minVerticalSpeed") = -2.0f;
        param<float>("maxVerticalSpeed") = 2.0f;
        param<float>("maxVerticalSpeedForIdealTrajectoryFromHeight") = 1.0f;
        param<float>("maxHeightIdealCommand") = 10.0f;
        param<float>("usrConfigMaxAltitude") = 10.0f;
        param<float>("minAltitude") = 0.5f;
    }
    float &heightInput() { return datum<float>("controllerHeightInput"); }
    float &speedInput() { return datum<float>("controllerVerticalSpeedInput"); }

    Nimbral::QuadHeightRefController block{store, blockNode("QuadHeightRefController")};
};

TEST_F(HeightRefTest, TheUserCommandStaysInsideTheAltitudeEnvelope)
{
    const struct {
        float command, height, ground;
        bool defective;
        float expected;
    } cases[] = {
        {3.0f, 5.0f, 0.0f, false, 2.0f},   // clamped first
        {-3.0f, 5.0f, 0.0f, false, -1.5f}, // clamped first
        {1.0f, 10.0f, 0.0f, false, 0.0f},  // climbing at the maximum altitude
        {1.0f, 12.0f, 3.0f, false, 1.0f},  // above ground the lower one counts
        {1.0f, 13.0f, 3.0f, false, 0.0f},  //
        // Below the ceiling a climb slows so that the model, which trails its request by
        // 1 / gainIdealModelSpeedZ, stops there: sqrt(0.5² + 2 · 0.5) - 0.5.
        {1.0f, 9.5f, 0.0f, false, std::sqrt(1.25f) - 0.5f},
        // Above it the model is taken back, by gainIdealModelHeight, with no command too.
        {1.0f, 10.5f, 0.0f, false, -0.5f},
        {0.0f, 11.0f, 0.0f, false, -1.0f},
        {0.0f, 13.0f, 0.0f, false, -1.5f},  // at most the user's descent speed
        {-1.0f, 10.0f, 0.0f, false, -1.0f}, // a descent passes at the maximum
        {-1.0f, 1.0f, 0.0f, false, -1.0f},  // braking starts: -sqrt(2 (1 - 0.5))
        {-1.0f, 1.2f, 0.5f, false, -std::sqrt(0.4f)},
        {-1.0f, 0.5f, 0.0f, false, 0.0f}, // stops at the minimum altitude
        {-1.0f, 0.2f, 0.0f, false, 0.0f}, // and below it
        {-1.0f, 0.7f, 0.0f, true, -1.0f}, // a defective ultrasound brakes nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " at " << c.height << " over " << c.ground);
        datum<float>("usr_cmd_vertical_speed") = c.command;
        heightInput() = c.height;
        datum<float>("estimator_altitude_sol_m") = c.ground;
        datum<bool>("USisDefective") = c.defective;
        block.computeVerticalSpeedInput();
        EXPECT_FLOAT_EQ(speedInput(), c.expected);
        if (c.expected == 0.0f) {
            EXPECT_EQ(speedInput(), 0.0f);
        }
    }
}

// The user's full climb towards the ceiling, as hovering steps it: the model stops at the
// ceiling, not a braking distance beyond it, and holds it.
TEST_F(HeightRefTest, AFullClimbStopsAtTheCeilingAndHoldsIt)
{
    param<float>("usrConfigMaxAltitude") = 3.0f;
    datum<float>("usr_cmd_vertical_speed") = 2.0f;
    float highest = 0.0f;
    for (int k = 0; k < 4000; ++k) {
        block.computeVerticalSpeedInput();
        block.compute();
        highest = std::max(highest, datum<float>("controllerHeightRef"));
    }
    EXPECT_GT(highest, 3.0f);
    EXPECT_LT(highest, 3.15f);
    EXPECT_NEAR(datum<float>("controllerHeightRef"), 3.0f, 0.01f);
    EXPECT_NEAR(datum<float>("controllerVerticalSpeedRef"), 0.0f, 0.01f);
}

TEST_F(HeightRefTest, ARequestStepIsLimitedInAcceleration)
{
    speedInput() = 1.0f;
    float previous = 0.0f;
    for (int k = 0; k < 50; ++k) {
        block.compute();
        EXPECT_LE(block.limitedVerticalSpeedRequest - previous, 1.0f * 0.005f + 1e-7f);
        EXPECT_GT(block.limitedVerticalSpeedRequest, previous);
        previous = block.limitedVerticalSpeedRequest;
    }
    EXPECT_NEAR(previous, 0.25f, 1e-5f);
}

TEST_F(HeightRefTest, AConstantRequestSettlesWithTheFeedforwardBackToZero)
{
    block.compute();
    EXPECT_EQ(datum<float>("controllerHeightRef"), 0.0f);
    EXPECT_EQ(datum<float>("controllerVerticalSpeedRef"), 0.0f);
    EXPECT_EQ(datum<float>("controller_height_trajectory_ff"), 0.0f);

    speedInput() = 0.8f;
    for (int k = 0; k < 3000; ++k)
        block.compute();
    EXPECT_NEAR(datum<float>("controllerVerticalSpeedRef"), 0.8f, 1e-3f);
    EXPECT_NEAR(datum<float>("controller_height_trajectory_ff"), 0.0f, 1e-3f);
    // The height input follows the model, so a height mode starts without an error.
    EXPECT_EQ(heightInput(), datum<float>("controllerHeightRef"));
    EXPECT_GT(heightInput(), 0.0f);
}

TEST_F(HeightRefTest, TrackingRightAfterSettingTheHeightInputSeesNoRate)
{
    block.initTrajectory(3.0f, 0.0f, 0.0f);
    block.setHeightInput(3.0f);
    block.trackHeightInput();
    EXPECT_EQ(block.verticalSpeedRequest, 0.0f);

    // Written behind the block's back, the jump is a rate (clamped).
    heightInput() = 4.0f;
    block.trackHeightInput();
    EXPECT_EQ(block.verticalSpeedRequest, 1.0f);
}

TEST_F(HeightRefTest, ReinitialisingKeepsTheMotorResponseDerivative)
{
    speedInput() = 1.0f;
    for (int k = 0; k < 20; ++k)
        block.compute();
    const float derivative = block.idealModelMotorAcc;
    ASSERT_NE(derivative, 0.0f);
    block.initTrajectory(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(block.idealModelMotorAcc, derivative);
    EXPECT_EQ(block.idealModelHeight, 1.0f);
    EXPECT_EQ(block.idealModelSpeedZ, 2.0f);
    EXPECT_EQ(block.limitedVerticalSpeedRequest, 2.0f);
    EXPECT_EQ(block.idealModelMotorSpeed, 3.0f);

    block.reset();
    EXPECT_EQ(block.idealModelMotorAcc, 0.0f);
    EXPECT_EQ(heightInput(), 0.0f);
}

TEST_F(HeightRefTest, TheReferencesComeFromThePositionAndLandingRequests)
{
    datum<Eigen::Vector3f>("controllerPositionRef") = {1.0f, 2.0f, -3.0f};
    datum<Eigen::Vector3f>("controllerSpeedNEDRef") = {0.0f, 0.0f, 0.5f};
    block.followPositionRef();
    EXPECT_EQ(heightInput(), 3.0f);
    EXPECT_EQ(speedInput(), -0.5f);
    param<float>("landingSpeed") = 0.7f;
    block.setLandingSpeed();
    EXPECT_EQ(speedInput(), -0.7f);
    block.setHeight(2.5f);
    EXPECT_EQ(datum<float>("controllerHeightRef"), 2.5f);
    EXPECT_EQ(block.idealModelHeight, 2.5f);
    EXPECT_EQ(heightInput(), 2.5f);
}

} // namespace
