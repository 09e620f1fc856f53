// Stands in for the block libraries in the states' tests: every block operation that a state
// calls appends "Class::operation" to the trace; the constructors bind nothing.
#include "state_blocks.h"
#include "trace_stubs.h"

using traceStubs::called;

namespace
{

template <typename Records> typename Records::Input noInput(DataManager &, const Node &)
{
    return {};
}
template <typename Records> typename Records::Output noOutput(DataManager &, const Node &)
{
    return {};
}
template <typename Records> typename Records::Config noConfig(DataManager &, const Node &)
{
    return {};
}
template <typename Records> Nimbral::BlockInitFunctions<Records> unbound()
{
    return {&noInput<Records>, &noOutput<Records>, &noConfig<Records>};
}

} // namespace

namespace Nimbral
{

#define STUB(Class, operation, ...)                                                                \
    void Class::operation(__VA_ARGS__)                                                             \
    {                                                                                              \
        called(#Class "::" #operation);                                                            \
    }
#define STUB_CONSTRUCTOR(Class)                                                                    \
    Class::Class(DataManager &store, const Node &node)                                             \
        : AlgorithmBlock(store, node, unbound<Class##Records>())                                   \
    {                                                                                              \
    }

STUB_CONSTRUCTOR(QuadAngleInputController)
STUB(QuadAngleInputController, reset)
STUB(QuadAngleInputController, resetForTakeoff, float, float)
STUB(QuadAngleInputController, resetTiltInput, float, float)
STUB(QuadAngleInputController, resetUserCommandFilters)
STUB(QuadAngleInputController, computeTiltFromUserCommand)
STUB(QuadAngleInputController, addBankedTurn, bool, bool)
STUB(QuadAngleInputController, compensateWind)
STUB(QuadAngleInputController, saturateTiltInput)
STUB(QuadAngleInputController, computeYawFromUserCommand)
STUB(QuadAngleInputController, applyHeadingOffset)
STUB(QuadAngleInputController, updateHeadingOffset)
STUB(QuadAngleInputController, holdCurrentYaw)
STUB(QuadAngleInputController, computeRollingInput)
STUB(QuadAngleInputController, clearYawRateInput)

QuadAngleRefController::QuadAngleRefController(DataManager &store, const Node &node,
                                               const InitFunctions &)
    : AlgorithmBlock(store, node, unbound<QuadAngleRefControllerRecords>())
{
}
STUB(QuadAngleRefController, compute)
STUB(QuadAngleRefController, reset)
STUB(QuadAngleRefController, resetYawRef)
STUB(QuadAngleRefController, resetTiltState)

STUB_CONSTRUCTOR(QuadQuaternionLoopController)
STUB(QuadQuaternionLoopController, compute)
STUB(QuadQuaternionLoopController, reset)

STUB_CONSTRUCTOR(QuadMixRPMController)
STUB(QuadMixRPMController, compute)
STUB(QuadMixRPMController, reset)
STUB(QuadMixRPMController, init)

STUB_CONSTRUCTOR(QuadAngleFeedforwardController)
STUB(QuadAngleFeedforwardController, addTrajectoryFeedforward)
STUB(QuadAngleFeedforwardController, compensateAerodynamicTorque)

STUB_CONSTRUCTOR(QuadHeightRefController)
STUB(QuadHeightRefController, compute)
STUB(QuadHeightRefController, followPositionRef)
STUB(QuadHeightRefController, trackHeightInput)

void QuadHeightRefController::setHeightInput(float height)
{
    called("QuadHeightRefController::setHeightInput " + std::to_string(height));
}

void QuadHeightRefController::initTrajectory(float height, float verticalSpeed, float acceleration)
{
    called("QuadHeightRefController::initTrajectory " + std::to_string(height) + " " +
           std::to_string(verticalSpeed) + " " + std::to_string(acceleration));
}

STUB_CONSTRUCTOR(HeightLoopController)
STUB(HeightLoopController, selectGainsFromUltrasound)
STUB(HeightLoopController, compute)
STUB(HeightLoopController, compensateHeightCommand)
STUB(HeightLoopController, compensateFeedforward)
STUB(HeightLoopController, setHoverFeedforward)

STUB_CONSTRUCTOR(QuadBrushMotorPWMController)
STUB(QuadBrushMotorPWMController, compute)

QuadEventDetectionController::QuadEventDetectionController(DataManager &store, const Node &node,
                                                           const InitFunctions &)
    : AlgorithmBlock(store, node, unbound<QuadEventDetectionControllerRecords>())
{
}
STUB(QuadEventDetectionController, detectCutOut)

DemoTrajectoryRefController::DemoTrajectoryRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node, unbound<DemoTrajectoryRefControllerRecords>()),
      timeAccuracy(0.0f), period(0.0f)
{
}
STUB(DemoTrajectoryRefController, compute)

STUB_CONSTRUCTOR(DemoAnimRefController)
STUB(DemoAnimRefController, compute)

STUB_CONSTRUCTOR(AnglesEstimator)
STUB(AnglesEstimator, limitAccBias)

STUB_CONSTRUCTOR(VerticalModelEstimator)
STUB(VerticalModelEstimator, reset)
STUB(VerticalModelEstimator, resetCz)

void VerticalModelEstimator::setEstimationEnabled(bool enabled)
{
    called(std::string("VerticalModelEstimator::setEstimationEnabled ") +
           (enabled ? "true" : "false"));
}

STUB_CONSTRUCTOR(BrushMotorModelEstimator)
STUB(BrushMotorModelEstimator, reset)

STUB_CONSTRUCTOR(SharedEventDetection)
STUB(SharedEventDetection, resetFreeFallDetection)
STUB(SharedEventDetection, detectFreeFall)

STUB_CONSTRUCTOR(SensorBaroProcessing)

void SensorBaroProcessing::setAltitudeCompensationEnabled(bool enabled)
{
    called(std::string("SensorBaroProcessing::setAltitudeCompensationEnabled ") +
           (enabled ? "true" : "false"));
}

float SensorBaroProcessing::setTakeoffReference()
{
    called("SensorBaroProcessing::setTakeoffReference");
    return 0.0f;
}

} // namespace Nimbral
