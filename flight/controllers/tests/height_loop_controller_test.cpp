/*
 * Checks a height loop that turns height and vertical speed errors into a motor command with a
 * PID, and keeps a separate feed-forward for hover, takeoff and rolling. The fixture fills the
 * parameters but leaves the block unbuilt; build() creates it, and the constructor takes the
 * default gains. Tests then write inputs to the store, call single steps of the loop and read the
 * results from the store or the block's fields. Both commands also have a compensated form, which
 * is scaled for tilt or replaced while rolling.
 */
#include "height_loop_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;
using Nimbral::HeightLoopController;

class HeightLoopTest : public BlockTest
{
  protected:
    HeightLoopTest()
    {
        param<float>("maxHeightIntegralCommand") = 1.0f;
        param<float>("heightCommandMax") = 4.0f;
        param<float>("heightFeedforwardCommandMin") = 2.0f;
        param<float>("heightFeedforwardCommandMax") = 15.0f;
        param<float>("heightCommandCompensationMax") = 3.0f;
        param<float>("minAltitudeCommandeForSecondSlope") = 5.0f;
        param<float>("RpmFfMaxForTakeOff") = 7.0f;
        param<float>("altitudeCommandSecondSlopeForTakeOff") = 0.5f;
        param<float>("altitudeCommandFirstSlopeForTakeOff") = 2.0f;
        param<float>("ffForRolling") = 3.0f;
        param<float>("userCmdGainRolling") = 2.0f;
        param<Vector2f>("horzSpeedThreshold") = {1.0f, 3.0f};
        param<Vector3f>("controlGainsCoeffHeightEfficiency") = {2.0f, 3.0f, 4.0f};
        param<int32_t>("altitudeGainUSUnavailableCount") = 3;
        param<float>("adcTs") = 0.005f;
        param<float>("initFeedforwardForTakeoff") = 1.0f;
        auto &sets = param<ParamSet<ControlGainsPID>>("ctrlGainAltitudeSet").variants;
        sets["Default"] = {1.0f, 10.0f, 0.5f};
        sets["Ultrasound"] = {2.0f, 20.0f, 1.0f};
        sets["Takeoff"] = {3.0f, 30.0f, 1.5f};
        datum<float>("estCosThetaCosPhi") = 1.0f;
    }
    HeightLoopController &build()
    {
        // Replaces an earlier block, so a reference from a previous build() must not be used
        // afterwards. The new block starts with a zero integral.
        block = std::make_unique<HeightLoopController>(store, blockNode("HeightLoopController"));
        return *block;
    }
    float out(const char *name) { return datum<float>(name); }
    static void expectGains(const ControlGainsPID &g, float kp, float ki, float kd)
    {
        EXPECT_FLOAT_EQ(g.kp, kp);
        EXPECT_FLOAT_EQ(g.ki, ki);
        EXPECT_FLOAT_EQ(g.kd, kd);
    }

    std::unique_ptr<HeightLoopController> block;
};

TEST_F(HeightLoopTest, ConstructionTakesTheDefaultGainsOrLeavesZero)
{
    expectGains(build().gains, 1.0f, 10.0f, 0.5f);
    // The default set is looked up during construction, so its removal shows only in the next
    // build().
    param<ParamSet<ControlGainsPID>>("ctrlGainAltitudeSet").variants.erase("Default");
    expectGains(build().gains, 0.0f, 0.0f, 0.0f);
    block->setGains("Missing");
    expectGains(block->gains, 0.0f, 0.0f, 0.0f);
    block->setGains("Takeoff");
    expectGains(block->gains, 3.0f, 30.0f, 1.5f);
}

// The coefficients take effect linearly between 1 and 3 m/s and stay constant outside. At 2 m/s
// half of the change applies, so kp is scaled by 1 + 0.5 * (2 - 1) = 1.5, ki by 2 and kd by 2.5.
TEST_F(HeightLoopTest, ThePidBlendsItsGainsByHorizontalSpeed)
{
    struct Case {
        bool scaling;
        float speed;     // horizontal, along x
        float factor[3]; // of kp, ki, kd
    };
    const Case cases[] = {
        {false, 5.0f, {1.0f, 1.0f, 1.0f}}, {true, 1.0f, {1.0f, 1.0f, 1.0f}},
        {true, 2.0f, {1.5f, 2.0f, 2.5f}},  {true, 3.0f, {2.0f, 3.0f, 4.0f}},
        {true, 9.0f, {2.0f, 3.0f, 4.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed + 10 * c.scaling);
        param<bool>("enableAltitudeGainSpeedScaling") = c.scaling;
        auto &b = build();
        datum<float>("controllerHeightRef") = 1.2f;
        datum<float>("estimator_altitude") = 1.0f; // eh = 0.2
        datum<float>("controllerVerticalSpeedRef") = 0.1f;
        // The reference counts up and this z counts down, so the error is the sum 0.1 + 0.2.
        datum<Vector3f>("estimator_v_horz_m_s") = {c.speed, 0.0f, 0.2f}; // ev = 0.3
        datum<float>("controller_height_trajectory_ff") = 0.05f;
        b.compute();
        const float integral = 10.0f * c.factor[1] * 0.2f * 0.005f;
        EXPECT_FLOAT_EQ(b.integral, integral);
        // At 2 m/s with scaling this is 0.02 + 0.35 + 0.375 = 0.745, below the limits on integral
        // and command.
        const float expected =
            integral + (0.05f + 1.0f * c.factor[0] * 0.2f) + 0.5f * c.factor[2] * 0.3f;
        EXPECT_NEAR(out("controller_motor_cmd_height"), expected, 1e-6f);
    }
}

TEST_F(HeightLoopTest, TheIntegralAndTheCommandAreLimited)
{
    auto &b = build();
    datum<float>("controllerHeightRef") = 3.0f; // eh = 3
    int steps = 0;
    // Six steps reach 0.9 and the seventh would give 1.05, which is cut to 1. The bound of 1000
    // ends the loop if the integral stays lower.
    while (b.integral < 1.0f && steps < 1000) {
        b.compute();
        ++steps;
    }
    EXPECT_EQ(b.integral, 1.0f);
    EXPECT_EQ(steps, 7); // 0.15 per step
    EXPECT_EQ(out("controller_motor_cmd_height"), 4.0f);
    datum<float>("controllerHeightRef") = -30.0f;
    for (int k = 0; k < 100; ++k)
        b.compute();
    // The integral reaches its lower limit in two steps, and -1 - 30 = -31 is then cut to -4.
    EXPECT_EQ(b.integral, -1.0f);
    EXPECT_EQ(out("controller_motor_cmd_height"), -4.0f);
}

TEST_F(HeightLoopTest, TheUltrasoundGainsStayForTheCountAfterTheLoss)
{
    auto &b = build();
    bool &useUS = datum<bool>("estimator_use_US");
    useUS = true;
    b.selectGainsFromUltrasound();
    expectGains(b.gains, 2.0f, 20.0f, 1.0f);
    useUS = false;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        b.selectGainsFromUltrasound();
        EXPECT_EQ(b.stepsWithoutUltrasound, k);
        // Losses 1 to 3 keep the ultrasound gains; the fourth exceeds the count and brings back
        // the default set.
        EXPECT_EQ(b.gains.kp, k <= 3 ? 2.0f : 1.0f);
    }
    useUS = true;
    b.selectGainsFromUltrasound();
    EXPECT_EQ(b.gains.kp, 2.0f);
}

TEST_F(HeightLoopTest, TheTakeoffRampChangesSlopeAndHoldsAtItsEnd)
{
    auto &b = build();
    b.reset();
    EXPECT_EQ(out("controller_motor_cmd_ff"), 1.0f);
    std::vector<float> ramp;
    for (int k = 0; k < 7; ++k) {
        b.rampTakeoffFeedforward();
        ramp.push_back(out("controller_motor_cmd_ff"));
        EXPECT_EQ(out("controller_motor_cmd_ff_compensated"), ramp.back());
    }
    // Below 5 each call adds 2, from 5 on it adds 0.5, and the value stops at 7.
    EXPECT_EQ(ramp, (std::vector<float>{3.0f, 5.0f, 5.5f, 6.0f, 6.5f, 7.0f, 7.0f}));
    // 4.9 still takes the first slope.
    param<float>("initFeedforwardForTakeoff") = 4.9f;
    // reset() reads the start value from the parameters again, so the change reaches the existing
    // block.
    b.reset();
    b.rampTakeoffFeedforward();
    EXPECT_FLOAT_EQ(b.feedforward, 6.9f);
    b.rampTakeoffFeedforward();
    EXPECT_EQ(b.feedforward, 7.0f);
}

TEST_F(HeightLoopTest, TheRollingCommandTakesOnlyAnUpwardUserCommand)
{
    auto &b = build();
    datum<float>("controller_motor_cmd_ff") = 9.0f;
    datum<float>("controller_motor_cmd_height") = 0.5f;
    for (const float user : {0.5f, -0.7f}) {
        SCOPED_TRACE(user);
        datum<float>("usr_cmd_vertical_speed") = user;
        b.computeRollingCommand();
        // The upward command gives 3 + 2 * 0.5 = 4; the downward one adds nothing and leaves the
        // base of 3.
        const float expected = user > 0.0f ? 4.0f : 3.0f;
        EXPECT_EQ(out("controller_motor_cmd_height_compensated"), expected);
        EXPECT_EQ(out("controller_motor_cmd_ff_compensated"), expected);
        EXPECT_EQ(b.feedforward, expected);
        EXPECT_EQ(out("controller_motor_cmd_ff"), 9.0f);
        EXPECT_EQ(out("controller_motor_cmd_height"), 0.5f);
    }
}

TEST_F(HeightLoopTest, TheTiltCompensationFactorIsTheInverseRootLimited)
{
    struct Case {
        float cosine, limit, heightAfter, feedforwardAfter;
    };
    // Height command 1, feed-forward 9.81 within [2, 15].
    const Case cases[] = {
        {1.0f, 3.0f, 1.0f, 9.81f}, {0.25f, 3.0f, 2.0f, 15.0f}, {0.25f, 1.5f, 1.5f, 14.715f},
        {0.0f, 3.0f, 0.0f, 2.0f},  {-0.5f, 3.0f, 0.0f, 2.0f},
    };
    // A cosine of 0.25 gives the factor 1 / sqrt(0.25) = 2, so 9.81 becomes 19.62 and is cut to
    // 15; with a limit of 1.5 it becomes 14.715. A cosine of zero or less gives the factor 0, and
    // the feed-forward is then raised to its minimum of 2.
    auto &b = build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cosine + c.limit);
        datum<float>("estCosThetaCosPhi") = c.cosine;
        param<float>("heightCommandCompensationMax") = c.limit;
        b.heightCommand = 1.0f;
        b.setHoverFeedforward();
        b.compensateHeightCommand();
        b.compensateFeedforward();
        EXPECT_FLOAT_EQ(out("controller_motor_cmd_height_compensated"), c.heightAfter);
        EXPECT_FLOAT_EQ(out("controller_motor_cmd_ff_compensated"), c.feedforwardAfter);
        EXPECT_FLOAT_EQ(out("controller_motor_cmd_ff"), 9.81f);
    }
}

TEST_F(HeightLoopTest, ResetClearsTheLoopButKeepsTheGains)
{
    auto &b = build();
    b.setGains("Takeoff");
    datum<float>("controllerHeightRef") = 1.0f;
    b.compute();
    // The step before leaves an integral of 30 * 1 * 0.005 = 0.15, so the zeros below come from
    // reset().
    b.reset();
    EXPECT_EQ(b.integral, 0.0f);
    EXPECT_EQ(out("controller_motor_cmd_height"), 0.0f);
    EXPECT_EQ(out("controller_motor_cmd_height_compensated"), 0.0f);
    EXPECT_EQ(out("controller_motor_cmd_ff_compensated"), 1.0f);
    EXPECT_EQ(b.gains.kp, 3.0f);
}

} // namespace
