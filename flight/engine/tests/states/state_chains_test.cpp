// The block operations each state calls on entry, at a step and on exit, in order.
#include "state_fixture.h"

namespace
{

using namespace Mirel;

// Chooses which method of the state is traced: onEnter, update or onExit.
enum class Phase { Enter, Update, Exit };

// One row of the table: a state, the phase to run, the inputs to run it under and the exact list
// of block operations it must call.
struct ChainCase {
    // Shown with a failure through SCOPED_TRACE, as all rows run in a single test.
    const char *name;
    ControlStateId state;
    Phase phase;
    // Runs after the common inputs have been put back and before the traced phase, so it only has
    // to set what differs from them.
    std::function<void(DataImpl &, ConfigManager &)> given;
    // Compared as a whole: a missing call, an extra call or a changed order fails. An empty list
    // means that the phase must call no block at all.
    Trace expected;
};

// These names must equal the text that the stubs record, letter for letter. Some operations record
// an argument after a space, as in "HeightLoopController::setGains Takeoff".
const std::string tilt = "QuadAngleInputController::computeTiltFromUserCommand";
const std::string yaw = "QuadAngleInputController::computeYawFromUserCommand";
// This and the next operation belong to the landing, flying, hovering and GoToFix steps; the
// takeoff and disconnection steps go from yaw straight to wind.
const std::string applyOffset = "QuadAngleInputController::applyHeadingOffset";
const std::string updateOffset = "QuadAngleInputController::updateHeadingOffset";
const std::string wind = "QuadAngleInputController::compensateWind";
const std::string saturate = "QuadAngleInputController::saturateTiltInput";
// Kept apart from the loop that follows it in most chains, because the rescue step calls
// holdCurrentYaw between the two.
const std::string reference = "QuadAngleRefController::compute";
const std::string loop = "QuadQuaternionLoopController::compute";
// Has its own name because the TakeoffGround step calls it without the aerodynamic compensation
// that follows it in the attitude chain.
const std::string trajectoryFeedforward =
    "QuadAngleFeedforwardController::addTrajectoryFeedforward";
// Takes the place of the tilt command at the head of a chain. In takeoff, landing and emergency
// landing the user flag decides between the two.
const std::string speedLoop = "QuadSpeedLoopController::compute";
// GoToFix resets the integral both on entry and on exit, Hovering only on exit.
const std::string speedReset = "QuadSpeedLoopController::resetIntegral";
// Its place varies: last in the flight chain, after the ground detection in a descent, and before
// the safe range detection in a disconnection.
const std::string cutOut = "QuadEventDetectionController::detectCutOut";
const std::string takeoffReference = "SensorBaroProcessing::setTakeoffReference";
// The order against the height input differs by state: Takeoff starts the trajectory and then sets
// the height, while the HoveringRescue entry sets the height first.
const std::string initTrajectory = "QuadHeightRefController::initTrajectory";

// Joins two chains. The first is taken by value, so the shared constants stay unchanged. A braced
// list cannot be an operand of an operator, which is why the rows write Trace{...} around their
// own calls.
Trace operator+(Trace first, const Trace &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Constants of one file are initialised in the order they are written, so the names and chains
// used here must stay above this line.
const Trace attitude{reference, loop, trajectoryFeedforward,
                     "QuadAngleFeedforwardController::compensateAerodynamicTorque"};
// The part shared by powered flight and descent. Each chain picks its gains just before it, by a
// different call. EmergencyLanding does not use it: it sets a fixed feedforward and calls only the
// last of these four operations.
const Trace heightLoop{"HeightLoopController::compute", "HeightLoopController::setHoverFeedforward",
                       "HeightLoopController::compensateHeightCommand",
                       "HeightLoopController::compensateFeedforward"};
const Trace motors{"QuadMixRPMController::compute", "QuadBrushMotorPWMController::compute"};
// Starts at yaw because the source of the tilt varies; a row puts the tilt command or the speed
// loop in front of it.
const Trace angleInput{yaw, applyOffset, updateOffset, wind, saturate};
// Common to Flying, Hovering and GoToFix. Flying and Hovering add the invalid range detection
// after it, GoToFix nothing.
const Trace flightChain =
    attitude +
    Trace{"QuadHeightRefController::computeVerticalSpeedInput", "QuadHeightRefController::compute",
          "HeightLoopController::selectGainsFromUltrasound"} +
    heightLoop + motors + Trace{cutOut};
// Differs from the flight chain in that a landing speed replaces the vertical speed input and the
// "Ultrasound" gains are set by name instead of being selected. It stops before the motors, so
// that a row can place its ground detection between them and the cut-out detection.
const Trace descent =
    Trace{"QuadHeightRefController::setLandingSpeed", "QuadHeightRefController::compute",
          "HeightLoopController::setGains Ultrasound"} +
    heightLoop;
// The resets of a step with the drone at rest, used by Landed and EmergencyTimer, which both add
// the cut-out reset. The Init step lists its own, as it calls fewer resets and in another order.
const Trace rest{speedReset,
                 "QuadAngleInputController::reset",
                 "QuadAngleRefController::reset",
                 "QuadQuaternionLoopController::reset",
                 "QuadHeightRefController::reset",
                 "HeightLoopController::reset",
                 "QuadMixRPMController::reset",
                 "QuadBrushMotorPWMController::reset",
                 "BrushMotorModelEstimator::reset"};

// Leaves the common inputs as they are: user flag 0, accurate speed, banked turn off.
void nothing(DataImpl &, ConfigManager &) {}
// Moves the tilt from the speed loop to the user command in the takeoff, landing and emergency
// landing steps.
void userFlag(DataImpl &data, ConfigManager &)
{
    data.usr_cmd_flag = 1;
}
// Without an accurate speed the speed loop is left out: Landing falls back on the user command,
// Disconnection resets the tilt input.
void inaccurateSpeed(DataImpl &data, ConfigManager &)
{
    data.speedEstimatedIsAccurate = false;
}
// Adds one call to the Flying step, right after the tilt command and before yaw.
void bankedTurn(DataImpl &, ConfigManager &config)
{
    config.usrConfigEnableAutoBankedTurn.value = true;
}

// std::to_string writes six decimals, so 1.5 becomes "1.500000". The value has to agree with the
// stub's text to the last of them.
std::string feedforward(float value)
{
    return "HeightLoopController::setFeedforward " + std::to_string(value);
}

// Built inside a test, once the configuration exists.
const std::vector<ChainCase> &chainCases()
{
    // Needed for the two feedforward values that appear in the expected texts, the one of the
    // thrown takeoff and the one of the emergency landing.
    const ConfigManager &config = *ConfigManager::get();
    // Static, so the table is built at the first call and keeps the feedforward values read then;
    // a later change of those settings would not reach the expected texts. Several rows may test
    // the same state and phase under different inputs, and two sets of inputs may lead to the same
    // chain, as the user flag and an inaccurate speed do for Landing.
    static const std::vector<ChainCase> cases{
        {"Init entry",
         STATE_INIT,
         Phase::Enter,
         nothing,
         {"QuadMixRPMController::reset", "QuadBrushMotorPWMController::reset",
          "BrushMotorModelEstimator::reset"}},
        {"Init step",
         STATE_INIT,
         Phase::Update,
         nothing,
         {"QuadMixRPMController::reset", "QuadAngleInputController::reset",
          "QuadAngleRefController::reset", "QuadQuaternionLoopController::reset",
          "HeightLoopController::reset", "QuadHeightRefController::reset", speedReset}},
        {"Landed entry", STATE_LANDED, Phase::Enter, nothing, {"AnglesEstimator::limitAccBias"}},
        {"Landed step", STATE_LANDED, Phase::Update, nothing,
         rest + Trace{"QuadEventDetectionController::resetCutOutDetection"}},
        {"TakeoffGround entry",
         STATE_TAKEOFF_GROUND,
         Phase::Enter,
         nothing,
         {takeoffReference, "QuadEventDetectionController::resetTakeoffDetection",
          "VerticalModelEstimator::reset", initTrajectory,
          "QuadHeightRefController::trackHeightInput", "QuadAngleInputController::resetForTakeoff",
          "QuadEventDetectionController::initFlyAwayReference",
          "QuadEventDetectionController::resetFlyAwayDetection"}},
        {"TakeoffGround step", STATE_TAKEOFF_GROUND, Phase::Update, nothing,
         Trace{"HeightLoopController::rampTakeoffFeedforward", yaw, reference, loop,
               trajectoryFeedforward} +
             motors + Trace{"QuadEventDetectionController::detectTakeoff", cutOut}},
        {"TakeoffGround exit", STATE_TAKEOFF_GROUND, Phase::Exit, nothing, {}},
        {"Takeoff entry",
         STATE_TAKEOFF,
         Phase::Enter,
         nothing,
         {initTrajectory, "QuadHeightRefController::setHeightInput",
          "VerticalModelEstimator::setEstimationEnabled true"}},
        {"Takeoff step, user flag", STATE_TAKEOFF, Phase::Update, userFlag,
         Trace{tilt, yaw, wind, saturate} + attitude +
             Trace{"QuadHeightRefController::computeVerticalSpeedInput",
                   "QuadHeightRefController::computeFromHeightInput",
                   "HeightLoopController::setGains Takeoff"} +
             heightLoop + motors + Trace{cutOut}},
        {"Takeoff step, no user flag", STATE_TAKEOFF, Phase::Update, nothing,
         Trace{speedLoop, yaw, wind, saturate} + attitude +
             Trace{"QuadHeightRefController::computeVerticalSpeedInput",
                   "QuadHeightRefController::computeFromHeightInput",
                   "HeightLoopController::setGains Takeoff"} +
             heightLoop + motors + Trace{cutOut}},
        {"Takeoff exit", STATE_TAKEOFF, Phase::Exit, nothing, {}},
        {"WaitThrownTakeoff entry",
         STATE_WAIT_THROWN_TAKEOFF,
         Phase::Enter,
         nothing,
         {"SharedEventDetection::resetFreeFallDetection", takeoffReference,
          "VerticalModelEstimator::reset", "VerticalModelEstimator::setEstimationEnabled false"}},
        {"WaitThrownTakeoff step", STATE_WAIT_THROWN_TAKEOFF, Phase::Update, nothing,
         Trace{"SharedEventDetection::detectFreeFall", speedReset,
               "QuadAngleInputController::reset", "QuadAngleRefController::reset",
               "QuadQuaternionLoopController::reset", feedforward(config.waitThrownTakeoffFF)} +
             motors},
        {"Landing entry",
         STATE_LANDING,
         Phase::Enter,
         nothing,
         {"QuadEventDetectionController::resetGroundDetection"}},
        {"Landing step, accurate speed", STATE_LANDING, Phase::Update, nothing,
         Trace{speedLoop} + angleInput + attitude + descent + motors +
             Trace{"QuadEventDetectionController::detectGroundForLanding", cutOut}},
        {"Landing step, user flag", STATE_LANDING, Phase::Update, userFlag,
         Trace{tilt} + angleInput + attitude + descent + motors +
             Trace{"QuadEventDetectionController::detectGroundForLanding", cutOut}},
        {"Landing step, inaccurate speed", STATE_LANDING, Phase::Update, inaccurateSpeed,
         Trace{tilt} + angleInput + attitude + descent + motors +
             Trace{"QuadEventDetectionController::detectGroundForLanding", cutOut}},
        {"WaitMotorBraking entry",
         STATE_WAIT_MOTOR_BRAKING,
         Phase::Enter,
         nothing,
         {"QuadMixRPMController::reset", "QuadBrushMotorPWMController::reset",
          "BrushMotorModelEstimator::reset", "VerticalModelEstimator::setEstimationEnabled false"}},
        {"WaitMotorBraking step", STATE_WAIT_MOTOR_BRAKING, Phase::Update, nothing, {}},
        {"Emergency entry",
         STATE_EMERGENCY,
         Phase::Enter,
         nothing,
         {"VerticalModelEstimator::setEstimationEnabled false"}},
        {"Emergency step", STATE_EMERGENCY, Phase::Update, nothing, {}},
        {"EmergencyLanding entry",
         STATE_EMERGENCY_LANDING,
         Phase::Enter,
         nothing,
         {"QuadEventDetectionController::resetGroundDetection", "HeightLoopController::reset",
          "VerticalModelEstimator::setEstimationEnabled false", "VerticalModelEstimator::resetCz"}},
        {"EmergencyLanding step, user flag", STATE_EMERGENCY_LANDING, Phase::Update, userFlag,
         Trace{tilt, yaw} + attitude +
             Trace{feedforward(config.emergencyLandingFFCoef * 9.81f),
                   "HeightLoopController::compensateFeedforward"} +
             motors +
             Trace{"QuadEventDetectionController::detectGroundForEmergencyLanding", cutOut}},
        {"EmergencyLanding step, accurate speed", STATE_EMERGENCY_LANDING, Phase::Update, nothing,
         Trace{speedLoop, yaw} + attitude +
             Trace{feedforward(config.emergencyLandingFFCoef * 9.81f),
                   "HeightLoopController::compensateFeedforward"} +
             motors +
             Trace{"QuadEventDetectionController::detectGroundForEmergencyLanding", cutOut}},
        {"EmergencyTimer entry", STATE_EMERGENCY_TIMER, Phase::Enter, nothing, {}},
        {"EmergencyTimer step", STATE_EMERGENCY_TIMER, Phase::Update, nothing,
         rest + Trace{"QuadEventDetectionController::resetCutOutDetection"}},
        {"Flying entry",
         STATE_FLYING,
         Phase::Enter,
         nothing,
         {"QuadAngleInputController::resetUserCommandFilters"}},
        {"Flying step", STATE_FLYING, Phase::Update, nothing,
         Trace{tilt} + angleInput + flightChain +
             Trace{"QuadEventDetectionController::detectInvalidRange"}},
        {"Flying step, banked turn", STATE_FLYING, Phase::Update, bankedTurn,
         Trace{tilt, "QuadAngleInputController::addBankedTurn"} + angleInput + flightChain +
             Trace{"QuadEventDetectionController::detectInvalidRange"}},
        {"Flying exit", STATE_FLYING, Phase::Exit, nothing, {}},
        {"Hovering entry",
         STATE_HOVERING,
         Phase::Enter,
         nothing,
         {"QuadEventDetectionController::resetSafeRangeDetection"}},
        {"Hovering step", STATE_HOVERING, Phase::Update, nothing,
         Trace{speedLoop} + angleInput + flightChain +
             Trace{"QuadEventDetectionController::detectInvalidRange"}},
        {"Hovering exit", STATE_HOVERING, Phase::Exit, nothing, {speedReset}},
        {"GoToFix entry", STATE_GO_TO_FIX, Phase::Enter, nothing, {speedReset}},
        {"GoToFix step", STATE_GO_TO_FIX, Phase::Update, nothing,
         Trace{speedLoop} + angleInput + flightChain},
        {"GoToFix exit", STATE_GO_TO_FIX, Phase::Exit, nothing, {speedReset}},
        {"HoveringRescue entry",
         STATE_HOVERING_RESCUE,
         Phase::Enter,
         nothing,
         {takeoffReference, "VerticalModelEstimator::setEstimationEnabled true",
          "QuadEventDetectionController::initFlyAwayReference",
          "QuadEventDetectionController::resetFlyAwayDetection",
          "QuadHeightRefController::setHeightInput", initTrajectory}},
        {"HoveringRescue step", STATE_HOVERING_RESCUE, Phase::Update, nothing,
         Trace{tilt, reference, "QuadAngleInputController::holdCurrentYaw", loop,
               trajectoryFeedforward, "QuadAngleFeedforwardController::compensateAerodynamicTorque",
               "QuadHeightRefController::computeVerticalSpeedInput",
               "QuadHeightRefController::compute", "QuadHeightRefController::setHeight",
               "HeightLoopController::setGains Takeoff"} +
             heightLoop + motors},
        {"HoveringRescue exit",
         STATE_HOVERING_RESCUE,
         Phase::Exit,
         nothing,
         {initTrajectory, "QuadAngleRefController::resetYawRef"}},
        {"Disconnection entry",
         STATE_DISCONNECTION,
         Phase::Enter,
         nothing,
         {"QuadEventDetectionController::resetSafeRangeDetection",
          "QuadEventDetectionController::resetGroundDetection"}},
        {"Disconnection step, accurate speed", STATE_DISCONNECTION, Phase::Update, nothing,
         Trace{speedLoop, yaw, wind, saturate} + attitude + descent + motors +
             Trace{"QuadEventDetectionController::detectGroundForLanding", cutOut,
                   "QuadEventDetectionController::detectSafeRange"}},
        {"Disconnection step, inaccurate speed", STATE_DISCONNECTION, Phase::Update,
         inaccurateSpeed,
         Trace{"QuadAngleInputController::resetTiltInput", yaw, wind, saturate} + attitude +
             descent + motors +
             Trace{"QuadEventDetectionController::detectGroundForLanding", cutOut,
                   "QuadEventDetectionController::detectSafeRange"}},
        {"Disconnection exit", STATE_DISCONNECTION, Phase::Exit, nothing, {}},
        {"AquiloFlatPosition entry",
         STATE_AQUILO_FLAT_POSITION,
         Phase::Enter,
         nothing,
         {"AquiloController::reset", "QuadBrushMotorPWMController::reset",
          "BrushMotorModelEstimator::reset"}},
        {"AquiloFlatPosition step",
         STATE_AQUILO_FLAT_POSITION,
         Phase::Update,
         nothing,
         {"AquiloController::computeFlatPosition", "AquiloMixRPMController::computeFlatPosition"}},
        {"AquiloTilt entry",
         STATE_AQUILO_TILT,
         Phase::Enter,
         nothing,
         {"QuadEventDetectionController::resetAquiloDetection"}},
        {"AquiloTilt step",
         STATE_AQUILO_TILT,
         Phase::Update,
         nothing,
         {"AquiloController::computeTilt", "AquiloMixRPMController::computeTilt",
          "QuadEventDetectionController::detectAquiloTiltFinished"}},
        {"AquiloSailing step",
         STATE_AQUILO_SAILING,
         Phase::Update,
         nothing,
         {"AquiloController::computeSailingYaw", "AquiloController::computeSailingThrottle",
          "AquiloMixRPMController::computeSailing",
          "QuadEventDetectionController::detectAquiloInvalidAngle"}},
        {"AquiloSailing exit",
         STATE_AQUILO_SAILING,
         Phase::Exit,
         nothing,
         {"AquiloController::reset"}},
    };
    return cases;
}

// Adds a lookup of the states by id, so that the table can name a state without the fixture that
// owns it.
class StateChainsTest : public StateTest
{
  protected:
    // Searches the machine's own list. The cast is not checked at run time, so it relies on every
    // state registered in the control machine being a ControlState.
    ControlState &stateWithId(int32_t id) const
    {
        for (Libfsm::CoreState *state : controller->fsm.states)
            if (state->id == id)
                return *static_cast<ControlState *>(state);
        // An id that was never registered ends the test with this exception, which googletest
        // reports as a failure.
        throw std::out_of_range("no such state");
    }
};

TEST_F(StateChainsTest, EveryPhaseCallsItsBlocksInOrder)
{
    for (const ChainCase &c : chainCases()) {
        SCOPED_TRACE(c.name);
        ControlState &state = stateWithId(c.state);
        // Runs the entry once, so that update and exit start from an entered state. For the Enter
        // phase the entry therefore runs twice, and only the second run is traced, since traceOf
        // clears the trace first.
        enterState(state);
        // All rows share one data and one configuration, so the three inputs that a row may change
        // are put back each time. Without this the flag of "Takeoff step, user flag" would still
        // be 1 in the next row, which expects the speed loop.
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
        // EXPECT lets the remaining rows run after a failure, so one run shows every chain that
        // changed.
        EXPECT_EQ(called, c.expected);
    }
}

// The checks of a state do not depend on its blocks: with none set, an update calls no operation
// but still turns a roll command into an event.
TEST_F(StateChainsTest, WithoutBlocksAStateStillChecks)
{
    // Set before the entry, so that onEnter has to cope with missing blocks as well.
    setStateBlocks(nullptr);
    enterState(controller->hovering);
    data->usr_cmd_roll = 0.5f;
    EXPECT_TRUE(traceOf([&] { controller->hovering.update(); }).empty());
    // The qualifier finds the namespace although the fixture has a member of the same name,
    // because a name before :: is looked up only among namespaces and types.
    EXPECT_EQ(posted(), (Events{controller::EVT_USER_COMMAND}));
    // The checks above do not return on failure, so this line is reached and the blocks are put
    // back in any case.
    setStateBlocks(managerBlocks());
}

} // namespace
