/*
 * Tracks altitude and vertical speed with a Kalman filter whose state x holds altitude, upward
 * speed, the x and z accelerometer biases and the barometer bias, with covariance p. predict
 * advances it from the accelerometer, selectMeasurements decides which of ultrasound, carpet and
 * barometer may be used, and update fuses those and publishes. The decision and the measured
 * altitudes pass through members, so selectMeasurements has to run before update. initKalmanFilter
 * starts a run, and computeOnGround is a simpler path that leaves the covariance alone.
 * groundAltitude absorbs steps in the floor, so that the altitude itself stays continuous.
 */
#include "height_estimator.h"

#include "common_bbox.h"
#include "math_utils.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

// A positive magnitude, although the local z axis points down: a level drone at rest measures
// about -9.81 on z.
constexpr float heightGravity = 9.81f;
// State numbers are also compared by order: a value above takeoffState counts as past takeoff when
// the barometer and the carpet are selected.
constexpr uint32_t takeoffState = 4;
constexpr uint32_t flipState = 10;

// The lower triangle becomes the mirror of the upper one.
void mirrorUpper(Matrix5f &m)
{
    // Rounding would otherwise let the two halves of the covariance drift apart over many steps.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            m(j, i) = m(i, j);
}

} // namespace

HeightEstimatorRecords::Input HeightEstimatorRecords::initInput(DataManager &store,
                                                                const Node &node)
{
    Input in;
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.vision_magic_carpet_is_ok = bindInput<bool>(store, node, "vision_magic_carpet_is_ok");
    in.estimator_altitude_us_raw = bindInput<float>(store, node, "estimator_altitude_us_raw");
    in.pressure = bindInput<float>(store, node, "hal_sensors_data.HAL_pressure_SI.pressure");
    // The same name is bound as an output too. The code below writes x and z and leaves y as it
    // finds it.
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.estimator_accs_filt_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    in.alt_compute_pressure =
        bindInput<AltitudeComputationData>(store, node, "alt_compute_pressure");
    in.dataForCarpetDetection =
        bindInput<VisionCarpetDetection>(store, node, "dataForCarpetDetection");
    in.estimator_immobile_detected = bindInput<bool>(store, node, "estimator_immobile_detected");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.ultrasoundNewMeasure = bindInput<bool>(store, node, "ultrasoundNewMeasure");
    in.false_bool = bindInput<bool>(store, node, "false_bool");
    in.estimator_r_body_to_local =
        bindInput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    in.USisDefective = bindInput<bool>(store, node, "USisDefective");
    return in;
}

HeightEstimatorRecords::Output HeightEstimatorRecords::initOutput(DataManager &store,
                                                                  const Node &node)
{
    Output out;
    out.estimator_altitude = bindOutput<float>(store, node, "estimator_altitude");
    out.estimator_altitude_vision = bindOutput<float>(store, node, "estimator_altitude_vision");
    out.estimator_altitude_sol_m = bindOutput<float>(store, node, "estimator_altitude_sol_m");
    out.estimator_use_US = bindOutput<bool>(store, node, "estimator_use_US");
    out.estimator_accs_bias_m_s2 =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    out.estimator_v_horz_m_s = bindOutput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    out.estimator_biais_pression_m = bindOutput<float>(store, node, "estimator_biais_pression_m");
    return out;
}

HeightEstimatorRecords::Config HeightEstimatorRecords::initConfig(DataManager &store,
                                                                  const Node &node)
{
    Config cfg;
    cfg.kalmanAltitudeInitCovMatrix =
        bindConfig<Matrix5f>(store, node, "kalmanAltitudeInitCovMatrix");
    cfg.kalmanAltitudeQ = bindConfig<Matrix5f>(store, node, "kalmanAltitudeQ");
    cfg.rPressure = bindConfig<float>(store, node, "rPressure");
    cfg.kalmanAltitudeQbiasPressureWithUS =
        bindConfig<float>(store, node, "kalmanAltitudeQbiasPressureWithUS");
    cfg.kalmanAltitudeQbiasPressureWithCarpet =
        bindConfig<float>(store, node, "kalmanAltitudeQbiasPressureWithCarpet");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.initialAltitude = bindConfig<float>(store, node, "initialAltitude");
    cfg.initialZspeed = bindConfig<float>(store, node, "initialZspeed");
    cfg.cosMaxAngleForAcceleroZBiasComputation =
        bindConfig<float>(store, node, "cosMaxAngleForAcceleroZBiasComputation");
    cfg.altitudeGapThreshold = bindConfig<float>(store, node, "altitudeGapThreshold");
    // This pair and zSpeedLimit are ordered low then high; selectMeasurements interpolates between
    // the two variances as the vertical speed crosses the speed range.
    cfg.altitudeVarianceThrsdLimit =
        bindConfig<Eigen::Vector2f>(store, node, "altitudeVarianceThrsdLimit");
    cfg.zSpeedLimit = bindConfig<Eigen::Vector2f>(store, node, "zSpeedLimit");
    cfg.minBaroFilteredAltitudeAtTakeoff =
        bindConfig<float>(store, node, "minBaroFilteredAltitudeAtTakeoff");
    cfg.diffUSAndCarpetAltitude = bindConfig<float>(store, node, "diffUSAndCarpetAltitude");
    cfg.maxCountForUSAndCarpetConsistency =
        bindConfig<uint32_t>(store, node, "maxCountForUSAndCarpetConsistency");
    cfg.maxCountForHighAltitudeGndComputation =
        bindConfig<uint8_t>(store, node, "maxCountForHighAltitudeGndComputation");
    cfg.usRange = bindConfig<Eigen::Vector2f>(store, node, "usRange");
    cfg.usVarianceFilterGain = bindConfig<float>(store, node, "usVarianceFilterGain");
    cfg.thresholdsForAltitudeInitAtTakeoff =
        bindConfig<Eigen::Vector3f>(store, node, "thresholdsForAltitudeInitAtTakeoff");
    cfg.maxCountForAltitudeInitAtTakeoff =
        bindConfig<uint8_t>(store, node, "maxCountForAltitudeInitAtTakeoff");
    cfg.altitudeCarpetVarianceFilterGain =
        bindConfig<float>(store, node, "altitudeCarpetVarianceFilterGain");
    cfg.rUS = bindConfig<float>(store, node, "rUS");
    cfg.rCarpet = bindConfig<float>(store, node, "rCarpet");
    cfg.mBlackboxMode = bindConfig<BlackboxMode>(store, node, "mBlackboxMode");
    cfg.altitudeVarianceThresholdForGndComputation =
        bindConfig<float>(store, node, "altitudeVarianceThresholdForGndComputation");
    cfg.altitudeVarianceResetFactor = bindConfig<float>(store, node, "altitudeVarianceResetFactor");
    cfg.altitudeVisionSensorToGround =
        bindConfig<float>(store, node, "altitudeVisionSensorToGround");
    cfg.USConeBoundaryAngle = bindConfig<float>(store, node, "USConeBoundaryAngle");
    cfg.UsAltMinForPresence = bindConfig<float>(store, node, "UsAltMinForPresence");
    cfg.maxAccBias = bindConfig<float>(store, node, "maxAccBias");
    cfg.takeOffDetectionAcceleroThreshold =
        bindConfig<float>(store, node, "takeOffDetectionAcceleroThreshold");
    return cfg;
}

HeightEstimator::HeightEstimator(DataManager &store, const Node &node) : AlgorithmBlock(store, node)
{
    // initKalmanFilter loads p again and sets x, so this copy covers the time before its first
    // call.
    p = *config.kalmanAltitudeInitCovMatrix;
    const BlackboxMode &mode = *config.mBlackboxMode;
    Registry *registry = Generic::CommonBbox::sThis;
    if (registry && (mode.height || mode.fvt5_debug)) {
        // The registry receives addresses of members, so the estimator must not move or be
        // destroyed while the registry still reads them.
        registry->add("heightEstimator_usePressure", &usePressure);
        registry->add("heightEstimator_useCarpet", &useCarpet);
        registry->add("heightEstimator_ultrasoundVariance", &ultrasoundVariance);
        registry->add("heightEstimator_carpetVariance", &carpetVariance);
        registry->add("heightEstimator_thresholdVariance", &thresholdVariance);
    }
}

// Does nothing; the filter is restarted through initKalmanFilter.
void HeightEstimator::reset() {}

// Replaces the published value without touching the filter state, so it lasts until the next
// publish.
void HeightEstimator::setVisionAltitude(float value)
{
    *output.estimator_altitude_vision = value;
}

float HeightEstimator::localVerticalForce() const
{
    const Eigen::Vector3f &a = *input.estimator_accs_filt_m_s2;
    // The filter estimates the x and z biases itself; it has no state for y, so that one comes
    // from the input.
    const Eigen::Vector3f f(a.x() - x[2], a.y() - input.estimator_accs_bias_m_s2->y(),
                            a.z() - x[3]);
    // Only the third row of the rotation is needed.
    const Eigen::Quaternionf &q = *input.estimator_attitude_quaternion;
    const float r20 = 2.0f * (q.x() * q.z() - q.w() * q.y());
    const float r21 = 2.0f * (q.y() * q.z() + q.w() * q.x());
    const float r22 = 1.0f - 2.0f * (q.x() * q.x() + q.y() * q.y());
    // Level and at rest, f is (0, 0, -9.81) and r22 is 1, giving -9.81. Callers form -force - g,
    // which is then zero upward acceleration.
    return r20 * f.x() + r21 * f.y() + r22 * f.z();
}

void HeightEstimator::integrate(float upwardAcceleration)
{
    const float ts = *config.adcTs;
    // The speed is advanced first and the altitude uses the new speed. From rest, 2 m/s2 over 0.01
    // s gives 0.02 m/s and 0.0002 m.
    x[1] += upwardAcceleration * ts;
    x[0] += x[1] * ts;
}

void HeightEstimator::predict()
{
    integrate(-localVerticalForce() - heightGravity);

    // P <- F P F^T + Q, F the identity but for F01 = Ts, F12 = -sin(pitch) Ts, F13 = c Ts.
    const float ts = *config.adcTs;
    // The two factors are the derivatives of the upward acceleration with respect to the biases
    // x[2] and x[3]: they enter through r20 = -sin(pitch) and r22.
    const float f12 = -std::sin((*input.estimator_fused_euler_angles_rad)[1]) * ts;
    const float f13 = (*input.estimator_r_body_to_local)(2, 2) * ts;
    // Row 0 has to take the old row 1, so it goes first; the columns follow the same order.
    // Swapping them would add bias terms to the altitude row that F does not contain.
    p.row(0) += ts * p.row(1);
    p.row(1) += f12 * p.row(2) + f13 * p.row(3);
    p.col(0) += ts * p.col(1);
    p.col(1) += f12 * p.col(2) + f13 * p.col(3);
    p += *config.kalmanAltitudeQ;
    mirrorUpper(p);
}

// Fuses one scalar measurement. h says how the state maps to it, y is the measured minus the
// predicted value, and r is its variance. r must be positive, so that s stays above zero even when
// p has shrunk along h.
void HeightEstimator::correct(const Row &h, float y, float r)
{
    const State ph = p * h.transpose();
    const float s = h.dot(ph) + r;
    const State k = ph / s;
    x += k * y;
    // (I - K H) P (I - K H)^T + K R K^T, with A = (I - K H) P.
    const Row hp = h * p;
    const Matrix5f a = p - k * hp;
    const State ah = a * h.transpose();
    // Just the upper triangle is computed, then mirrored. For an altitude variance of 4 and r = 1,
    // s is 5 and k is 0.8, so y = 0.5 moves the altitude by 0.4, and the variance becomes 0.8 -
    // 0.64 + 0.64 = 0.8.
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            p(i, j) = a(i, j) - ah[i] * k[j] + k[i] * r * k[j];
    mirrorUpper(p);
}

// Applies the selected measurements one after the other, so each innovation is taken against a
// state that the earlier ones have already corrected. With no source selected, the predicted state
// is published unchanged.
void HeightEstimator::update()
{
    const Row onAltitude(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    if (useUS) {
        // Extra variance on the barometer bias while a second height source is present lets x[4]
        // absorb the disagreement with the barometer, instead of the altitude being pulled towards
        // it.
        p(4, 4) += *config.kalmanAltitudeQbiasPressureWithUS;
        // Ultrasound measures height above the floor, so the ground altitude is added to compare
        // it with x[0]. The carpet altitude below is compared directly.
        correct(onAltitude, ultrasoundAltitude + groundAltitude - x[0], *config.rUS);
    }
    if (useCarpet) {
        p(4, 4) += *config.kalmanAltitudeQbiasPressureWithCarpet;
        correct(onAltitude, carpetAltitude - x[0], *config.rCarpet);
    }
    if (usePressure) {
        // The barometer reads altitude plus bias, hence the two ones. A reading of 12.5 with x[0]
        // = 10 and x[4] = 2 leaves an innovation of 0.5.
        const Row onBarometer(1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        correct(onBarometer, input.alt_compute_pressure->pressureAltitudeCompensated - x[4] - x[0],
                *config.rPressure);
    }
    publish();
}

void HeightEstimator::publish()
{
    const float maxBias = *config.maxAccBias;
    *output.estimator_altitude = x[0];
    *output.estimator_altitude_sol_m = groundAltitude;
    *output.estimator_use_US = useUS;
    // The limit applies to the published biases; the states x[2] and x[3] stay unclamped in the
    // filter.
    output.estimator_accs_bias_m_s2->x() = Utils::saturateSymmetric(x[2], maxBias);
    output.estimator_accs_bias_m_s2->z() = Utils::saturateSymmetric(x[3], maxBias);
    *output.estimator_biais_pression_m = x[4];
    *output.estimator_altitude_vision =
        *config.altitudeVisionSensorToGround + std::max(x[0] - groundAltitude, 0.0f);
    // The published speed is along the downward z axis, while x[1] is positive upwards.
    output.estimator_v_horz_m_s->z() = -x[1];
}

// Restarts the filter from the configured altitude and speed, takes the accelerometer biases from
// the inputs or from a measurement at rest, and clears the selection history. The ground altitude
// and the barometer bias restart at zero.
void HeightEstimator::initKalmanFilter()
{
    const float maxBias = *config.maxAccBias;
    x[0] = *config.initialAltitude;
    x[1] = *config.initialZspeed;
    p = *config.kalmanAltitudeInitCovMatrix;
    x[2] = Utils::saturateSymmetric(input.estimator_accs_bias_m_s2->x(), maxBias);
    const float c = (*input.estimator_r_body_to_local)(2, 2);
    if (c > *config.cosMaxAngleForAcceleroZBiasComputation && *input.estimator_immobile_detected) {
        // At rest, the z axis should read -c * g, so what is left over is the bias. Level with a
        // reading of -9.71, that is 9.81 - 9.71 = 0.1. Tilted or moving, the remainder would
        // contain more than the bias, so the earlier estimate is used instead.
        x[3] = Utils::saturateSymmetric(c * heightGravity + input.estimator_accs_filt_m_s2->z(),
                                        maxBias);
        output.estimator_accs_bias_m_s2->z() = x[3];
    } else {
        x[3] = Utils::saturateSymmetric(input.estimator_accs_bias_m_s2->z(), maxBias);
    }
    x[4] = 0.0f;
    groundAltitude = 0.0f;

    ultrasoundAltitude = *input.estimator_altitude_us_raw;
    // Zero stands for no measurement, so the first sample after a restart is not compared with a
    // made-up predecessor.
    previousUltrasoundAltitude = 0.0f;
    carpetAltitude = 0.0f;
    previousCarpetAltitude = 0.0f;
    ultrasoundVariance = 0.0f;
    carpetVariance = 0.0f;
    useUS = false;
    useCarpet = false;
    takeoffAltitudeInitDone = false;
    takeoffAltitudeInitCount = 0;
    highAltitudeGroundCount = 0;

    *output.estimator_altitude = x[0];
    output.estimator_v_horz_m_s->z() = -x[1];
    *output.estimator_altitude_sol_m = 0.0f;
    *output.estimator_use_US = false;
}

// Holds altitude and speed at their initial values until the accelerometer shows a push upwards,
// then integrates it. The pinning keeps sensor noise from adding up while the drone stands still.
void HeightEstimator::computeOnGround()
{
    const float verticalForce = localVerticalForce();
    // Upward thrust makes the force more negative. With a threshold of -11, a force of -12 counts
    // as taking off and integrates 12 - 9.81 = 2.19 m/s2.
    if (verticalForce < *config.takeOffDetectionAcceleroThreshold) {
        integrate(-verticalForce - heightGravity);
    } else {
        x[0] = *config.initialAltitude;
        x[1] = *config.initialZspeed;
    }
    *output.estimator_altitude = x[0];
    output.estimator_v_horz_m_s->z() = -x[1];
}

void HeightEstimator::selectMeasurements()
{
    const uint32_t state = *input.controller_current_state;
    ultrasoundAltitude = *input.estimator_altitude_us_raw;
    // positionZ points down, so its sign is turned to give an altitude.
    carpetAltitude = -input.dataForCarpetDetection->positionZ;

    const Eigen::Vector2f &limits = *config.altitudeVarianceThrsdLimit;
    const Eigen::Vector2f &speeds = *config.zSpeedLimit;
    // The accepted variance grows with vertical speed, because a moving drone changes its measured
    // height anyway. With speeds 0.5 to 1.5 and limits 1 to 3, a speed of 1 gives a ramp of 0.5
    // and a threshold of 2; beyond either end the clamp holds it. The two speeds must differ.
    const double ramp = (static_cast<double>(std::fabs(x[1])) - speeds[0]) /
                        (static_cast<double>(speeds[1]) - speeds[0]);
    thresholdVariance = Utils::saturate(
        static_cast<float>(limits[0] + (static_cast<double>(limits[1]) - limits[0]) * ramp),
        limits[0], limits[1]);
    // At or below the known ground, both bounds of the clamp become limits[1], so the ground may
    // be revised at the most lenient threshold.
    const float groundMinimum =
        x[0] > groundAltitude ? *config.altitudeVarianceThresholdForGndComputation : limits[1];
    const float groundThreshold = Utils::saturate(thresholdVariance, groundMinimum, limits[1]);

    const AltitudeComputationData &barometer = *input.alt_compute_pressure;
    // During takeoff itself the barometer has to show a minimum filtered altitude first; in later
    // states a valid measure in flight is enough.
    usePressure = barometer.validMeasure && *input.controller_is_flying &&
                  (state > takeoffState ||
                   (state == takeoffState &&
                    barometer.pressureAltitudeFiltered > *config.minBaroFilteredAltitudeAtTakeoff));

    // Two successive non-zero samples are needed, since the variance is built from their
    // difference. Without a new measure the other branch clears useUS, so an old echo is not fused
    // again.
    const bool newUltrasound = !Utils::isZero(previousUltrasoundAltitude) &&
                               !Utils::isZero(ultrasoundAltitude) && *input.ultrasoundNewMeasure;
    const Eigen::Vector3f &euler = *input.estimator_fused_euler_angles_rad;
    // Combines roll and pitch into one angle: 0.3 and 0.4 rad give 0.5 rad.
    const float tilt = std::sqrt(euler[0] * euler[0] + euler[1] * euler[1]);
    if (newUltrasound && !*input.USisDefective && tilt <= *config.USConeBoundaryAngle &&
        state != flipState)
        selectUltrasound(groundThreshold, state);
    else
        selectWithoutUltrasound(tilt);
    selectCarpet(state);

    // Stored last, because both selectors need the difference from the preceding sample.
    previousUltrasoundAltitude = ultrasoundAltitude;
    previousCarpetAltitude = carpetAltitude;
}

// Decides what a fresh echo means: an agreeing altitude to fuse, a first fix during takeoff, or a
// step in the floor.
void HeightEstimator::selectUltrasound(float groundThreshold, uint32_t state)
{
    const float k = *config.usVarianceFilterGain;
    const float change = ultrasoundAltitude - previousUltrasoundAltitude;
    // Running average of the squared change between samples. With k = 0.1, a jump of 0.2 from a
    // settled value adds 0.1 * 0.04 = 0.004.
    ultrasoundVariance = (1.0f - k) * ultrasoundVariance + k * change * change;

    if (state == takeoffState && !takeoffAltitudeInitDone) {
        const Eigen::Vector3f &t = *config.thresholdsForAltitudeInitAtTakeoff;
        useUS = false;
        // Agreeing samples are counted in total, not in a row, as a disagreeing one does not reset
        // the count. With a maximum of 3, the fourth one sets the altitude straight to the echo,
        // without a filter correction.
        if (std::fabs(x[0] - ultrasoundAltitude) < t[0] && ultrasoundAltitude > t[1] && x[0] > t[2])
            ++takeoffAltitudeInitCount;
        if (takeoffAltitudeInitCount > *config.maxCountForAltitudeInitAtTakeoff) {
            x[0] = ultrasoundAltitude;
            takeoffAltitudeInitDone = true;
            ultrasoundVariance = 0.0f;
        }
    } else if (ultrasoundAltitude < (*config.usRange)[0]) {
        useUS = false;
    } else {
        const float gap = std::fabs(ultrasoundAltitude + groundAltitude - x[0]);
        const float limit = *config.altitudeGapThreshold;
        if (gap < limit) {
            // When the variance is too high, useUS keeps its earlier value instead of being
            // cleared.
            if (ultrasoundVariance < thresholdVariance)
                useUS = true;
        } else if (gap > limit && ultrasoundVariance < groundThreshold) {
            // The floor has stepped: the ground moves, the altitude does not.
            useUS = false;
            // With x[0] = 5, ground 0 and an echo of 3, the ground becomes 2, and the next
            // innovation 3 + 2 - 5 is zero.
            groundAltitude = x[0] - ultrasoundAltitude;
        }
    }
    highAltitudeGroundCount = 0;
}

void HeightEstimator::selectWithoutUltrasound(float tilt)
{
    useUS = false;
    // Beyond the cone angle a missing echo says nothing about the ground, so the count is left
    // alone.
    if (tilt > *config.USConeBoundaryAngle)
        return;
    // An echo exists but was not accepted, for example because it is not new; that is not silence,
    // so the count starts over.
    if (!Utils::isZero(ultrasoundAltitude)) {
        highAltitudeGroundCount = 0;
        return;
    }
    // Sets the variance from which the filter has to settle once echoes return.
    ultrasoundVariance = *config.altitudeVarianceResetFactor * thresholdVariance;
    const float presence = *config.UsAltMinForPresence;
    // Counting stops at the maximum, so this small counter cannot wrap during a long silence.
    if (highAltitudeGroundCount < *config.maxCountForHighAltitudeGndComputation) {
        ++highAltitudeGroundCount;
    } else if (x[0] - groundAltitude < presence) {
        // Close enough for an echo, yet none comes.
        highAltitudeGroundCount = 0;
        // If the saved ground would also be near enough for an echo, the ground is put a full
        // ultrasound range below. With a range end of 6, presence 3, x[0] = 5 and a saved ground
        // of 4, it becomes -1; a saved ground of 0 would be restored.
        groundAltitude = x[0] - savedGroundAltitude < presence ? x[0] - (*config.usRange)[1]
                                                               : savedGroundAltitude;
    } else {
        // Silence is expected at this height, so the present ground is consistent with it and
        // worth remembering.
        savedGroundAltitude = groundAltitude;
    }
}

void HeightEstimator::selectCarpet(uint32_t state)
{
    // An unchanged altitude is taken as a repeated sample, and fusing it again would count the
    // same information twice.
    const bool newCarpet =
        !Utils::isZero(previousCarpetAltitude) && !Utils::isZero(carpetAltitude) &&
        !Utils::isZero(carpetAltitude - previousCarpetAltitude) &&
        input.dataForCarpetDetection->patternCount != 0 && *input.vision_magic_carpet_is_ok;
    if (!newCarpet) {
        useCarpet = false;
        return;
    }
    const float k = *config.altitudeCarpetVarianceFilterGain;
    const float change = carpetAltitude - previousCarpetAltitude;
    carpetVariance = (1.0f - k) * carpetVariance + k * change * change;
    // Either a steady signal or agreement with the filter is enough. If both fail, useCarpet keeps
    // its earlier value.
    if (state > takeoffState && (carpetVariance < thresholdVariance ||
                                 std::fabs(x[0] - carpetAltitude) < *config.altitudeGapThreshold))
        useCarpet = true;
}

} // namespace Nimbral
