// GoToFix, HoveringRescue and Disconnection.
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

// Gives the recovery states limits of only a few steps and simple speeds, so that each test can
// work out by hand the step at which a state must post its event.
class RecoveryStatesTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        ConfigManager &c = config();
        c.tiltRateMaxForAngleRescue = 0.5f;
        c.yawRateMaxForAngleRescue = 0.3f;
        c.minVerticalSpeedErrorForRescue = 0.2f;
        // The step counts expected below fit a step of 5 ms: the fifth step is the first past 0.02
        // s and the eleventh the first past 0.05 s, as a time equal to the limit is not yet over
        // it.
        c.hoveringRescueMinDuration = 0.02f;
        c.hoveringRescueMaxDuration = 0.05f;
        c.landingSpeedSet.variants = {{"Fast", 0.8f}, {"Normal", 0.3f}};
        c.minVerticalSpeedSet.variants = {{"Normal", -0.9f}, {"Default", -1.2f}};
        c.usrConfigMaxAltitude.value = 10.0f;
        c.disconnectionTimeOutMargin = 2.2f;
        c.disconnectionMaxDurationCoef = 0.01f;
        // Disconnection reconnects as soon as this request is gone, so it has to be up for the
        // tests that wait for a time-out or a ground event.
        data->controller_goDownRequest = true;
    }

    void speed(float x, float y) { data->estimator_v_horz_m_s = Eigen::Vector3f(x, y, 0.0f); }
    // The number of GoToFix steps, over the speeds given, until it posts that it is done.
    int stepsToFix(std::initializer_list<std::pair<float, float>> speeds)
    {
        // Any event ends the count, so the queue must be empty at the call, as enterState leaves
        // it. When the speeds run out first the result is 0, which cannot be mistaken for success,
        // since a post at the first speed gives 1.
        int steps = 0;
        for (auto [x, y] : speeds) {
            speed(x, y);
            controller->goToFix.update();
            steps++;
            if (!posted().empty())
                return steps;
        }
        return 0;
    }
};

// Zero has the sign of a negative speed.
TEST_F(RecoveryStatesTest, GoToFixCountsZeroAsNegative)
{
    speed(0.0f, 0.0f);
    enterState(controller->goToFix);
    // Starting from zero, x goes to -0.1 and -0.3 and y to -0.2 and back to 0, so neither axis
    // changes sign.
    EXPECT_EQ(stepsToFix({{-0.1f, -0.2f}, {-0.3f, 0.0f}}), 0);
    speed(0.0f, 0.0f);
    enterState(controller->goToFix);
    // x is 0.1 in both steps, so its crossing can only be counted against the zero before them. y
    // turns positive at the second step and completes the pair.
    EXPECT_EQ(stepsToFix({{0.1f, -0.2f}, {0.1f, 0.2f}}), 2);
    EXPECT_EQ(posted(), (Events{EVT_GO_TO_FIX_DONE}));
    EXPECT_EQ(countLogged(LOG_INFO, "From go to fix state: finished with speed zero crossing"), 1);
}

TEST_F(RecoveryStatesTest, GoToFixNeedsACrossingOnBothAxes)
{
    speed(1.0f, 1.0f);
    enterState(controller->goToFix);
    std::vector<std::pair<float, float>> xOnly;
    // x changes sign at each step, beginning with -0.5, while y keeps the positive sign it had at
    // entry.
    for (int i = 0; i < 50; i++)
        xOnly.push_back({i % 2 ? 0.5f : -0.5f, 0.4f});
    for (auto [x, y] : xOnly) {
        speed(x, y);
        controller->goToFix.update();
    }
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(controller->goToFix.zeroCrossedX);
    EXPECT_EQ(stepsToFix({{0.5f, -0.1f}}), 1) << "the x crossing is kept";
}

TEST_F(RecoveryStatesTest, GoToFixLeavesTheTiltReferenceLevel)
{
    config().maxAngularRateRefSet.variants = {{"GoToFix", 1.0f}, {"Default", 3.0f}};
    config().angleRefMaxSet.variants = {{"GoToFix", Eigen::Vector2f(0.1f, 0.1f)},
                                        {"Default", Eigen::Vector2f(0.3f, 0.3f)}};
    // The entry picks the "GoToFix" variants of both limits and the exit goes back to "Default".
    enterState(controller->goToFix);
    EXPECT_EQ(config().maxAngularRateRef, 1.0f);
    data->controllerTiltYawAnglesRef = Eigen::Vector3f(0.2f, -0.1f, 1.3f);
    controller->goToFix.onExit();
    // Only the first two components are zeroed; the third keeps its 1.3.
    EXPECT_EQ(data->controllerTiltYawAnglesRef, Eigen::Vector3f(0.0f, 0.0f, 1.3f));
    EXPECT_EQ(config().maxAngularRateRef, 3.0f);
    EXPECT_EQ(config().angleRefMax, Eigen::Vector2f(0.3f, 0.3f));
}

TEST_F(RecoveryStatesTest, GoToFixChecks)
{
    enterState(controller->goToFix);
    // A speed held at zero gives no crossing, so EVT_GO_TO_FIX_DONE does not join the events
    // expected below.
    speed(0.0f, 0.0f);
    data->usr_cmd_pitch = 0.2f;
    data->controller_too_much_angle_detected = true;
    data->controller_cutout_detected = true;
    data->vision_magic_carpet_is_ok = true;
    controller->goToFix.update();
    // One update posts an event for each condition that holds instead of stopping at the first,
    // and the order is part of the check.
    EXPECT_EQ(posted(),
              (Events{EVT_USER_COMMAND, EVT_EMERGENCY, EVT_CUTOUT_DETECTED, EVT_DEMO_REQUEST}));
    EXPECT_EQ(countLogged(LOG_WARNING, "From go to fix state: too much angle detected"), 1);
}

TEST_F(RecoveryStatesTest, HoveringRescueFinishes)
{
    struct Case {
        const char *name;
        Eigen::Vector3f rates;
        float verticalSpeedError;
        int steps;
        int32_t event;
    };
    // The tumbling rates are each under the limit of 0.5, but their norm is about 0.57, so the two
    // axes are judged together. The yaw rate of -0.3 counts by its size, and a rate equal to the
    // limit of 0.3 already fails. Unstable rates lead to an emergency once the maximum duration is
    // over, stable ones to a finished rescue.
    const Case cases[] = {
        {"stable and settled: after the minimum", {0.1f, 0.1f, 0.1f}, 0.0f, 5, EVT_RESCUE_DONE},
        {"stable, not settled: after the maximum", {0.1f, 0.1f, 0.1f}, 0.5f, 11, EVT_RESCUE_DONE},
        {"tumbling", {0.4f, 0.4f, 0.0f}, 0.0f, 11, EVT_EMERGENCY},
        {"spinning", {0.0f, 0.0f, -0.3f}, 0.0f, 11, EVT_EMERGENCY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enterState(controller->hoveringRescue);
        data->estimator_gyros_filt_unbias_rad_s = c.rates;
        data->controllerVerticalSpeedRef = 0.1f;
        // The error is the sum of the reference and the measured speed, which have opposite signs.
        // For an error of 0.5 the measured speed is 0.4, and 0.1 + 0.4 is over the limit of 0.2.
        data->estimator_v_horz_m_s = Eigen::Vector3f(0.0f, 0.0f, c.verticalSpeedError - 0.1f);
        int steps = 0;
        // The cap of 20 lies above the longest case of 11 steps, so a state that posts nothing
        // fails the check instead of looping forever.
        while (posted().empty() && steps < 20) {
            controller->hoveringRescue.update();
            steps++;
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(posted(), (Events{c.event}));
    }
    // enterState clears the log for each case, so this counts the warning of the last case alone.
    EXPECT_EQ(countLogged(LOG_WARNING, "Rescue timer after take off fast exceeded threshold"), 1);
}

TEST_F(RecoveryStatesTest, HoveringRescueStartsTheFlightAsAThrownTakeoff)
{
    config().gainsQuaternionSet.variants["Rescue"].psiKP = 7.0f;
    config().initialVerticalSpeedSet.variants = {{"Thrown", 1.5f}, {"Normal", 0.0f}};
    data->headingOffset = 0.4f;
    // The entry is run by hand because enterState would empty the estimator queue that is checked
    // next.
    enter(controller->hoveringRescue);
    controller->hoveringRescue.onEnter();
    EXPECT_EQ(postedToEstimator(), (Events{ESTIMATOR_FLYING}));
    EXPECT_TRUE(data->controller_is_flying);
    EXPECT_EQ(command.HAL_leds_command & 0x20, 0x20);
    EXPECT_EQ(config().gainsQuaternion.psiKP, 7.0f);
    EXPECT_EQ(config().initialZspeed, 1.5f);
    controller->hoveringRescue.onExit();
    EXPECT_EQ(data->headingOffset, 0.0f);
}

TEST_F(RecoveryStatesTest, DisconnectionTimesOutFromTheFastSpeed)
{
    // The entry selects the "Fast" landing speed and derives the time-out from it; with the
    // "Normal" 0.3 it would be about 0.407 s.
    enterState(controller->disconnection);
    // (10 + 2.2) * 0.01 / 0.8 = 0.1525 s: passed at the 31st step.
    EXPECT_FLOAT_EQ(controller->disconnection.disconnectionTimeout, 0.1525f);
    EXPECT_EQ(config().landingSpeed, 0.8f);
    int steps = 0;
    while (posted().empty() && steps < 100) {
        controller->disconnection.update();
        steps++;
    }
    EXPECT_EQ(steps, 31);
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY_LANDING_REQUEST}));
    EXPECT_EQ(countLogged(LOG_WARNING, "From disconnection: Time out --> Emergency Landing state"),
              1);
}

TEST_F(RecoveryStatesTest, AClearedGoDownRequestReconnectsAtTheFirstStep)
{
    enterState(controller->disconnection);
    // Cleared after the entry, so it is the update that has to notice it.
    data->controller_goDownRequest = false;
    controller->disconnection.update();
    EXPECT_EQ(posted(), (Events{EVT_RECONNECTED}));
    EXPECT_EQ(countLogged(LOG_INFO, "From disconnection state: Reconnection"), 1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_HOVERING);
}

TEST_F(RecoveryStatesTest, GroundAndSafeRangeInOneStepPostBothInOrder)
{
    enterState(controller->disconnection);
    data->controller_ground_detected = true;
    data->controllerSafeRangeDetection = true;
    controller->disconnection.update();
    EXPECT_EQ(posted(), (Events{EVT_GROUND_DETECTED, EVT_SAFE_RANGE_DETECTED}));
    EXPECT_FALSE(data->controller_ground_detected);
    controller->fsm.processEvents();
    // The ground event is taken first and leads to motor braking; the safe range event behind it
    // does not move the machine on.
    EXPECT_EQ(state(), STATE_WAIT_MOTOR_BRAKING);
}

TEST_F(RecoveryStatesTest, DisconnectionRestoresTheVerticalLimitsItFound)
{
    // This value differs from both variants of the set, so finding it again after the exit shows
    // that it was saved at entry.
    config().minVerticalSpeed = -0.55f;
    data->controller_invalidRange = true;
    enterState(controller->disconnection);
    EXPECT_EQ(config().minVerticalSpeed, -0.9f);
    EXPECT_EQ(command.HAL_leds_command & 0x4, 0x4);
    controller->disconnection.onExit();
    EXPECT_EQ(config().minVerticalSpeed, -0.55f);
    // Unlike the vertical limit, the landing speed goes to the "Normal" variant on exit.
    EXPECT_EQ(config().landingSpeed, 0.3f);
    EXPECT_FALSE(data->controller_invalidRange);
    EXPECT_EQ(countLogged(LOG_INFO, "Disconnection state exit"), 1);
}

} // namespace
