/*
 * Detects flight events, among them ground contact, takeoff, a blocked or hit vehicle, fly-away
 * and extreme angles, and publishes each as a flag. updateSensorBuffers() fills a ring of recent
 * accelerometer and gyro values that the cut-out and ground contact tests search, so it has to run
 * once per step before them. The other detectors read the inputs directly and keep their own
 * timers, counters and filters. Some flags are rewritten at each call, while others stay set until
 * the matching reset method clears them, so a detector should start from its reset.
 */
#include "quad_event_detection_controller.h"

#include "common_bbox.h"
#include "floatmath/float_compare.h"
#include "math_utils.h"
#include "nimbral_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Nimbral
{

// Static, so the takeoff counts are shared by all instances. resetTakeoffDetection() leaves them
// alone; they go back to zero in detectTakeoff().
int32_t QuadEventDetectionController::sTakeoffAccCount = 0;
int32_t QuadEventDetectionController::sTakeoffSaturationCount = 0;

namespace
{

constexpr float radiansToDegrees = 57.29578f;

// The vertical speed reference settles on its request from below, a few roundings short of it
// (0.4999995 for 0.5): a climb commanded at the fly-away threshold, which is also the slowest
// the user may set, is within this of it.
constexpr float commandedClimbTolerance = 1e-3f; // m/s

// Whole degrees from 0 to 90, without wrapping.
int32_t errorDegrees(float estimated, float reference)
{
    // The cast cuts towards zero: 0.25 rad is 14.3 degrees and gives 14, which does not exceed a
    // threshold of 14.
    const auto degrees = static_cast<int32_t>((estimated - reference) * radiansToDegrees);
    return std::min(std::abs(degrees), 90);
}

// The world z component of the body z axis: the cosine of the tilt.
float tiltCosine(const Eigen::Quaternionf &q)
{
    // Holds for a unit quaternion: 1 when level, 0 when lying on a side and -1 upside down. With
    // q.x = 0.707 and q.y = 0 it is 1 - 2 * 0.5 = 0.
    return 1.0f - 2.0f * (q.x() * q.x() + q.y() * q.y());
}

} // namespace

namespace eventDetectRawSensors
{

QuadEventDetectionControllerRecords::Input initInput(DataManager &store, const Node &node)
{
    QuadEventDetectionControllerRecords::Input in;
    in.estimator_altitude_vision = bindInput<float>(store, node, "estimator_altitude_vision");
    in.sensor_acc_raw_m_s2 = bindInput<Eigen::Vector3f>(store, node, "sensor_acc_raw_m_s2");
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.sensor_gyro_raw_rad_s = bindInput<Eigen::Vector3f>(store, node, "sensor_gyro_raw_rad_s");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.controllerAttitudeQuaternionRef =
        bindInput<Eigen::Quaternionf>(store, node, "controllerAttitudeQuaternionRef");
    in.estimator_altitude_us_raw = bindInput<float>(store, node, "estimator_altitude_us_raw");
    in.controller_motor_cmd_ff_compensated =
        bindInput<float>(store, node, "controller_motor_cmd_ff_compensated");
    in.alt_compute_pressure =
        bindInput<AltitudeComputationData>(store, node, "alt_compute_pressure");
    in.barometerIsDefective = bindInput<bool>(store, node, "barometerIsDefective");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.USisDefective = bindInput<bool>(store, node, "USisDefective");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.controllerVerticalSpeedRef = bindInput<float>(store, node, "controllerVerticalSpeedRef");
    in.controller_goDownRequest = bindInput<bool>(store, node, "controller_goDownRequest");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.gpsDataOk = bindInput<bool>(store, node, "gpsDataOk");
    in.gpsNewData = bindInput<bool>(store, node, "gpsNewData");
    in.gpsSpeedNED_z_m_s = bindInput<float>(store, node, "gpsSpeedNED_z_m_s");
    in.gpsAltitude_m = bindInput<float>(store, node, "gpsAltitude_m");
    in.estimator_heading_locked = bindInput<bool>(store, node, "estimator_heading_locked");
    in.vectorDistFromHome_m = bindInput<Eigen::Vector2f>(store, node, "vectorDistFromHome_m");
    in.controllerHeightRef = bindInput<float>(store, node, "controllerHeightRef");
    in.estimator_altitude = bindInput<float>(store, node, "estimator_altitude");
    in.gpsPositionDeviationError =
        bindInput<Eigen::Vector3f>(store, node, "gpsPositionDeviationError");
    return in;
}

// Joins these input bindings with the general output and configuration bindings. The constructor
// receives the table, so the detectors do not depend on where their inputs come from.
BlockInitFunctions<QuadEventDetectionControllerRecords> initFunctions()
{
    return {&initInput, &QuadEventDetectionControllerRecords::initOutput,
            &QuadEventDetectionControllerRecords::initConfig};
}

} // namespace eventDetectRawSensors

QuadEventDetectionControllerRecords::Output
QuadEventDetectionControllerRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    // Slots and names are matched by position only. A new flag must go to the same place in both
    // lists, otherwise flags are published under each other's names.
    bool *Output::*const slots[] = {
        &Output::controller_ground_detected,   &Output::controller_too_much_angle_detected,
        &Output::controller_takeoff_detected,  &Output::controller_takeoff_failed,
        &Output::controller_cutout_detected,   &Output::controllerFlyAwayDetected,
        &Output::estimatorIsDefective,         &Output::controllerSafeRangeDetection,
        &Output::controller_invalidRange,      &Output::controller_aquiloTiltFinished,
        &Output::controller_aquiloInvalidAngle};
    const char *const names[] = {
        "controller_ground_detected",   "controller_too_much_angle_detected",
        "controller_takeoff_detected",  "controller_takeoff_failed",
        "controller_cutout_detected",   "controllerFlyAwayDetected",
        "estimatorIsDefective",         "controllerSafeRangeDetection",
        "controller_invalidRange",      "controller_aquiloTiltFinished",
        "controller_aquiloInvalidAngle"};
    for (size_t i = 0; i < std::size(slots); ++i)
        out.*slots[i] = bindOutput<bool>(store, node, names[i]);
    return out;
}

QuadEventDetectionControllerRecords::Config
QuadEventDetectionControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config c;
// The field name is also the name of the configuration entry, so renaming a field changes the
// entry that is looked up.
#define BIND(name, Type) c.name = bindConfig<Type>(store, node, #name)
    BIND(cutoutDetectionAcceleroThreshold, float);
    BIND(cutoutDetectionErrorThetaThreshold, float);
    BIND(cutoutDetectionErrorPhiThreshold, float);
    BIND(cutoutDetectionDetectime, int32_t);
    BIND(cutoutDetectionCounterTime, int32_t);
    BIND(altGroundDetectThreshold, float);
    BIND(acczGroundDetectThreshold, float);
    BIND(altitudeMaxForGroundDetection, float);
    BIND(gotofixDurationForPressureGroundDetection, float);
    BIND(speedHorizMaxForPressureGroundDetection, float);
    BIND(altitudeIncreaseDurationForPressureGroundDetection, float);
    BIND(disconnectionAltitudeThreshold, float);
    BIND(disconnectionSamplesSafeRange, uint16_t);
    BIND(maxTilt, float);
    BIND(gyroThresholdForSailingPositionDetection, float);
    BIND(cutOutDetectionConfig, CutOutStruct);
    BIND(cosMaxAngle, float);
    BIND(usrConfigNoFlyOverMaxDistance, bool);
    BIND(usrConfigMaxDistance, float);
    BIND(sinMaxFrontAngle, float);
    BIND(cosMaxBackAngle, float);
    BIND(sinMaxLateralAngle, float);
    BIND(flightCylinderWidthMax, float);
    BIND(flightCylinderWidthMin, float);
    BIND(horizontalSpeedToWidthCylinder, float);
    BIND(intervalDistanceToUpdateCylinderBorder, float);
    BIND(maxAltitudePressureError, float);
    BIND(mBlackboxMode, BlackboxMode);
    BIND(flyawayDetectionActive, bool);
    BIND(speedZRefThresholdForFlyawayDetection, float);
    BIND(altitudeErrorThreshold, float);
    BIND(gpsAltErrorThresholdForFlyawayDetect, float);
    BIND(durationForFlyawayDetection, float);
    BIND(rpmMinForTakeoff, float);
    BIND(heightFeedforwardCommandMax, float);
    BIND(cutoutDiffGyroThreshold, float);
    BIND(cutoutBufferSize, int32_t);
    BIND(takeoffDetectionFilterBCoeff, Eigen::VectorXf);
    BIND(takeoffDetectionFilterACoeff, Eigen::VectorXf);
    BIND(takeoffDetectionPressureMinHeight, float);
    BIND(gyroDiffGroundDetectThreshold, float);
    BIND(cutoutDetectionFilterCoefB, Eigen::VectorXf);
    BIND(cutoutDetectionFilterCoefA, Eigen::VectorXf);
    BIND(takeOffDetectionAcceleroThreshold, float);
    BIND(takeOffDetectionAcceleroCount, int32_t);
    BIND(takeoffDetectionSaturationMaxCount, int32_t);
    BIND(enableTakeoffGndFailureDetection, bool);
    BIND(gpsSpeedDownGndDetectFilterBCoeff, Eigen::VectorXf);
    BIND(gpsSpeedDownGndDetectFilterACoeff, Eigen::VectorXf);
    BIND(altMaxGroundDetectWithGps, float);
    BIND(gpsSpeedGroundDetectThreshold, float);
    BIND(durationGpsSpeedGroundDetect, float);
    BIND(fusionVzGps, bool);
    BIND(dtGps, float);
    BIND(adcTs, float);
    BIND(gapForMinAltitudePressureDetection, float);
    BIND(invalidRangeNoUSCounterThreshold, int32_t);
    BIND(gpsAltDeviationErrorMax, float);
#undef BIND
    return c;
}

QuadEventDetectionController::QuadEventDetectionController(DataManager &store, const Node &node,
                                                           const InitFunctions &table)
    : AlgorithmBlock(store, node, table)
{
    // The configuration refuses a size below 1; one column keeps the ring sound regardless.
    mSensorHistory.setZero(4, std::max<int32_t>(*config.cutoutBufferSize, 1));
    mTakeoffAccFilter.init(*config.takeoffDetectionFilterBCoeff,
                           *config.takeoffDetectionFilterACoeff);
    mGpsSpeedDownFilter.init(*config.gpsSpeedDownGndDetectFilterBCoeff,
                             *config.gpsSpeedDownGndDetectFilterACoeff);
    // One filter for each accelerometer axis, all with the same coefficients, so the axes are
    // delayed alike and can be combined into norms.
    for (DigitalFilter &f : mCutOutAccFilters)
        f.init(*config.cutoutDetectionFilterCoefB, *config.cutoutDetectionFilterCoefA);
    // Logging needs both the configuration flag and an existing registry. The registry is handed
    // the addresses of the members, not their present values.
    if (config.mBlackboxMode->flyAway && Generic::CommonBbox::sThis != nullptr) {
        Registry &registry = *Generic::CommonBbox::sThis;
        registry.add<float>("flyaway_altitudePressureRef", &mFlyAwayPressureReference);
        registry.add<float>("flyaway_timer", &mFlyAwayTimer);
        registry.add<float>("flyaway_gpsAltitudeSave", &mFlyAwayGpsAltitudeSave);
    }
}

// Writes one column of the ring: filtered accelerations, and the change of the raw gyro norm since
// the last call. Calling it twice in a step would shorten the time the window covers and make the
// second gyro step zero.
void QuadEventDetectionController::updateSensorBuffers()
{
    const Eigen::Vector3f &acc = *input.sensor_acc_raw_m_s2;
    const float fx = mCutOutAccFilters[0].step(acc.x());
    const float fy = mCutOutAccFilters[1].step(acc.y());
    const float fz = mCutOutAccFilters[2].step(acc.z());
    const Eigen::Vector3f &gyro = *input.sensor_gyro_raw_rad_s;
    const float g = std::sqrt(gyro.x() * gyro.x() + gyro.y() * gyro.y() + gyro.z() * gyro.z());
    const float horizontal = fx * fx + fy * fy;
    mSensorHistory(VerticalAcc, mHistoryIndex) = fz;
    mSensorHistory(HorizontalAccNorm, mHistoryIndex) = std::sqrt(horizontal);
    mSensorHistory(AccNorm, mHistoryIndex) = std::sqrt(horizontal + fz * fz);
    // Only the size of the change counts: a norm going from 2.0 to 1.2 rad/s gives 0.8, the same
    // as the way back.
    mSensorHistory(GyroNormStep, mHistoryIndex) = std::fabs(g - mLastGyroNorm);
    // Goes back to column 0 after the last one, over the oldest sample. The searches look at every
    // column, so the order of the samples does not matter.
    mHistoryIndex = static_cast<uint16_t>((mHistoryIndex + 1) % mSensorHistory.cols());
    mLastGyroNorm = g;
}

bool QuadEventDetectionController::gyroStepInWindow(float gyroThreshold) const
{
    // Every column every step: the comparison in integers on the board (floatmath).
    for (Eigen::Index k = 0; k < mSensorHistory.cols(); ++k) {
        if (float_greater(mSensorHistory(GyroNormStep, k), gyroThreshold))
            return true;
    }
    return false;
}

// Passes each column of four values to the test and stops at the first that passes. Values within
// a column belong to the same step, so a test may compare them with each other.
template <typename AccTest>
bool QuadEventDetectionController::accelerationInWindow(AccTest accTest) const
{
    for (Eigen::Index k = 0; k < mSensorHistory.cols(); ++k) {
        if (accTest(mSensorHistory.col(k)))
            return true;
    }
    return false;
}

// A contact needs a jump in the gyro norm and a strong negative vertical acceleration within the
// same window, but not in the same step. With a threshold of 15 a filtered z of -16 passes and -14
// does not.
bool QuadEventDetectionController::groundContact() const
{
    const float threshold = -*config.acczGroundDetectThreshold;
    // The gyro row first: it rarely passes, and then the accelerations need no look.
    return gyroStepInWindow(*config.gyroDiffGroundDetectThreshold) &&
           accelerationInWindow([threshold](const auto &c) { return c[VerticalAcc] < threshold; });
}

// Combines up to three tests, each enabled by the configuration; one is enough. The flag is
// rewritten at each call, so it drops again once no test holds. The acceleration tests can keep
// passing for as long as the samples stay in the ring.
void QuadEventDetectionController::detectCutOut()
{
    const CutOutStruct &tests = *config.cutOutDetectionConfig;
    const float threshold = *config.cutoutDetectionAcceleroThreshold;
    bool verdict = false;
    if (tests.angleErrorDetection)
        verdict = detectCutOutOnAngleError();
    // Both acceleration tests need the same gyro-norm step: looked for once, and first, as it
    // rarely passes.
    const bool gyroStep = (tests.allAxisAcceleroDetection || tests.verticalAxisAcceleroDetection) &&
                          gyroStepInWindow(*config.cutoutDiffGyroThreshold);
    if (tests.allAxisAcceleroDetection && gyroStep &&
        accelerationInWindow([threshold](const auto &c) { return c[AccNorm] > threshold; })) {
        NIMBRAL_LOG(LOG_WARNING, "CutOut detected with 3 axis accelero and diff gyro");
        verdict = true;
    }
    if (tests.verticalAxisAcceleroDetection && gyroStep &&
        accelerationInWindow([threshold](const auto &c) {
            // The vertical part must also exceed the horizontal part of the same sample. With a
            // threshold of 25, a z of -30 passes beside a horizontal 10 but not beside 35.
            const float z = std::fabs(c[VerticalAcc]);
            return z > threshold && z > c[HorizontalAccNorm];
        })) {
        NIMBRAL_LOG(LOG_WARNING, "CutOut detected with accZ and gyro diff");
        verdict = true;
    }
    *output.controller_cutout_detected = verdict;
}

// Gives a verdict in two cases: the error lasts, or it comes back soon after it went. The first
// step with an error only arms the timer. An error in each following step raises the counter until
// it exceeds c: with c = 3 the verdict comes on the fifth step in a row. An error that returns
// while the timer still runs gives the verdict at once: with d = 3 that is after one or two clear
// steps, while after three the timer has run out and the error only arms it again.
bool QuadEventDetectionController::detectCutOutOnAngleError()
{
    // The yaw is not compared.
    const Eigen::Vector2f estimated =
        Utils::rollPitchFromQuaternion(*input.estimator_attitude_quaternion);
    const Eigen::Vector2f reference =
        Utils::rollPitchFromQuaternion(*input.controllerAttitudeQuaternionRef);
    const int32_t roll = errorDegrees(estimated.x(), reference.x());
    const int32_t pitch = errorDegrees(estimated.y(), reference.y());
    const bool exceeded = *config.cutoutDetectionErrorPhiThreshold < static_cast<float>(roll) ||
                          *config.cutoutDetectionErrorThetaThreshold < static_cast<float>(pitch);
    const int32_t d = *config.cutoutDetectionDetectime, c = *config.cutoutDetectionCounterTime;
    bool verdict = false;
    if (exceeded) {
        if (mAngleErrorTimer == 0) {
            // One more than d, because the decrement at the end of this call leaves exactly d.
            // Finding d on the next call therefore means that the previous step had an error as
            // well.
            mAngleErrorTimer = d + 1;
            mAngleErrorCounter = 0;
        } else if (mAngleErrorTimer != d) {
            mAngleErrorCounter = 0;
            NIMBRAL_LOG(LOG_WARNING, "CutOut detected on angle error with timer");
            verdict = true;
        } else {
            mAngleErrorTimer = d + 1;
            // Stops at c + 1, enough to keep the verdict without letting the counter grow through
            // a long error.
            mAngleErrorCounter = std::min(mAngleErrorCounter + 1, c + 1);
            if (mAngleErrorCounter > c) {
                NIMBRAL_LOG(LOG_WARNING, "CutOut detected on angle error with counter");
                verdict = true;
            }
        }
    }
    // Runs with and without an error and stops at 0, the unarmed state.
    mAngleErrorTimer = std::max(mAngleErrorTimer - 1, 0);
    return verdict;
}

// Clears the flag and the angle test. The ring is left as it is, so samples from before the reset
// can still pass the acceleration tests until they are overwritten.
void QuadEventDetectionController::resetCutOutDetection()
{
    *output.controller_cutout_detected = false;
    mAngleErrorTimer = 0;
    mAngleErrorCounter = 0;
}

// Looks for takeoff by acceleration, by pressure altitude and by a motor command that stays at its
// maximum. The first two count only from rpmMinForTakeoff upwards. Both flags are rewritten at
// each call, and they can be set together when one test succeeds while the saturation test reports
// a failure.
void QuadEventDetectionController::detectTakeoff()
{
    const float x = input.sensor_acc_raw_m_s2->z() - input.estimator_accs_bias_m_s2->z();
    // Stepped at each call, even below the minimum command, so the filter is already settled when
    // the test begins to matter.
    const float a = mTakeoffAccFilter.step(x);
    const float command = *input.controller_motor_cmd_ff_compensated;
    const bool saturated = *config.heightFeedforwardCommandMax <= command;
    bool detected = false, failed = false;
    if (*config.rpmMinForTakeoff <= command) {
        bool passed;
        // The filtered value must stay below the threshold for the configured number of steps in a
        // row; with a count of 5, one step above it after four good ones starts again from zero.
        if (*config.takeOffDetectionAcceleroThreshold > a) {
            ++sTakeoffAccCount;
            passed = sTakeoffAccCount >= *config.takeOffDetectionAcceleroCount;
        } else {
            sTakeoffAccCount = 0;
            // A configured count of zero or less passes without any acceleration evidence, so both
            // branches give the same answer for it.
            passed = *config.takeOffDetectionAcceleroCount <= 0;
        }
        if (passed) {
            NIMBRAL_LOG(LOG_INFO, "Takeoff ground detected with accelerometer");
            detected = true;
        }
        if (input.alt_compute_pressure->pressureAltitudeFiltered >
            *config.takeoffDetectionPressureMinHeight) {
            NIMBRAL_LOG(LOG_INFO, "Takeoff ground detected with pressure");
            detected = true;
        }
    } else {
        // A command below the minimum ends the attempt and restarts both counts.
        sTakeoffAccCount = 0;
        sTakeoffSaturationCount = 0;
    }
    // The count goes up only on saturated steps and is not cleared when the command drops out of
    // saturation but stays above the minimum, so the steps need not be consecutive. With a maximum
    // of 200 the 201st triggers. The configuration decides whether that is a failure or a takeoff.
    if (saturated && ++sTakeoffSaturationCount > *config.takeoffDetectionSaturationMaxCount) {
        if (*config.enableTakeoffGndFailureDetection) {
            NIMBRAL_LOG(LOG_WARNING, "Takeoff ground detection failed");
            failed = true;
        } else {
            NIMBRAL_LOG(LOG_INFO, "Takeoff ground detected by feedForwardReachedMaxValue");
            detected = true;
        }
    }
    *output.controller_takeoff_detected = detected;
    *output.controller_takeoff_failed = failed;
}

// Starts the filter at the present unbiased acceleration, so it has no step to settle from. It
// does not touch the two flags.
void QuadEventDetectionController::resetTakeoffDetection()
{
    mTakeoffAccFilter.reset(input.sensor_acc_raw_m_s2->z() - input.estimator_accs_bias_m_s2->z());
}

// Runs two independent tests, contact by accelerometer and gyro, and pressure altitude that no
// longer falls. Either one sets the flag, and nothing here clears it; that is left to
// resetGroundDetection().
void QuadEventDetectionController::detectGroundForLanding()
{
    const float h = *input.estimator_altitude_vision;
    bool accGyro = true;
    // A low altitude with a working ultrasound sensor opens the contact test and sets the
    // countdown to one second again. Above that altitude, or with the sensor defective, the test
    // stays open until the countdown has run below zero: with steps of 5 ms for about 200 more
    // calls.
    if (*config.altGroundDetectThreshold > h && !*input.USisDefective)
        mGroundAccGyroCountdown = 1.0f;
    else if (mGroundAccGyroCountdown < 0.0f)
        accGyro = false;
    if (accGyro) {
        mGroundAccGyroCountdown -= *config.adcTs;
        if (groundContact()) {
            *output.controller_ground_detected = true;
            NIMBRAL_LOG(LOG_INFO, "Ground detection for Landing with Accelero/Gyro");
        }
    }

    // Leaves before the pressure timer is touched, so it stands still while the vehicle is too
    // high or the barometer is defective.
    if (*input.barometerIsDefective || !(*config.altitudeMaxForGroundDetection > h))
        return;
    const float p = input.alt_compute_pressure->pressureAltitudeFiltered;
    const float g = *config.gotofixDurationForPressureGroundDetection;
    const float gap = *config.gapForMinAltitudePressureDetection;
    // First phase: a slow horizontal speed and a commanded descent must hold without a break for g
    // seconds; one step that fails starts the wait again. The reference follows the pressure
    // altitude, gap below it, so it is fresh when the second phase begins.
    if (mPressureGroundTimer < g) {
        const Eigen::Vector3f &v = *input.estimator_v_horz_m_s;
        if (*config.speedHorizMaxForPressureGroundDetection >
                std::sqrt(v.x() * v.x() + v.y() * v.y()) &&
            *input.controllerVerticalSpeedRef < 0.0f)
            mPressureGroundTimer += *config.adcTs;
        else
            mPressureGroundTimer = 0.0f;
        mPressureGroundReference = p - gap;
    } else if (mPressureGroundTimer <
               g + *config.altitudeIncreaseDurationForPressureGroundDetection) {
        // Second phase: a vehicle still descending soon falls below the reference, while one on
        // the ground stays above it until the time is up. With gap = 0.3 and an altitude of 2.0
        // the reference is 1.7. A fall to 1.6 moves it to 1.3 and restarts this phase only, not
        // the first one.
        if (p > mPressureGroundReference) {
            mPressureGroundTimer += *config.adcTs;
        } else {
            mPressureGroundTimer = g;
            mPressureGroundReference = p - gap;
        }
    } else {
        *output.controller_ground_detected = true;
        NIMBRAL_LOG(LOG_INFO, "Ground detection for Landing with pressure");
    }
}

// Tests for contact alone, without altitude or pressure. Unlike in the landing test, the flag is
// cleared at each call and lasts only while the window holds a contact.
void QuadEventDetectionController::detectGroundForEmergencyLanding()
{
    *output.controller_ground_detected = false;
    if (groundContact()) {
        *output.controller_ground_detected = true;
        NIMBRAL_LOG(LOG_INFO, "Ground detection for emergency landing");
    }
}

void QuadEventDetectionController::resetGroundDetection()
{
    *output.controller_ground_detected = false;
    // A negative value keeps the contact test closed until detectGroundForLanding() sees a low
    // altitude.
    mGroundAccGyroCountdown = -1.0f;
    mPressureGroundTimer = 0.0f;
}

// The reference is the pressure altitude expected once the vehicle is at its commanded height: at
// 12 m by pressure, with 4.5 m estimated and 5 m commanded, it is 12.5 m. This ties the pressure
// scale to the height scale without needing a common zero.
void QuadEventDetectionController::initFlyAwayReference()
{
    *output.controllerFlyAwayDetected = false;
    mFlyAwayPressureReference = input.alt_compute_pressure->pressureAltitudeFiltered +
                                (*input.controllerHeightRef - *input.estimator_altitude);
}

// Clears the flag and the timer of the altitude error test; the pressure reference stays and is
// set by initFlyAwayReference().
void QuadEventDetectionController::resetFlyAwayDetection()
{
    *output.controllerFlyAwayDetected = false;
    mFlyAwayTimer = 0.0f;
}

// Once the flag is set this returns at once, so the reference is also frozen until a reset.
void QuadEventDetectionController::detectFlyAwayWithPressure()
{
    if (*input.barometerIsDefective || *output.controllerFlyAwayDetected)
        return;
    const float p = input.alt_compute_pressure->pressureAltitudeFiltered;
    // With a threshold of 0.5 m/s the comparison is made at 0.499, so a reference that settled at
    // 0.4999995 still counts as a commanded climb. Without the tolerance a climb asked for by the
    // user could end up as a fly-away.
    if (*input.controllerVerticalSpeedRef >=
        *config.speedZRefThresholdForFlyawayDetection - commandedClimbTolerance) {
        // A commanded climb moves the reference with it.
        mFlyAwayPressureReference = p + (*input.controllerHeightRef - *input.estimator_altitude);
    } else if (p - mFlyAwayPressureReference > *config.maxAltitudePressureError) {
        *output.controllerFlyAwayDetected = true;
        NIMBRAL_LOG(LOG_WARNING, "Flyaway detected with altitude pressure");
    }
}

// Being too high must last without a break for longer than durationForFlyawayDetection, as each
// step that fails sets the timer to zero. Being too low does not count. This only sets the flag
// and never clears it.
void QuadEventDetectionController::detectFlyAwayWithAltitudeError()
{
    if (*input.controller_is_flying && *input.controller_current_state > 3 &&
        *input.estimator_altitude > *input.controllerHeightRef + *config.altitudeErrorThreshold)
        mFlyAwayTimer += *config.adcTs;
    else
        mFlyAwayTimer = 0.0f;
    if (*config.durationForFlyawayDetection < mFlyAwayTimer)
        *output.controllerFlyAwayDetected = true;
}

// A raw reading of zero counts as no measurement, otherwise it would pass for a very short
// distance.
bool QuadEventDetectionController::usValid() const
{
    return !*input.USisDefective && !Utils::isZero(*input.estimator_altitude_us_raw);
}

// Needs more than n samples in range and forgives short gaps. With n = 20 the flag is set at the
// 21st good sample. Up to 20 bad samples in a row leave the count of good ones as it is, and the
// next bad one sets it to zero.
void QuadEventDetectionController::detectSafeRange()
{
    const uint16_t n = *config.disconnectionSamplesSafeRange;
    if (usValid() && *input.estimator_altitude_us_raw < *config.disconnectionAltitudeThreshold) {
        mOutOfRangeCount = 0;
        ++mInRangeCount;
    } else if (mOutOfRangeCount < n) {
        ++mOutOfRangeCount;
    } else {
        mInRangeCount = 0;
        return;
    }
    if (mInRangeCount > n)
        *output.controllerSafeRangeDetection = true;
}

// mOutOfRangeCount is shared with detectInvalidRange(), so this reset restarts that count too.
void QuadEventDetectionController::resetSafeRangeDetection()
{
    mOutOfRangeCount = 0;
    mInRangeCount = 0;
    *output.controllerSafeRangeDetection = false;
}

// Counts bad ultrasound samples in a row, with or without a request to go down. The request only
// decides whether the count matters, so the flag can be set in the very step in which the request
// arrives.
void QuadEventDetectionController::detectInvalidRange()
{
    if (usValid() && *input.estimator_altitude_us_raw <= *config.disconnectionAltitudeThreshold)
        mOutOfRangeCount = 0;
    else if (mOutOfRangeCount < UINT16_MAX)
        ++mOutOfRangeCount;
    if (*input.controller_goDownRequest &&
        static_cast<int32_t>(mOutOfRangeCount) > *config.invalidRangeNoUSCounterThreshold)
        *output.controller_invalidRange = true;
}

// The cosine falls as the tilt grows, hence the reversed comparison: a cosMaxAngle of 0.5 sets the
// flag beyond 60 degrees. It is rewritten at each call, so it clears when the vehicle comes
// upright.
void QuadEventDetectionController::detectTooMuchAngle()
{
    *output.controller_too_much_angle_detected =
        *config.cosMaxAngle > tiltCosine(*input.estimator_attitude_quaternion);
}

void QuadEventDetectionController::detectAquiloTiltFinished()
{
    // The old pitch rate is saved before the sample is replaced; after the assignment the
    // difference would be zero.
    const float previous = mLastGyroRaw.y();
    mLastGyroRaw = *input.sensor_gyro_raw_rad_s;
    // Either the pitch has come below maxTilt, or the pitch rate changed sharply between two
    // calls. The flag then stays set until resetAquiloDetection().
    if (input.estimator_fused_euler_angles_rad->y() < *config.maxTilt ||
        *config.gyroThresholdForSailingPositionDetection < std::fabs(mLastGyroRaw.y() - previous))
        *output.controller_aquiloTiltFinished = true;
}

void QuadEventDetectionController::resetAquiloDetection()
{
    *output.controller_aquiloTiltFinished = false;
    *output.controller_aquiloInvalidAngle = false;
    // Stores the present sample, so the first detection after a reset compares with it and not
    // with one from long ago.
    mLastGyroRaw = *input.sensor_gyro_raw_rad_s;
}

// The vertical part of the body z axis must stay between the two limits, and that of the body y
// axis within the lateral limit on both sides. With limits of -0.3 and 0.6 a cz of 0.2 is accepted
// and 0.7 sets the flag, which stays set until the reset.
void QuadEventDetectionController::detectAquiloInvalidAngle()
{
    const Eigen::Quaternionf &q = *input.estimator_attitude_quaternion;
    const float cz = tiltCosine(q);
    const float ly = 2.0f * (q.y() * q.z() + q.w() * q.x());
    if (*config.sinMaxFrontAngle > cz || *config.cosMaxBackAngle < cz ||
        std::fabs(ly) > *config.sinMaxLateralAngle)
        *output.controller_aquiloInvalidAngle = true;
}

} // namespace Nimbral
