/*
 * Spreads the throttle and the yaw reference over four motor commands, with one method each for
 * lying flat, tilting and sailing. Every command is first scaled for the battery voltage and then
 * limited to 0..motorsPwmMax0. Sailing also limits how far a motor may move per call, measured
 * from the commands already in motorsCommandsPWM, which is both input and output of this block.
 */
#include "aquilo_mix_rpm_controller.h"

#include "math_utils.h"

namespace Nimbral
{

namespace
{

constexpr int motors = 4;
// Largest change per call, up or down: going from 0 to 100 takes ten calls of computeSailing().
constexpr float maxStepPwm = 10.0f;

} // namespace

AquiloMixRPMControllerRecords::Input AquiloMixRPMControllerRecords::initInput(DataManager &store,
                                                                              const Node &node)
{
    Input in;
    in.controllerAngularAccelerationRef =
        bindInput<Eigen::Vector3f>(store, node, "controllerAngularAccelerationRef");
    in.controller_motor_cmd_throttle =
        bindInput<float>(store, node, "controller_motor_cmd_throttle");
    // The same parameter as the output, so this reads back the last commands sent.
    in.motorsCommandsPWM = bindInput<Eigen::VectorXf>(store, node, "motorsCommandsPWM");
    in.estimator_battery_voltage_filt_V =
        bindInput<float>(store, node, "estimator_battery_voltage_filt_V");
    return in;
}

AquiloMixRPMControllerRecords::Output AquiloMixRPMControllerRecords::initOutput(DataManager &store,
                                                                                const Node &node)
{
    return {bindOutput<Eigen::VectorXf>(store, node, "motorsCommandsPWM")};
}

AquiloMixRPMControllerRecords::Config AquiloMixRPMControllerRecords::initConfig(DataManager &store,
                                                                                const Node &node)
{
    Config cfg;
    cfg.throttleReductionForTopMotors =
        bindConfig<float>(store, node, "throttleReductionForTopMotors");
    cfg.motorsPwmMax0 = bindConfig<float>(store, node, "motorsBrushModel.motorsPwmMax0");
    cfg.maxControlVoltage = bindConfig<float>(store, node, "maxControlVoltage");
    return cfg;
}

AquiloMixRPMController::AquiloMixRPMController(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
}

// Raises the command as the battery drains, to keep the motor voltage about the same: with a
// maxControlVoltage of 12 and 10 V measured, 100 becomes 120. A reading of 0 or below leaves the
// command as it is and avoids the division.
float AquiloMixRPMController::compensated(float command) const
{
    const float v = *input.estimator_battery_voltage_filt_V;
    return v > 0.0f ? command * *config.maxControlVoltage / v : command;
}

// The lower limit of 0 also does the pair selection in computeFlatPosition(), where one of two
// opposite values is negative.
float AquiloMixRPMController::clamp(float value) const
{
    return Utils::saturate(value, 0.0f, *config.motorsPwmMax0);
}

// Turns with one pair at a time: a yaw value of 30 gives {0, 30, 30, 0} and -30 gives {30, 0, 0,
// 30}. The vector must already hold four values.
void AquiloMixRPMController::computeFlatPosition()
{
    const float v = compensated(input.controllerAngularAccelerationRef->z());
    Eigen::VectorXf &pwm = *output.motorsCommandsPWM;
    pwm[0] = clamp(-v);
    pwm[1] = clamp(v);
    pwm[2] = clamp(v);
    pwm[3] = clamp(-v);
}

// Motors 2 and 3 do the lifting while 0 and 1 stand still. The values apply at once, without the
// step limit of sailing, and the vector must already hold four elements.
void AquiloMixRPMController::computeTilt()
{
    const float t = compensated(*input.controller_motor_cmd_throttle);
    Eigen::VectorXf &pwm = *output.motorsCommandsPWM;
    pwm[0] = 0.0f;
    pwm[1] = 0.0f;
    pwm[2] = clamp(t);
    pwm[3] = clamp(t);
}

void AquiloMixRPMController::computeSailing()
{
    // The old commands are copied out before anything is written, since input and output share one
    // parameter. Missing elements count as 0.
    float previous[motors];
    const Eigen::VectorXf &current = *input.motorsCommandsPWM;
    for (int i = 0; i < motors; ++i)
        previous[i] = i < current.size() ? current[i] : 0.0f;

    const float t = compensated(*input.controller_motor_cmd_throttle);
    const float y = compensated(input.controllerAngularAccelerationRef->z());
    // Positive yaw strengthens motors 0 and 3 here, while in computeFlatPosition() it drives 1 and
    // 2. With t = 100, y = 20 and a reduction of 0.8, a is 120 and b is 80, so the targets are
    // {120, 80, 64, 96} if the limit allows.
    const float a = clamp(t + y), b = clamp(t - y);
    const float reduction = *config.throttleReductionForTopMotors;
    const float next[motors] = {clamp(a), clamp(b), clamp(b * reduction), clamp(a * reduction)};

    Eigen::VectorXf &pwm = *output.motorsCommandsPWM;
    if (pwm.size() != motors)
        pwm.resize(motors);
    // A motor at 50 with a target of 80 goes to 60 in this call.
    for (int i = 0; i < motors; ++i)
        pwm[i] = Utils::saturate(next[i], previous[i] - maxStepPwm, previous[i] + maxStepPwm);
}

} // namespace Nimbral
