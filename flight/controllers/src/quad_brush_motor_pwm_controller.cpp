/*
 * Turns motor speed commands into PWM values for four motors. A quadratic motor model gives the
 * voltage for a speed, a proportional correction on the estimated speed is added once a motor is
 * seen turning, and the result is scaled by the battery voltage.
 */
#include "quad_brush_motor_pwm_controller.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

constexpr int brushMotors = 4;

// Reads a vector shorter than four as if it were filled up with zeros.
float element(const Eigen::VectorXf &v, int i)
{
    return i < v.size() ? v[i] : 0.0f;
}

} // namespace

QuadBrushMotorPWMControllerRecords::Input
QuadBrushMotorPWMControllerRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.motorsCommandsRPM = bindInput<Eigen::VectorXf>(store, node, "motorsCommandsRPM");
    in.vbat_V = bindInput<float>(store, node, "hal_sensors_data.HAL_vbat_SI.vbat_V");
    in.estimatedMotorsSpeedsRPM =
        bindInput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    return in;
}

QuadBrushMotorPWMControllerRecords::Output
QuadBrushMotorPWMControllerRecords::initOutput(DataManager &store, const Node &node)
{
    return {bindOutput<Eigen::VectorXf>(store, node, "motorsCommandsPWM")};
}

QuadBrushMotorPWMControllerRecords::Config
QuadBrushMotorPWMControllerRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.motorsBrushModel = bindConfig<MotorsBrushModel>(store, node, "motorsBrushModel");
    cfg.motorBrushSpeedControlGain = bindConfig<float>(store, node, "motorBrushSpeedControlGain");
    cfg.minMotorSpeedToEnableSpeedControl =
        bindConfig<float>(store, node, "minMotorSpeedToEnableSpeedControl");
    return cfg;
}

QuadBrushMotorPWMController::QuadBrushMotorPWMController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

// Stops the motors and the speed correction; the last valid voltage is kept.
void QuadBrushMotorPWMController::reset()
{
    output.motorsCommandsPWM->setZero();
    speedControlEnabled = false;
}

void QuadBrushMotorPWMController::compute()
{
    const Eigen::VectorXf &command = *input.motorsCommandsRPM;
    const Eigen::VectorXf &estimate = *input.estimatedMotorsSpeedsRPM;
    const MotorsBrushModel &model = *config.motorsBrushModel;
    const float gain = *config.motorBrushSpeedControlGain;
    // One motor above the threshold enables the correction for all four, and it stays on until
    // reset() even if the speeds fall again.
    for (Eigen::Index i = 0; i < estimate.size(); ++i)
        if (estimate[i] > *config.minMotorSpeedToEnableSpeedControl)
            speedControlEnabled = true;

    // A missing battery reading (-1 V when out of range) must not freeze the motors on their
    // last command: the last valid voltage scales them until the next one.
    if (*input.vbat_V > 0.0f)
        lastVoltage = *input.vbat_V;
    const float u = lastVoltage;
    // Before the first valid voltage there is nothing to divide by, so the output keeps its value.
    if (!(u > 0.0f))
        return;
    Eigen::VectorXf &pwm = *output.motorsCommandsPWM;
    if (pwm.size() != brushMotors)
        pwm.resize(brushMotors);
    for (int i = 0; i < brushMotors; ++i) {
        const float w = element(command, i);
        const float correction = speedControlEnabled ? gain * (w - element(estimate, i)) : 0.0f;
        float v = (model.C[i] * w * w + model.B[i] * w) + correction;
        // An upstream NaN would pass both bounds and stay in the estimators for good.
        if (std::isnan(v))
            v = 0.0f;
        // A motor can get neither more than the battery voltage nor a negative one, which keeps
        // the PWM between 0 and its maximum.
        v = std::max(std::min(v, u), 0.0f);
        // The share of the battery voltage sets the PWM: 1.85 V out of 3.7 V gives half the
        // maximum.
        pwm[i] = v * model.motorsPwmMax[i] / u;
    }
}

} // namespace Nimbral
