/*
 * Runs each accelerometer and gyroscope sample of an acquisition through per-axis filters and
 * publishes the last raw sample, the filtered values and the bias-corrected ones. Further steps
 * take the acceleration norm, rotate the results into the local frame and feed unbiased gyro
 * samples to a second set of filters. The filters and their last outputs persist between calls, so
 * the seeding methods come before the regular filter steps. The norm and rotation steps read the
 * filtered values back from the store and therefore follow the filtering.
 */
#include "sensor_gyro_acc_processing.h"

#include <algorithm>
#include <cmath>

namespace Nimbral
{

namespace
{

// One sample of a HAL sequence as a vector.
Eigen::Vector3f sampleAt(const HAL_imu_samples_t *samples, int32_t k)
{
    // The pointer refers to the whole block of samples, so it is dereferenced before a row is
    // picked. The index is not checked here; callers stay below sampleCount or use row 0.
    const float *s = (*samples)[k];
    return {s[0], s[1], s[2]};
}

// R v, each row summed as (r0 v.x + r1 v.y) + r2 v.z.
Eigen::Vector3f rotate(const Eigen::Matrix3f &r, const Eigen::Vector3f &v)
{
    Eigen::Vector3f out;
    // Float addition is not associative, so regrouping the terms could change the last bits of the
    // result.
    for (int row = 0; row < 3; ++row)
        out[row] = (r(row, 0) * v.x() + r(row, 1) * v.y()) + r(row, 2) * v.z();
    return out;
}

// The outputs are kept beside the filters: a step or a seed leaves its value there, so a step
// without samples repeats it.
void seed(DigitalFilter (&filters)[3], const Eigen::Vector3f &value, Eigen::Vector3f &outputs)
{
    for (int axis = 0; axis < 3; ++axis)
        filters[axis].reset(value[axis]);
    outputs = value;
}

void step(DigitalFilter (&filters)[3], const Eigen::Vector3f &value, Eigen::Vector3f &outputs)
{
    for (int axis = 0; axis < 3; ++axis)
        outputs[axis] = filters[axis].step(value[axis]);
}

// Samples first to n - 1 through the filters, oldest first; raw takes the last sample.
void run(DigitalFilter (&filters)[3], const HAL_imu_samples_t *samples, int32_t first, int32_t n,
         Eigen::Vector3f &outputs, Eigen::Vector3f &raw)
{
    // The start index lets the seeding methods skip the sample they have already used. With first
    // = 1 and n = 4, samples 1, 2 and 3 are stepped and raw takes sample 3; with n = 0 nothing is
    // stepped and raw keeps its old value.
    for (int32_t k = first; k < n; ++k)
        step(filters, sampleAt(samples, k), outputs);
    if (n >= 1)
        raw = sampleAt(samples, n - 1);
}

} // namespace

SensorGyroAccProcessingRecords::Input SensorGyroAccProcessingRecords::initInput(DataManager &store,
                                                                                const Node &node)
{
    Input in;
    in.hal_sensors_data = bindInput<HAL_acquisition_t>(store, node, "hal_sensors_data");
    // Several inputs from here on carry the name of an output as well: the filter steps write the
    // output side, and the norm, rotation and integration steps read this side.
    in.estimator_accs_filt_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    in.estimator_accs_bias_m_s2 =
        bindInput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    in.estimator_gyros_filt_unbias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    in.estimator_gyros_bias_rad_s =
        bindInput<Eigen::Vector3f>(store, node, "estimator_gyros_bias_rad_s");
    in.estimator_integrated_gyros_values =
        bindInput<Eigen::Vector3f>(store, node, "estimator_integrated_gyros_values");
    in.estimator_r_body_to_local =
        bindInput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    return in;
}

SensorGyroAccProcessingRecords::Output
SensorGyroAccProcessingRecords::initOutput(DataManager &store, const Node &node)
{
    Output out;
    out.estimator_gyros_bias_rad_s =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_gyros_bias_rad_s");
    out.estimator_accs_filt_m_s2 =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_accs_filt_m_s2");
    out.imu_temperature_variation = bindOutput<float>(store, node, "imu_temperature_variation");
    out.estimator_gyros_filt_rad_s =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_rad_s");
    out.estimator_gyros_filt_unbias_rad_s =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_rad_s");
    out.estimator_integrated_gyros_values =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_integrated_gyros_values");
    out.nb_ticks = bindOutput<uint32_t>(store, node, "nb_ticks");
    out.estimator_spec_accs_horz_frame_m_s2 =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_spec_accs_horz_frame_m_s2");
    out.estimator_gyros_filt_unbias_horz_frame_rad_s =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_gyros_filt_unbias_horz_frame_rad_s");
    out.estimator_raw_accs_norm_m_s2 =
        bindOutput<float>(store, node, "estimator_raw_accs_norm_m_s2");
    out.estimator_accs_bias_m_s2 =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_accs_bias_m_s2");
    out.estimator_r_body_to_local =
        bindOutput<Eigen::Matrix3f>(store, node, "estimator_r_body_to_local");
    out.video_gyro_x_unbias = bindOutput<std::vector<float>>(store, node, "video_gyro_x_unbias");
    out.video_gyro_y_unbias = bindOutput<std::vector<float>>(store, node, "video_gyro_y_unbias");
    out.video_gyro_z_unbias = bindOutput<std::vector<float>>(store, node, "video_gyro_z_unbias");
    out.sensor_acc_raw_m_s2 = bindOutput<Eigen::Vector3f>(store, node, "sensor_acc_raw_m_s2");
    out.sensor_gyro_raw_rad_s = bindOutput<Eigen::Vector3f>(store, node, "sensor_gyro_raw_rad_s");
    out.acc_z_hp = bindOutput<float>(store, node, "acc_z_hp");
    return out;
}

SensorGyroAccProcessingRecords::Config
SensorGyroAccProcessingRecords::initConfig(DataManager &store, const Node &node)
{
    Config cfg;
    cfg.acc_z_hp_filter_a_coef = bindConfig<Eigen::VectorXf>(store, node, "acc_z_hp_filter_a_coef");
    cfg.acc_z_hp_filter_b_coef = bindConfig<Eigen::VectorXf>(store, node, "acc_z_hp_filter_b_coef");
    cfg.filterImuACoef = bindConfig<Eigen::VectorXf>(store, node, "filterImuACoef");
    cfg.filterImuBCoef = bindConfig<Eigen::VectorXf>(store, node, "filterImuBCoef");
    cfg.filterTemperatureACoef = bindConfig<Eigen::VectorXf>(store, node, "filterTemperatureACoef");
    cfg.filterTemperatureBCoef = bindConfig<Eigen::VectorXf>(store, node, "filterTemperatureBCoef");
    cfg.filterIntegratedDelayedGyroACoef =
        bindConfig<Eigen::VectorXf>(store, node, "filterIntegratedDelayedGyroACoef");
    cfg.filterIntegratedDelayedGyroBCoef =
        bindConfig<Eigen::VectorXf>(store, node, "filterIntegratedDelayedGyroBCoef");
    return cfg;
}

// Filters get their coefficients before any step can run. The video vectors are only ever grown
// here, with zeros in the new elements; filterGyroscope indexes them without a check and relies on
// that size.
SensorGyroAccProcessing::SensorGyroAccProcessing(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    initFilters();
    accZHighPassFilter.init(*config.acc_z_hp_filter_b_coef, *config.acc_z_hp_filter_a_coef);
    // The engine sizes these for one sample; every sample of a full FIFO gets its own element,
    // so the step writes in place and never allocates.
    for (std::vector<float> *v :
         {output.video_gyro_x_unbias, output.video_gyro_y_unbias, output.video_gyro_z_unbias})
        if (v->size() < HAL_FIFO_SAMPLES)
            v->resize(HAL_FIFO_SAMPLES, 0.0f);
}

// Accelerometer and gyroscope share one coefficient set on all axes, so their filtered signals
// have the same lag and stay comparable in time. Giving one sensor other coefficients would shift
// it against the other.
void SensorGyroAccProcessing::initFilters()
{
    const Eigen::VectorXf &b = *config.filterImuBCoef;
    const Eigen::VectorXf &a = *config.filterImuACoef;
    for (int axis = 0; axis < 3; ++axis) {
        accFilter[axis].init(b, a);
        gyroFilter[axis].init(b, a);
    }
    // Positive on z, so the local z axis points down and a level sensor at rest reads about -9.81
    // there.
    gravity = {0.0f, 0.0f, 9.81f};
    for (DigitalFilter &filter : integratedGyroFilter)
        filter.init(*config.filterIntegratedDelayedGyroBCoef,
                    *config.filterIntegratedDelayedGyroACoef);
    temperatureFilter.init(*config.filterTemperatureBCoef, *config.filterTemperatureACoef);
}

// Limits the reported FIFO size to what the arrays hold: a negative size becomes 0, one above
// HAL_FIFO_SAMPLES becomes HAL_FIFO_SAMPLES. Both the sample reads and the writes to the video
// vectors depend on this bound.
int32_t SensorGyroAccProcessing::sampleCount() const
{
    return std::clamp<int32_t>(input.hal_sensors_data->HAL_fifo_size, 0, HAL_FIFO_SAMPLES);
}

// Seeds the filters with the first sample and then steps through the rest, so that the output
// starts at the measured level instead of climbing to it from zero.
void SensorGyroAccProcessing::initAccFilter()
{
    const HAL_imu_samples_t *samples = input.hal_sensors_data->acc_samples;
    seed(accFilter, sampleAt(samples, 0), accOutput);
    run(accFilter, samples, 1, sampleCount(), accOutput, *output.sensor_acc_raw_m_s2);
    *output.estimator_accs_filt_m_s2 = accOutput;
}

// Same scheme as initAccFilter. The bias is left in, because filterGyroscope also filters biased
// samples and subtracts the bias from the result.
void SensorGyroAccProcessing::initGyroFilter()
{
    const HAL_imu_samples_t *samples = input.hal_sensors_data->gyro_samples;
    seed(gyroFilter, sampleAt(samples, 0), gyroOutput);
    run(gyroFilter, samples, 1, sampleCount(), gyroOutput, *output.sensor_gyro_raw_rad_s);
    *output.estimator_gyros_filt_rad_s = gyroOutput;
}

// Starts at sample 0, unlike initAccFilter, since here no sample has been used as a seed. An empty
// FIFO publishes the previous output again.
void SensorGyroAccProcessing::filterAccelerometer()
{
    run(accFilter, input.hal_sensors_data->acc_samples, 0, sampleCount(), accOutput,
        *output.sensor_acc_raw_m_s2);
    *output.estimator_accs_filt_m_s2 = accOutput;
}

// The bias is removed after filtering for the filtered output, but sample by sample for the video
// vectors. Only the first n video elements are written; the ones behind them keep values from
// earlier calls, so a reader needs the sample count too.
void SensorGyroAccProcessing::filterGyroscope()
{
    const HAL_imu_samples_t *samples = input.hal_sensors_data->gyro_samples;
    const int32_t n = sampleCount();
    const Eigen::Vector3f bias = *input.estimator_gyros_bias_rad_s;
    run(gyroFilter, samples, 0, n, gyroOutput, *output.sensor_gyro_raw_rad_s);
    // The raw samples, unbiased, one element per sample.
    for (int32_t k = 0; k < n; ++k) {
        const Eigen::Vector3f g = sampleAt(samples, k);
        (*output.video_gyro_x_unbias)[k] = g.x() - bias.x();
        (*output.video_gyro_y_unbias)[k] = g.y() - bias.y();
        (*output.video_gyro_z_unbias)[k] = g.z() - bias.z();
    }
    *output.estimator_gyros_filt_rad_s = gyroOutput;
    *output.estimator_gyros_filt_unbias_rad_s = gyroOutput - bias;
}

// Works on the filtered acceleration with its bias still included, so filterAccelerometer has to
// run first.
void SensorGyroAccProcessing::computeAccNorm()
{
    const Eigen::Vector3f &f = *input.estimator_accs_filt_m_s2;
    *output.estimator_raw_accs_norm_m_s2 =
        std::sqrt(f.x() * f.x() + (f.y() * f.y() + f.z() * f.z()));
}

// Removes the x and y bias, rotates into the local frame and cancels gravity. With an identity
// rotation, no bias and a filtered value of (0, 0, -9.81), the result is zero.
void SensorGyroAccProcessing::computeHorizontalFrameAcceleration()
{
    const Eigen::Vector3f &f = *input.estimator_accs_filt_m_s2;
    const Eigen::Vector3f &c = *input.estimator_accs_bias_m_s2;
    // The z bias stays in: the horizontal frame adds gravity back on z.
    const Eigen::Vector3f v(f.x() - c.x(), f.y() - c.y(), f.z());
    *output.estimator_spec_accs_horz_frame_m_s2 =
        rotate(*input.estimator_r_body_to_local, v) + gravity;
}

void SensorGyroAccProcessing::computeHorizontalFrameGyro()
{
    *output.estimator_gyros_filt_unbias_horz_frame_rad_s =
        rotate(*input.estimator_r_body_to_local, *input.estimator_gyros_filt_unbias_rad_s);
}

// Subtracts the bias before the filters, so they never see it. The filter state carries over
// between calls, which means each sample must be fed exactly once and in order.
void SensorGyroAccProcessing::integrateGyros()
{
    const HAL_imu_samples_t *samples = input.hal_sensors_data->gyro_samples;
    const int32_t n = sampleCount();
    // With an empty FIFO the published values and the tick count stay as they are.
    if (n < 1)
        return;
    // Ticks count samples, not calls: FIFOs of 5, 5 and 4 add 14. The counter is unsigned and
    // wraps to zero past its maximum, so compare ticks by difference.
    const Eigen::Vector3f bias = *input.estimator_gyros_bias_rad_s;
    for (int32_t k = 0; k < n; ++k)
        step(integratedGyroFilter, sampleAt(samples, k) - bias, integratedOutput);
    *output.estimator_integrated_gyros_values = integratedOutput;
    *output.nb_ticks += static_cast<uint32_t>(n);
}

// Takes the temperature from the current acquisition, so a sample has to be in place before the
// call.
void SensorGyroAccProcessing::resetTemperatureFilter()
{
    temperatureFilter.reset(input.hal_sensors_data->imu_temperature, 0.0f);
}

} // namespace Nimbral
