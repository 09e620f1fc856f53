// Follows a position trajectory: a PID on the position error with feed-forward of the reference
// speed, acceleration and jerk, turned into the tilt and tilt-rate inputs of the attitude
// reference. Position and references are in the local north-east-down frame.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"

#include <Eigen/Core>

namespace Nimbral
{

struct QuadPositionLoopControllerRecords {
    struct Input {
        const Eigen::Vector3f *estimator_drone_position_m;
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Vector3f *estimator_v_horz_m_s;
        const Eigen::Vector3f *controllerPositionRef;
        const Eigen::Vector3f *controllerSpeedNEDRef;
        const Eigen::Vector3f *controllerAccelerationNEDRef;
        const Eigen::Vector3f *controllerJerkNEDRef;
    };
    struct Output {
        Eigen::Vector3f *controllerTiltYawAnglesInput;
        Eigen::Vector3f *controllerAngularRatesInput;
    };
    struct Config {
        const ControlGainsPID *ctrlGainPosition;
        const float *maxPositionIntegral;
        const float *Cx;
        const float *Cy;
        const Eigen::Vector2f *angleRefMax;
        const float *adcTs;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class QuadPositionLoopController : public AlgorithmBlock<QuadPositionLoopControllerRecords>
{
  public:
    QuadPositionLoopController(DataManager &store, const Node &node);

    // Writes x and y of the tilt and angular-rate inputs; z of both stays.
    void compute();
    // The (roll, pitch) tilt that gives a horizontal acceleration command against the drag of
    // the speed reference, both in the heading frame.
    Eigen::Vector2f computeTiltFromAcceleration(const Eigen::Vector2f &acceleration,
                                                const Eigen::Vector2f &speedRef) const;

    // Position-error integral in the heading frame, m.s; never reset, it carries over from one
    // use of the loop to the next.
    Eigen::Vector2f positionIntegral = Eigen::Vector2f::Zero();
};

} // namespace Nimbral
