/*
 * Turns the yaw stick, the fused attitude and the gyro rates into a yaw reference, the z of
 * controllerAngularAccelerationRef, and one throttle. Lying flat, tilting up and sailing each have
 * their own law, and the caller chooses which one runs. The flat and tilt methods write both
 * outputs from the present inputs alone. Sailing is split into a yaw and a throttle method, which
 * carry state between calls: the stick filter, the yaw rate integral, the previous stick and the
 * boost timer. reset() clears that state and loads the timer, so it belongs before a new sailing
 * run.
 */
#include "aquilo_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

// The boat-mode steps count their time in fixed 5 ms steps, in double precision.
constexpr double stepSeconds = 0.005;

} // namespace

AquiloControllerRecords::Input AquiloControllerRecords::initInput(DataManager &store,
                                                                  const Node &node)
{
    Input in;
    in.usr_cmd_yaw = bindInput<float>(store, node, "usr_cmd_yaw");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.estimator_gyros_filt_unbias_horz_frame_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_horz_frame_rad_s");
    return in;
}

AquiloControllerRecords::Output AquiloControllerRecords::initOutput(DataManager &store,
                                                                    const Node &node)
{
    Output out;
    out.controllerAngularAccelerationRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationRef");
    out.controller_motor_cmd_throttle =
        bindOutput<float>(store, node, "controller_motor_cmd_throttle");
    return out;
}

AquiloControllerRecords::Config AquiloControllerRecords::initConfig(DataManager &store,
                                                                    const Node &node)
{
    Config cfg;
    cfg.headingGains = bindConfig<Eigen::Vector3f>(store, node, "headingGains");
    cfg.maxYawCmdFlatHeading = bindConfig<float>(store, node, "maxYawCmdFlatHeading");
    cfg.tiltAmplitudeCmd = bindConfig<float>(store, node, "tiltAmplitudeCmd");
    cfg.gainSlowDownTilt = bindConfig<float>(store, node, "gainSlowDownTilt");
    cfg.minThrottleForSailing = bindConfig<float>(store, node, "minThrottleForSailing");
    cfg.usrConfigRotationSpeed = bindConfig<float>(store, node, "usrConfigRotationSpeed");
    cfg.integralYawSpeedSaturation = bindConfig<float>(store, node, "integralYawSpeedSaturation");
    cfg.yawRange = bindConfig<float>(store, node, "yawRange");
    cfg.throttleBoostForTakeoff = bindConfig<float>(store, node, "throttleBoostForTakeoff");
    cfg.throttleRefRange = bindConfig<float>(store, node, "throttleRefRange");
    cfg.throttleRefForSmallPool = bindConfig<float>(store, node, "throttleRefForSmallPool");
    cfg.throttleTrimRange = bindConfig<float>(store, node, "throttleTrimRange");
    cfg.usrThrottleTrim = bindConfig<float>(store, node, "usrThrottleTrim");
    cfg.boostDelayForTakeoff = bindConfig<float>(store, node, "boostDelayForTakeoff");
    cfg.aquiloUsrYawFilterB = bindConfig<Eigen::VectorXf>(store, node, "aquiloUsrYawFilterB");
    cfg.aquiloUsrYawFilterA = bindConfig<Eigen::VectorXf>(store, node, "aquiloUsrYawFilterA");
    cfg.maxAngleFlatControl = bindConfig<float>(store, node, "maxAngleFlatControl");
    cfg.maxHeadingSpeed = bindConfig<float>(store, node, "maxHeadingSpeed");
    cfg.minHeadingSpeed = bindConfig<float>(store, node, "minHeadingSpeed");
    // The one key here that differs from its field name: the limit sits inside the motor model
    // record.
    cfg.motorsPwmMax0 = bindConfig<float>(store, node, "motorsBrushModel.motorsPwmMax0");
    return cfg;
}

AquiloController::AquiloController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    // The filter gets its coefficients and a zero state here, before computeSailingYaw() can step
    // it.
    userYawFilter.init(*config.aquiloUsrYawFilterB, *config.aquiloUsrYawFilterA);
    userYawFilter.reset(0.0f);
}

// Open-loop yaw: the stick is taken as a fraction of usrConfigRotationSpeed, limited to -1..1 and
// scaled by maxYawCmdFlatHeading, so half the rotation speed asks for half the command. A centred
// stick or a y angle below maxAngleFlatControl gives 0; the comparison is signed. The throttle
// stays 0, so yaw alone drives the motors.
void AquiloController::computeFlatPosition()
{
    const float u = *input.usr_cmd_yaw;
    const float stick = Utils::saturateSymmetric(u / *config.usrConfigRotationSpeed, 1.0f);
    float &yaw = output.controllerAngularAccelerationRef->z();
    if (Utils::isZero(u) ||
        input.estimator_fused_euler_angles_rad->y() < *config.maxAngleFlatControl)
        yaw = 0.0f;
    else
        yaw = *config.maxYawCmdFlatHeading * stick;
    *output.controller_motor_cmd_throttle = 0.0f;
}

// The throttle fades as the drone leaves the level: the cosine gives the whole tiltAmplitudeCmd at
// 0 degrees, half of it at 60 and none at 90, on top of minThrottleForSailing. The rate term adds
// to or takes from this with the sign of q. The lower limit keeps it from pulling the throttle
// under the sailing minimum. Yaw is held at 0 throughout.
void AquiloController::computeTilt()
{
    const float theta = input.estimator_fused_euler_angles_rad->y();
    const float q = input.estimator_gyros_filt_unbias_rad_s->y();
    const float throttle = *config.tiltAmplitudeCmd * std::cos(theta) +
                           *config.minThrottleForSailing + *config.gainSlowDownTilt * q;
    *output.controller_motor_cmd_throttle =
        Utils::saturate(throttle, *config.minThrottleForSailing, *config.motorsPwmMax0);
    output.controllerAngularAccelerationRef->z() = 0.0f;
}

// Proportional-integral loop on the yaw rate in the horizontal frame. The stick is limited to
// maxHeadingSpeed and filtered before the measured rate is subtracted, and the command ends within
// plus or minus yawRange.
void AquiloController::computeSailingYaw()
{
    const float u = *input.usr_cmd_yaw;
    const float c = Utils::saturateSymmetric(u, *config.maxHeadingSpeed);
    const float r = input.estimator_gyros_filt_unbias_horz_frame_rad_s->z();

    // The filter restarts from the new command when the stick crosses or returns to zero.
    const float p = previousUserYawCommand;
    // Going from 0.4 to 0 or to -0.1 resets the filter; going from 0 to 0.4 does not, because a
    // previous value of 0 fails both sign tests.
    const bool zero = Utils::isZero(u);
    if ((p > 0.0f && (u < 0.0f || zero)) || (p < 0.0f && (u > 0.0f || zero)))
        userYawFilter.reset(0.0f);
    previousUserYawCommand = u;

    // step() advances the filter, so a second call in the same cycle would move the reference
    // twice.
    const float e = userYawFilter.step(c) - r;
    // The step length is fixed, not measured, so the integral is right only at one call per 5 ms:
    // an error of 0.2 adds 0.001 per call.
    yawRateIntegral = static_cast<float>(static_cast<double>(yawRateIntegral) +
                                         static_cast<double>(e) * stepSeconds);
    // The limit applies to the stored integral, before its gain, so it cannot go on growing while
    // the command below is saturated.
    yawRateIntegral = Utils::saturateSymmetric(yawRateIntegral, *config.integralYawSpeedSaturation);

    // Both gains are relative to yawRange. With a range of 100, e * kp = 0.5 and an integral share
    // of 0.2, the command is 50 + 20 = 70.
    const float kp = config.headingGains->x(), ki = config.headingGains->y();
    const float range = *config.yawRange;
    const float command = (e * kp) * range + range * (yawRateIntegral * ki);
    output.controllerAngularAccelerationRef->z() = Utils::saturateSymmetric(command, range);
}

// After the boost, the throttle depends on the configured rotation speed, not on the stick. At
// minHeadingSpeed or below, the whole throttleRefRange is added to throttleRefForSmallPool; at
// maxHeadingSpeed or above, none of it is. With a range of 40, a base of 60 and a speed a quarter
// of the way up, the result is 30 + 60 = 90 before the trim.
void AquiloController::computeSailingThrottle()
{
    if (boostTimer > 0.0f) {
        // A delay of 1 s lasts about 200 calls. The timer may end slightly below 0, which the test
        // above treats as finished.
        boostTimer = static_cast<float>(static_cast<double>(boostTimer) - stepSeconds);
        *output.controller_motor_cmd_throttle = *config.throttleBoostForTakeoff;
        return;
    }
    // The configuration refuses maxHeadingSpeed <= minHeadingSpeed: the quotient is a number.
    const float t = Utils::saturate((*config.usrConfigRotationSpeed - *config.minHeadingSpeed) /
                                        (*config.maxHeadingSpeed - *config.minHeadingSpeed),
                                    0.0f, 1.0f);
    *output.controller_motor_cmd_throttle = (1.0f - t) * *config.throttleRefRange +
                                            *config.throttleRefForSmallPool +
                                            *config.throttleTrimRange * *config.usrThrottleTrim;
}

// Clearing the integral and the filter keeps an earlier run from steering the next one. With the
// previous stick at 0, the first deflection does not trigger a filter restart.
void AquiloController::reset()
{
    previousUserYawCommand = 0.0f;
    // Loading the delay makes the next calls of computeSailingThrottle() give the takeoff boost; a
    // delay of 0 skips it.
    boostTimer = *config.boostDelayForTakeoff;
    userYawFilter.reset(0.0f);
    yawRateIntegral = 0.0f;
    output.controllerAngularAccelerationRef->z() = 0.0f;
    *output.controller_motor_cmd_throttle = 0.0f;
}

} // namespace Nimbral
