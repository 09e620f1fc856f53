// Motor speeds to PWM for the brushed motors: a static quadratic voltage model per motor, with
// a proportional speed correction once the motors have really spun up, bounded by the battery
// voltage and scaled to each motor's PWM range.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>

namespace Nimbral
{

struct QuadBrushMotorPWMControllerRecords {
    struct Input {
        const Eigen::VectorXf *motorsCommandsRPM;
        const float *vbat_V;
        const Eigen::VectorXf *estimatedMotorsSpeedsRPM;
    };
    struct Output {
        Eigen::VectorXf *motorsCommandsPWM;
    };
    struct Config {
        const MotorsBrushModel *motorsBrushModel;
        const float *motorBrushSpeedControlGain;
        const float *minMotorSpeedToEnableSpeedControl;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadBrushMotorPWMController : public AlgorithmBlock<QuadBrushMotorPWMControllerRecords>
{
  public:
    QuadBrushMotorPWMController(DataManager &store, const Node &node);

    void compute();
    // Zero PWM, and the speed correction off until the next spin-up.
    void reset();

    bool speedControlEnabled = false;
    // The last positive battery voltage read; 0 before the first.
    float lastVoltage = 0.0f;
};

} // namespace Nimbral
