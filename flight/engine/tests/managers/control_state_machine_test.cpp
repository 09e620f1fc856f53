/*
 * Drives the control state machine through its queue and through whole engine steps, and compares
 * the states it reaches with a table written out by hand. Tests put the machine into a state with
 * enter, post an event or change the shared data, run a step, and then read the state, the
 * published ids, the motor command, the log and the notifications. Transitions come first,
 * followed by the order of work inside a step. The requests raised by battery, fly-away and IMU
 * checks and the behaviour of the landed state close the file. Many checks depend on the number of
 * steps run, because a request may arise in one step and be taken in a later one.
 */
#include "manager_fixture.h"
#include "notification_codes.h"

#include <algorithm>
#include <map>
#include <utility>

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

// The transitions as (from, event) -> to, by state id.
const std::map<std::pair<int32_t, int32_t>, int32_t> &expectedTransitions()
{
    // Read a row such as {{2, 3}, 3} as: state 2 receiving event 3 goes to state 3. A pair without
    // a row means that the event is dropped. A new transition in the machine needs a row here and
    // a new total in the test below.
    static const std::map<std::pair<int32_t, int32_t>, int32_t> table{
        {{12, 2}, 2},   {{1, 0}, 1},    {{1, 1}, 2},    {{2, 0}, 1},    {{2, 3}, 3},
        {{2, 21}, 15},  {{2, 23}, 13},  {{2, 25}, 21},  {{2, 34}, 30},  {{2, 38}, 1},
        {{13, 0}, 1},   {{13, 17}, 20}, {{13, 27}, 2},  {{13, 21}, 15}, {{13, 3}, 3},
        {{13, 34}, 30}, {{13, 38}, 1},  {{3, 0}, 1},    {{3, 28}, 1},   {{3, 6}, 4},
        {{3, 8}, 9},    {{3, 38}, 1},   {{3, 30}, 1},   {{21, 0}, 1},   {{21, 26}, 9},
        {{4, 0}, 1},    {{4, 28}, 1},   {{4, 5}, 6},    {{4, 8}, 5},    {{4, 18}, 14},
        {{4, 38}, 29},  {{4, 30}, 29},  {{5, 0}, 1},    {{5, 28}, 1},   {{5, 14}, 9},
        {{5, 38}, 29},  {{5, 30}, 29},  {{5, 40}, 11},  {{5, 3}, 11},   {{6, 0}, 1},
        {{6, 28}, 1},   {{6, 8}, 5},    {{6, 9}, 7},    {{6, 41}, 7},   {{6, 11}, 10},
        {{6, 18}, 14},  {{6, 30}, 29},  {{6, 31}, 28},  {{6, 38}, 29},  {{20, 0}, 1},
        {{20, 8}, 5},   {{20, 29}, 6},  {{20, 38}, 29}, {{20, 30}, 29}, {{7, 0}, 1},
        {{7, 28}, 1},   {{7, 8}, 5},    {{7, 10}, 11},  {{7, 11}, 10},  {{7, 30}, 29},
        {{7, 38}, 29},  {{7, 31}, 28},  {{11, 0}, 1},   {{11, 9}, 7},   {{11, 39}, 6},
        {{11, 8}, 5},   {{11, 18}, 14}, {{11, 30}, 29}, {{11, 38}, 29}, {{11, 28}, 1},
        {{9, 0}, 1},    {{9, 15}, 2},   {{10, 0}, 1},   {{10, 12}, 6},  {{10, 13}, 6},
        {{15, 0}, 1},   {{15, 3}, 3},   {{15, 22}, 9},  {{15, 24}, 19}, {{14, 19}, 5},
        {{14, 8}, 5},   {{14, 0}, 1},   {{14, 9}, 7},   {{14, 11}, 10}, {{14, 38}, 29},
        {{14, 28}, 1},  {{19, 0}, 1},   {{29, 0}, 1},   {{29, 28}, 1},  {{29, 14}, 9},
        {{28, 0}, 1},   {{28, 28}, 1},  {{28, 30}, 29}, {{28, 33}, 6},  {{28, 32}, 6},
        {{28, 38}, 29}, {{28, 8}, 5},   {{28, 14}, 9},  {{30, 35}, 2},  {{30, 3}, 31},
        {{31, 36}, 32}, {{31, 0}, 30},  {{32, 8}, 30},  {{32, 0}, 30},
    };
    return table;
}

class ControlStateMachineTest : public ManagerTest
{
};

// Every pair of state and event, from a machine sitting in that state: the table's target, or
// the same state with the event dropped.
TEST_F(ControlStateMachineTest, EveryStateAndEventFollowsTheTable)
{
    // The totals guard the table itself. A duplicate key in the initialiser list of a map is
    // silently discarded, so a pair written twice would show up as fewer than 104 entries.
    ASSERT_EQ(expectedTransitions().size(), 104u);
    ASSERT_EQ(controller->fsm.states.size(), 22u);
    for (Libfsm::CoreState *from : controller->fsm.states)
        for (int32_t event = 0; event < eventCount; event++) {
            SCOPED_TRACE(testing::Message() << "state " << from->id << ", event " << event);
            // The machine is placed in the state again for each event, because the event before
            // may have moved it. After event 0 in state 2, for instance, it sits in state 1.
            enter(*static_cast<ControlState *>(from));
            controller->postEvent(static_cast<eControlEvents>(event));
            controller->fsm.processEvents();
            auto row = expectedTransitions().find({from->id, event});
            EXPECT_EQ(state(), row == expectedTransitions().end() ? from->id : row->second);
            // A dropped event must also leave the queue, or it would fire later from another
            // state.
            EXPECT_TRUE(controller->fsm.eventQueue.empty());
        }
}

TEST_F(ControlStateMachineTest, TwoEventsInOneStepFireTwoTransitions)
{
    // The take-off request leads from Landed to TakeoffGround and the emergency leads on from
    // there, both within one step. The published ids span the whole step, so the previous id is 2,
    // where the step began, and the state passed through in between does not appear.
    enter(controller->landed);
    controller->postEvent(EVT_TAKEOFF_REQUEST);
    controller->postEvent(EVT_EMERGENCY);
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    EXPECT_EQ(data->controller_previous_state, 2u);
    EXPECT_EQ(data->controller_current_state, 1u);
}

TEST_F(ControlStateMachineTest, InitLeavesForLandedOnceTheEngineIsInitialised)
{
    command.command.type = 0;
    step();
    EXPECT_EQ(state(), STATE_INIT);
    data->nimbral_init_ok = true;
    step();
    step();
    EXPECT_EQ(state(), STATE_LANDED);
    EXPECT_EQ(data->controller_previous_state, 12u);
    EXPECT_EQ(command.command.type, MOTORS_STOPPED);
    // Masking with 0x102 requires both of these bits to be set and leaves the other LED bits free
    // to hold any value.
    EXPECT_EQ(command.HAL_leds_command & 0x102, 0x102);
    EXPECT_EQ(command.HAL_ultrasound_command & HAL_US_CMD_STOP, HAL_US_CMD_STOP);
    EXPECT_EQ(countLogged(LOG_INFO, "Landed entry"), 1);
}

// The HAL takes the ultrasound word only every few cycles: a take-off right after the landing
// replaces the stop still waiting there.
TEST_F(ControlStateMachineTest, TheLatestUltrasoundRequestWins)
{
    enter(controller->landed);
    command.HAL_ultrasound_command = HAL_US_CMD_STOP | HAL_US_CMD_MODE;
    controller->postEvent(EVT_TAKEOFF_REQUEST);
    step();
    ASSERT_EQ(state(), STATE_TAKEOFF_GROUND);
    // Comparing the whole word checks two things: the stop request is gone, and the mode bit that
    // was waiting beside it has been kept.
    EXPECT_EQ(command.HAL_ultrasound_command, HAL_US_CMD_START | HAL_US_CMD_MODE);
}

TEST_F(ControlStateMachineTest, AfterStopTheIdsFreezeAndTheMotorsAreStillCopied)
{
    enter(controller->hovering);
    controller->stop();
    // Posted after the stop, so it must stay in the queue untouched. The motor copy still runs,
    // which is why speeds[3] follows the fourth command while both ids remain 6.
    controller->postEvent(EVT_LANDING_REQUEST);
    data->motorsCommandsPWM << 10.0f, 20.0f, 30.0f, 40.0f;
    step();
    EXPECT_EQ(data->controller_previous_state, 6u);
    EXPECT_EQ(data->controller_current_state, 6u);
    EXPECT_EQ(speeds[3], 40);
    EXPECT_EQ(controller->fsm.eventQueue.size(), 1u);
}

// The detections come first, a request posted by the check is taken in the same step, and the
// motor speeds are copied only once the state's chain has run.
TEST_F(ControlStateMachineTest, AStepDetectsThenChecksThenRunsTheStateThenCopiesTheMotors)
{
    sample.HAL_BLDC_result.motors_running = 1;
    enter(controller->hovering);
    data->mAlertMessages.batteryAlerts = ALERT_BATTERY_CRITICAL;
    data->motorsCommandsPWM << 10.0f, 20.0f, 30.0f, 40.0f;
    std::vector<uint16_t> speedDuringCalls;
    // Samples the first motor speed at every traced call. If the copy happened before or during
    // the state's chain, some samples would read 10 and not 0.
    traceStubs::onCall() = [&](const std::string &) { speedDuringCalls.push_back(speeds[0]); };
    controller->compute();
    // The hook holds a reference to a local vector, so it has to be removed before the test
    // returns.
    traceStubs::onCall() = nullptr;
    const std::vector<std::string> &trace = traceStubs::trace();
    // Guards the reads below, which take the first four entries and the last one.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 4),
              (std::vector<std::string>{"QuadEventDetectionController::updateSensorBuffers",
                                        "QuadEventDetectionController::detectTooMuchAngle",
                                        "QuadSpeedLoopController::resetIntegral",
                                        "QuadEventDetectionController::resetGroundDetection"}));
    EXPECT_EQ(trace.back(), "QuadEventDetectionController::detectCutOut");
    EXPECT_EQ(state(), STATE_LANDING);
    EXPECT_EQ(data->controller_previous_state, 6u);
    EXPECT_EQ(speedDuringCalls, std::vector<uint16_t>(trace.size(), 0));
    EXPECT_EQ(speeds[0], 10);
}

TEST_F(ControlStateMachineTest, MotorCommandsFitSixteenBits)
{
    // Covers each edge of the conversion: NaN and -1 give 0, 300.7 loses its fraction and gives
    // 300, and 70000 is held at 65535, the largest 16-bit value. Without the limits, converting
    // NaN or an out-of-range float to an integer is undefined in C++.
    data->motorsCommandsPWM << std::nanf(""), -1.0f, 300.7f, 70000.0f;
    controller->writeMotorCommands();
    EXPECT_EQ(speeds[0], 0);
    EXPECT_EQ(speeds[1], 0);
    EXPECT_EQ(speeds[2], 300);
    EXPECT_EQ(speeds[3], 65535);
}

class BatteryRequestTest : public ManagerTest
{
  protected:
    // The flight states watch the motors: spinning, so only the battery moves them.
    BatteryRequestTest() { sample.HAL_BLDC_result.motors_running = 1; }
    // Replaces the whole word of battery alerts, so alert(0) clears them all.
    void alert(uint32_t bits) { data->mAlertMessages.batteryAlerts = bits; }
};

TEST_F(BatteryRequestTest, ACriticalAlertLandsOnceAndReArmsAfterOneClearStep)
{
    data->speedEstimatedIsAccurate = false; // no go-to-fix with the sticks at rest
    enter(controller->flying);
    alert(ALERT_BATTERY_CRITICAL);
    step();
    EXPECT_EQ(state(), STATE_LANDING);
    // The machine is put back into flying with the alert still raised, and two steps must not land
    // it again. One step with the alert cleared arms the request anew, and the next alert, here
    // the shutdown one, lands the drone.
    enter(controller->flying);
    step();
    step();
    EXPECT_EQ(state(), STATE_FLYING);
    alert(0);
    step();
    alert(ALERT_BATTERY_SHUTDOWN);
    step();
    EXPECT_EQ(state(), STATE_LANDING);
}

TEST_F(BatteryRequestTest, TheLowAlertNeverLands)
{
    enter(controller->hovering);
    alert(ALERT_BATTERY_LOW);
    for (int i = 0; i < 3; i++)
        step();
    EXPECT_EQ(state(), STATE_HOVERING);
}

// Flip drops the landing request; the alert still lands the drone once the flip is over.
TEST_F(BatteryRequestTest, ACriticalAlertDuringAFlipLandsOnceTheFlipEnds)
{
    enter(controller->flip);
    controller->flip.onEnter(); // a flip of its estimated length, still climbing
    alert(ALERT_BATTERY_CRITICAL);
    step();
    step();
    EXPECT_EQ(state(), STATE_FLIP);
    // The dropped request has not used up the alert. The step that takes the end of the flip also
    // ends in Landing. Once that landing has been requested, the same alert does not act a second
    // time, as the return to hovering below shows.
    controller->postEvent(EVT_FLIP_DONE);
    step();
    EXPECT_EQ(state(), STATE_LANDING);
    enter(controller->hovering);
    step();
    EXPECT_EQ(state(), STATE_HOVERING);
}

TEST_F(BatteryRequestTest, AFlyAwayAsksForAnEmergencyLandingEveryStep)
{
    enter(controller->hovering);
    data->controllerFlyAwayDetected = true;
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY_LANDING);
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY_LANDING);
}

// A silent or frozen IMU, as the HAL marks its samples.
class ImuDefectTest : public ManagerTest
{
  protected:
    ImuDefectTest() { sample.HAL_BLDC_result.motors_running = 1; }
    void defective(bool on) { sample.status = on ? HAL_STATUS_IMU_DEFECTIVE : 0; }
    // Counts the notifications whose code and payload both match, the payload being the bytes of
    // the 32-bit sensor id as they lie in memory. The count covers everything sent since the list
    // was last cleared.
    long notified() const
    {
        const int32_t imu = DEFECTIVE_SENSOR_IMU;
        const auto *bytes = reinterpret_cast<const unsigned char *>(&imu);
        const SentNotification expected{NOTIFY_SENSOR_DEFECTIVE, {bytes, bytes + sizeof imu}};
        return std::count(sent.begin(), sent.end(), expected);
    }
    // The HAL's PWM reader after the command of the last step.
    void motorsReport()
    {
        int32_t type = command.command.type;
        sample.HAL_BLDC_result.motors_started = type == MOTORS_STOPPED;
        sample.HAL_BLDC_result.motors_stopped = type == MOTORS_BRAKING;
        sample.HAL_BLDC_result.motors_running = type == MOTORS_RUNNING;
    }
};

TEST_F(ImuDefectTest, FromAnyStateTheMotorsStopInTheSameStepAndStayStoppedWhileItLasts)
{
    struct From {
        const char *name;
        ControlState *state;
    };
    const From froms[] = {
        {"Hovering", &controller->hovering}, {"Flying", &controller->flying},
        {"Takeoff", &controller->takeoff},   {"TakeoffGround", &controller->takeoffGround},
        {"Landing", &controller->landing},   {"Landed", &controller->landed}};
    for (const From &f : froms) {
        SCOPED_TRACE(f.name);
        sent.clear();
        qlog_record_clear();
        // A step without the defect comes first, so that the defect raised below is a new one.
        // Without it, the defect left from the row before would still be active and no second
        // report would be sent.
        defective(false);
        step();
        enter(*f.state);
        // Starts from running motors, so the braking command checked below must come from the step
        // that sees the defect.
        command.command.type = MOTORS_RUNNING;
        defective(true);
        step();
        EXPECT_EQ(state(), STATE_EMERGENCY);
        EXPECT_EQ(command.command.type, MOTORS_BRAKING) << "the motors stop in this step";
        EXPECT_EQ(notified(), 1);
        EXPECT_EQ(countLogged(LOG_ERR, "IMU is defective"), 1);
        // Braking on the ground, off USB: any other emergency would end here.
        for (int i = 0; i < 5; i++) {
            motorsReport();
            step();
            EXPECT_EQ(state(), STATE_EMERGENCY);
        }
        // Still one after five more steps: the report belongs to the start of a defect and is not
        // repeated while it lasts.
        EXPECT_EQ(notified(), 1);
        EXPECT_EQ(countLogged(LOG_INFO, "Emergency entry"), 1);
    }
}

TEST_F(ImuDefectTest, OnceTheImuIsBackTheDroneLandsAndWaitsForTheNextTakeOff)
{
    enter(controller->hovering);
    defective(true);
    step();
    motorsReport();
    step();
    // Two steps without the defect bring the machine from Emergency to Landed. The twenty that
    // follow show that the interrupted flight is not resumed.
    defective(false);
    step();
    step();
    EXPECT_EQ(state(), STATE_LANDED);
    for (int i = 0; i < 20; i++)
        step();
    EXPECT_EQ(state(), STATE_LANDED) << "nothing flies again on its own";

    // A new defect, a new report.
    enter(controller->hovering);
    defective(true);
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    // The list was not cleared since the first defect, so 2 stands for one report from each.
    EXPECT_EQ(notified(), 2);
}

TEST_F(ImuDefectTest, ADefectDuringInitHoldsTheDroneOnceItIsLanded)
{
    // Init has a single way out in the table, on event 2, so an emergency request is dropped
    // there. The defect therefore takes hold after the engine is initialised and Init has been
    // left, and it is still reported once in total.
    ASSERT_EQ(state(), STATE_INIT);
    defective(true);
    step();
    EXPECT_EQ(state(), STATE_INIT);
    data->nimbral_init_ok = true;
    step();
    step();
    step();
    EXPECT_EQ(state(), STATE_EMERGENCY);
    EXPECT_EQ(notified(), 1);
}

class LandedTest : public ManagerTest
{
  protected:
    // Reaches Landed by the normal route out of Init instead of using enter, so the entry actions
    // of Landed have run before each test begins.
    void SetUp() override
    {
        ManagerTest::SetUp();
        data->nimbral_init_ok = true;
        step();
        step();
        ASSERT_EQ(state(), STATE_LANDED);
    }
};

TEST_F(LandedTest, TheAquiloHullLeavesForItsFlatPosition)
{
    config().usrConfigAccessory.write(2);
    config().usrConfigAccessory.read();
    qlog_record_clear();
    step();
    EXPECT_EQ(countLogged(LOG_INFO, "Mode Drone exit"), 1);
    step();
    EXPECT_EQ(state(), STATE_AQUILO_FLAT_POSITION);
}

TEST_F(LandedTest, WheelsAndAPilotingFlagStartRollingUnlessTheDroneIsTilted)
{
    config().usrConfigAccessory.write(1);
    config().usrConfigAccessory.read();
    // The flag stays set while the tilt blocks the departure. Clearing the tilt alone is then
    // enough to start rolling, so the refusal does not consume the request.
    data->usr_cmd_flag = 1;
    data->controller_too_much_angle_detected = true;
    step();
    step();
    EXPECT_EQ(state(), STATE_LANDED);
    data->controller_too_much_angle_detected = false;
    step();
    step();
    EXPECT_EQ(state(), STATE_ROLLING);
}

TEST_F(LandedTest, EachStepStopsTheMotorsAndClearsTheFlightAlerts)
{
    // Neither value is what Landed leaves behind, so a step that skipped its stop or its clearing
    // would be noticed.
    command.command.type = MOTORS_BRAKING;
    data->mAlertMessages.eventAlerts = ALERT_USER_EMERGENCY;
    step();
    EXPECT_EQ(command.command.type, MOTORS_STOPPED);
    EXPECT_EQ(data->mAlertMessages.eventAlerts, 0u);
}

TEST_F(LandedTest, TheTooMuchAngleLimitIsTheLandedOneOnlyWhileLanded)
{
    // The configuration holds angles by name while cosMaxAngle holds the cosine of the limit in
    // use, so the comparison is made on cosines. A wider angle means a smaller cosine.
    const float landed = std::cos(config().tooMuchAngleSet.variants.at("Landed"));
    const float flying = std::cos(config().tooMuchAngleSet.variants.at("Default"));
    EXPECT_EQ(config().cosMaxAngle, landed);
    // Given a value other than 0, so that the reset during the take-off step can be seen.
    data->headingOffset = 1.0f;
    controller->postEvent(EVT_TAKEOFF_REQUEST);
    step();
    EXPECT_EQ(config().cosMaxAngle, flying);
    EXPECT_EQ(data->headingOffset, 0.0f);
}

} // namespace
