/*
 * Checks the descent and the motor braking that stops the flight. Landing picks its speed from the
 * altitude estimates, posts an event on ground contact or on an allowed abort, and overrides the
 * user's cut-out setting until it exits. The braking state commands the stop on entry and then
 * waits for the motor report. Inputs are changed between steps of the same state where memory
 * matters, and the state is entered again where a case must start fresh.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class LandingStatesTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        config().landingSpeedSet.variants = {{"Fast", 1.1f}, {"Normal", 0.4f}};
        config().altitudeForSlowLanding = 1.0f;
    }
};

TEST_F(LandingStatesTest, GroundAndCutOutInOneStepPostOnlyTheGround)
{
    enterState(controller->landing);
    data->controller_ground_detected = true;
    data->controller_cutout_detected = true;
    controller->landing.update();
    // Ground contact takes precedence: the cut-out raised in the same step is neither posted nor
    // logged.
    EXPECT_EQ(posted(), (Events{EVT_GROUND_DETECTED}));
    EXPECT_FALSE(data->controller_ground_detected);
    EXPECT_EQ(countLogged(LOG_INFO, "From landing state: ground detected"), 1);
    EXPECT_EQ(countLogged(LOG_WARNING, "From landing state: Cutout detected"), 0);
}

TEST_F(LandingStatesTest, AClimbAbortsTheLandingOnlyWithoutBatteryAlert)
{
    for (uint32_t battery :
         {0u, ALERT_BATTERY_SHUTDOWN, ALERT_BATTERY_CRITICAL, ALERT_BATTERY_LOW}) {
        SCOPED_TRACE(battery);
        enterState(controller->landing);
        data->usr_cmd_vertical_speed = 0.1f;
        data->mAlertMessages.batteryAlerts = battery;
        controller->landing.update();
        // A single battery alert of any of these three levels is enough to refuse the abort,
        // although the user asks for a climb of 0.1.
        EXPECT_EQ(posted(), battery == 0 ? Events{EVT_LANDING_ABORTED} : Events{});
    }
}

TEST_F(LandingStatesTest, TheNormalSpeedIsKeptOnceChosen)
{
    enterState(controller->landing);
    EXPECT_EQ(config().landingSpeed, 1.1f);
    // Both estimates are below the 1.0 threshold, so the speed drops to "Normal". Raising the
    // vision altitude to 2.0 afterwards must not bring "Fast" back.
    data->estimator_altitude_us_raw = 0.8f;
    data->estimator_altitude_vision = 0.9f;
    controller->landing.update();
    EXPECT_EQ(config().landingSpeed, 0.4f);
    data->estimator_altitude_vision = 2.0f;
    controller->landing.update();
    EXPECT_EQ(config().landingSpeed, 0.4f);
}

TEST_F(LandingStatesTest, NoSlowDescentWithoutAValidUltrasound)
{
    data->estimator_altitude_vision = 0.5f;
    // A raw reading of 0 counts as no measurement even when the sensor is not flagged, and a
    // flagged sensor is ignored even with a plausible 0.5. The low vision altitude alone does not
    // slow the descent.
    for (auto [raw, defective] : {std::pair{0.0f, false}, std::pair{0.5f, true}}) {
        enterState(controller->landing);
        data->estimator_altitude_us_raw = raw;
        data->USisDefective = defective;
        controller->landing.update();
        EXPECT_EQ(config().landingSpeed, 1.1f);
    }
}

TEST_F(LandingStatesTest, LeavingSelectsTheUsersCutOutConfiguration)
{
    config().cutOutDetectionConfigSet.variants["Enabled"] = CutOutStruct{true, true, true};
    config().cutOutDetectionConfigSet.variants["Disabled"] = CutOutStruct{false, false, false};
    config().userEnabledCutOut = false;
    enterState(controller->landing);
    controller->landing.update();
    // Detection is on while landing even though the user disabled it; the user's choice applies
    // again after onExit().
    EXPECT_TRUE(config().cutOutDetectionConfig.angleErrorDetection);
    data->controllerVerticalSpeedRef = -0.5f;
    controller->landing.onExit();
    EXPECT_FALSE(config().cutOutDetectionConfig.angleErrorDetection);
    EXPECT_EQ(data->controllerVerticalSpeedRef, 0.0f);
    EXPECT_EQ(countLogged(LOG_INFO, "Landing state exit"), 1);
}

TEST_F(LandingStatesTest, BrakingPostsOnlyWhenTheHalReportsBraking)
{
    // Even with a minimum duration of zero, the first step posts nothing.
    config().motorBrakingMinDuration = 0.0f;
    enterState(controller->waitMotorBraking);
    EXPECT_EQ(command.command.type, HAL_MOTOR_STOP);
    EXPECT_FALSE(data->controller_is_flying);
    sample.HAL_BLDC_result.motors_stopped = 1;
    controller->waitMotorBraking.update();
    EXPECT_TRUE(posted().empty()) << "the first step only counts";
    controller->waitMotorBraking.update();
    EXPECT_EQ(posted(), (Events{EVT_MOTORS_BRAKED}));
    controller->fsm.eventQueue.clear();
    // Just as in Emergency, only the value 1 means braking; 0 and 2 post nothing.
    for (int32_t flag : {0, 2}) {
        sample.HAL_BLDC_result.motors_stopped = flag;
        controller->waitMotorBraking.update();
        EXPECT_TRUE(posted().empty());
    }
}

} // namespace
