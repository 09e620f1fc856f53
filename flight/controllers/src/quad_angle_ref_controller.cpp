/*
 * Turns the tilt and yaw input into a smooth attitude reference with matching rates and angular
 * accelerations. Tilt and yaw run through separate models that keep their state between steps: the
 * tilt through a rate-limited target, a limited command and a motor model, the yaw through a
 * linear model of six states. compute() advances both by one step, joins them into one quaternion
 * and publishes it in several forms. reset() sets both models at rest on the present input and
 * belongs before the first compute(); the two smaller resets move only a part of the state.
 */
#include "quad_angle_ref_controller.h"

#include "math_utils.h"

#include <cmath>
#include <numbers>

namespace Nimbral
{

namespace
{

constexpr float pi = std::numbers::pi_v<float>;

float wrap(float angle)
{
    return Utils::wrapValue(angle, pi);
}

// R^T(q) v: v expressed in the axes of q, by the rotation of the conjugate.
Eigen::Vector3f rotateToAxesOf(const Eigen::Quaternionf &q, const Eigen::Vector3f &v)
{
    // Negating the vector part gives the conjugate, and the two cross products then rotate v
    // without building a matrix. This holds for unit quaternions only. For q a quarter turn about
    // z, v = (1, 0, 0) becomes (0, -1, 0).
    const Eigen::Vector3f u(-q.x(), -q.y(), -q.z());
    const Eigen::Vector3f t = 2.0f * u.cross(v);
    return v + q.w() * t + u.cross(t);
}

float clampTo(float x, float limit)
{
    return Utils::saturateSymmetric(x, limit);
}

} // namespace

QuadAngleRefControllerRecords::Input droneAngleRef::initInput(DataManager &store, const Node &node)
{
    QuadAngleRefControllerRecords::Input in;
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.controllerTiltYawAnglesInput =
        bindInput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput");
    in.controllerAngularRatesInput =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularRatesInput");
    in.controllerAngularAccelerationInput =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationInput");
    in.estimator_psi_discontinuity = bindInput<float>(store, node, "estimator_psi_discontinuity");
    in.controller_current_state = bindInput<uint32_t>(store, node, "controller_current_state");
    return in;
}

QuadAngleRefControllerRecords::Output droneAngleRef::initOutput(DataManager &store,
                                                                const Node &node)
{
    QuadAngleRefControllerRecords::Output out;
    out.controllerEulerAnglesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerEulerAnglesInput");
    out.controllerEulerAnglesRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerEulerAnglesRef");
    out.controllerTiltYawAnglesRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesRef");
    out.controllerAngularRatesRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularRatesRef");
    out.controllerAngularRateRefZNED =
        bindOutput<float>(store, node, "controllerAngularRateRefZNED");
    out.controllerAttitudeQuaternionRef =
        bindOutput<Eigen::Quaternionf>(store, node, "controllerAttitudeQuaternionRef");
    out.controllerAngularAccTrajectoryRef =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularAccTrajectoryRef");
    return out;
}

// Pairs this set of input and output bindings with the general configuration binding. The
// constructor takes the table, so the controller itself does not depend on the entry names chosen
// here.
QuadAngleRefController::InitFunctions droneAngleRef::initFunctions()
{
    return {&droneAngleRef::initInput, &droneAngleRef::initOutput,
            &QuadAngleRefController::initConfig};
}

QuadAngleRefControllerRecords::Config QuadAngleRefControllerRecords::initConfig(DataManager &store,
                                                                                const Node &node)
{
    Config cfg;
    cfg.Cr = bindConfig<float>(store, node, "Cr");
    cfg.maxAngularRateRef = bindConfig<float>(store, node, "maxAngularRateRef");
    cfg.motorOmega0 = bindConfig<float>(store, node, "motorOmega0");
    cfg.motorSigma = bindConfig<float>(store, node, "motorSigma");
    cfg.gainQuatIdealModelYaw = bindConfig<Vector6f>(store, node, "gainQuatIdealModelYaw");
    cfg.idealModel_A_psi = bindConfig<Matrix6f>(store, node, "idealModel_A_psi");
    cfg.idealModel_B_psi = bindConfig<Vector6f>(store, node, "idealModel_B_psi");
    cfg.gainQuatIdealModelTiltAngle =
        bindConfig<Eigen::Vector3f>(store, node, "gainQuatIdealModelTiltAngle");
    cfg.gainQuatIdealModelTiltRate =
        bindConfig<Eigen::Vector3f>(store, node, "gainQuatIdealModelTiltRate");
    cfg.gainQuatIdealModelTiltAcc =
        bindConfig<Eigen::Vector3f>(store, node, "gainQuatIdealModelTiltAcc");
    cfg.gainQuatIdealModelTiltJerk =
        bindConfig<Eigen::Vector3f>(store, node, "gainQuatIdealModelTiltJerk");
    cfg.maxAngularJerkRefTilt = bindConfig<Eigen::Vector3f>(store, node, "maxAngularJerkRefTilt");
    cfg.maxPsiRef = bindConfig<float>(store, node, "maxPsiRef");
    cfg.maxRRef = bindConfig<float>(store, node, "maxRRef");
    cfg.maxAttitudeIdealCommand =
        bindConfig<Eigen::Array3f>(store, node, "maxAttitudeIdealCommand");
    cfg.rpmMaxYawCommand = bindConfig<float>(store, node, "rpmMaxYawCommand");
    cfg.maxYawDiff = bindConfig<float>(store, node, "maxYawDiff");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

QuadAngleRefController::QuadAngleRefController(DataManager &store, const Node &node,
                                               const InitFunctions &table)
    : AlgorithmBlock(store, node, table)
{
}

// Advances the models by one step of adcTs, so it has to run once per control step: the limits and
// the integrations below all scale with that time.
void QuadAngleRefController::compute()
{
    const Eigen::Vector3f &tiltYaw = *input.controllerTiltYawAnglesInput;
    const Eigen::Vector3f &rates = *input.controllerAngularRatesInput;
    const Eigen::Vector3f &accelerations = *input.controllerAngularAccelerationInput;
    const Eigen::Vector3f &estimated = *input.estimator_fused_euler_angles_rad;
    const float ts = *config.adcTs;

    // 1-2. The tilt target follows the input at a limited rate.
    Eigen::Vector2f d(tiltYaw.x() - tiltTarget.x(), tiltYaw.y() - tiltTarget.y());
    // Limits the step of the two axes as one vector, so the direction of the move is kept. At 4
    // rad/s and 5 ms the target moves by 0.02 rad per step at most, and a jump of 0.3 rad takes 15
    // steps.
    Utils::saturateNorm(*config.maxAngularRateRef * ts, d.x(), d.y());
    tiltTarget += d;
    const Eigen::Vector3f targetAxis(tiltTarget.x(), tiltTarget.y(), 0.0f);
    // The tilt pair is a rotation vector: its length is the angle and its direction the axis, with
    // no part about z.
    const Eigen::Quaternionf target = Utils::quaternionFromAxisAngle(targetAxis.norm(), targetAxis);

    // 3. Yaw model.
    const Vector6f &k = *config.gainQuatIdealModelYaw;
    Vector6f &x = yawModel;
    // A jump in the estimated psi moves the model with it; without this the jump would look like a
    // real yaw error and start a rotation.
    x[0] += *input.estimator_psi_discontinuity;
    // The yaw input may be the wrapped estimate (rescue hover) while X0 is unwrapped: the
    // error goes the short way round.
    float yawError = tiltYaw.z() - x[0];
    // For an input of -3.1 and a model at 3.1 the raw error is -6.2, and wrapping turns it into
    // 0.083.
    if (std::fabs(yawError) > pi)
        yawError = wrap(yawError);
    // State feedback on the six yaw states. The angle term is capped at k[1] times maxPsiRef, so a
    // large yaw error weighs no more than a rate error of maxPsiRef: with k[0] = 8, k[1] = 2 and a
    // cap of 1.5 the term stops growing at 3, reached at an error of 0.375. The states x[3] to
    // x[5] have no input to follow and are only damped.
    const float yawCommand = clampTo(k[0] * yawError, k[1] * *config.maxPsiRef) +
                             k[1] * (clampTo(rates.z(), *config.maxRRef) - x[1]) +
                             k[2] * (accelerations.z() - x[2]) - k[3] * x[3] - k[4] * x[4] -
                             k[5] * x[5];
    // eval() finishes the right-hand side before x is overwritten, as each new state needs all six
    // old ones.
    x = (*config.idealModel_A_psi * x + *config.idealModel_B_psi * yawCommand).eval();
    float yaw = x[0];
    // The yaw reference is held near the estimate only while the estimated roll is within 90
    // degrees and the controller is not in state 10; otherwise the model's yaw is published
    // unchanged.
    if (std::fabs(static_cast<double>(estimated.x())) <= 1.5707963267948966 &&
        *input.controller_current_state != 10) {
        // With the model at 1.0, the estimate at 0.4 and a maximum difference of 0.5, the
        // reference becomes 0.9. The limit applies to the published yaw; the model state x[0] is
        // not touched.
        const float c = estimated.z() + clampTo(wrap(yaw - estimated.z()), *config.maxYawDiff);
        // Adding the wrapped difference keeps yaw on the same turn as the model, where assigning c
        // could make it jump by a full turn.
        yaw = yaw + wrap(c - yaw);
    }
    const float yawAcceleration = clampTo(*config.Cr * x[1] + x[4], *config.rpmMaxYawCommand);

    // 4-6. Rate command and acceleration feed-forward in the tilt model's axes.
    float theta;
    Eigen::Vector3f axis;
    // The conjugate product is the rotation still missing from the model to the target, in the
    // model's own axes. Angle times axis makes it a vector that the gains turn into a rate for
    // each axis.
    Utils::quaternionToAxisAngle(tiltModel.conjugate() * target, theta, axis);
    const Eigen::Vector3f rateCommand =
        rotateToAxesOf(tiltModel, Eigen::Vector3f(rates.x(), rates.y(), 0.0f)) +
        config.gainQuatIdealModelTiltAngle->cwiseProduct(theta * axis);
    Eigen::Vector3f accelerationCommand = Eigen::Vector3f::Zero();
    // The rotation is skipped only when both accelerations are practically zero; one of them above
    // the bound is enough to use both.
    if (!(std::fabs(accelerations.x()) <= 1e-5f && std::fabs(accelerations.y()) <= 1e-5f))
        accelerationCommand =
            rotateToAxesOf(tiltModel, Eigen::Vector3f(accelerations.x(), accelerations.y(), 0.0f));

    // 7. Jerk-limited model command.
    for (int i = 0; i < 3; ++i) {
        // The angle error does not appear here, as it already acts through rateCommand. The last
        // term damps the jerk.
        float c = (*config.gainQuatIdealModelTiltRate)[i] * (rateCommand[i] - modelRate[i]) +
                  (*config.gainQuatIdealModelTiltAcc)[i] *
                      (accelerationCommand[i] - modelAcceleration[i]) -
                  (*config.gainQuatIdealModelTiltJerk)[i] * modelJerk[i];
        // First the size of the command is limited, then its change per step. With a step of 5 ms
        // and a limit of 200 per second the command moves by 1 at most, so it needs 10 steps from
        // 0 to 10.
        const float m = (*config.maxAttitudeIdealCommand)[i];
        c = Utils::saturate(c, -m, m);
        const float j = ts * (*config.maxAngularJerkRefTilt)[i];
        modelCommand[i] += Utils::saturate(c - modelCommand[i], -j, j);
    }

    // 8. Motor model, explicit Euler on the previous jerk and acceleration.
    const float omega0 = *config.motorOmega0;
    // Second-order lag: the acceleration settles where it equals modelCommand, with omega0 setting
    // the speed and motorSigma the damping.
    const float omega0Squared = omega0 * omega0;
    const auto damping = static_cast<float>(2.0 * static_cast<double>(*config.motorSigma) *
                                            static_cast<double>(omega0));
    // Copies of the old values, because the loop below overwrites modelJerk. The acceleration and
    // the rate must both move on by what held at the start of the step.
    const Eigen::Vector3f previousJerk = modelJerk;
    const Eigen::Vector3f previousAcceleration = modelAcceleration;
    for (int i = 0; i < 3; ++i)
        modelJerk[i] =
            previousJerk[i] + ts * (omega0Squared * modelCommand[i] - damping * previousJerk[i] -
                                    omega0Squared * previousAcceleration[i]);
    modelAcceleration += ts * previousJerk;
    modelRate += ts * previousAcceleration;

    // 9. Tilt model attitude, the increment in body axes.
    const Eigen::Vector3f h = ts * (0.5f * modelRate);
    // h is half the rotation of this step, as a quaternion holds the sine and cosine of the half
    // angle: at 2 rad/s and 5 ms phi is 0.005 for a turn of 0.01 rad.
    const float phi = h.norm();
    Eigen::Quaternionf increment = Eigen::Quaternionf::Identity();
    // Without rotation h / phi would be 0 / 0, so the identity stays.
    if (!Utils::isZero(phi)) {
        increment.vec() = std::sin(phi) * h / phi;
        increment.w() = std::cos(phi);
    }
    tiltModel = tiltModel * increment;
    // Rounding slowly moves the product away from unit length, which rotateToAxesOf() relies on.
    tiltModel.coeffs() *= 1.0f / tiltModel.norm();

    // 10-16. Publish, the yaw continuous with psi.
    const Eigen::Quaternionf yawRotation(std::cos(yaw / 2.0f), 0.0f, 0.0f, std::sin(yaw / 2.0f));
    // The yaw multiplies from the left, so it turns the tilted body about the vertical axis and
    // leaves the tilt angle as the model has it.
    reference = yawRotation * tiltModel;
    *output.controllerAttitudeQuaternionRef = reference;
    Eigen::Vector3f tiltYawRef = Utils::tiltYawFromQuaternion(reference);
    // The angle taken from the quaternion has lost its full turns. Adding the wrapped difference
    // puts it back beside yaw, so 0.117 next to a yaw of 6.4 is published as 6.4.
    tiltYawRef.z() = yaw + wrap(tiltYawRef.z() - yaw);
    *output.controllerTiltYawAnglesRef = tiltYawRef;
    *output.controllerAngularRatesRef =
        rotateToAxesOf(reference, Eigen::Vector3f(0.0f, 0.0f, x[1])) + modelRate;
    *output.controllerAngularRateRefZNED = x[1];
    *output.controllerAngularAccTrajectoryRef =
        rotateToAxesOf(reference, Eigen::Vector3f(0.0f, 0.0f, yawAcceleration)) + modelCommand;
    // Roll and pitch of the published Euler input come from the rate-limited target, while the yaw
    // is the input as received.
    const Eigen::Vector2f targetRollPitch = Utils::rollPitchFromQuaternion(target);
    *output.controllerEulerAnglesInput =
        Eigen::Vector3f(targetRollPitch.x(), targetRollPitch.y(), tiltYaw.z());
    Eigen::Vector3f eulerRef = Utils::eulerFromQuaternion(reference);
    eulerRef.z() = yaw + wrap(eulerRef.z() - yaw);
    *output.controllerEulerAnglesRef = eulerRef;
}

// Puts target, models and published reference on the present input with no motion left over, so
// the next compute() starts without a tilt or yaw angle error if the input stays.
void QuadAngleRefController::reset()
{
    const Eigen::Vector3f tiltYaw = *input.controllerTiltYawAnglesInput;
    tiltTarget = tiltYaw.head<2>();
    *output.controllerTiltYawAnglesRef = tiltYaw;
    const Eigen::Vector3f tilt(tiltYaw.x(), tiltYaw.y(), 0.0f);
    // Only the tilt goes into this quaternion; the yaw lives in yawModel and is joined again in
    // compute().
    tiltModel = Utils::quaternionFromAxisAngle(tilt.norm(), tilt);
    yawModel.setZero();
    yawModel[0] = tiltYaw.z();
    modelRate.setZero();
    modelAcceleration.setZero();
    modelJerk.setZero();
    modelCommand.setZero();
    reference = Utils::quaternionFromTiltYaw(tiltYaw);
    *output.controllerEulerAnglesRef = Utils::eulerFromQuaternion(reference);
    output.controllerAngularRatesRef->setZero();
    *output.controllerAttitudeQuaternionRef = reference;
    output.controllerAngularAccTrajectoryRef->setZero();
}

// Moves the target alone to the last published tilt. The tilt model keeps its attitude, rate and
// acceleration, so a motion under way is not cut off.
void QuadAngleRefController::resetTiltState()
{
    tiltTarget = output.controllerTiltYawAnglesRef->head<2>();
}

// Moves the yaw angle and rate to the input, in the model and in the published reference alike.
// The other four yaw states and the whole tilt side carry on.
void QuadAngleRefController::resetYawRef()
{
    const float yaw = input.controllerTiltYawAnglesInput->z();
    const float yawRate = input.controllerAngularRatesInput->z();
    yawModel[0] = yaw;
    // The yaw has to be in place before the quaternion below is rebuilt from this vector.
    output.controllerTiltYawAnglesRef->z() = yaw;
    *output.controllerAttitudeQuaternionRef =
        Utils::quaternionFromTiltYaw(*output.controllerTiltYawAnglesRef);
    yawModel[1] = yawRate;
    output.controllerAngularRatesRef->z() = yawRate;
    *output.controllerAngularRateRefZNED = yawRate;
}

} // namespace Nimbral
