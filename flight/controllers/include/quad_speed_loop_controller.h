// Holds the drone still over the ground: a proportional-integral loop from the horizontal
// velocity to the roll and pitch inputs, each term limited by an ellipse over (roll, pitch); the
// integral may only unwind while the command is limited or the drone moves fast.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>

namespace Nimbral
{

struct QuadSpeedLoopControllerRecords {
    struct Input {
        const Eigen::Vector3f *estimator_v_horz_m_s;
    };
    struct Output {
        Eigen::Vector3f *controllerTiltYawAnglesInput;
    };
    struct Config {
        const ControlGainsPID *ctrlGainSpeed;
        const Eigen::Vector2f *angleRefMax;
        const Eigen::Vector2f *maxSpeedIntegral;
        const bool *speedControlResetIntegral;
        const float *speedLoopSaturationSpeed;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadSpeedLoopController : public AlgorithmBlock<QuadSpeedLoopControllerRecords>
{
  public:
    QuadSpeedLoopController(DataManager &store, const Node &node);

    // Writes roll (x) and pitch (y) of the tilt input; yaw (z) stays.
    void compute();
    void resetIntegral();

    // (roll, pitch), rad.
    Eigen::Vector2f speedIntegral = Eigen::Vector2f::Zero();
};

} // namespace Nimbral
