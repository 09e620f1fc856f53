// Completes the attitude loop's angular acceleration command in place: adds the reference
// trajectory's own angular acceleration and takes away the measured aerodynamic torque on roll
// and pitch. Each operation runs at most once per step, after the attitude loop's fresh output.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>

namespace Nimbral
{

struct QuadAngleFeedforwardControllerRecords {
    struct Input {
        const Eigen::Vector3f *controllerAngularAccTrajectoryRef;
        const Eigen::Vector3f *estimatorAerodynamicTorque;
        const Eigen::Vector3f *estimator_v_horz_m_s;
    };
    struct Output {
        Eigen::Vector3f *controllerAngularAccelerationRef;
    };
    struct Config {
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadAngleFeedforwardController : public AlgorithmBlock<QuadAngleFeedforwardControllerRecords>
{
  public:
    QuadAngleFeedforwardController(DataManager &store, const Node &node);

    void addTrajectoryFeedforward();
    // Roll and pitch only: the yaw torque estimate is never subtracted.
    void compensateAerodynamicTorque();
};

} // namespace Nimbral
