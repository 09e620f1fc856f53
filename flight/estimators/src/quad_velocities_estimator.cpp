/*
 * Estimates the horizontal velocity and the wind by integrating a drag model of the drone and
 * correcting it with camera speeds and the accelerometer. compute first judges the camera sample,
 * which drives the time since the last valid one, and then updates the wind, the body speed and
 * the published velocities in that order. speedBody is held in body axes and wind in the local
 * frame, and both carry over between calls. The vertical speed is not estimated here but taken
 * from the velocity input. reset clears the history and has to follow a valid accelerometer input.
 */
#include "quad_velocities_estimator.h"

#include "common_bbox.h"
#include "math_utils.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

constexpr float velocitiesGravity = 9.81f;
// In this state camera samples must pass a consistency check, and together with goToFixState it is
// where the wind can be forced to zero.
constexpr uint32_t flyingState = 7;
constexpr uint32_t goToFixState = 11;

} // namespace

QuadVelocitiesEstimatorRecords::Input QuadVelocitiesEstimatorRecords::initInput(DataManager &store,
                                                                                const Node &node)
{
    Input in;
    // Also bound as an output: compute reads the former horizontal speed and the vertical speed
    // from it, then writes the whole vector.
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.estimator_r_body_to_local =
        bindInput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.estimator_accs_filt_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.sensorVCamSpeedData = bindInput<VCamSpeedData>(store, node, "sensorVCamSpeedData");
    in.dataForCarpetDetection =
        bindInput<VisionCarpetDetection>(store, node, "dataForCarpetDetection");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    in.estimator_drone_position_m =
        bindInput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    in.vision_magic_carpet_is_ok = bindInput<bool>(store, node, "vision_magic_carpet_is_ok");
    in.newDataFromMagicCarpet = bindInput<bool>(store, node, "newDataFromMagicCarpet");
    in.controllerPlaneMode = bindInput<bool>(store, node, "controllerPlaneMode");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.estimator_altitude_vision = bindInput<float>(store, node, "estimator_altitude_vision");
    return in;
}

QuadVelocitiesEstimatorRecords::Output
QuadVelocitiesEstimatorRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimator_v_body_m_s = bindOutput<Eigen::Vector3f>(store, node, "estimator_v_body_m_s");
    out.estimator_v_horz_m_s = bindOutput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    out.estimator_drone_position_m =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    out.estimatorWind = bindOutput<Eigen::Vector3f>(store, node, "estimatorWind");
    out.airSpeedBody = bindOutput<Eigen::Vector3f>(store, node, "airSpeedBody");
    out.airSpeedHoriz = bindOutput<Eigen::Vector3f>(store, node, "airSpeedHoriz");
    out.speedEstimatedIsAccurate = bindOutput<bool>(store, node, "speedEstimatedIsAccurate");
    return out;
}

QuadVelocitiesEstimatorRecords::Config
QuadVelocitiesEstimatorRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.cosMaxAngleForSpeedEstimation =
        bindConfig<float>(store, node, "cosMaxAngleForSpeedEstimation");
    cfg.gainEstPos = bindConfig<float>(store, node, "gainEstPos");
    cfg.maxMCPattern = bindConfig<int32_t>(store, node, "maxMCPattern");
    cfg.gainRejetVisionPos = bindConfig<float>(store, node, "gainRejetVisionPos");
    cfg.offsetRejetVisionPos = bindConfig<float>(store, node, "offsetRejetVisionPos");
    cfg.filter_Acc = bindConfig<uint32_t>(store, node, "filter_Acc");
    cfg.velocitiesAccGain = bindConfig<float>(store, node, "velocitiesAccGain");
    cfg.speedVarianceGain = bindConfig<float>(store, node, "speedVarianceGain");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.dragCoefficient = bindConfig<Eigen::Vector3f>(store, node, "dragCoefficient");
    cfg.mBlackboxMode = bindConfig<BlackboxMode>(store, node, "mBlackboxMode");
    cfg.tauWindToZero = bindConfig<float>(store, node, "tauWindToZero");
    cfg.tauWindFromAirspeed = bindConfig<float>(store, node, "tauWindFromAirspeed");
    cfg.enableForceWindToZero = bindConfig<bool>(store, node, "enableForceWindToZero");
    cfg.speedForAccLPFiltering = bindConfig<float>(store, node, "speedForAccLPFiltering");
    cfg.accThrldForWindEstimation = bindConfig<float>(store, node, "accThrldForWindEstimation");
    cfg.airSpeedFilterB = bindConfig<Eigen::VectorXf>(store, node, "airSpeedFilterB");
    cfg.airSpeedFilterA = bindConfig<Eigen::VectorXf>(store, node, "airSpeedFilterA");
    cfg.visionValidityTimeout = bindConfig<float>(store, node, "visionValidityTimeout");
    cfg.bendCoeffForGainVisionInterpolation =
        bindConfig<float>(store, node, "bendCoeffForGainVisionInterpolation");
    cfg.RVisionRangeForGainVisionInterpolation =
        bindConfig<Eigen::Array2f>(store, node, "RVisionRangeForGainVisionInterpolation");
    cfg.gainVisionRangeForGainVisionInterpolation =
        bindConfig<Eigen::Array2f>(store, node, "gainVisionRangeForGainVisionInterpolation");
    cfg.speedMaxForSpeedAccuracyDetection =
        bindConfig<float>(store, node, "speedMaxForSpeedAccuracyDetection");
    cfg.durationForSpeedAccuracy = bindConfig<float>(store, node, "durationForSpeedAccuracy");
    cfg.speedMinError = bindConfig<float>(store, node, "speedMinError");
    cfg.rVisionRatio = bindConfig<float>(store, node, "rVisionRatio");
    return cfg;
}

QuadVelocitiesEstimator::QuadVelocitiesEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    // The filter coefficients and the telemetry addresses come from the bound records, so those
    // must be in place before this body runs.
    airSpeedFilterX.init(*config.airSpeedFilterB, *config.airSpeedFilterA);
    airSpeedFilterY.init(*config.airSpeedFilterB, *config.airSpeedFilterA);
    registerTelemetry();
}

void QuadVelocitiesEstimator::registerTelemetry()
{
    Registry *registry = Generic::CommonBbox::sThis;
    if (!registry)
        return;
    const BlackboxMode &mode = *config.mBlackboxMode;
    if (mode.magicCarpet || mode.fvt5_debug) {
        // Addresses are registered, not values, so the members and the output storage must stay
        // where they are while the registry uses them.
        registry->add("PositionCarpetEstimator_useCarpetPosition",
                      &PositionCarpetEstimator_useCarpetPosition);
        registry->add("PositionCarpetEstimator_noCarpet_count",
                      &PositionCarpetEstimator_noCarpet_count);
    }
    if (!mode.velocity)
        return;
    registry->add("RVisionX", &RVisionX);
    registry->add("RVisionY", &RVisionY);
    registry->add("timerSinceVisionInvalid", &timerSinceVisionInvalid);
    // This is the published wind, which is expressed in body axes, unlike the wind member.
    registry->add("estimatorWind_x_m_s", &output.estimatorWind->x());
    registry->add("estimatorWind_y_m_s", &output.estimatorWind->y());
    registry->add("airSpeedBody_x_m_s", &output.airSpeedBody->x());
    registry->add("airSpeedBody_y_m_s", &output.airSpeedBody->y());
    registry->add("airSpeedHoriz_x_m_s", &output.airSpeedHoriz->x());
    registry->add("airSpeedHoriz_y_m_s", &output.airSpeedHoriz->y());
    registry->add("speed_body_x_m_s", &output.estimator_v_body_m_s->x());
    registry->add("speed_body_y_m_s", &output.estimator_v_body_m_s->y());
    registry->add("speed_horiz_x_m_s", &output.estimator_v_horz_m_s->x());
    registry->add("speed_horiz_y_m_s", &output.estimator_v_horz_m_s->y());
}

void QuadVelocitiesEstimator::reset()
{
    speedBody.setZero();
    RVisionX = 0.0f;
    RVisionY = 0.0f;
    lastVCamSpeed.setZero();
    timerSinceVisionInvalid = 0.0f;
    speedAccuracyTimer = 0.0f;
    wind.setZero();
    // The low-pass filter starts from the present reading; starting from zero would show up as a
    // false acceleration until it settled.
    accFiltered = (*input.estimator_accs_filt_m_s2 - *input.estimator_accs_bias_m_s2).head<2>();
    airSpeedFilterX.reset(0.0f);
    airSpeedFilterY.reset(0.0f);
    output.estimator_v_body_m_s->setZero();
    output.estimator_v_horz_m_s->setZero();
    output.estimatorWind->setZero();
    output.airSpeedBody->setZero();
    output.airSpeedHoriz->setZero();
    *output.speedEstimatedIsAccurate = true;
}

// Returns whether this cycle has a camera speed fit for correction. The variances and the last
// speed are updated even for a sample that is then rejected, so they follow the camera and not the
// filter's opinion of it.
bool QuadVelocitiesEstimator::takeCameraMeasure(uint32_t state)
{
    const VCamSpeedData &camera = *input.sensorVCamSpeedData;
    if (!camera.isNewMeasure)
        return false;
    const float g = *config.speedVarianceGain;
    const float dx = camera.speed[0] - lastVCamSpeed.x(), dy = camera.speed[1] - lastVCamSpeed.y();
    // Running average of the squared change between samples: with g = 0.1, a jump of 1 m/s from a
    // settled value gives 0.1.
    RVisionX = (1.0f - g) * RVisionX + g * dx * dx;
    RVisionY = (1.0f - g) * RVisionY + g * dy * dy;
    lastVCamSpeed = {camera.speed[0], camera.speed[1]};
    // Outside flyingState a new sample is accepted without comparing it with the estimate.
    if (state != flyingState)
        return true;
    const float base = *config.speedMinError, ratio = *config.rVisionRatio;
    // The tolerance widens with camera noise. A base of 0.5, a ratio of 2 and a variance of 0.04
    // allow a difference below 0.5 + 2 * 0.2 = 0.9 m/s, and both axes must pass.
    return std::fabs(speedBody.x() - camera.speed[0]) < base + ratio * std::sqrt(RVisionX) &&
           std::fabs(speedBody.y() - camera.speed[1]) < base + ratio * std::sqrt(RVisionY);
}

// Moves the wind in small steps, either towards zero when it cannot or should not be measured, or
// towards the gap between airspeed and camera speed. When neither case applies, the wind keeps its
// value.
void QuadVelocitiesEstimator::updateWind(bool valid, const Eigen::Vector2f &acc,
                                         const Eigen::Vector2f &airspeed, const Eigen::Matrix3f &rq,
                                         uint32_t state)
{
    const float dt = *config.adcTs;
    const bool forced =
        *config.enableForceWindToZero && (state == flyingState || state == goToFixState);
    if (*input.controllerPlaneMode || forced ||
        timerSinceVisionInvalid > *config.visionValidityTimeout) {
        // With dt = 0.005 and a time constant of 1 s, the wind loses 0.5 percent per cycle. The
        // time constant must be well above dt for the decay to stay smooth.
        wind += dt * (-wind / *config.tauWindToZero);
        return;
    }
    // Airspeed is derived from the accelerometer through drag, so strong acceleration or tilt
    // makes it a poor basis for wind. Writing the tilt test negated also rejects a NaN.
    if (!valid || acc.norm() > *config.accThrldForWindEstimation ||
        !(rq(2, 2) > *config.cosMaxAngleForSpeedEstimation))
        return;
    const VCamSpeedData &camera = *input.sensorVCamSpeedData;
    Eigen::Vector3f d(airspeed.x() - camera.speed[0], airspeed.y() - camera.speed[1], 0.0f);
    // The z component is chosen so that the rotated vector has no vertical part, as the wind is
    // taken to be horizontal. The tilt test above keeps the divisor away from zero when its limit
    // is positive.
    d.z() = -(rq(2, 0) * d.x() + rq(2, 1) * d.y()) / rq(2, 2);
    // Level, with no yaw, an airspeed of 5 and a camera speed of 3 give a target of 2: the wind is
    // what has to be added to ground speed to obtain airspeed.
    const Eigen::Vector3f target(rq.row(0).dot(d), rq.row(1).dot(d), 0.0f);
    wind += dt * (-(wind - target) / *config.tauWindFromAirspeed);
}

void QuadVelocitiesEstimator::compute()
{
    const float dt = *config.adcTs;
    const Eigen::Vector3f &drag = *config.dragCoefficient;
    const Eigen::Vector2f acc =
        (*input.estimator_accs_filt_m_s2 - *input.estimator_accs_bias_m_s2).head<2>();
    // Drag pushes against the motion through the air, so an acceleration of -0.6 with a
    // coefficient of 0.3 means 2 m/s. Neither coefficient may be zero.
    const Eigen::Vector2f airspeed(-acc.x() / drag.x(), -acc.y() / drag.y());
    const uint32_t state = *input.controller_current_state;
    // Copied before the output of the same name is written at the end of the cycle.
    const Eigen::Vector3f v0 = *input.estimator_v_horz_m_s;
    const Eigen::Matrix3f rq = input.estimator_attitude_quaternion->toRotationMatrix();

    // Has to come first: the timer depends on its result, and the wind update reads both.
    const bool valid = takeCameraMeasure(state);
    timerSinceVisionInvalid = valid ? 0.0f : timerSinceVisionInvalid + dt;
    updateWind(valid, acc, airspeed, rq, state);

    float kv = 0.0f;
    // Without a valid sample kv stays zero, so the stale camera speed drops out of the correction.
    // Otherwise the noisier axis sets the gain for both.
    if (valid)
        kv = Utils::interpolateExponential(*config.bendCoeffForGainVisionInterpolation,
                                           std::max(RVisionX, RVisionY),
                                           *config.RVisionRangeForGainVisionInterpolation,
                                           *config.gainVisionRangeForGainVisionInterpolation);
    float k = *config.velocitiesAccGain;
    uint32_t n = *config.filter_Acc;
    // Moving fast with no recent camera speed, the accelerometer becomes the main correction, so
    // it gets more gain and heavier smoothing.
    if (timerSinceVisionInvalid > *config.visionValidityTimeout &&
        v0.head<2>().norm() > *config.speedForAccLPFiltering) {
        k *= 12.0f;
        n *= 4;
    }
    const float weight = static_cast<float>(n);
    // A weight of 4 gives the new reading one fifth; raised to 16, it gets 1/17. A weight of 0
    // turns the smoothing off.
    accFiltered = (acc + weight * accFiltered) / (weight + 1.0f);

    const Eigen::Vector3f windBody = rq.transpose() * wind;
    const Eigen::Vector3f gravityBody = rq.row(2).transpose() * velocitiesGravity;
    const float gz = input.estimator_gyros_filt_unbias_rad_s->z();
    const VCamSpeedData &camera = *input.sensorVCamSpeedData;
    // Both axes must use the speed from before this step; otherwise the y update would see an x
    // that has already moved.
    const Eigen::Vector3f old = speedBody;
    // The terms are the turn rate coupling, gravity along the body axis, drag from the air, the
    // camera correction and the accelerometer correction. The last one vanishes when the measured
    // acceleration equals the predicted drag, -drag * (speed + wind).
    speedBody.x() += dt * (gz * old.y() + gravityBody.x() - drag.x() * (old.x() + windBody.x()) +
                           kv * (camera.speed[0] - old.x()) -
                           k * (accFiltered.x() + drag.x() * (old.x() + windBody.x())));
    speedBody.y() += dt * (-gz * old.x() + gravityBody.y() - drag.y() * (old.y() + windBody.y()) +
                           kv * (camera.speed[1] - old.y()) -
                           k * (accFiltered.y() + drag.y() * (old.y() + windBody.y())));

    // Just the published airspeed is filtered; the wind update above uses the raw value.
    const float fx = airSpeedFilterX.step(airspeed.x());
    const float fy = airSpeedFilterY.step(airspeed.y());

    const Eigen::Matrix3f &r = *input.estimator_r_body_to_local;
    // Beyond the tilt limit the horizontal output stays zero, while speedBody goes on being
    // integrated.
    Eigen::Vector3f v(0.0f, 0.0f, v0.z());
    if (r(2, 2) > *config.cosMaxAngleForSpeedEstimation) {
        // Solves the vertical row of the rotation for the body z speed, so that the rotated vector
        // reproduces v0.z. With r(2, 0) = 0.6, r(2, 2) = 0.8, an x speed of 1 and v0.z = 0, it is
        // -0.75.
        speedBody.z() = (v0.z() - r(2, 0) * speedBody.x() - r(2, 1) * speedBody.y()) / r(2, 2);
        v.x() = r.row(0).dot(speedBody);
        v.y() = r.row(1).dot(speedBody);
    }

    // A valid sample clears the timer and slow flight without one lets it run; in faster flight it
    // holds its value. With a limit of 2 s and dt = 0.005, accuracy is lost after about 400 slow
    // cycles.
    if (valid)
        speedAccuracyTimer = 0.0f;
    else if (v.head<2>().norm() < *config.speedMaxForSpeedAccuracyDetection)
        speedAccuracyTimer += dt;
    *output.speedEstimatedIsAccurate = *config.durationForSpeedAccuracy > speedAccuracyTimer;

    *output.estimatorWind = windBody;
    output.airSpeedBody->x() = fx;
    output.airSpeedBody->y() = fy;
    // The vertical airspeed is left out of the rotation, as it is not estimated.
    output.airSpeedHoriz->x() = r(0, 0) * fx + r(0, 1) * fy;
    output.airSpeedHoriz->y() = r(1, 0) * fx + r(1, 1) * fy;
    *output.estimator_v_body_m_s = speedBody;
    *output.estimator_v_horz_m_s = v;
}

} // namespace Nimbral
