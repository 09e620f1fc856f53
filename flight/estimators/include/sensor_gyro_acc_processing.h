// Filters every inertial sample of the acquisition and derives the rates and accelerations that
// the estimators and controllers read.
#pragma once

#include "algorithm_block.h"
#include "hal_records.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Nimbral
{

// Runs the inertial samples of an acquisition through per-axis filters and publishes rates,
// accelerations and derived values to the shared store. The filters must be seeded before the
// regular filter calls, since they carry history from one acquisition to the next. Accelerometer,
// gyroscope and integrated-rate groups each keep a newest output, from which later steps can work.
// Biases, filtered values and the rotation are both read and written, so the order of calls
// decides which version a step sees.
struct SensorGyroAccProcessingRecords {
    struct Input {
        const HAL_acquisition_t *hal_sensors_data;
        const Eigen::Vector3f *estimator_accs_filt_m_s2;
        const Eigen::Vector3f *estimator_accs_bias_m_s2;
        const Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        const Eigen::Vector3f *estimator_gyros_bias_rad_s;
        const Eigen::Vector3f *estimator_integrated_gyros_values;
        const Eigen::Matrix3f *estimator_r_body_to_local;
    };
    struct Output {
        Eigen::Vector3f *estimator_gyros_bias_rad_s;
        Eigen::Vector3f *estimator_accs_filt_m_s2;
        float *imu_temperature_variation;
        Eigen::Vector3f *estimator_gyros_filt_rad_s;
        Eigen::Vector3f *estimator_gyros_filt_unbias_rad_s;
        Eigen::Vector3f *estimator_integrated_gyros_values;
        uint32_t *nb_ticks;
        Eigen::Vector3f *estimator_spec_accs_horz_frame_m_s2;
        Eigen::Vector3f *estimator_gyros_filt_unbias_horz_frame_rad_s;
        float *estimator_raw_accs_norm_m_s2;
        Eigen::Vector3f *estimator_accs_bias_m_s2;
        Eigen::Matrix3f *estimator_r_body_to_local;
        // The three vectors split one rate by axis, so the same index must mean the same sample in
        // each.
        std::vector<float> *video_gyro_x_unbias;
        std::vector<float> *video_gyro_y_unbias;
        std::vector<float> *video_gyro_z_unbias;
        Eigen::Vector3f *sensor_acc_raw_m_s2;
        Eigen::Vector3f *sensor_gyro_raw_rad_s;
        float *acc_z_hp;
    };
    struct Config {
        const Eigen::VectorXf *acc_z_hp_filter_a_coef;
        const Eigen::VectorXf *acc_z_hp_filter_b_coef;
        const Eigen::VectorXf *filterImuACoef;
        const Eigen::VectorXf *filterImuBCoef;
        const Eigen::VectorXf *filterTemperatureACoef;
        const Eigen::VectorXf *filterTemperatureBCoef;
        const Eigen::VectorXf *filterIntegratedDelayedGyroACoef;
        const Eigen::VectorXf *filterIntegratedDelayedGyroBCoef;
    };
    static Input initInput(DataManager &store, const Node &node);
    static Output initOutput(DataManager &store, const Node &node);
    static Config initConfig(DataManager &store, const Node &node);
};

class SensorGyroAccProcessing : public AlgorithmBlock<SensorGyroAccProcessingRecords>
{
  public:
    SensorGyroAccProcessing(DataManager &store, const Node &node);

    // Seed the filters at rest on the first sample, then run the others.
    void initAccFilter();
    void initGyroFilter();
    void filterAccelerometer();
    void filterGyroscope();
    void computeAccNorm();
    void computeHorizontalFrameAcceleration();
    void computeHorizontalFrameGyro();
    void integrateGyros();
    void resetTemperatureFilter();

  private:
    // The filter members are built without arguments, so their coefficients have to be loaded
    // before any sample is filtered.
    void initFilters();
    // The acquisition's sample count, kept within the sample buffers.
    int32_t sampleCount() const;

    // One filter per axis, as each holds the history of a single signal.
    DigitalFilter accFilter[3];
    DigitalFilter gyroFilter[3];
    // The newest output of each group of filters.
    Eigen::Vector3f accOutput = Eigen::Vector3f::Zero();
    // With 8 samples in an acquisition, the filters advance 8 times and this keeps the eighth
    // result.
    Eigen::Vector3f gyroOutput = Eigen::Vector3f::Zero();
    Eigen::Vector3f integratedOutput = Eigen::Vector3f::Zero();
    DigitalFilter temperatureFilter;
    // Points along positive z, which is down in the local frame. An accelerometer at rest reads
    // -9.81 there, so adding this vector gives zero acceleration.
    Eigen::Vector3f gravity{0.0f, 0.0f, 9.81f};
    DigitalFilter integratedGyroFilter[3];
    // A high-pass filter removes the constant part: a steady -9.81 settles to 0 and only changes
    // remain.
    DigitalFilter accZHighPassFilter;
};

} // namespace Nimbral
