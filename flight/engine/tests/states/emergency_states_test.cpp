/*
 * Drives the emergency, emergency landing and emergency timer states one step at a time through
 * the shared fixture. A test puts a state in place, writes its inputs into sample and data, calls
 * onEnter() or update(), then compares the queued events, the outgoing command and the log. Events
 * stay queued until processEvents() runs, so what a state posts and where the state machine then
 * goes are checked separately.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class EmergencyStatesTest : public StateTest
{
};

TEST_F(EmergencyStatesTest, EmergencyEndsOnlyBrakingOffUsbWithABarometerAndAnImu)
{
    struct Case {
        int32_t braking;
        HAL_VBUS_state_t usb;
        bool barometerDefective;
        bool imuDefective;
        bool ends;
    };
    // The first row is the one that ends the emergency; each later row changes a single input from
    // it. The braking value must be exactly 1: a plain non-zero test would wrongly accept the 2 in
    // the third row.
    const Case cases[] = {
        {1, 0, false, false, true},  {0, 0, false, false, false}, {2, 0, false, false, false},
        {1, 1, false, false, false}, {1, 0, true, false, false},  {1, 0, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.braking << " " << c.usb << " " << c.barometerDefective
                                        << " " << c.imuDefective);
        enterState(controller->emergency);
        sample.HAL_BLDC_result.motors_stopped = c.braking;
        sample.VBUS_state = c.usb;
        sample.status = c.imuDefective ? HAL_STATUS_IMU_DEFECTIVE : 0;
        data->barometerIsDefective = c.barometerDefective;
        controller->emergency.update();
        EXPECT_EQ(posted(), c.ends ? Events{EVT_EMERGENCY_END} : Events{});
    }
}

TEST_F(EmergencyStatesTest, EmergencyBrakesAtOnce)
{
    data->controller_is_flying = true;
    enter(controller->emergency);
    controller->emergency.onEnter();
    EXPECT_EQ(command.command.type, HAL_MOTOR_STOP);
    EXPECT_FALSE(data->controller_is_flying);
    EXPECT_EQ(command.HAL_leds_command & 0x40, 0x40);
    EXPECT_EQ(countLogged(LOG_INFO, "Emergency entry"), 1);
}

// Ground, then too much angle, then a cut-out: WaitMotorBraking takes the second to Emergency,
// which drops the third.
TEST_F(EmergencyStatesTest, EmergencyLandingsThreeEventsEndInEmergency)
{
    enterState(controller->emergencyLanding);
    data->controller_ground_detected = true;
    data->controller_too_much_angle_detected = true;
    data->controller_cutout_detected = true;
    controller->emergencyLanding.update();
    EXPECT_EQ(posted(), (Events{EVT_GROUND_DETECTED, EVT_EMERGENCY, EVT_CUTOUT_DETECTED}));
    // The ground flag is consumed by the same step that posts its event.
    EXPECT_FALSE(data->controller_ground_detected);
    EXPECT_EQ(countLogged(LOG_WARNING, "Too much angle detected"), 1);
    EXPECT_EQ(countLogged(LOG_WARNING, "Cutout detected"), 1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    EXPECT_TRUE(controller->fsm.eventQueue.empty());
}

TEST_F(EmergencyStatesTest, EmergencyLandingClearsTheHeadingOffset)
{
    data->headingOffset = 0.3f;
    enter(controller->emergencyLanding);
    controller->emergencyLanding.onEnter();
    EXPECT_EQ(data->headingOffset, 0.0f);
    EXPECT_EQ(countLogged(LOG_INFO, "emergencyLanding entry"), 1);
}

TEST_F(EmergencyStatesTest, EmergencyTimerCutsAtOnceWithoutAFlag)
{
    enter(controller->emergencyTimer);
    controller->emergencyTimer.onEnter();
    EXPECT_EQ(postedToEstimator(), (Events{ESTIMATOR_ROLLING}));
    // Emptied so that the comparison below sees just what update() posts.
    controller->fsm.eventQueue.clear();
    data->usr_cmd_flag = 0;
    controller->emergencyTimer.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Rolling mode transition"), 1);
}

TEST_F(EmergencyStatesTest, EmergencyTimerCutsAfterAThousandSteps)
{
    command.command.type = MOTORS_RUNNING;
    enterState(controller->emergencyTimer);
    data->usr_cmd_flag = 1;
    // These 999 steps must stay silent and the next one must post. The count is exact: starting at
    // 0 would put the thousandth step inside the loop and break the check after it.
    for (int i = 1; i < 1000; i++)
        controller->emergencyTimer.update();
    EXPECT_TRUE(posted().empty());
    controller->emergencyTimer.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    // The timer state asks for the emergency through its event and leaves the motor command alone;
    // the stop command comes from entering Emergency.
    EXPECT_EQ(command.command.type, MOTORS_RUNNING);
}

} // namespace
