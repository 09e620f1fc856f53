/*
 * Checks two controller states, the magic carpet demonstration and cemFake. A case enters the
 * state, sets inputs in the shared data, calls update or onExit by hand, and then compares the
 * traced calls, the values left behind and the posted events. Events change the state only when
 * processEvents runs. Traces and event lists are compared in order, so moving a call or a check
 * inside a state fails a case even if the computed values stay the same.
 */
#include "state_fixture.h"

#include <algorithm>

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class DemoMagicCarpetTest : public StateTest
{
  protected:
    ControlStateDemoMagicCarpet &demo() { return controller->demoMagicCarpet; }
};

TEST_F(DemoMagicCarpetTest, EntrySelectsTheDemoLimits)
{
    ConfigManager &c = config();
    // Each limit gets a value of its own, so an entry that swapped two of them or chose another
    // variant would show.
    c.maxPsiRefSet.variants["Demo"] = 0.7f;
    c.maxRRefSet.variants["Demo"] = 0.8f;
    c.gainsQuaternionSet.variants["Default"].phiKP = 6.0f;
    // This flag, the heading offset and carpetSeen stand for leftovers of an earlier flight that
    // the entry must clear. A stale carpetSeen would make the first step without a carpet abort
    // the demonstration.
    c.quatControlResetIntegral = true;
    data->headingOffset = 1.0f;
    demo().carpetSeen = true;
    enterState(demo());
    EXPECT_EQ(c.maxPsiRef, 0.7f);
    EXPECT_EQ(c.maxRRef, 0.8f);
    EXPECT_EQ(c.gainsQuaternion.phiKP, 6.0f);
    EXPECT_FALSE(c.quatControlResetIntegral);
    EXPECT_FALSE(demo().carpetSeen);
    EXPECT_EQ(data->headingOffset, 0.0f);
}

// The animation angles ride on what the position loop asked.
TEST_F(DemoMagicCarpetTest, EveryStepRunsTheDemonstrationChain)
{
    enterState(demo());
    data->controllerTiltYawAnglesInput << 0.1f, 0.2f, 0.3f;
    data->ref_angles_demo << 0.01f, 0.02f, 0.03f;
    EXPECT_EQ(
        traceOf([&] { demo().update(); }),
        (Trace{"DemoTrajectoryRefController::compute", "DemoAnimRefController::compute",
               "QuadPositionLoopController::compute", "QuadAngleInputController::clearYawRateInput",
               "QuadAngleRefController::compute", "QuadQuaternionLoopController::compute",
               "QuadAngleFeedforwardController::addTrajectoryFeedforward",
               "QuadAngleFeedforwardController::compensateAerodynamicTorque",
               "QuadHeightRefController::followPositionRef",
               "QuadHeightRefController::trackHeightInput",
               "HeightLoopController::selectGainsFromUltrasound", "HeightLoopController::compute",
               "HeightLoopController::setHoverFeedforward",
               "HeightLoopController::compensateHeightCommand",
               "HeightLoopController::compensateFeedforward", "QuadMixRPMController::compute",
               "QuadBrushMotorPWMController::compute",
               "QuadEventDetectionController::detectCutOut"}));
    // Each angle is the sum of both inputs, such as 0.1 + 0.01 = 0.11, compared approximately
    // because float sums round.
    EXPECT_TRUE(
        data->controllerTiltYawAnglesInput.isApprox(DataImpl::Vector3f(0.11f, 0.22f, 0.33f)));
    EXPECT_TRUE(posted().empty());
}

// Hovering would keep a stick of 1e-9 for noise; the demonstration does not.
TEST_F(DemoMagicCarpetTest, AnyStickLeavesForFlying)
{
    enterState(demo());
    data->usr_cmd_roll = 1e-9f;
    demo().update();
    EXPECT_EQ(posted(), (Events{EVT_USER_COMMAND}));
    // Leaving by stick is normal use, so it posts its event without the warning that a fault
    // gives.
    EXPECT_TRUE(nimbralLog().empty());
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_FLYING);
}

TEST_F(DemoMagicCarpetTest, TheCarpetAbortsOnlyOnceSeenThenLost)
{
    enterState(demo());
    // A carpet not seen yet is no loss, so these steps must post nothing. The step with the carpet
    // in view arms the check, and only the following loss aborts.
    for (int i = 0; i < 3; i++)
        demo().update();
    EXPECT_TRUE(posted().empty());
    data->vision_magic_carpet_is_ok = true;
    demo().update();
    EXPECT_TRUE(posted().empty());
    data->vision_magic_carpet_is_ok = false;
    demo().update();
    EXPECT_EQ(posted(), (Events{EVT_DEMO_ABORTED}));
    EXPECT_EQ(countLogged(LOG_WARNING, "From demo state: demo aborted -> landing command"), 1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_LANDING);
}

TEST_F(DemoMagicCarpetTest, FaultsPostInTheirOrder)
{
    enterState(demo());
    // Four conditions hold in the same step, and none keeps the later ones from being checked. The
    // two emergencies come from the stopped motors and from the angle, in that order.
    data->usr_cmd_pitch = -0.5f;
    data->controller_cutout_detected = true;
    sample.HAL_BLDC_result.motors_running = 0;
    data->controller_too_much_angle_detected = true;
    demo().update();
    EXPECT_EQ(posted(),
              (Events{EVT_USER_COMMAND, EVT_CUTOUT_DETECTED, EVT_EMERGENCY, EVT_EMERGENCY}));
    // Four events but three lines, since the stick command is not logged.
    EXPECT_EQ(nimbralLog(),
              (std::vector<LoggedLine>{{LOG_WARNING, "From Demo state: Cutout detected"},
                                       {LOG_WARNING, "One or more motors not spinning"},
                                       {LOG_WARNING, "Too much angle detected"}}));
}

// The demonstration's height becomes the next state's height input.
TEST_F(DemoMagicCarpetTest, ExitHandsTheHeightOver)
{
    enterState(demo());
    data->controllerPositionRef << 1.0f, 2.0f, -1.25f;
    data->controllerJerkNEDRef << 1.0f, 1.0f, 1.0f;
    data->controllerAngularRatesInput << 1.0f, 2.0f, 3.0f;
    data->headingOffset = 0.5f;
    EXPECT_EQ(traceOf([&] { demo().onExit(); }), Trace{"QuadHeightRefController::setHeightInput"});
    EXPECT_EQ(data->controllerJerkNEDRef, DataImpl::Vector3f::Zero());
    // The exit clears the first two rates and keeps the third: 1, 2, 3 becomes 0, 0, 3.
    EXPECT_EQ(data->controllerAngularRatesInput, DataImpl::Vector3f(0.0f, 0.0f, 3.0f));
    EXPECT_EQ(data->headingOffset, 0.0f);
}

class CEMFakeTest : public StateTest
{
  protected:
    ControlStateCEMFake &cem() { return controller->cemFake; }
};

TEST_F(CEMFakeTest, EntryRunsTheMotorsAsForATakeoff)
{
    // 98 is the value that ends the run in update, so the entry has to reset it; otherwise the run
    // would end at its first step.
    data->client_debug_data3.value = 98;
    command.HAL_leds_command = 0x100;
    command.HAL_ultrasound_command = 0x1;
    command.command.type = MOTORS_STOPPED;
    data->controller_takeoff_detected = true;
    EXPECT_EQ(traceOf([&] {
                  enter(cem());
                  cem().onEnter();
              }),
              Trace{"SensorBaroProcessing::setTakeoffReference"});
    EXPECT_EQ(data->client_debug_data3.value, 0);
    EXPECT_FALSE(data->controller_takeoff_detected);
    EXPECT_TRUE(data->controller_is_flying);
    EXPECT_EQ(command.command.type, MOTORS_RUNNING);
    // The entry adds its bit and keeps those already set: 0x100 with 0x001 gives 0x101, and below
    // 0x1 with 0x10 gives 0x11.
    EXPECT_EQ(command.HAL_leds_command, 0x101);
    EXPECT_EQ(command.HAL_ultrasound_command, 0x11);
    EXPECT_EQ(postedToEstimator(), (std::vector<int32_t>{ESTIMATOR_FLYING}));
}

// 0 at the first step, then 0.5 more each step, up to 210, held there.
TEST_F(CEMFakeTest, TheFeedforwardRampsByHalfAStepUpTo210)
{
    enterState(cem());
    // Nonzero leftovers of the angle and height loops. The update must zero both, so that the
    // feedforward alone is left as the command.
    data->controllerAngularAccelerationRef << 1.0f, 1.0f, 1.0f;
    data->controller_motor_cmd_height_compensated = 3.0f;
    EXPECT_EQ(traceOf([&] { cem().update(); }),
              (Trace{"QuadMixRPMController::compute", "QuadBrushMotorPWMController::compute"}));
    EXPECT_EQ(data->controller_motor_cmd_ff_compensated, 0.0f);
    EXPECT_EQ(data->controllerAngularAccelerationRef, DataImpl::Vector3f::Zero());
    EXPECT_EQ(data->controller_motor_cmd_height_compensated, 0.0f);
    // 210 takes 420 increments of 0.5, so step 421 is the first at the limit and the last twenty
    // steps check that it holds. The assertion ends the case at the first wrong step instead of
    // reporting every later one too.
    for (int step = 2; step <= 440; step++) {
        cem().update();
        float expected = std::min(0.5f * static_cast<float>(step - 1), 210.0f);
        ASSERT_NEAR(data->controller_motor_cmd_ff_compensated, expected, 1e-3f) << step;
    }
    EXPECT_EQ(data->controller_motor_cmd_ff_compensated, 210.0f);
    EXPECT_TRUE(posted().empty());
}

TEST_F(CEMFakeTest, TheDebugByteEndsTheRunAndTooMuchAngleIsAnEmergency)
{
    enterState(cem());
    // Set after entering, because the entry writes 0 to this byte.
    data->client_debug_data3.value = 98;
    data->controller_too_much_angle_detected = true;
    cem().update();
    // Both events are posted in one step, the emergency first; neither condition suppresses the
    // other.
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY, EVT_CEM_FAKE_DONE}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Too much angle detected"), 1);
}

} // namespace
