/*
 * Follows a flip through its phases: 0 climbs, 1 rotates, 2 recovers and 3 is finished. A phase is
 * left when a speed, time or attitude condition holds, and a bound of three times the estimated
 * duration ends a flip that gets stuck. The tests step update() by hand, feed in the references
 * and angles that the controllers would produce, and compare the recorded order of controller
 * calls. The helpers build on each other: enterFlip(), then climbDone(), then stepPhase() to reach
 * the recovery.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

constexpr float twoPi = 6.2831855f;

// Calls expected at the end of the traced climb, rotation and recovery steps, in this order. A
// phase's own calls come before them.
const Trace tail = {"QuadAngleRefController::compute",
                    "QuadQuaternionLoopController::compute",
                    "QuadAngleFeedforwardController::addTrajectoryFeedforward",
                    "QuadAngleFeedforwardController::compensateAerodynamicTorque",
                    "QuadMixRPMController::compute",
                    "QuadBrushMotorPWMController::compute"};

// Takes the phase by value, so appending the tail changes the copy and not the caller's trace.
Trace withTail(Trace phase)
{
    phase.insert(phase.end(), tail.begin(), tail.end());
    return phase;
}

// A flip at π rad/s: 2.065 s estimated. The climb asks 1 m/s per second of flip.
class FlipStateTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        ConfigManager &c = config();
        // A full turn at this rate takes 2π / π = 2 s; the estimate adds a fixed 0.065 s, giving
        // 2.065 s.
        c.maxAngularRateRefSet.variants["Flip"] = 3.1415927f;
        c.maxAngularRateRefSet.variants["Default"] = 1.0f;
        c.angleRefMaxSet.variants["Default"] = ConfigManager::Vector2f(0.4f, 0.3f);
        c.imuFusionBiasGainSet.variants["Fast"] = 0.5f;
        c.speedBeforeFlipRatio = 2.0f / 9.81f;
        c.ffLossForFlip = 2.0f;
        c.ffLossSlopeForFlip = 0.5f;
        c.maxAngularRateRefToFinishFlip = 1.0f;
        c.enablePressureCompensation = true;
        data->controller_h.value = 1.5f;
        data->flipType = 0;
    }

    void enterFlip() { enterState(controller->flip); }

    // Steps in the current phase until it changes; the number of steps taken.
    int stepPhase()
    {
        int32_t phase = flip().flipPhase;
        int steps = 0;
        // The cap ends the loop if the phase never changes. The caller then sees the failure in
        // its own check of flipPhase.
        while (flip().flipPhase == phase && steps < 10000) {
            flip().update();
            steps++;
        }
        return steps;
    }

    // Past the climb: the speed reference answers the request at once.
    void climbDone()
    {
        data->controllerVerticalSpeedRef = 100.0f;
        flip().update();
        // A fatal assertion leaves only this helper, not the calling test, which goes on to its
        // own checks. It also requires the helper to return void.
        ASSERT_EQ(flip().flipPhase, 1);
    }

    ControlStateFlip &flip() { return controller->flip; }
};

TEST_F(FlipStateTest, EntryEstimatesTheDurationAndKeepsTheHeight)
{
    data->headingOffset = 0.3f;
    enter(flip());
    Trace entry = traceOf([&] { flip().onEnter(); });
    EXPECT_EQ(entry, Trace{"SensorBaroProcessing::setAltitudeCompensationEnabled false"});
    EXPECT_EQ(countLogged(LOG_INFO, "Flip entry, estimated duration : 2.065000s"), 1);
    EXPECT_EQ(flip().estimatedFlipDuration, 2.065f);
    EXPECT_EQ(flip().savedHeightInput, 1.5f);
    EXPECT_EQ(flip().flipPhase, 0);
    EXPECT_EQ(config().maxAngularRateRef, 3.1415927f);
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.0f);
    EXPECT_EQ(data->headingOffset, 0.0f);
}

TEST_F(FlipStateTest, TheTypeSetsTheTargets)
{
    struct Case {
        int32_t type;
        float roll, pitch, duration;
    };
    // Types 0 to 3 make one full turn about pitch or roll in either direction. Type 4 has no turn,
    // so only the fixed part of the estimate remains: 0.065 s.
    for (const Case c : {Case{0, 0, -twoPi, 2.065f},
                         {1, 0, twoPi, 2.065f},
                         {2, twoPi, 0, 2.065f},
                         {3, -twoPi, 0, 2.065f},
                         {4, 0, 0, 0.065f}}) {
        SCOPED_TRACE(c.type);
        data->flipType = c.type;
        enterFlip();
        EXPECT_EQ(flip().rollTarget, c.roll);
        EXPECT_EQ(flip().pitchTarget, c.pitch);
        EXPECT_EQ(flip().estimatedFlipDuration, c.duration);
    }
}

// The rotation waits for 90 % of the climb speed; the targets go in at that step.
TEST_F(FlipStateTest, TheClimbEndsAtNinetyPercentOfItsSpeed)
{
    enterFlip();
    const Trace climb = withTail(
        {"QuadHeightRefController::compute", "HeightLoopController::selectGainsFromUltrasound",
         "HeightLoopController::compute", "HeightLoopController::compensateHeightCommand",
         "HeightLoopController::setHoverFeedforward"});
    // Changed after entry on purpose: finding 9 later proves that the flip gains are read when the
    // rotation starts, not on entry.
    config().gainsQuaternionSet.variants["Flip"].phiKP = 9.0f;
    // The threshold is 0.9 x 2.065 = 1.8585 m/s. The two references lie 0.1 % below and above it,
    // so the first step stays in the climb and the second leaves it.
    data->controllerVerticalSpeedRef = 0.9f * 2.065f * 0.999f;
    EXPECT_EQ(traceOf([&] { flip().update(); }), climb);
    EXPECT_FLOAT_EQ(data->controllerVerticalSpeedInput, 2.065f);
    EXPECT_EQ(flip().flipPhase, 0);
    EXPECT_EQ(data->controllerTiltYawAnglesInput(1), 0.0f);

    data->controllerVerticalSpeedRef = 0.9f * 2.065f * 1.001f;
    EXPECT_EQ(traceOf([&] { flip().update(); }), climb);
    EXPECT_EQ(flip().flipPhase, 1);
    EXPECT_EQ(data->controllerTiltYawAnglesInput(1), -twoPi);
    EXPECT_EQ(config().gainsQuaternion.phiKP, 9.0f);
    // The climb does not advance flipTime; the rotation starts counting from zero.
    EXPECT_EQ(flip().flipTime, 0.0f);
}

// The height command falls toward -ffLossForFlip by at most the slope per step, and the
// recovery starts when the turn has taken 60 % of the estimate.
TEST_F(FlipStateTest, TheRotationRampsTheThrustDownForSixtyPercent)
{
    enterFlip();
    climbDone();
    data->controller_motor_cmd_height_compensated = 0.2f;
    // Each step lowers the command by 0.5 from 0.2. The fifth would reach -2.3 and is held at
    // -2.0. The trace is the bare tail because the height loop does not run here and would
    // overwrite the ramp.
    for (float expected : {-0.3f, -0.8f, -1.3f, -1.8f, -2.0f, -2.0f}) {
        EXPECT_EQ(traceOf([&] { flip().update(); }), tail);
        EXPECT_FLOAT_EQ(data->controller_motor_cmd_height_compensated, expected);
    }
    stepPhase();
    EXPECT_EQ(flip().flipPhase, 2);
    // The phase changes on the first 0.005 s step at or past 0.6 x 2.065 = 1.239 s; the next check
    // rules out a later step.
    EXPECT_GE(static_cast<double>(flip().flipTime), 0.6 * 2.065);
    EXPECT_LT(static_cast<double>(flip().flipTime) - 0.005, 0.6 * 2.065);
    EXPECT_TRUE(posted().empty());
}

// Still upside down: no finish, and the duration bound ends the flip at 300 %.
TEST_F(FlipStateTest, ARecoveryThatNeverLevelsEndsOnDuration)
{
    enterFlip();
    climbDone();
    stepPhase();
    // 1 rad is about 57 degrees, above the 50 degree limit, so the hover feed-forward stays off
    // and the thrust ramp continues: 0 - 0.5 = -0.5.
    data->estimator_fused_euler_angles_rad << 1.0f, 0.0f, 0.0f;
    data->controller_motor_cmd_height_compensated = 0.0f;
    EXPECT_EQ(traceOf([&] { flip().update(); }), tail);
    EXPECT_EQ(data->controller_motor_cmd_height_compensated, -0.5f);
    // The 10 s cap lies beyond the expected end at 3 x 2.065 = 6.195 s and only stops a loop that
    // would never post.
    while (posted().empty() && flip().flipTime < 10.0f)
        flip().update();
    EXPECT_EQ(posted(), (Events{EVT_FLIP_DONE}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Flip exit on duration"), 1);
    EXPECT_GE(flip().flipTime, 3.0f * 2.065f);
    EXPECT_LT(flip().flipTime - 0.005f, 3.0f * 2.065f);
}

// Level within 90 % of the smaller "Default" limit and slow rates: finished; the hover
// feed-forward comes back once below 50 degrees.
TEST_F(FlipStateTest, TheRecoveryFinishesWhenLevelAndSlow)
{
    enterFlip();
    climbDone();
    stepPhase();
    // 0.28 rad is about 16 degrees: low enough for the hover feed-forward, but above the 0.27 rad
    // needed to finish.
    data->estimator_fused_euler_angles_rad << 0.28f, 0.0f, 0.0f; // above 0.9 x 0.3
    data->controllerAngularRatesRef << 0.5f, -0.5f, 3.0f;
    EXPECT_EQ(traceOf([&] { flip().update(); }),
              withTail({"HeightLoopController::setHoverFeedforward"}));
    EXPECT_EQ(flip().flipPhase, 2);
    data->estimator_fused_euler_angles_rad << 0.2f, 0.0f, 0.0f;
    // The angle now passes, but a pitch rate of magnitude 1.5 exceeds the limit of 1.0. The next
    // try uses exactly -1.0 and finishes, so the limit itself is accepted.
    data->controllerAngularRatesRef << 0.5f, -1.5f, 0.0f;
    flip().update();
    EXPECT_EQ(flip().flipPhase, 2);
    data->controllerAngularRatesRef << 0.5f, -1.0f, 0.0f;
    flip().update();
    EXPECT_EQ(flip().flipPhase, 3);
    EXPECT_EQ(posted(), (Events{EVT_FLIP_DONE}));
    EXPECT_EQ(countLogged(LOG_INFO, "Flip exit on finished"), 1);
    // The "Default" limit was only read.
    EXPECT_EQ(config().angleRefMax, config().angleRefMaxSet.variants["Flip"]);

    float time = flip().flipTime;
    flip().update();
    EXPECT_EQ(flip().flipTime, time);
}

// A climb that never reaches its speed is bounded too: the user cannot leave Flip otherwise.
TEST_F(FlipStateTest, AClimbThatNeverEndsIsBoundedByThreeEstimates)
{
    data->flipType = 4; // 0.065 s
    enterFlip();
    data->controllerVerticalSpeedRef = -1.0f;
    float limit = 3.0f * 0.065f;
    float climbed = 0.0f;
    int steps = 0;
    while (posted().empty() && steps < 1000) {
        flip().update();
        // The test keeps its own clock, as flipTime does not run during the climb. The limit,
        // 0.195 s, is nominally 39 steps of 0.005 s, so float rounding decides whether the end
        // falls on that step or the next.
        climbed = static_cast<float>(static_cast<double>(climbed) + 0.005);
        steps++;
    }
    EXPECT_EQ(flip().flipPhase, 0);
    EXPECT_EQ(posted(), (Events{EVT_FLIP_DONE}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Flip exit on duration"), 1);
    EXPECT_GE(climbed, limit);
    EXPECT_LT(climbed - 0.005f, limit);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_HOVERING);
}

TEST_F(FlipStateTest, ExitRestoresLimitsHeightAndBarometer)
{
    enterFlip();
    // Height, tilt and heading are moved away from their entry values, so the checks show what
    // onExit() puts back: the saved height of 1.5 returns and the tilt is zeroed, while the yaw
    // reference of 3 is kept.
    data->controller_h.value = 4.0f;
    data->controllerTiltYawAnglesRef << 1.0f, 2.0f, 3.0f;
    data->headingOffset = 0.2f;
    EXPECT_EQ(traceOf([&] { flip().onExit(); }),
              (Trace{"SensorBaroProcessing::setAltitudeCompensationEnabled true",
                     "QuadAngleRefController::resetTiltState",
                     "QuadHeightRefController::initTrajectory"}));
    EXPECT_EQ(data->controller_h.value, 1.5f);
    EXPECT_EQ(data->controllerTiltYawAnglesRef, DataImpl::Vector3f(0.0f, 0.0f, 3.0f));
    EXPECT_EQ(config().maxAngularRateRef, 1.0f);
    EXPECT_EQ(config().angleRefMax, ConfigManager::Vector2f(0.4f, 0.3f));
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.5f);
    EXPECT_EQ(data->headingOffset, 0.0f);
}

} // namespace
