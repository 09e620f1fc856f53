// The speed of each brushed motor from its PWM command and the battery voltage, by a first-order
// model, and the speed each can reach at full PWM with the present voltage.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>

namespace Nimbral
{

struct BrushMotorModelEstimatorRecords {
    struct Input {
        const Eigen::VectorXf *motorsCommandsPWM;
        const float *vbat_V; // hal_sensors_data.HAL_vbat_SI.vbat_V
    };
    struct Output {
        Eigen::VectorXf *estimatedMotorsSpeedsRPM;
        Eigen::VectorXf *saturationMaxCommandRPM;
    };
    struct Config {
        const MotorsBrushModel *motorsBrushModel;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class BrushMotorModelEstimator : public AlgorithmBlock<BrushMotorModelEstimatorRecords>
{
  public:
    BrushMotorModelEstimator(DataManager &store, const Node &node);

    void compute();
    // Speeds to zero; the reachable speeds are kept.
    void reset();

  private:
    Eigen::Vector4f speeds = Eigen::Vector4f::Zero();
    // The HAL reports an unreadable battery as -1 V: the last real reading stands in.
    float lastVoltage = 0.0f;
};

} // namespace Nimbral
