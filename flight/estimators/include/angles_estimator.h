// The attitude: a quaternion integrated from the bias-corrected rates and pulled towards the
// measured gravity, with the gyroscope bias learnt on the way; the accelerometer bias set by
// flat trim and kept in a 12-byte calibration file.
#pragma once

#include "algorithm_block.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdio>
#include <memory>
#include <string>

namespace Nimbral
{

struct AnglesEstimatorRecords {
    struct Input {
        const Eigen::Vector3f *estimator_accs_filt_m_s2;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *estimator_gyros_bias_rad_s;
        const Eigen::Quaternionf *estimator_attitude_quaternion;
        const Eigen::Matrix3f *estimator_r_body_to_local;
        const Eigen::Vector3f *estimator_gyros_filt_rad_s;
        const bool *estimator_immobile_detected;
    };
    struct Output {
        Eigen::Vector3f *estimator_gyros_bias_rad_s;
        Eigen::Vector3f *estimator_fused_euler_angles_rad;
        Eigen::Quaternionf *estimator_attitude_quaternion;
        Eigen::Vector3f *estimator_accs_bias_m_s2;
        Eigen::Matrix3f *estimator_r_body_to_local;
    };
    struct Config {
        const float *imu_fusion_bias_gain;
        const Eigen::VectorXf *filter_gyros_bias_b_coef;
        const Eigen::VectorXf *filter_gyros_bias_a_coef;
        const float *imu_fusion_acc_gain;
        const float *threshold_gyro_filter_for_flip;
        const float *maxAccDiffForFusion;
        const std::string *pathToAccBiasFile;
        const float *accHorizontalityTest;
        const float *maxAccBias;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class AnglesEstimator : public AlgorithmBlock<AnglesEstimatorRecords>
{
  public:
    // Opens the calibration file (a board path), creating it empty when it does not exist.
    AnglesEstimator(DataManager &store, const Node &node);

    // One fusion step of 5 ms.
    void compute();
    void updateEulerAndRotation();
    // Level from the measured gravity, heading 0.
    void initAttitudeFromAccelerometer();
    void resetGyroBiasFilters();
    void updateGyroBias();
    void readCalibration();
    void flatTrim();
    void computeAccBias();
    void limitAccBias();

    // The calibration record: the accelerometer bias x, y, z as native floats.
    static constexpr size_t calibrationSize = 3 * sizeof(float);

  private:
    struct FileCloser {
        void operator()(FILE *file) const { fclose(file); }
    };
    void openCalibration();
    void writeCalibration();

    Eigen::Quaternionf attitude = Eigen::Quaternionf::Identity();
    DigitalFilter gyroBiasFilter[3];
    std::string calibrationPath;
    std::unique_ptr<FILE, FileCloser> calibrationFile;
};

} // namespace Nimbral
