/*
 * Turns a horizontal position error into roll and pitch references plus feedforward angular rates.
 * compute() rotates the references by the estimated yaw into heading axes, adds position, integral
 * and speed error terms to the acceleration reference, converts that acceleration to a tilt and
 * bounds it. The position integral carries over from one call to the next and grows by adcTs times
 * the error, so compute() has to run once per adcTs.
 */
#include "quad_position_loop_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

constexpr float gravity = 9.81f;

// A local vector in the level frame turned by the heading (x forward, y right).
struct HeadingFrame {
    // Sine and cosine are taken once, so the vectors of one step all turn by the same yaw.
    explicit HeadingFrame(float psi) : c(std::cos(psi)), s(std::sin(psi)) {}
    Eigen::Vector2f operator()(const Eigen::Vector3f &v) const
    {
        // With psi = pi/2 the vector (1, 0) becomes (0, -1): a target along +x lies to the left of
        // a vehicle facing +y. The z component is dropped.
        return {c * v.x() + s * v.y(), -s * v.x() + c * v.y()};
    }
    float c, s;
};

} // namespace

QuadPositionLoopControllerRecords::Input
QuadPositionLoopControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.estimator_drone_position_m =
        bindInput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    in.estimator_fused_euler_angles_rad =
        bindInput<Eigen::Vector3f>(store, node, "estimator_fused_euler_angles_rad");
    in.estimator_v_horz_m_s = bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s");
    in.controllerPositionRef = bindInput<Eigen::Vector3f>(store, node, "controllerPositionRef");
    in.controllerSpeedNEDRef = bindInput<Eigen::Vector3f>(store, node, "controllerSpeedNEDRef");
    in.controllerAccelerationNEDRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAccelerationNEDRef");
    in.controllerJerkNEDRef = bindInput<Eigen::Vector3f>(store, node, "controllerJerkNEDRef");
    return in;
}

QuadPositionLoopControllerRecords::Output
QuadPositionLoopControllerRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.controllerTiltYawAnglesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput");
    out.controllerAngularRatesInput =
        bindOutput<Eigen::Vector3f>(store, node, "controllerAngularRatesInput");
    return out;
}

QuadPositionLoopControllerRecords::Config
QuadPositionLoopControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.ctrlGainPosition = bindConfig<ControlGainsPID>(store, node, "ctrlGainPosition");
    cfg.maxPositionIntegral = bindConfig<float>(store, node, "maxPositionIntegral");
    cfg.Cx = bindConfig<float>(store, node, "Cx");
    cfg.Cy = bindConfig<float>(store, node, "Cy");
    cfg.angleRefMax = bindConfig<Eigen::Vector2f>(store, node, "angleRefMax");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

QuadPositionLoopController::QuadPositionLoopController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

Eigen::Vector2f
QuadPositionLoopController::computeTiltFromAcceleration(const Eigen::Vector2f &acceleration,
                                                        const Eigen::Vector2f &speedRef) const
{
    // The speed terms ask for a tilt even in steady cruise, where the commanded acceleration is
    // zero but Cx and Cy times the speed is not.
    const Eigen::Vector2f f(*config.Cx * speedRef.x() + acceleration.x(),
                            *config.Cy * speedRef.y() + acceleration.y());
    const float n = f.norm();
    // A horizontal demand of 9.81 gives atan(1) = 0.785 rad, and however large the demand, the
    // angle stays below pi/2.
    const float theta = std::atan2(n, gravity);
    // Zero demand must leave here because the split below divides by n. The negated test also
    // sends a NaN angle to zero.
    if (!(theta > 0.0f))
        return Eigen::Vector2f::Zero();
    // Rightwards acceleration rolls right, forwards acceleration pitches nose down.
    return {theta * f.y() / n, -theta * f.x() / n};
}

void QuadPositionLoopController::compute()
{
    const ControlGainsPID &gains = *config.ctrlGainPosition;
    const HeadingFrame heading(input.estimator_fused_euler_angles_rad->z());
    const Eigen::Vector2f speedRef = heading(*input.controllerSpeedNEDRef);
    const Eigen::Vector2f accelerationRef = heading(*input.controllerAccelerationNEDRef);
    const Eigen::Vector2f error =
        heading(*input.controllerPositionRef - *input.estimator_drone_position_m);
    // The estimated velocity is subtracted without being turned, so it must already be in heading
    // axes.
    const Eigen::Vector2f speedError = speedRef - input.estimator_v_horz_m_s->head<2>();

    // Integrated before the command is formed, so this step's error already counts. With
    // maxPositionIntegral 2 and ki 0.5 the integral's norm is held to 4, and ki times it to 2. A
    // zero ki skips the bound, which would divide by it, and the integral then adds nothing to the
    // command.
    positionIntegral += *config.adcTs * error;
    // The bound is on ki times the integral; a negative gain bounds it by its magnitude.
    if (!Utils::isZero(gains.ki))
        Utils::saturateNorm(*config.maxPositionIntegral / std::fabs(gains.ki), positionIntegral.x(),
                            positionIntegral.y());

    const Eigen::Vector2f command =
        accelerationRef + gains.kp * error + gains.kd * speedError + gains.ki * positionIntegral;
    Eigen::Vector2f tilt = computeTiltFromAcceleration(command, speedRef);
    // Bounded after the conversion, so the limit applies to angles and not to accelerations.
    Utils::saturateEllipse(*config.angleRefMax, tilt);
    // Only roll and pitch are written; the z component keeps its value.
    output.controllerTiltYawAnglesInput->x() = tilt.x();
    output.controllerTiltYawAnglesInput->y() = tilt.y();

    const Eigen::Vector2f jerk = heading(*input.controllerJerkNEDRef);
    // For small angles the tilt is about acceleration / g, so its rate is jerk / g, with the signs
    // used for the tilt: a rightward jerk of 0.981 gives a roll rate of 0.1 rad/s.
    output.controllerAngularRatesInput->x() = jerk.y() / gravity;
    output.controllerAngularRatesInput->y() = -jerk.x() / gravity;
}

} // namespace Nimbral
