// The block operations each state calls on entry, at a step and on exit, in order.
#include "state_fixture.h"

namespace
{

using namespace Mirel;

enum class Phase { Enter, Update, Exit };

struct ChainCase {
    const char *name;
    ControlStateId state;
    Phase phase;
    std::function<void(DataImpl &, ConfigManager &)> given;
    Trace expected;
};

const char *const tilt = "QuadAngleInputController::computeTiltFromUserCommand";
const char *const yaw = "QuadAngleInputController::computeYawFromUserCommand";
const char *const applyOffset = "QuadAngleInputController::applyHeadingOffset";
const char *const updateOffset = "QuadAngleInputController::updateHeadingOffset";
const char *const wind = "QuadAngleInputController::compensateWind";
const char *const saturate = "QuadAngleInputController::saturateTiltInput";
const char *const reference = "QuadAngleRefController::compute";
const char *const loop = "QuadQuaternionLoopController::compute";
const char *const mix = "QuadMixRPMController::compute";

void nothing(DataImpl &, ConfigManager &) {}
void userFlag(DataImpl &data, ConfigManager &)
{
    data.usr_cmd_flag = 1;
}
void inaccurateSpeed(DataImpl &data, ConfigManager &)
{
    data.speedEstimatedIsAccurate = false;
}
void bankedTurn(DataImpl &, ConfigManager &config)
{
    config.usrConfigEnableAutoBankedTurn.value = true;
}

const std::vector<ChainCase> &chainCases()
{
    static const std::vector<ChainCase> cases{
        {"Init entry", STATE_INIT, Phase::Enter, nothing,
         {"QuadMixRPMController::reset", "BrushMotorModelEstimator::reset"}},
        {"Init step", STATE_INIT, Phase::Update, nothing,
         {"QuadMixRPMController::reset", "QuadAngleInputController::reset",
          "QuadAngleRefController::reset", "QuadQuaternionLoopController::reset"}},
        {"Landed entry", STATE_LANDED, Phase::Enter, nothing, {"AnglesEstimator::limitAccBias"}},
        {"Landed step", STATE_LANDED, Phase::Update, nothing,
         {"QuadAngleInputController::reset", "QuadAngleRefController::reset",
          "QuadQuaternionLoopController::reset", "QuadMixRPMController::reset",
          "BrushMotorModelEstimator::reset"}},
        {"TakeoffGround entry", STATE_TAKEOFF_GROUND, Phase::Enter, nothing,
         {"VerticalModelEstimator::reset", "QuadAngleInputController::resetForTakeoff"}},
        {"TakeoffGround step", STATE_TAKEOFF_GROUND, Phase::Update, nothing,
         {yaw, reference, loop, mix}},
        {"TakeoffGround exit", STATE_TAKEOFF_GROUND, Phase::Exit, nothing, {}},
        {"Takeoff entry", STATE_TAKEOFF, Phase::Enter, nothing,
         {"VerticalModelEstimator::setEstimationEnabled true"}},
        {"Takeoff step, user flag", STATE_TAKEOFF, Phase::Update, userFlag,
         {tilt, yaw, wind, saturate, reference, loop, mix}},
        {"Takeoff step, no user flag", STATE_TAKEOFF, Phase::Update, nothing,
         {yaw, wind, saturate, reference, loop, mix}},
        {"Takeoff exit", STATE_TAKEOFF, Phase::Exit, nothing, {}},
        {"WaitThrownTakeoff entry", STATE_WAIT_THROWN_TAKEOFF, Phase::Enter, nothing,
         {"SharedEventDetection::resetFreeFallDetection", "VerticalModelEstimator::reset",
          "VerticalModelEstimator::setEstimationEnabled false"}},
        {"WaitThrownTakeoff step", STATE_WAIT_THROWN_TAKEOFF, Phase::Update, nothing,
         {"SharedEventDetection::detectFreeFall", "QuadAngleInputController::reset",
          "QuadAngleRefController::reset", "QuadQuaternionLoopController::reset", mix}},
        {"Landing entry", STATE_LANDING, Phase::Enter, nothing, {}},
        {"Landing step, accurate speed", STATE_LANDING, Phase::Update, nothing,
         {yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"Landing step, user flag", STATE_LANDING, Phase::Update, userFlag,
         {tilt, yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"Landing step, inaccurate speed", STATE_LANDING, Phase::Update, inaccurateSpeed,
         {tilt, yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"WaitMotorBraking entry", STATE_WAIT_MOTOR_BRAKING, Phase::Enter, nothing,
         {"QuadMixRPMController::reset", "BrushMotorModelEstimator::reset",
          "VerticalModelEstimator::setEstimationEnabled false"}},
        {"WaitMotorBraking step", STATE_WAIT_MOTOR_BRAKING, Phase::Update, nothing, {}},
        {"Emergency entry", STATE_EMERGENCY, Phase::Enter, nothing,
         {"VerticalModelEstimator::setEstimationEnabled false"}},
        {"Emergency step", STATE_EMERGENCY, Phase::Update, nothing, {}},
        {"EmergencyLanding entry", STATE_EMERGENCY_LANDING, Phase::Enter, nothing,
         {"VerticalModelEstimator::setEstimationEnabled false",
          "VerticalModelEstimator::resetCz"}},
        {"EmergencyLanding step, user flag", STATE_EMERGENCY_LANDING, Phase::Update, userFlag,
         {tilt, yaw, reference, loop, mix}},
        {"EmergencyLanding step, accurate speed", STATE_EMERGENCY_LANDING, Phase::Update, nothing,
         {yaw, reference, loop, mix}},
        {"EmergencyTimer entry", STATE_EMERGENCY_TIMER, Phase::Enter, nothing, {}},
        {"EmergencyTimer step", STATE_EMERGENCY_TIMER, Phase::Update, nothing,
         {"QuadAngleInputController::reset", "QuadAngleRefController::reset",
          "QuadQuaternionLoopController::reset", "QuadMixRPMController::reset",
          "BrushMotorModelEstimator::reset"}},
        {"Flying entry", STATE_FLYING, Phase::Enter, nothing,
         {"QuadAngleInputController::resetUserCommandFilters"}},
        {"Flying step", STATE_FLYING, Phase::Update, nothing,
         {tilt, yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"Flying step, banked turn", STATE_FLYING, Phase::Update, bankedTurn,
         {tilt, "QuadAngleInputController::addBankedTurn", yaw, applyOffset, updateOffset, wind,
          saturate, reference, loop, mix}},
        {"Flying exit", STATE_FLYING, Phase::Exit, nothing, {}},
        {"Hovering entry", STATE_HOVERING, Phase::Enter, nothing, {}},
        {"Hovering step", STATE_HOVERING, Phase::Update, nothing,
         {yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"Hovering exit", STATE_HOVERING, Phase::Exit, nothing, {}},
        {"GoToFix entry", STATE_GO_TO_FIX, Phase::Enter, nothing, {}},
        {"GoToFix step", STATE_GO_TO_FIX, Phase::Update, nothing,
         {yaw, applyOffset, updateOffset, wind, saturate, reference, loop, mix}},
        {"GoToFix exit", STATE_GO_TO_FIX, Phase::Exit, nothing, {}},
        {"HoveringRescue entry", STATE_HOVERING_RESCUE, Phase::Enter, nothing,
         {"VerticalModelEstimator::setEstimationEnabled true"}},
        {"HoveringRescue step", STATE_HOVERING_RESCUE, Phase::Update, nothing,
         {tilt, reference, "QuadAngleInputController::holdCurrentYaw", loop, mix}},
        {"HoveringRescue exit", STATE_HOVERING_RESCUE, Phase::Exit, nothing,
         {"QuadAngleRefController::resetYawRef"}},
        {"Disconnection entry", STATE_DISCONNECTION, Phase::Enter, nothing, {}},
        {"Disconnection step, accurate speed", STATE_DISCONNECTION, Phase::Update, nothing,
         {yaw, wind, saturate, reference, loop, mix}},
        {"Disconnection step, inaccurate speed", STATE_DISCONNECTION, Phase::Update,
         inaccurateSpeed,
         {"QuadAngleInputController::resetTiltInput", yaw, wind, saturate, reference, loop, mix}},
        {"Disconnection exit", STATE_DISCONNECTION, Phase::Exit, nothing, {}},
    };
    return cases;
}

class StateChainsTest : public StateTest
{
  protected:
    ControlState &stateWithId(int32_t id) const
    {
        for (Libfsm::CoreState *state : controller->fsm.states)
            if (state->id == id)
                return *static_cast<ControlState *>(state);
        throw std::out_of_range("no such state");
    }
};

TEST_F(StateChainsTest, EveryPhaseCallsItsBlocksInOrder)
{
    for (const ChainCase &c : chainCases()) {
        SCOPED_TRACE(c.name);
        ControlState &state = stateWithId(c.state);
        enterState(state);
        data->usr_cmd_flag = 0;
        data->speedEstimatedIsAccurate = true;
        config().usrConfigEnableAutoBankedTurn.value = false;
        c.given(*data, config());
        Trace called = traceOf([&] {
            switch (c.phase) {
            case Phase::Enter:
                state.onEnter();
                break;
            case Phase::Update:
                state.update();
                break;
            case Phase::Exit:
                state.onExit();
                break;
            }
        });
        EXPECT_EQ(called, c.expected);
    }
}

TEST_F(StateChainsTest, WithoutBlocksAStateStillChecks)
{
    setStateBlocks(nullptr);
    enterState(controller->hovering);
    data->usr_cmd_roll = 0.5f;
    EXPECT_TRUE(traceOf([&] { controller->hovering.update(); }).empty());
    EXPECT_EQ(posted(), (Events{controller::EVT_USER_COMMAND}));
    setStateBlocks(&blocks);
}

} // namespace
