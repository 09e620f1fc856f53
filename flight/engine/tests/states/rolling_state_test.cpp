/*
 * Checks the rolling state from entry to exit: what it writes to the command word and gains, which
 * block operations a step calls, and what ends it. The test drives the state directly through the
 * fixture and reads the results from the shared data, the command and the event queue.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class RollingStateTest : public StateTest
{
};

TEST_F(RollingStateTest, EntryReplacesTheLedWordAndRunsTheMotors)
{
    config().gainsQuaternionSet.variants["Rolling"].phiKP = 4.0f;
    // Bit 0x2 is clear here, so adding it to the word would give 0x143; the expected 2 shows that
    // the old bits are dropped.
    command.HAL_leds_command = 0x141;
    command.command.type = MOTORS_STOPPED;
    enterState(controller->rolling);
    EXPECT_EQ(command.HAL_leds_command, 2);
    EXPECT_EQ(command.command.type, HAL_MOTOR_RUN);
    EXPECT_EQ(config().gainsQuaternion.phiKP, 4.0f);
}

TEST_F(RollingStateTest, EveryStepClearsTheIntegralResetAndChecksOnlyTheFlag)
{
    enterState(controller->rolling);
    data->usr_cmd_flag = 1;
    data->controller_cutout_detected = true;
    data->controller_too_much_angle_detected = true;
    for (int i = 0; i < 3; i++) {
        // Raised again before each step, so that each update has to clear it.
        config().quatControlResetIntegral = true;
        EXPECT_EQ(traceOf([&] { controller->rolling.update(); }),
                  (Trace{"QuadAngleInputController::computeRollingInput",
                         "QuadAngleInputController::computeYawFromUserCommand",
                         "QuadAngleRefController::compute", "QuadQuaternionLoopController::compute",
                         "HeightLoopController::computeRollingCommand",
                         "QuadMixRPMController::compute", "QuadBrushMotorPWMController::compute"}));
        EXPECT_FALSE(config().quatControlResetIntegral);
    }
    // Cut-out and excessive angle were set for all three steps and posted nothing.
    EXPECT_TRUE(posted().empty());
    data->usr_cmd_flag = 0;
    controller->rolling.update();
    EXPECT_EQ(posted(), (Events{EVT_ROLLING_END}));
    controller->rolling.onExit();
    EXPECT_EQ(countLogged(LOG_INFO, "Rolling exit"), 1);
}

} // namespace
