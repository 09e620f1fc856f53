// Stands in for the block libraries in the managers' and states' tests: every block operation
// that a manager or a state calls appends "Class::operation" to the trace; the constructors bind
// nothing, and the operations with a result answer what the test set in traceStubs::answer.
#include "state_blocks.h"
#include "trace_stubs.h"

// Every operation of a block is a stub here, so none of its fields is used.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunused-private-field"
#endif

#include <string>

using traceStubs::called;

namespace
{

// Value-initialises the record, so the pointers of an Input made only of pointers are all null.
// Both parameters are unnamed: the store is not asked for anything, and no value has to be
// registered in it before a block is built. The signature has to match the initInput entry of
// BlockInitFunctions.
template <typename Records> typename Records::Input noInput(DataManager &, const Node &)
{
    return {};
}
// The same for the output record: a block bound through this has no place to publish to, so code
// that writes through one of its output pointers would dereference null.
template <typename Records> typename Records::Output noOutput(DataManager &, const Node &)
{
    return {};
}
// The same for the parameters: no configuration is looked up, so a test needs none to construct
// the block.
template <typename Records> typename Records::Config noConfig(DataManager &, const Node &)
{
    return {};
}
// Builds the table that AlgorithmBlock's three-argument constructor calls to fill input, output
// and config. Blocks constructed over it do not refer to Records::initInput, initOutput or
// initConfig, so those need no definition here.
template <typename Records> Nimbral::BlockInitFunctions<Records> unbound()
{
    // The entries follow the declaration order of BlockInitFunctions: input, output, config. Each
    // returns a different record type, so swapping two of them does not compile.
    return {&noInput<Records>, &noOutput<Records>, &noConfig<Records>};
}

// For operations that return bool: the same text serves as the trace entry and as the key of the
// answer. After traceStubs::answer("SensorBaroProcessing::compute") = true, that operation returns
// true. A key spelt differently sets another entry and leaves the operation at false.
bool answered(const std::string &name)
{
    // Traced before the answer is read, because called also runs the test's hook: a hook can still
    // set the answer for the very call that triggered it.
    called(name);
    return traceStubs::answer(name);
}

} // namespace

namespace Nimbral
{

// Defines a void operation that only traces itself. The arguments are turned into text and joined,
// so STUB(HeightLoopController, reset) traces "HeightLoopController::reset". Anything after the
// operation is its parameter list, types only, and has to match the class's declaration; with
// nothing there the list is empty. The parameters have no names, so their values do not reach the
// trace. An operation with a result, or one whose argument a test has to see, is written out by
// hand instead.
#define STUB(Class, operation, ...)                                                                \
    void Class::operation(__VA_ARGS__)                                                             \
    {                                                                                              \
        called(#Class "::" #operation);                                                            \
    }
// Pastes Records onto the class name, so STUB_CONSTRUCTOR(AquiloController) binds through
// unbound<AquiloControllerRecords>(). It works only for a class whose records struct follows that
// naming and whose constructor takes just the store and the node. The body is empty: building a
// block adds nothing to the trace.
#define STUB_CONSTRUCTOR(Class)                                                                    \
    Class::Class(DataManager &store, const Node &node)                                             \
        : AlgorithmBlock(store, node, unbound<Class##Records>())                                   \
    {                                                                                              \
    }
// For blocks whose constructor also receives a binding table. That parameter is unnamed and
// ignored: whichever table the caller passes, the block is bound to empty records and the caller's
// binders do not run.
#define STUB_TABLE_CONSTRUCTOR(Class)                                                              \
    Class::Class(DataManager &store, const Node &node, const InitFunctions &)                      \
        : AlgorithmBlock(store, node, unbound<Class##Records>())                                   \
    {                                                                                              \
    }
// For the blocks built inline over their records' own binders.
#define STUB_BINDERS(Records)                                                                      \
    Records::Input Records::initInput(DataManager &, const Node &)                                 \
    {                                                                                              \
        return {};                                                                                 \
    }                                                                                              \
    Records::Output Records::initOutput(DataManager &, const Node &)                               \
    {                                                                                              \
        return {};                                                                                 \
    }                                                                                              \
    Records::Config Records::initConfig(DataManager &, const Node &)                               \
    {                                                                                              \
        return {};                                                                                 \
    }

// The controller manager's.
STUB_CONSTRUCTOR(QuadQuaternionLoopController)
STUB(QuadQuaternionLoopController, compute)
STUB(QuadQuaternionLoopController, reset)

STUB_CONSTRUCTOR(QuadAngleFeedforwardController)
STUB(QuadAngleFeedforwardController, addTrajectoryFeedforward)
STUB(QuadAngleFeedforwardController, compensateAerodynamicTorque)

STUB_CONSTRUCTOR(QuadSpeedLoopController)
STUB(QuadSpeedLoopController, compute)
STUB(QuadSpeedLoopController, resetIntegral)

STUB_CONSTRUCTOR(QuadPositionLoopController)
STUB(QuadPositionLoopController, compute)

DemoTrajectoryRefController::DemoTrajectoryRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node, unbound<DemoTrajectoryRefControllerRecords>()),
      timeAccuracy(0.0f), period(0.0f)
{
}
// The constructor above is written out instead of using STUB_CONSTRUCTOR because it also
// initialises timeAccuracy and period, which the macro has no room for.
STUB(DemoTrajectoryRefController, compute)

STUB_CONSTRUCTOR(DemoAnimRefController)
STUB(DemoAnimRefController, compute)

STUB_CONSTRUCTOR(HeightLoopController)
STUB(HeightLoopController, compute)
STUB(HeightLoopController, reset)
STUB(HeightLoopController, selectGainsFromUltrasound)
STUB(HeightLoopController, rampTakeoffFeedforward)
STUB(HeightLoopController, setHoverFeedforward)
STUB(HeightLoopController, computeRollingCommand)
STUB(HeightLoopController, compensateHeightCommand)
STUB(HeightLoopController, compensateFeedforward)
void HeightLoopController::setGains(std::string_view name)
{
    // The argument follows the name after one space, so setGains("Soft") traces
    // "HeightLoopController::setGains Soft" and a test can tell which gains were asked for. The
    // explicit std::string is needed because a string_view cannot be added to a literal. The hook
    // receives this whole text too, so a hook that compares names has to include the argument.
    called("HeightLoopController::setGains " + std::string(name));
}
// Traces the value as well, so the order and the size of successive feedforwards can both be
// checked.
void HeightLoopController::setFeedforward(float value)
{
    // std::to_string writes a float with six decimals: 0.5f gives
    // "HeightLoopController::setFeedforward 0.500000". An expected trace has to use that form, and
    // differences smaller than the sixth decimal do not show.
    called("HeightLoopController::setFeedforward " + std::to_string(value));
}

STUB_CONSTRUCTOR(QuadMixRPMController)
STUB(QuadMixRPMController, compute)
STUB(QuadMixRPMController, reset)
STUB(QuadMixRPMController, init)

STUB_CONSTRUCTOR(QuadBrushMotorPWMController)
STUB(QuadBrushMotorPWMController, compute)
STUB(QuadBrushMotorPWMController, reset)

STUB_CONSTRUCTOR(QuadAngleInputController)
STUB(QuadAngleInputController, reset)
STUB(QuadAngleInputController, resetForTakeoff, float, float)
STUB(QuadAngleInputController, resetTiltInput, float, float)
STUB(QuadAngleInputController, resetUserCommandFilters)
STUB(QuadAngleInputController, computeTiltFromUserCommand)
STUB(QuadAngleInputController, computeRollingInput)
STUB(QuadAngleInputController, addBankedTurn, bool, bool)
STUB(QuadAngleInputController, compensateWind)
STUB(QuadAngleInputController, saturateTiltInput)
STUB(QuadAngleInputController, computeYawFromUserCommand)
STUB(QuadAngleInputController, applyHeadingOffset)
STUB(QuadAngleInputController, updateHeadingOffset)
STUB(QuadAngleInputController, holdCurrentYaw)
STUB(QuadAngleInputController, clearYawRateInput)

STUB_TABLE_CONSTRUCTOR(QuadAngleRefController)
QuadAngleRefController::InitFunctions droneAngleRef::initFunctions()
{
    // Lets callers that fetch this table and hand it to the QuadAngleRefController constructor
    // build unchanged. The stub constructor drops the table, so its contents matter only to code
    // that calls its entries directly.
    return unbound<QuadAngleRefControllerRecords>();
}
STUB(QuadAngleRefController, compute)
STUB(QuadAngleRefController, reset)
STUB(QuadAngleRefController, resetTiltState)
STUB(QuadAngleRefController, resetYawRef)

// TakeoffGround writes the height input itself.
static QuadHeightRefControllerRecords::Output heightInputOnly(DataManager &, const Node &)
{
    // Static, so the address stays valid for as long as any block holds it. The one float is
    // shared by every QuadHeightRefController in the program: it starts at 0, and a value written
    // in one test is still there in the next unless it is reset.
    static float heightInput = 0.0f;
    // The braces null the other output pointers; without them they would be indeterminate.
    QuadHeightRefControllerRecords::Output output{};
    // The single output with real storage. With it left null, a state that writes the height input
    // through the block would dereference a null pointer.
    output.controllerHeightInput = &heightInput;
    return output;
}
// Written out because its output binder differs from the one in unbound; the input and config
// records are still empty. The braced table is a temporary, which is enough since the base
// constructor calls its three entries at once and keeps only the records they return.
QuadHeightRefController::QuadHeightRefController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node,
                     {&noInput<QuadHeightRefControllerRecords>, &heightInputOnly,
                      &noConfig<QuadHeightRefControllerRecords>})
{
}
// The operations with float parameters trace their name alone: setHeight(1.5f) appends
// "QuadHeightRefController::setHeight", and the 1.5 cannot be recovered from the trace.
STUB(QuadHeightRefController, reset)
STUB(QuadHeightRefController, computeVerticalSpeedInput)
STUB(QuadHeightRefController, compute)
STUB(QuadHeightRefController, computeFromHeightInput)
STUB(QuadHeightRefController, setLandingSpeed)
STUB(QuadHeightRefController, setHeight, float)
STUB(QuadHeightRefController, setHeightInput, float)
STUB(QuadHeightRefController, initTrajectory, float, float, float)
STUB(QuadHeightRefController, followPositionRef)
STUB(QuadHeightRefController, trackHeightInput)

STUB_TABLE_CONSTRUCTOR(QuadEventDetectionController)
BlockInitFunctions<QuadEventDetectionControllerRecords> eventDetectRawSensors::initFunctions()
{
    // The same empty table as for the angle reference, with its type spelt out instead of taken
    // from the class's InitFunctions alias.
    return unbound<QuadEventDetectionControllerRecords>();
}
STUB(QuadEventDetectionController, updateSensorBuffers)
STUB(QuadEventDetectionController, detectTooMuchAngle)
STUB(QuadEventDetectionController, detectCutOut)
STUB(QuadEventDetectionController, resetCutOutDetection)
STUB(QuadEventDetectionController, detectTakeoff)
STUB(QuadEventDetectionController, resetTakeoffDetection)
STUB(QuadEventDetectionController, detectGroundForLanding)
STUB(QuadEventDetectionController, detectGroundForEmergencyLanding)
STUB(QuadEventDetectionController, resetGroundDetection)
STUB(QuadEventDetectionController, detectFlyAwayWithPressure)
STUB(QuadEventDetectionController, detectFlyAwayWithAltitudeError)
STUB(QuadEventDetectionController, initFlyAwayReference)
STUB(QuadEventDetectionController, resetFlyAwayDetection)
STUB(QuadEventDetectionController, detectSafeRange)
STUB(QuadEventDetectionController, resetSafeRangeDetection)
STUB(QuadEventDetectionController, detectInvalidRange)
STUB(QuadEventDetectionController, detectAquiloTiltFinished)
STUB(QuadEventDetectionController, resetAquiloDetection)
STUB(QuadEventDetectionController, detectAquiloInvalidAngle)

STUB_CONSTRUCTOR(AquiloController)
STUB(AquiloController, reset)
STUB(AquiloController, computeFlatPosition)
STUB(AquiloController, computeTilt)
STUB(AquiloController, computeSailingYaw)
STUB(AquiloController, computeSailingThrottle)

STUB_CONSTRUCTOR(AquiloMixRPMController)
STUB(AquiloMixRPMController, computeFlatPosition)
STUB(AquiloMixRPMController, computeTilt)
STUB(AquiloMixRPMController, computeSailing)

// The estimator manager's.
STUB_CONSTRUCTOR(AnglesEstimator)
STUB(AnglesEstimator, compute)
STUB(AnglesEstimator, updateEulerAndRotation)
STUB(AnglesEstimator, initAttitudeFromAccelerometer)
STUB(AnglesEstimator, resetGyroBiasFilters)
STUB(AnglesEstimator, updateGyroBias)
STUB(AnglesEstimator, readCalibration)
STUB(AnglesEstimator, flatTrim)
STUB(AnglesEstimator, limitAccBias)

STUB_CONSTRUCTOR(BatteryVoltageEstimator)
STUB(BatteryVoltageEstimator, compute)
STUB(BatteryVoltageEstimator, computeAtInit)
STUB(BatteryVoltageEstimator, resetToFullCharge)

STUB_BINDERS(HeadingEstimatorRecords)

STUB_CONSTRUCTOR(HeightEstimator)
STUB(HeightEstimator, reset)
STUB(HeightEstimator, setVisionAltitude, float)
STUB(HeightEstimator, initKalmanFilter)
STUB(HeightEstimator, predict)
STUB(HeightEstimator, selectMeasurements)
STUB(HeightEstimator, update)
STUB(HeightEstimator, computeOnGround)

STUB_CONSTRUCTOR(QuadVelocitiesEstimator)
STUB(QuadVelocitiesEstimator, compute)
STUB(QuadVelocitiesEstimator, reset)

STUB_CONSTRUCTOR(VerticalModelEstimator)
STUB(VerticalModelEstimator, compute)
STUB(VerticalModelEstimator, reset)
STUB(VerticalModelEstimator, resetCz)
void VerticalModelEstimator::setEstimationEnabled(bool enabled)
{
    // Traces the flag as a word, for example "VerticalModelEstimator::setEstimationEnabled true",
    // so enabling and disabling are different entries. The std::string makes + a string
    // concatenation instead of an addition of two pointers, and the parentheses are needed because
    // + binds tighter than the conditional.
    called(std::string("VerticalModelEstimator::setEstimationEnabled ") +
           (enabled ? "true" : "false"));
}

STUB_CONSTRUCTOR(BrushMotorModelEstimator)
STUB(BrushMotorModelEstimator, compute)
STUB(BrushMotorModelEstimator, reset)

STUB_BINDERS(AerodynamicTorqueEstimatorRecords)
STUB_CONSTRUCTOR(AerodynamicTorqueEstimator)
STUB(AerodynamicTorqueEstimator, reset)
STUB(AerodynamicTorqueEstimator, compute)

// The helper manager's.
STUB_CONSTRUCTOR(SensorBaroProcessing)
bool SensorBaroProcessing::initPressureReference()
{
    // Each of the three bool operations of this class has its own key, so a test can let one
    // succeed while the others keep answering false.
    return answered("SensorBaroProcessing::initPressureReference");
}
bool SensorBaroProcessing::compute()
{
    return answered("SensorBaroProcessing::compute");
}
bool SensorBaroProcessing::isDriftAcceptable()
{
    // False until the test sets it: a test that needs the drift accepted has to set this answer
    // before the call, or from the hook.
    return answered("SensorBaroProcessing::isDriftAcceptable");
}
// The answers hold only bool, so this result is fixed: a test can check that the call happened and
// where in the order, but cannot choose the altitude that comes back.
float SensorBaroProcessing::compensateAltitude()
{
    called("SensorBaroProcessing::compensateAltitude");
    return 0.0f;
}
// Fixed at 0 for the same reason, so a caller that stores the returned reference stores 0.
float SensorBaroProcessing::setTakeoffReference()
{
    called("SensorBaroProcessing::setTakeoffReference");
    return 0.0f;
}
void SensorBaroProcessing::setAltitudeCompensationEnabled(bool enabled)
{
    // The flag is part of the entry, as "SensorBaroProcessing::setAltitudeCompensationEnabled
    // false". A search for the bare operation name as a whole entry finds nothing.
    called(std::string("SensorBaroProcessing::setAltitudeCompensationEnabled ") +
           (enabled ? "true" : "false"));
}
// Unlike the setter above, setDefective drops its flag: setDefective(true) and setDefective(false)
// leave the same entry.
STUB(SensorBaroProcessing, resetDriftCheck)
STUB(SensorBaroProcessing, setDefective, bool)
STUB(SensorBaroProcessing, checkDefective)

STUB_CONSTRUCTOR(SensorGyroAccProcessing)
STUB(SensorGyroAccProcessing, initAccFilter)
STUB(SensorGyroAccProcessing, initGyroFilter)
STUB(SensorGyroAccProcessing, filterAccelerometer)
STUB(SensorGyroAccProcessing, filterGyroscope)
STUB(SensorGyroAccProcessing, computeAccNorm)
STUB(SensorGyroAccProcessing, computeHorizontalFrameAcceleration)
STUB(SensorGyroAccProcessing, computeHorizontalFrameGyro)
STUB(SensorGyroAccProcessing, integrateGyros)
STUB(SensorGyroAccProcessing, resetTemperatureFilter)

STUB_CONSTRUCTOR(SensorUSProcessing)
STUB(SensorUSProcessing, compute)
STUB(SensorUSProcessing, updateModeCommand)

STUB_BINDERS(SensorOpticalFlowProcessingRecords)
STUB(SensorOpticalFlowProcessing, compute)

STUB_CONSTRUCTOR(SensorCarpetProcessing)

STUB_CONSTRUCTOR(SharedEventDetection)
STUB(SharedEventDetection, resetFreeFallDetection)
STUB(SharedEventDetection, detectFreeFall)
STUB(SharedEventDetection, resetImmobilityDetection)
STUB(SharedEventDetection, detectImmobility)

} // namespace Nimbral
