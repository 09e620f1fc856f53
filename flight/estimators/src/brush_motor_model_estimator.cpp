/*
 * Models the speed of four brushed motors from their PWM commands and the battery voltage. Each
 * compute call turns the commands into applied voltages, advances the stored speeds by one step of
 * adcTs, and publishes them next to the speed that the full battery voltage could sustain. The
 * speeds and the last positive voltage carry over between calls, so compute has to run once per
 * adcTs for the speeds to keep pace with real time.
 */
#include "brush_motor_model_estimator.h"

#include <cmath>

namespace Nimbral
{

namespace
{

void setFour(Eigen::VectorXf &out, const Eigen::Vector4f &values)
{
    // Once the vector has four entries, later calls write in place without resizing.
    if (out.size() != 4)
        out.resize(4);
    out = values;
}

} // namespace

BrushMotorModelEstimatorRecords::Input
BrushMotorModelEstimatorRecords::initInput(DataManager &store, const Node &node)
{
    Input in;
    in.motorsCommandsPWM = bindInput<Eigen::VectorXf>(store, node, "motorsCommandsPWM");
    in.vbat_V = bindInput<float>(store, node, "hal_sensors_data.HAL_vbat_SI.vbat_V");
    return in;
}

BrushMotorModelEstimatorRecords::Output
BrushMotorModelEstimatorRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimatedMotorsSpeedsRPM =
        bindOutput<Eigen::VectorXf>(store, node, "estimatedMotorsSpeedsRPM");
    out.saturationMaxCommandRPM =
        bindOutput<Eigen::VectorXf>(store, node, "saturationMaxCommandRPM");
    return out;
}

BrushMotorModelEstimatorRecords::Config
BrushMotorModelEstimatorRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.motorsBrushModel = bindConfig<MotorsBrushModel>(store, node, "motorsBrushModel");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    return cfg;
}

BrushMotorModelEstimator::BrushMotorModelEstimator(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

void BrushMotorModelEstimator::compute()
{
    // A zero or negative reading is ignored and the last positive voltage stays in use.
    if (*input.vbat_V > 0.0f)
        lastVoltage = *input.vbat_V;
    const float v = lastVoltage;
    const MotorsBrushModel &model = *config.motorsBrushModel;
    const Eigen::VectorXf &pwm = *input.motorsCommandsPWM;
    const float ts = *config.adcTs;

    Eigen::Vector4f applied;
    // With v = 4, a command of 50 and a maximum of 200, the motor gets 1 V; a motor beyond the end
    // of the command vector gets 0.
    for (int i = 0; i < 4; ++i)
        applied[i] = i < pwm.size() ? (v * pwm[i]) / model.motorsPwmMax[i] : 0.0f;
    // A dw/dt = u - B w - C w^2, one explicit Euler step.
    for (int i = 0; i < 4; ++i) {
        const float w = speeds[i];
        speeds[i] = w + (ts / model.A[i]) * ((applied[i] - w * model.B[i]) - (w * w) * model.C[i]);
    }
    setFour(*output.estimatedMotorsSpeedsRPM, speeds);

    // The positive root of C w^2 + B w - V = 0.
    Eigen::Vector4f reachable;
    for (int i = 0; i < 4; ++i) {
        const float b = model.B[i], c = model.C[i];
        // B = 1, C = 1 and V = 2 give (sqrt(1 + 8) - 1) / 2 = 1. C must not be zero.
        reachable[i] = (1.0f / (c + c)) * (std::sqrt(b * b + v * (c * 4.0f)) - b);
    }
    setFour(*output.saturationMaxCommandRPM, reachable);
}

void BrushMotorModelEstimator::reset()
{
    // The last voltage and the published maximum speeds keep their values.
    speeds.setZero();
    setFour(*output.estimatedMotorsSpeedsRPM, speeds);
}

} // namespace Nimbral
