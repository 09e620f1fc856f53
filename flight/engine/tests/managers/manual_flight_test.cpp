/*
 * Calls the manual flight interfaces directly and checks what each call leaves behind: shared data
 * fields, events queued on the control machine, notifications in `sent` and log lines. Several
 * cases first set the control state or an alert by hand, because the outcome depends on it. Only
 * the tilt case steps the managers; elsewhere the effect is checked straight after the call.
 */
#include "manager_fixture.h"

#include "manual_flight.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class ManualFlightTest : public ManagerTest
{
  protected:
    ManualFlightCommands commands;
    ManualFlightConfig settings;
    ManualFlightOptional optional;
};

TEST_F(ManualFlightTest, PilotingClampsAndScalesEachAxis)
{
    struct Case {
        uint32_t state;
        float yaw;
    };
    const float rotation = config().usrConfigRotationSpeed.value;
    for (const Case &c : {Case{STATE_HOVERING, 0.5f * rotation},
                          Case{STATE_ROLLING, 0.5f * config().yawRefGainWithWheels}}) {
        SCOPED_TRACE(c.state);
        data->controller_current_state = c.state;
        // After the flag come pitch, roll, yaw and vertical speed. Pitch 2.0 clamps to 1.0 and
        // roll -3.0 to -1.0, then both scale by 0.2617994 rad (15 degrees).
        commands.piloting(1, 2.0f, -3.0f, 0.5f, 0.25f);
        EXPECT_EQ(data->usr_cmd_flag, 1);
        EXPECT_FLOAT_EQ(data->usr_cmd_pitch, 0.2617994f);
        EXPECT_FLOAT_EQ(data->usr_cmd_roll, -0.2617994f);
        EXPECT_FLOAT_EQ(data->usr_cmd_vertical_speed, 0.25f);
        EXPECT_FLOAT_EQ(data->usr_cmd_yaw, c.yaw);
    }
}

TEST_F(ManualFlightTest, ATakeOffWithABatteryAlertIsRefused)
{
    data->mAlertMessages.batteryAlerts = ALERT_BATTERY_LOW;
    commands.takeOff();
    EXPECT_EQ(countLogged(LOG_INFO, "TakeOff command aborted"), 1);
    // The refusal is told by notification 78 with an empty payload, and no event is queued.
    EXPECT_EQ(sent, (std::vector<SentNotification>{{78, {}}}));
    EXPECT_TRUE(controller->fsm.eventQueue.empty());
    data->mAlertMessages.batteryAlerts = 0;
    commands.takeOff();
    EXPECT_EQ(controller->fsm.eventQueue.front(), EVT_TAKEOFF_REQUEST);
}

TEST_F(ManualFlightTest, ANewTiltLimitAppliesAfterTheExchange)
{
    settings.setUserConfigMaxTilt(30.0f);
    commands.piloting(0, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(data->usr_cmd_pitch, 0.2617994f);
    // Until a step has run, the old 15 degree limit still scales the command; afterwards 30
    // degrees gives 0.5235988 rad.
    step();
    commands.piloting(0, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(data->usr_cmd_pitch, 0.5235988f);
    EXPECT_EQ(countLogged(LOG_INFO, "usrConfigMaxTilt = 30.000000 deg"), 1);
}

TEST_F(ManualFlightTest, AThrownTakeOffIsAskedOnlyFromLanded)
{
    data->controller_current_state = STATE_WAIT_THROWN_TAKEOFF;
    // The return value is 0 in all three states, so only the log, the notification or the queued
    // event tells the outcomes apart.
    EXPECT_EQ(optional.waitThrownTakeoff(), 0);
    EXPECT_EQ(countLogged(LOG_WARNING, "Already in state WAIT_THROWN_TAKEOFF"), 1);
    EXPECT_TRUE(sent.empty());
    data->controller_current_state = STATE_FLYING;
    EXPECT_EQ(optional.waitThrownTakeoff(), 0);
    EXPECT_EQ(sent, (std::vector<SentNotification>{{77, {0}}}));
    data->controller_current_state = STATE_LANDED;
    EXPECT_EQ(optional.waitThrownTakeoff(), 0);
    EXPECT_EQ(controller->fsm.eventQueue.back(), EVT_WAIT_THROWN_TAKEOFF_REQUEST);
}

TEST_F(ManualFlightTest, EmergencyPostsAndSetsTheUserEmergencyAlertWhole)
{
    // Two other alerts are set beforehand to show that the call overwrites the field instead of
    // adding its bit.
    data->mAlertMessages.eventAlerts = ALERT_CUT_OUT | ALERT_FLYAWAY;
    commands.emergency();
    EXPECT_EQ(data->mAlertMessages.eventAlerts, ALERT_USER_EMERGENCY);
    EXPECT_EQ(controller->fsm.eventQueue.back(), EVT_EMERGENCY);
    EXPECT_EQ(countLogged(LOG_WARNING, "User command emergency"), 1);
}

TEST_F(ManualFlightTest, TheReservedOptionsAreNotProvided)
{
    EXPECT_EQ(optional.reservedOptionA(), -ENOSYS);
    EXPECT_EQ(optional.reservedOptionB(), -ENOSYS);
    EXPECT_EQ(optional.setGoDownRequest(1), 0);
    EXPECT_TRUE(data->controller_goDownRequest);
}

} // namespace
