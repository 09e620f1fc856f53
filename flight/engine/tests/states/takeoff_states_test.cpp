/*
 * Checks the three takeoff states: ground spin-up, the climb and the wait for a throw. Each test
 * places the control machine in a state, sets sensor results or flags by hand, runs single updates
 * and reads the events waiting in the queue. Where the resulting transition matters, it then lets
 * the machine process them. Tests that check what an entry sends to the estimator call it
 * themselves, because enterState empties both queues afterwards.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class TakeoffStatesTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        config().takeOffHeightToExitTakeoff = 0.5f;
        config().minPressureAltitudeFilteredForTakeoff = 0.3f;
        // Four steps reach this limit without passing it; the fifth is the first to be over it.
        config().takeoffDuration = 0.02f;
        config().minVerticalSpeedUserSet.variants = {{"Default", -1.0f}, {"Takeoff", -0.2f}};
    }
};

// Lift-off and a failed take-off in one step: both are taken, in posting order, at the next.
TEST_F(TakeoffStatesTest, TwoEventsOfTakeoffGroundGoThroughTakeoffToEmergency)
{
    enterState(controller->takeoffGround);
    data->controller_takeoff_detected = true;
    data->controller_takeoff_failed = true;
    controller->takeoffGround.update();
    EXPECT_EQ(posted(), (Events{EVT_TAKEOFF_GROUND_DONE, EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING, "From TakeoffGround: Takeoff failed"), 1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    // The entry log shows that the machine really passed through Takeoff and did not go straight
    // to the emergency state.
    EXPECT_EQ(countLogged(LOG_INFO, "Takeoff entry"), 1);
}

TEST_F(TakeoffStatesTest, TakeoffGroundSpinsTheMotorsAndStartsTheFlightEstimators)
{
    command.command.type = MOTORS_BRAKING;
    // Starts lowered, so that the entry has to raise it; the exit lowers it again.
    config().quatControlResetIntegral = false;
    enter(controller->takeoffGround);
    controller->takeoffGround.onEnter();
    EXPECT_EQ(command.command.type, HAL_MOTOR_RUN);
    EXPECT_EQ(postedToEstimator(), (Events{ESTIMATOR_FLYING}));
    EXPECT_EQ(command.HAL_leds_command & 0x1, 0x1);
    EXPECT_EQ(command.HAL_ultrasound_command & 0x10, 0x10);
    EXPECT_TRUE(config().quatControlResetIntegral);
    controller->takeoffGround.onExit();
    EXPECT_FALSE(config().quatControlResetIntegral);
}

// Neither success nor the time-out counts before the height reference passes its threshold.
TEST_F(TakeoffStatesTest, TakeoffDecidesOnlyAboveTheExitHeight)
{
    enterState(controller->takeoff);
    data->alt_compute_pressure.pressureAltitudeFilteredCompensated = 1.0f;
    // Equal to the exit height, which does not count as above it. Twenty steps also outlast the
    // takeoff duration, so both outcomes are being held back.
    data->controllerHeightRef = 0.5f;
    for (int i = 0; i < 20; i++)
        controller->takeoff.update();
    EXPECT_TRUE(posted().empty());
    data->controllerHeightRef = 0.51f;
    controller->takeoff.update();
    // The duration is long over by now, yet the pressure altitude of 1.0 is above its 0.3 minimum,
    // so success is posted and not the time-out.
    EXPECT_EQ(posted(), (Events{EVT_TAKEOFF_DONE}));
    EXPECT_EQ(countLogged(LOG_INFO, "From takeoff state: Takeoff finished"), 1);
}

TEST_F(TakeoffStatesTest, TakeoffTimesOutInGroundEffect)
{
    enterState(controller->takeoff);
    // Below the minimum of 0.3, while the height reference of 1.0 is past the exit height, so only
    // the time is still missing.
    data->alt_compute_pressure.pressureAltitudeFilteredCompensated = 0.25f;
    data->controllerHeightRef = 1.0f;
    for (int i = 0; i < 4; i++)
        controller->takeoff.update();
    EXPECT_TRUE(posted().empty()) << "0.02 s is not over yet";
    controller->takeoff.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING,
                          "From takeoff state: Takeoff failed, time out : 0.020000 s and barometer "
                          "altitude still in ground effect: 0.250000 m\n"),
              1);
}

TEST_F(TakeoffStatesTest, TakeoffReadsTheMotorsRunningFlag)
{
    enterState(controller->takeoff);
    // The stopped flag alone changes nothing; the emergency comes only when the running flag, set
    // to 1 by the fixture, drops to 0.
    sample.HAL_BLDC_result.motors_stopped = 1;
    controller->takeoff.update();
    EXPECT_TRUE(posted().empty());
    sample.HAL_BLDC_result.motors_running = 0;
    controller->takeoff.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING, "From takeoff state: One or more motors not spinning"), 1);
}

// The exit selects the "Default" variant of the limit instead of restoring the value found at
// entry, and it also clears the heading offset.
TEST_F(TakeoffStatesTest, TakeoffFliesWithItsVerticalLimitAndRestoresTheDefault)
{
    data->headingOffset = 0.7f;
    enter(controller->takeoff);
    controller->takeoff.onEnter();
    EXPECT_TRUE(data->controller_is_flying);
    EXPECT_EQ(config().minVerticalSpeedUser, -0.2f);
    controller->takeoff.onExit();
    EXPECT_EQ(config().minVerticalSpeedUser, -1.0f);
    EXPECT_EQ(data->headingOffset, 0.0f);
}

TEST_F(TakeoffStatesTest, WaitThrownTakeoffTellsTheApplicationWhileItWaits)
{
    enter(controller->waitThrownTakeoff);
    controller->waitThrownTakeoff.onEnter();
    controller->waitThrownTakeoff.onExit();
    // The same notification is sent twice, with 1 on entry and 0 on exit.
    EXPECT_EQ(sent, (std::vector<SentNotification>{{77, {1}}, {77, {0}}}));
    EXPECT_EQ(command.command.type, HAL_MOTOR_RUN);
}

TEST_F(TakeoffStatesTest, WaitThrownTakeoffChecks)
{
    struct Case {
        const char *name;
        bool freeFall;
        uint32_t battery;
        uint8_t flag;
        unsigned char accessory;
        Events expected;
    };
    // The accessory decides what an input means: a throw leads to the sailing mode with accessory
    // 2, and flag 2 starts rolling only with accessory 1.
    const Case cases[] = {
        {"throw", true, 0, 0, 0, {EVT_THROW_DETECTED}},
        {"throw with the hull", true, 0, 0, 2, {EVT_AQUILO_MODE}},
        {"low battery", false, ALERT_BATTERY_LOW, 0, 0, {EVT_THROWN_TAKEOFF_ABORTED}},
        {"flag 2 on wheels", false, 0, 2, 1, {EVT_ROLLING_MODE}},
        {"flag 2 without wheels", false, 0, 2, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enterState(controller->waitThrownTakeoff);
        // Every case writes all four inputs, so nothing carries over from the case before.
        data->estimator_freefall_detected = c.freeFall;
        data->mAlertMessages.batteryAlerts = c.battery;
        data->usr_cmd_flag = c.flag;
        config().usrConfigAccessory.value = c.accessory;
        controller->waitThrownTakeoff.update();
        EXPECT_EQ(posted(), c.expected);
    }
}

} // namespace
