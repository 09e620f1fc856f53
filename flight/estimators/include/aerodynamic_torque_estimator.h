// The air's torque on roll and pitch as an angular acceleration: the measured one minus what the
// motors give through the mixing matrices and a delayed motor-speed history, fitted per axis by a
// Kalman filter as a cubic of (airspeed, tilt). A variation filter on each estimate raises an
// anomaly flag that holds for a configured number of steps.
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
    static constexpr Eigen::Index modelSize = 10;

    // Sizes every working matrix here, so that no step allocates. The history length is the
    // configured one at construction (at least 1).
    AerodynamicTorqueEstimator(DataManager &store, const Node &node);

    // With a ten-coefficient initial model: both Kalman filters and the variation filters start
    // again. Always republishes the outputs; estimates, flags and motor history stay.
    void reset();
    // One 5 ms step.
    void compute();

    // One Kalman filter per axis, 0 roll and 1 pitch.
    struct AxisModel {
        Eigen::VectorXf coefficients;
        Eigen::MatrixXf covariance;
    };
    AxisModel axes[2];
    Eigen::VectorXf initialModel;
    Eigen::MatrixXf processNoise;
    Eigen::MatrixXf measureVariance;

    Eigen::Vector3f torque = Eigen::Vector3f::Zero();
    Eigen::Vector3f rawTorque = Eigen::Vector3f::Zero();
    Eigen::Vector3f filteredVariation = Eigen::Vector3f::Zero();
    Eigen::Matrix<bool, 3, 1> anomaly = Eigen::Matrix<bool, 3, 1>::Constant(false);
    Eigen::Matrix<int32_t, 3, 1> anomalyCounter = Eigen::Matrix<int32_t, 3, 1>::Zero();
    DigitalFilter variationFilters[3];
    Eigen::Vector3f previousRates = Eigen::Vector3f::Zero();
    // One column of four motor speeds per step, a ring of historySize columns.
    Eigen::Matrix<float, 4, Eigen::Dynamic> motorHistory;
    int32_t historyIndex = 0;

  private:
    bool isFlying() const;
    bool modelIsActive() const;
    // False, with nothing changed, when a mixing input does not have the sizes the motor term
    // needs.
    bool predict();
    void updateAxis(int axis);
    void computeRegressors(int axis);
    void kalmanUpdate(AxisModel &model, float measure);
    void filterVariation(int axis);
    void detectAnomaly(int axis);
    void publishOutputs();

    // Working storage of the update.
    Eigen::MatrixXf regressors; // H, 1 x 10
    Eigen::MatrixXf covH;       // P H', 10 x 1
    Eigen::MatrixXf innovation; // S, 1 x 1
    Eigen::MatrixXf gain;       // K, 10 x 1
    Eigen::MatrixXf gainR;      // K R, 10 x 1
    Eigen::MatrixXf correction; // A = I - K H, 10 x 10
    Eigen::MatrixXf product;    // 10 x 10
};

} // namespace Nimbral
