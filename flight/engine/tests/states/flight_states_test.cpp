/*
 * Checks how Flying and Hovering turn sensor data, stick commands and fault flags into
 * configuration values and events. The fixture setup gives each configuration set distinct variant
 * values, so a current value shows which variant was selected or how two were blended. One
 * update() can queue several events, and their order matters because the state machine handles
 * them in turn from whichever state the previous one led to. The last test covers the yaw limits
 * chosen on entry, across the piloted states.
 */
#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class FlightStatesTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        config().airSpeedLimitSet.variants = {{"Min", 2.0f}, {"Max", 6.0f}};
        config().angleRefMaxUserSet.variants = {{"Min", Eigen::Array2f(0.1f, 0.2f)},
                                                {"Max", Eigen::Array2f(0.5f, 0.6f)}};
        config().imuFusionBiasGainSet.variants = {{"Slow", 0.01f}, {"Fast", 0.5f}};
        config().imuFusionAccGainSet.variants = {{"Slow", 0.02f}, {"Fast", 0.7f}};
    }
};

TEST_F(FlightStatesTest, FlyingBlendsTheUserTiltLimitWithTheAirSpeed)
{
    struct Case {
        float airSpeed;
        Eigen::Vector2f limit;
    };
    // The tilt limit falls linearly from "Max" at 2 m/s to "Min" at 6 m/s and is clamped outside
    // that range. At 3 m/s the blend is (3 - 2) / (6 - 2) = 0.25, so x is 0.5 - 0.25 x 0.4 = 0.4
    // and y is 0.6 - 0.25 x 0.4 = 0.5.
    const Case cases[] = {
        {0.0f, {0.5f, 0.6f}}, {2.0f, {0.5f, 0.6f}}, {3.0f, {0.4f, 0.5f}},
        {6.0f, {0.1f, 0.2f}}, {9.0f, {0.1f, 0.2f}},
    };
    enterState(controller->flying);
    for (const Case &c : cases) {
        // The direction has length 1 (0.36 + 0.64), so the norm equals the case's air speed, while
        // x alone would give 60 % of it.
        SCOPED_TRACE(c.airSpeed);
        // Along a diagonal, so that the norm is what counts.
        data->airSpeedBody = Eigen::Vector3f(0.6f, 0.0f, 0.8f) * c.airSpeed;
        controller->flying.update();
        EXPECT_NEAR(config().angleRefMaxUser.x(), c.limit.x(), 1e-6f);
        EXPECT_NEAR(config().angleRefMaxUser.y(), c.limit.y(), 1e-6f);
    }
}

TEST_F(FlightStatesTest, FlyingFusesSlowlyAndRestoresTheFastGains)
{
    enter(controller->flying);
    controller->flying.onEnter();
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.01f);
    EXPECT_EQ(config().imu_fusion_acc_gain, 0.02f);
    controller->flying.onExit();
    EXPECT_EQ(config().imu_fusion_bias_gain, 0.5f);
    EXPECT_EQ(config().imu_fusion_acc_gain, 0.7f);
    EXPECT_EQ(countLogged(LOG_INFO, "Flying state exit"), 1);
}

TEST_F(FlightStatesTest, FlyingChecks)
{
    struct Case {
        const char *name;
        std::function<void()> given;
        Events expected;
        const char *warning;
    };
    // Sticks at rest with an accurate speed queue EVT_GO_TO_FIX first, and a fault adds its own
    // event behind it instead of replacing it. The fault rows therefore expect two events, in that
    // order.
    const Case cases[] = {
        {"sticks at rest", [] {}, {EVT_GO_TO_FIX}, nullptr},
        {"sticks at rest, speed not accurate",
         [&] { data->speedEstimatedIsAccurate = false; },
         {},
         nullptr},
        {"braking motors",
         [&] { sample.HAL_BLDC_result.motors_running = 0; },
         {EVT_GO_TO_FIX, EVT_EMERGENCY},
         "From flying state: One or more motors not spinning"},
        {"too much angle",
         [&] { data->controller_too_much_angle_detected = true; },
         {EVT_GO_TO_FIX, EVT_EMERGENCY},
         "From flying state: Too much angle detected"},
        {"cut-out",
         [&] { data->controller_cutout_detected = true; },
         {EVT_GO_TO_FIX, EVT_CUTOUT_DETECTED},
         "From flying state: Cutout detected"},
        {"range lost",
         [&] { data->controller_invalidRange = true; },
         {EVT_GO_TO_FIX, EVT_DISCONNECTED},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enterState(controller->flying);
        // The flags live in data and would carry over from the previous row, so the baseline is
        // restored before given() changes one input.
        data->speedEstimatedIsAccurate = true;
        data->controller_too_much_angle_detected = false;
        data->controller_cutout_detected = false;
        data->controller_invalidRange = false;
        sample.HAL_BLDC_result.motors_running = 1;
        c.given();
        controller->flying.update();
        EXPECT_EQ(posted(), c.expected);
        if (c.warning) {
            // The log is not cleared between rows; a count of 1 works because each warning text
            // belongs to a single row.
            EXPECT_EQ(countLogged(LOG_WARNING, c.warning), 1);
        }
    }
    EXPECT_EQ(countLogged(LOG_INFO, "From flying state: disconnected, 2m altitude request"), 1);
}

TEST_F(FlightStatesTest, HoveringTakesOnlyCommandsAboveTheFloatEpsilon)
{
    struct Case {
        float roll;
        float pitch;
        bool command;
    };
    // The float epsilon is about 1.19e-7, so 1e-7 is ignored and 2e-7 counts. The negative pitch
    // values show that the magnitude is compared, not the signed value.
    const Case cases[] = {
        {1e-7f, 0.0f, false},
        {0.0f, -1e-7f, false},
        {2e-7f, 0.0f, true},
        {0.0f, -2e-7f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.roll << " " << c.pitch);
        enterState(controller->hovering);
        data->usr_cmd_roll = c.roll;
        data->usr_cmd_pitch = c.pitch;
        controller->hovering.update();
        EXPECT_EQ(posted(), c.command ? Events{EVT_USER_COMMAND} : Events{});
    }
    // Two rows post the command, yet the message is counted once, so this log line does not count
    // the events.
    EXPECT_EQ(countLogged(LOG_INFO, "From Hovering State: Send user horizontal command"), 1);
}

// The first event leaves for Flying, which has no transition for the second.
TEST_F(FlightStatesTest, UserCommandThenInaccurateSpeedEndInFlying)
{
    enterState(controller->hovering);
    data->usr_cmd_roll = 0.3f;
    // Set together with the stick command so that a single step queues two events, the command
    // ahead of the speed fault.
    data->speedEstimatedIsAccurate = false;
    controller->hovering.update();
    EXPECT_EQ(posted(), (Events{EVT_USER_COMMAND, EVT_SPEED_NOT_ACCURATE}));
    EXPECT_EQ(countLogged(LOG_WARNING,
                          "From Hovering state: speed is not accurate, transition to flying state"),
              1);
    controller->fsm.processEvents();
    EXPECT_EQ(state(), STATE_FLYING);
    EXPECT_TRUE(controller->fsm.eventQueue.empty());
}

TEST_F(FlightStatesTest, HoveringAsksForTheDemoAndTheDisconnection)
{
    enterState(controller->hovering);
    EXPECT_EQ(command.HAL_leds_command & 0x2, 0x2);
    data->vision_magic_carpet_is_ok = true;
    data->controller_invalidRange = true;
    // The two requests are independent: neither holds back the other, and the demo comes first in
    // the queue.
    controller->hovering.update();
    EXPECT_EQ(posted(), (Events{EVT_DEMO_REQUEST, EVT_DISCONNECTED}));
    EXPECT_EQ(countLogged(LOG_INFO, "From Hovering state: Magic carpet transition"), 1);
    EXPECT_EQ(countLogged(LOG_INFO, "From hovering state: disconnected, 2m altitude request"), 1);
}

TEST_F(FlightStatesTest, PilotedStatesSelectTheUserYawLimits)
{
    config().gainQuatIdealModelYawSet.variants = {{"User", Vector6f::Constant(3.0f)},
                                                  {"Default", Vector6f::Constant(1.0f)}};
    config().maxPsiRefSet.variants = {{"User", 0.4f}, {"Default", 0.1f}};
    // "GoToFix" has a yaw rate limit of its own, 0.8, distinct from both "User" and "Default", so
    // the final check cannot pass with either of those.
    config().maxRRefSet.variants = {{"User", 1.5f}, {"GoToFix", 0.8f}, {"Default", 0.2f}};
    ControlState *states[] = {&controller->takeoff,          &controller->landing,
                              &controller->emergencyLanding, &controller->flying,
                              &controller->hovering,         &controller->disconnection};
    for (ControlState *s : states) {
        SCOPED_TRACE(s->id);
        // Zeroed before each entry; otherwise the values left by the previous state would satisfy
        // the checks even if this one selected nothing.
        config().gainQuatIdealModelYaw.setZero();
        config().maxPsiRef = 0.0f;
        config().maxRRef = 0.0f;
        enterState(*s);
        EXPECT_EQ(config().gainQuatIdealModelYaw, Vector6f::Constant(3.0f));
        EXPECT_EQ(config().maxPsiRef, 0.4f);
        EXPECT_EQ(config().maxRRef, 1.5f);
    }
    enterState(controller->goToFix);
    EXPECT_EQ(config().maxRRef, 0.8f);
}

} // namespace
