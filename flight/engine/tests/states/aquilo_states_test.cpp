/*
 * Checks the flat, tilt and sailing states by entering each one directly, calling update by hand
 * and reading the events it posted. Events wait in the state machine's queue until processEvents
 * runs, so a case can look at them before any transition happens.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class AquiloStatesTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        // Two distinct gains show which variant is in force: Slow while in the flat position, Fast
        // once landed.
        config().imuFusionBiasGainSet.variants = {{"Slow", 0.01f}, {"Fast", 0.5f}};
        config().tiltMaxDuration = 0.01f;
        config().usrConfigAccessory.value = 2;
    }
};

TEST_F(AquiloStatesTest, FlatPositionRunsTheMotorsAndLeavesWithTheHull)
{
    // Raised before the entry to show that entering clears it.
    data->controller_too_much_angle_detected = true;
    enterState(controller->aquiloFlatPosition);
    EXPECT_EQ(command.command.type, HAL_MOTOR_RUN);
    EXPECT_FALSE(data->controller_too_much_angle_detected);
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.01f);
    controller->aquiloFlatPosition.update();
    EXPECT_TRUE(posted().empty());
    config().usrConfigAccessory.value = 0;
    controller->aquiloFlatPosition.update();
    EXPECT_EQ(posted(), (Events{EVT_AQUILO_MODE_EXIT}));
    EXPECT_EQ(countLogged(LOG_INFO, "Mode aquilo exit"), 1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_LANDED);
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.5f);
}

// The time-out compares the time before the step's increment: 0, 0.005, 0.01, then 0.015.
TEST_F(AquiloStatesTest, TiltTimesOutAtTheFourthStepUnlessFinished)
{
    enterState(controller->aquiloTilt);
    for (int i = 0; i < 3; i++)
        controller->aquiloTilt.update();
    EXPECT_TRUE(posted().empty());
    controller->aquiloTilt.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Aquilo tilt not finished"), 1);
    // Removes the time-out's emergency, so that the next comparison sees only what the next update
    // posts.
    controller->fsm.eventQueue.clear();
    // The time limit has already passed, so this also shows that a finished tilt takes precedence
    // over the time-out.
    data->controller_aquiloTiltFinished = true;
    controller->aquiloTilt.update();
    EXPECT_EQ(posted(), (Events{EVT_AQUILO_TILT_DONE}));
}

// The flat position does not look at the go-down request, so the machine stays there.
TEST_F(AquiloStatesTest, AGoDownRequestWhileSailingEndsFlat)
{
    enterState(controller->aquiloSailing);
    data->controller_goDownRequest = true;
    controller->aquiloSailing.update();
    EXPECT_EQ(posted(), (Events{EVT_EMERGENCY}));
    EXPECT_EQ(countLogged(LOG_WARNING, "Aquilo disconnection event"), 1);
    // The first pass takes the emergency transition to the flat position; the other two show that
    // the request, still set, causes no further move.
    for (int i = 0; i < 3; i++) {
        controller->fsm.processEvents();
        controller->fsm.currentState->update();
        EXPECT_EQ(state(), STATE_AQUILO_FLAT_POSITION);
    }
}

} // namespace
