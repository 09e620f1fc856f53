/*
 * Brakes horizontal motion by commanding roll and pitch from a proportional and integral law on
 * speed. compute() bounds the proportional part to the angle ellipse, updates the integral unless
 * that would wind it up, bounds the integral separately and writes the sum. speedIntegral persists
 * between calls, in angle units with ki already applied, until resetIntegral() or the
 * configuration flag clears it.
 */
#include "quad_speed_loop_controller.h"

#include "math_utils.h"

#include <cmath>

namespace Nimbral
{

namespace
{

// x + a * b * c formed in double precision, as the integral's history expects.
float accumulate(float x, float a, float b, float c)
{
    // Rounding to float happens once, at the end, so small increments are not rounded before they
    // are added.
    return static_cast<float>(static_cast<double>(x) + static_cast<double>(a) *
                                                           static_cast<double>(b) *
                                                           static_cast<double>(c));
}

float product(float a, float b)
{
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b));
}

} // namespace

QuadSpeedLoopControllerRecords::Input QuadSpeedLoopControllerRecords::initInput(DataManager &store,
                                                                                const Node &node)
{
    return {bindInput<Eigen::Vector3f>(store, node, "estimator_v_horz_m_s")};
}

QuadSpeedLoopControllerRecords::Output
QuadSpeedLoopControllerRecords::initOutput(DataManager &store, const Node &node)
{
    return {bindOutput<Eigen::Vector3f>(store, node, "controllerTiltYawAnglesInput")};
}

QuadSpeedLoopControllerRecords::Config
QuadSpeedLoopControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.ctrlGainSpeed = bindConfig<ControlGainsPID>(store, node, "ctrlGainSpeed");
    cfg.angleRefMax = bindConfig<Eigen::Vector2f>(store, node, "angleRefMax");
    cfg.maxSpeedIntegral = bindConfig<Eigen::Vector2f>(store, node, "maxSpeedIntegral");
    cfg.speedControlResetIntegral = bindConfig<bool>(store, node, "speedControlResetIntegral");
    cfg.speedLoopSaturationSpeed = bindConfig<float>(store, node, "speedLoopSaturationSpeed");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

QuadSpeedLoopController::QuadSpeedLoopController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

void QuadSpeedLoopController::resetIntegral()
{
    speedIntegral.setZero();
}

void QuadSpeedLoopController::compute()
{
    const float kp = config.ctrlGainSpeed->kp, ki = config.ctrlGainSpeed->ki;
    const float T = *config.adcTs;
    const float vx = input.estimator_v_horz_m_s->x(), vy = input.estimator_v_horz_m_s->y();
    // The speed reference is zero. With kp 0.1, a lateral speed of 1 gives a roll of -0.1, and a
    // forward speed of 1 a pitch of +0.1.
    const float ex = 0.0f - vx, ey = 0.0f - vy;

    // A positive roll answers a negative lateral speed, a positive pitch a forward one.
    Eigen::Vector2f p(product(kp, ey), product(-kp, ex));
    const Eigen::Vector2f &a = *config.angleRefMax;
    // Must be computed before p is saturated, or the excess would no longer show. With bounds of
    // 0.5 on both axes, p = (0.4, 0.4) gives 0.64 + 0.64 = 1.28, which counts as limited although
    // neither axis exceeds its own bound.
    const float nx = p.x() / a.x(), ny = p.y() / a.y();
    const bool limited =
        std::sqrt(vx * vx + vy * vy) > *config.speedLoopSaturationSpeed || nx * nx + ny * ny > 1.0f;
    Utils::saturateEllipse(a, p);

    if (*config.speedControlResetIntegral) {
        speedIntegral.setZero();
    } else {
        // Roll pairs with vy and pitch with vx. For a positive ki, a positive roll integral
        // shrinks when vy is positive, and a positive pitch integral when vx is negative. An
        // integral at exactly zero stays there while limited.
        float &roll = speedIntegral.x();
        float &pitch = speedIntegral.y();
        // While limited an update is allowed only when it moves the integral toward zero.
        if (!limited || (roll > 0.0f && vy > 0.0f) || (roll < 0.0f && vy < 0.0f))
            roll = accumulate(roll, ey, ki, T);
        if (!limited || (pitch > 0.0f && vx < 0.0f) || (pitch < 0.0f && vx > 0.0f))
            pitch = accumulate(pitch, -ex, ki, T);
        Utils::saturateEllipse(*config.maxSpeedIntegral, speedIntegral);
    }

    Eigen::Vector3f &angles = *output.controllerTiltYawAnglesInput;
    // Both parts were bounded on their own and the sum is not bounded again. The z component is
    // left as it was.
    angles.x() = p.x() + speedIntegral.x();
    angles.y() = p.y() + speedIntegral.y();
}

} // namespace Nimbral
