// The aerodynamic torque on roll and pitch, learnt in flight as a cubic of the two tilt angles
// by recursive least squares, with an anomaly flag per axis. Only its bindings are built so far:
// the model itself comes with the work on the torque compensation.
#pragma once

#include "algorithm_block.h"
#include "param_set.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

struct AerodynamicTorqueEstimatorRecords {
    struct Input {
        const Eigen::Vector3f *estimator_fused_euler_angles_rad;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const Eigen::Vector3f *airSpeedBody;
        const Eigen::VectorXf *estimatedMotorsSpeedsRPM;
        const bool *controller_is_flying;
        const Eigen::MatrixXf *w2u;
        const Eigen::MatrixXf *dw2u;
        const Eigen::VectorXf *wff;
    };
    struct Output {
        Eigen::Vector3f *estimatorAerodynamicTorque;
        Eigen::Vector3f *estimatorAerodynamicTorqueRaw;
        Eigen::Matrix<bool, 3, 1> *estimatorAerodynamicAnomaly;
    };
    struct Config {
        const float *aerodynamicTorqueInitCov;
        const float *aerodynamicTorqueProcessNoise;
        const float *aerodynamicTorqueMeasureNoise;
        const uint16_t *aerodynamicTorqueMotorHistorySize;
        const Eigen::VectorXf *aerodynamicTorqueInitialModel;
        const Eigen::VectorXf *aerodynamicTorqueDerivatingFilterB;
        const Eigen::VectorXf *aerodynamicTorqueDerivatingFilterA;
        const float *aerodynamicTorqueVariationThreshold;
        const int32_t *aerodynamicAnomalyRejectionDuration;
        const ParamSet<Eigen::Vector2f> *angleRefMaxSet;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class AerodynamicTorqueEstimator : public AlgorithmBlock<AerodynamicTorqueEstimatorRecords>
{
  public:
    AerodynamicTorqueEstimator(DataManager &store, const Node &node) : AlgorithmBlock(store, node) {}
};

} // namespace Nimbral
