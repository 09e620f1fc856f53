// Learns in flight the vertical force model  specific force = gamma * thrust - Cz * v_z, thrust
// being the sum of k_i w_i^2 over the motor speeds of N steps before, with a two-state Kalman
// filter; publishes the model thrust every step.
#pragma once

#include "algorithm_block.h"
#include "parameter_records.h"
#include "two_state_kalman.h"

#include <Eigen/Core>

#include <cstdint>

namespace Nimbral
{

struct VerticalModelEstimatorRecords {
    struct Input {
        const float *controller_motor_cmd_ff;
        const Eigen::VectorXf *estimatedMotorsSpeedsRPM;
        const Eigen::Vector3f *estimator_v_body_m_s;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *estimator_accs_filt_m_s2;
    };
    struct Output {
        float *estimatorVerticalModelGamma;
        float *estimatorVerticalModelCz;
        float *thrustEst;
    };
    struct Config {
        const float *verticalModelInitCz;
        const float *verticalModelInitCovGamma;
        const float *verticalModelInitCovCz;
        const float *verticalModelCovR;
        const float *verticalModelBruitGamma;
        const float *verticalModelBruitCz;
        const float *verticalModelMinGamma;
        const float *verticalModelMinCz;
        const float *verticalModelMaxGamma;
        const float *verticalModelMaxCz;
        const uint16_t *verticalModelMotorHistorySize;
        const MotorsParameters *motorsParameters;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class VerticalModelEstimator : public AlgorithmBlock<VerticalModelEstimatorRecords>
{
  public:
    // The delay ring and the thrust coefficients are sized here, once.
    VerticalModelEstimator(DataManager &store, const Node &node);

    void compute();
    void setEstimationEnabled(bool enabled);
    void reset();
    void resetCz();

  private:
    void computeThrust();
    void computeMeasurement();
    void storeMotorSpeeds();
    void predict();
    void update();
    void saturateState();
    void publish();

    float gamma = 0.0f;
    float cz = 0.0f;
    Covariance2 p;
    float q00 = 0.0f, q11 = 0.0f;
    float r = 0.0f;
    float h0 = 0.0f, h1 = 0.0f;
    float z = 0.0f;
    float zPredicted = 0.0f;
    float k0 = 0.0f, k1 = 0.0f;
    Eigen::MatrixXf speedRing;
    Eigen::VectorXf k;
    int32_t ringIndex = 0;
    float thrust = 0.0f;
    bool estimationEnabled = false;
};

} // namespace Nimbral
