/*
 * Builds the attitude input of the angle loop, a tilt, a yaw angle and a yaw rate, from the user's
 * commands, the estimated attitude, the wind and a pending heading offset. The reset methods start
 * the outputs and the command filters from a given attitude. Within a step one method writes the
 * tilt, the banked turn and the wind compensation add to it, and the saturation belongs after
 * them. The yaw rate works alike: it is written first, then the heading offset adds to it and is
 * reduced by the amount turned.
 */
#include "quad_angle_input_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

// 1 / 9.81 in single precision.
constexpr float perG = 0.1019368f;

} // namespace

QuadAngleInputControllerRecords::Input
QuadAngleInputControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_attitude_quaternion =
        bindInput<Eigen::Quaternionf>(store, node, "estimator_attitude_quaternion");
    in.controllerTiltYawAnglesInput =
        bindInput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput");
    in.controllerTiltYawAnglesRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesRef");
    in.controllerAngularRatesInput =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularRatesInput");
    in.controllerAngularRateRefZNED = bindInput<float>(store, node, "controllerAngularRateRefZNED");
    in.estimator_drone_position_m =
        bindInput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    in.estimatorSpeedNED_m_s = bindInput<Eigen::Vector3f>(store, node, "estimatorSpeedNED_m_s");
    in.controllerAccelerationNEDRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAccelerationNEDRef");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.usr_cmd_pitch = bindInput<float>(store, node, "usr_cmd_pitch");
    in.usr_cmd_roll = bindInput<float>(store, node, "usr_cmd_roll");
    in.usr_cmd_yaw = bindInput<float>(store, node, "usr_cmd_yaw");
    in.estimator_psi_discontinuity = bindInput<float>(store, node, "estimator_psi_discontinuity");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.estimatorWind = bindInput<Eigen::Vector3f>(store, node, "estimatorWind");
    in.commandsAreSaturated = bindInput<bool>(store, node, "commandsAreSaturated");
    in.vectorDistFromHome_m = bindInput<Eigen::Vector2f>(store, node, "vectorDistFromHome_m");
    in.yawFromNavigation = bindInput<float>(store, node, "yawFromNavigation");
    in.headingOffset = bindInput<float>(store, node, "headingOffset");
    return in;
}

QuadAngleInputControllerRecords::Output
QuadAngleInputControllerRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.controllerEulerAnglesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerEulerAnglesInput");
    out.controllerTiltYawAnglesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput");
    out.controllerAngularRatesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularRatesInput");
    out.controllerAngularAccelerationInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationInput");
    out.headingOffset = bindOutput<float>(store, node, "headingOffset");
    return out;
}

QuadAngleInputControllerRecords::Config
QuadAngleInputControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.Cx = bindConfig<float>(store, node, "Cx");
    cfg.Cy = bindConfig<float>(store, node, "Cy");
    cfg.userCommandFilterB = bindConfig<Eigen::VectorXf>(store, node, "userCommandFilterB");
    cfg.userCommandFilterA = bindConfig<Eigen::VectorXf>(store, node, "userCommandFilterA");
    cfg.angleRefMax = bindConfig<Eigen::Vector2f>(store, node, "angleRefMax");
    cfg.angleRefMaxUser = bindConfig<Eigen::Vector2f>(store, node, "angleRefMaxUser");
    cfg.angleSaturationSpeed = bindConfig<float>(store, node, "angleSaturationSpeed");
    cfg.angleDesaturationSpeed = bindConfig<float>(store, node, "angleDesaturationSpeed");
    cfg.angleSaturatedMin = bindConfig<float>(store, node, "angleSaturatedMin");
    cfg.speedMinForAngleSaturation = bindConfig<float>(store, node, "speedMinForAngleSaturation");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.navMaxRotationSpeedRad_s = bindConfig<float>(store, node, "navMaxRotationSpeedRad_s");
    cfg.distanceMinForLookAt = bindConfig<float>(store, node, "distanceMinForLookAt");
    cfg.verticalAngleForLookAt = bindConfig<float>(store, node, "verticalAngleForLookAt");
    cfg.swipeRotationSpeed = bindConfig<float>(store, node, "swipeRotationSpeed");
    cfg.headingValidationThresholdRad =
        bindConfig<float>(store, node, "headingValidationThresholdRad");
    cfg.ctrlGainCylinderRestriction =
        bindConfig<ControlGainsPID>(store, node, "ctrlGainCylinderRestriction");
    cfg.tiltYGearBoxPlaneMode = bindConfig<Eigen::Vector3f>(store, node, "tiltYGearBoxPlaneMode");
    cfg.gearBoxState = bindConfig<int32_t>(store, node, "gearBoxState");
    cfg.tiltYOffsetPlaneMode = bindConfig<float>(store, node, "tiltYOffsetPlaneMode");
    cfg.bankingAngleForMaxRInput = bindConfig<float>(store, node, "bankingAngleForMaxRInput");
    cfg.barrelRollRotationSpeed = bindConfig<float>(store, node, "barrelRollRotationSpeed");
    cfg.yawRateLookAtFilterB = bindConfig<Eigen::VectorXf>(store, node, "yawRateLookAtFilterB");
    cfg.yawRateLookAtFilterA = bindConfig<Eigen::VectorXf>(store, node, "yawRateLookAtFilterA");
    return cfg;
}

QuadAngleInputController::QuadAngleInputController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

// Takes the estimated attitude as the new input, so that the input does not jump when control
// starts from it. The filter coefficients are loaded here; the other reset methods only restart
// the filter states.
void QuadAngleInputController::reset()
{
    const Eigen::Quaternionf &q = *input.estimator_attitude_quaternion;
    const Eigen::Vector3f tiltYaw = Utils::tiltYawFromQuaternion(q);
    *output.controllerTiltYawAnglesInput = tiltYaw;
    *output.controllerEulerAnglesInput = Utils::eulerFromQuaternion(q);
    // Resized only when the configured coefficient count changes: the ground states call this
    // every step.
    for (DigitalFilter *filter : {&rollFilter, &pitchFilter, &yawRateFilter})
        filter->init(*config.userCommandFilterB, *config.userCommandFilterA);
    // Each filter starts at the present value of what it will drive. Starting from zero would pull
    // the first filtered commands towards level and towards no rotation.
    rollFilter.reset(tiltYaw.x());
    pitchFilter.reset(tiltYaw.y());
    yawRateFilter.reset(input.estimator_gyros_filt_unbias_rad_s->z());
    lookAtYawRateFilter.init(*config.yawRateLookAtFilterB, *config.yawRateLookAtFilterA);
    // This filter starts from a zero rate, not from the gyro like the one above.
    lookAtYawRateFilter.reset(0.0f);
}

// Starts from the tilt given by the caller; only the yaw comes from the estimate. The Euler output
// is rebuilt from the same three angles through the quaternion, so both outputs describe one
// attitude.
void QuadAngleInputController::resetForTakeoff(float roll, float pitch)
{
    const float yaw = Utils::tiltYawFromQuaternion(*input.estimator_attitude_quaternion).z();
    *output.controllerTiltYawAnglesInput = Eigen::Vector3f(roll, pitch, yaw);
    *output.controllerEulerAnglesInput =
        Utils::eulerFromQuaternion(Utils::quaternionFromTiltYaw(Eigen::Vector3f(roll, pitch, yaw)));
    rollFilter.reset(roll);
    pitchFilter.reset(pitch);
    yawRateFilter.reset(input.estimator_gyros_filt_unbias_rad_s->z());
}

// Changes the tilt alone: the yaw input, the Euler output and the yaw rate filter keep their
// values. Filters and output get the same angles, so the next filtered command carries on from the
// published tilt.
void QuadAngleInputController::resetTiltInput(float roll, float pitch)
{
    rollFilter.reset(roll);
    pitchFilter.reset(pitch);
    output.controllerTiltYawAnglesInput->x() = roll;
    output.controllerTiltYawAnglesInput->y() = pitch;
}

// Restarts the two tilt filters from the estimated angles and leaves the tilt output as it is; the
// new start shows only at the next filter step.
void QuadAngleInputController::resetUserCommandFilters()
{
    rollFilter.reset(input.estimator_fused_euler_angles_rad->x());
    pitchFilter.reset(input.estimator_fused_euler_angles_rad->y());
}

// Overwrites the tilt, so the terms that add to it have to come later. The command is limited
// before it is filtered, which keeps a request beyond the limit out of the filter state.
void QuadAngleInputController::computeTiltFromUserCommand()
{
    Eigen::Vector2f command(*input.usr_cmd_roll, *input.usr_cmd_pitch);
    Utils::saturateEllipse(*config.angleRefMaxUser, command);
    Eigen::Vector3f &tilt = *output.controllerTiltYawAnglesInput;
    tilt.x() = rollFilter.step(command.x());
    tilt.y() = pitchFilter.step(command.y());
}

// The roll filter is fed the estimated roll instead of the user's command, so the roll input
// follows the body while the pitch still follows the user. The pitch command is not limited here,
// unlike in computeTiltFromUserCommand().
void QuadAngleInputController::computeRollingInput()
{
    Eigen::Vector3f &tilt = *output.controllerTiltYawAnglesInput;
    tilt.x() = rollFilter.step(input.estimator_fused_euler_angles_rad->x());
    tilt.y() = pitchFilter.step(*input.usr_cmd_pitch);
}

// Adds the bank angle to the tilt, shared between the axes in the ratio of the velocity
// components. With a yaw rate reference of 1 rad/s and v = (3, 4) m/s the speed is 5, the bank
// atan(5 / 9.81) = 0.471 rad, and the axes get 0.283 and 0.377. A false flag leaves its axis
// unchanged.
void QuadAngleInputController::addBankedTurn(bool onX, bool onY)
{
    const Eigen::Vector2f v = input.estimator_v_horz_m_s->head<2>();
    const float speed = v.norm();
    // Protects the divisions by the speed below. Nothing is lost, as the bank goes to zero with
    // the speed.
    if (Utils::isZero(speed))
        return;
    // The coordinated turn: the bank whose horizontal lift gives the centripetal acceleration.
    const float bank = std::atan(*input.controllerAngularRateRefZNED * speed / 9.81f);
    Eigen::Vector3f &tilt = *output.controllerTiltYawAnglesInput;
    tilt.x() += onX ? v.x() * bank / speed : 0.0f;
    tilt.y() += onY ? v.y() * bank / speed : 0.0f;
}

// Treats wind times coefficient as an acceleration and divides it by g, which for small angles is
// the tilt in radians: a coefficient of 1 and a wind of 2 m/s give 0.204. The axes cross, y wind
// acting on x tilt and x wind on y tilt with the opposite sign. The term is limited by itself, so
// the sum with the tilt can still exceed the limit until saturateTiltInput() runs.
void QuadAngleInputController::compensateWind()
{
    const Eigen::Vector3f &wind = *input.estimatorWind;
    Eigen::Vector2f drag(*config.Cy * perG * wind.y(), -*config.Cx * perG * wind.x());
    Utils::saturateEllipse(*config.angleRefMax, drag);
    Eigen::Vector3f &tilt = *output.controllerTiltYawAnglesInput;
    tilt.x() += drag.x();
    tilt.y() += drag.y();
}

// Limits roll and pitch together to one ellipse and leaves the yaw alone. Terms added after this
// call would escape the limit.
void QuadAngleInputController::saturateTiltInput()
{
    Eigen::Vector3f &tilt = *output.controllerTiltYawAnglesInput;
    Eigen::Vector2f t = tilt.head<2>();
    Utils::saturateEllipse(*config.angleRefMax, t);
    tilt.head<2>() = t;
}

// The yaw angle input is the last reference moved by the estimator's jump in psi. The yaw model in
// the reference controller is moved by the same jump, so the jump creates no yaw error and the
// user's command acts through the rate.
void QuadAngleInputController::computeYawFromUserCommand()
{
    output.controllerTiltYawAnglesInput->z() =
        input.controllerTiltYawAnglesRef->z() + *input.estimator_psi_discontinuity;
    output.controllerAngularRatesInput->z() = yawRateFilter.step(*input.usr_cmd_yaw);
}

// Adds to the yaw rate input, so that rate has to be written earlier in the step.
void QuadAngleInputController::applyHeadingOffset()
{
    const float offset = *output.headingOffset;
    if (!(std::fabs(offset) > 0.0f))
        return;
    // The offset divided by the step time is the rate that would remove it in one step, capped at
    // the configured speed. With a step of 0.005 s and a cap of 1 rad/s, an offset of 0.1 asks for
    // 20 and gets 1, while an offset of 0.002 gets 0.4 and is used up in that step. The rate is
    // kept for updateHeadingOffset().
    headingOffsetRate =
        Utils::saturateSymmetric(offset / *config.adcTs, *config.swipeRotationSpeed);
    output.controllerAngularRatesInput->z() += headingOffsetRate;
}

// Takes off the angle that the last applied rate covers in one step, so it belongs after
// applyHeadingOffset(), once per step. Otherwise the offset left would no longer match the
// rotation requested.
void QuadAngleInputController::updateHeadingOffset()
{
    if (std::fabs(*output.headingOffset) > 0.0f)
        *output.headingOffset -= headingOffsetRate * *config.adcTs;
}

// Makes the estimated yaw the input, so the target moves with the vehicle at each call instead of
// pulling it back to an earlier heading.
void QuadAngleInputController::holdCurrentYaw()
{
    output.controllerTiltYawAnglesInput->z() = input.estimator_fused_euler_angles_rad->z();
    output.controllerAngularRatesInput->z() = 0.0f;
}

// Clears the rate only. The yaw angle input and the state of the yaw rate filter stay, so a later
// filtered command resumes from that state.
void QuadAngleInputController::clearYawRateInput()
{
    output.controllerAngularRatesInput->z() = 0.0f;
}

} // namespace Nimbral
