/*
 * Loads gyroscope and accelerometer samples into the FIFO of the current step, calls single
 * methods of SensorGyroAccProcessing and compares the vectors they leave in the store. Filtering
 * comes first: the filtered rates and accelerations are what the bias removal, the norm and the
 * rotation into the horizontal frame work on. Some tests write those intermediate vectors
 * directly, so that one later stage can be checked without running the filters. Filter state lasts
 * as long as the block, so a new build() starts from a fresh one.
 */
#include "sensor_gyro_acc_processing.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Eigen::Vector3f;

class GyroAccTest : public BlockTest
{
  protected:
    GyroAccTest()
    {
        // The engine sizes the vision vectors for one sample.
        for (const char *name :
             {"video_gyro_x_unbias", "video_gyro_y_unbias", "video_gyro_z_unbias"})
            datum<std::vector<float>>(name).assign(1, 0.0f);
        // The coefficients sum to 0.5 on both sides, so the steady gain is 0.5 / 0.5 = 1, while
        // the feedback term makes the result depend on the order of the samples.
        setFilters(coefficients({0.25f, 0.25f}), coefficients({1.0f, -0.5f}));
    }
    void setFilters(const Eigen::VectorXf &b, const Eigen::VectorXf &a)
    {
        param<Eigen::VectorXf>("filterImuBCoef") = b;
        param<Eigen::VectorXf>("filterImuACoef") = a;
        param<Eigen::VectorXf>("filterIntegratedDelayedGyroBCoef") = b;
        param<Eigen::VectorXf>("filterIntegratedDelayedGyroACoef") = a;
    }
    Nimbral::SensorGyroAccProcessing &build()
    {
        block = std::make_unique<Nimbral::SensorGyroAccProcessing>(
            store, blockNode("SensorGyroAccProcessing"));
        return *block;
    }
    // Returns a reference into the store, so it serves for writing inputs as well as reading
    // results; a test that needs an earlier value has to copy it into a Vector3f.
    Vector3f &vec(const char *name) { return datum<Vector3f>(name); }

    std::unique_ptr<Nimbral::SensorGyroAccProcessing> block;
};

// Six independent filters, three gyro axes and then three accelerometer axes, replay the same
// samples as a reference. Only the output after the last sample is published, so a skipped or
// reversed sample would show up in it. The gyro bias is subtracted after filtering, and the raw
// vectors hold the newest sample.
TEST_F(GyroAccTest, EverySampleOfTheFifoIsFilteredOldestFirst)
{
    auto &b = build();
    const std::vector<Vector3f> gyro{{0.1f, 0.2f, 0.3f}, {0.4f, -0.2f, 0.0f}, {1.0f, 2.0f, 3.0f}};
    const std::vector<Vector3f> acc{{1.0f, 0.0f, -9.0f}, {2.0f, 1.0f, -9.5f}, {0.5f, 0.5f, -10.0f}};
    setImu(gyro, acc);
    vec("estimator_gyros_bias_rad_s") = {0.01f, 0.02f, 0.03f};
    b.filterGyroscope();
    b.filterAccelerometer();

    DigitalFilter reference[6];
    for (DigitalFilter &f : reference)
        f.init(coefficients({0.25f, 0.25f}), coefficients({1.0f, -0.5f}));
    Vector3f g, a;
    for (size_t k = 0; k < gyro.size(); ++k)
        for (int axis = 0; axis < 3; ++axis) {
            g[axis] = reference[axis].step(gyro[k][axis]);
            a[axis] = reference[3 + axis].step(acc[k][axis]);
        }
    EXPECT_TRUE(vec("estimator_gyros_filt_rad_s").isApprox(g));
    EXPECT_TRUE(
        vec("estimator_gyros_filt_unbias_rad_s").isApprox(g - Vector3f(0.01f, 0.02f, 0.03f)));
    EXPECT_TRUE(vec("estimator_accs_filt_m_s2").isApprox(a));
    EXPECT_EQ(vec("sensor_gyro_raw_rad_s"), gyro.back());
    EXPECT_EQ(vec("sensor_acc_raw_m_s2"), acc.back());
}

// With an empty FIFO the filters must not step, hence the exact comparisons. The unbiased rates
// are still recomputed, as the old filtered rates minus the bias of this step, so a bias update
// takes effect without a new sample. The vision data, the integrated values and the tick count
// stay as they were.
TEST_F(GyroAccTest, WithNoSampleOnlyTheUnbiasedRatesFollowTheCurrentBias)
{
    auto &b = build();
    setImu({{0.1f, 0.2f, 0.3f}}, {{1.0f, 2.0f, -9.0f}});
    b.filterGyroscope();
    b.filterAccelerometer();
    b.integrateGyros();
    const Vector3f filtered = vec("estimator_gyros_filt_rad_s");
    const Vector3f acc = vec("estimator_accs_filt_m_s2");
    const Vector3f integrated = vec("estimator_integrated_gyros_values");
    const std::vector<float> videoX = datum<std::vector<float>>("video_gyro_x_unbias");
    const uint32_t ticks = datum<uint32_t>("nb_ticks");

    setImu({}, {});
    sample.gyro_fifo[0][0] = 50.0f; // never read
    vec("estimator_gyros_bias_rad_s") = {0.05f, 0.0f, -0.05f};
    b.filterGyroscope();
    b.filterAccelerometer();
    b.integrateGyros();
    EXPECT_EQ(vec("estimator_gyros_filt_rad_s"), filtered);
    EXPECT_EQ(vec("estimator_gyros_filt_unbias_rad_s"), filtered - Vector3f(0.05f, 0.0f, -0.05f));
    EXPECT_EQ(vec("estimator_accs_filt_m_s2"), acc);
    EXPECT_EQ(vec("sensor_gyro_raw_rad_s"), Vector3f(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(vec("estimator_integrated_gyros_values"), integrated);
    EXPECT_EQ(datum<std::vector<float>>("video_gyro_x_unbias"), videoX);
    EXPECT_EQ(datum<uint32_t>("nb_ticks"), ticks);
}

// The vision vectors grow from one entry to a full FIFO and hold raw samples minus the bias, not
// filtered ones: for k = 2, x is 0.2 - 0.5 = -0.3 and z is 3 - 1 = 2.
TEST_F(GyroAccTest, AFullFifoGivesTheVisionFiveUnbiasedRawSamples)
{
    auto &b = build();
    std::vector<Vector3f> gyro;
    for (int k = 0; k < HAL_FIFO_SAMPLES; ++k)
        gyro.emplace_back(0.1f * k, -0.1f * k, 1.0f + k);
    setImu(gyro, std::vector<Vector3f>(gyro.size(), Vector3f(0.0f, 0.0f, -9.81f)));
    vec("estimator_gyros_bias_rad_s") = {0.5f, 0.25f, 1.0f};
    // Taken while the vector still has one entry; the same address after growth means the block
    // had already reserved room for a full FIFO.
    const float *before = datum<std::vector<float>>("video_gyro_z_unbias").data();
    b.filterGyroscope();
    const auto &x = datum<std::vector<float>>("video_gyro_x_unbias");
    const auto &y = datum<std::vector<float>>("video_gyro_y_unbias");
    const auto &z = datum<std::vector<float>>("video_gyro_z_unbias");
    ASSERT_EQ(z.size(), size_t(HAL_FIFO_SAMPLES));
    EXPECT_EQ(z.data(), before) << "the step must not reallocate";
    for (int k = 0; k < HAL_FIFO_SAMPLES; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(x[k], 0.1f * k - 0.5f);
        EXPECT_FLOAT_EQ(y[k], -0.1f * k - 0.25f);
        EXPECT_FLOAT_EQ(z[k], 1.0f + k - 1.0f);
    }
}

// A count of 1000 is treated as HAL_FIFO_SAMPLES, which keeps the reads inside the arrays, and a
// count of -3 as no sample, so the ticks neither grow nor wrap around.
TEST_F(GyroAccTest, AFifoCountBeyondTheBuffersIsCutToThem)
{
    auto &b = build();
    setImu({{1.0f, 1.0f, 1.0f}}, {{0.0f, 0.0f, -9.81f}});
    sample.HAL_fifo_size = 1000;
    b.filterGyroscope();
    b.integrateGyros();
    EXPECT_EQ(datum<uint32_t>("nb_ticks"), uint32_t(HAL_FIFO_SAMPLES));
    sample.HAL_fifo_size = -3;
    b.integrateGyros();
    EXPECT_EQ(datum<uint32_t>("nb_ticks"), uint32_t(HAL_FIFO_SAMPLES));
}

// Initialisation has to publish the sample itself, exactly, instead of running it through the
// coefficients. The third set shows this best: its b values sum to 0, so a steady input would
// settle at 0.
TEST_F(GyroAccTest, InitOnOneSampleStartsAtRestOnItWhateverTheCoefficients)
{
    const struct {
        Eigen::VectorXf b, a;
    } cases[] = {
        {coefficients({0.25f, 0.25f}), coefficients({1.0f, -0.5f})},
        {coefficients({0.02f, 0.04f, 0.02f}), coefficients({1.0f, -1.56f, 0.64f})},
        {coefficients({1.0f, -1.0f}), coefficients({1.0f, 0.3f})}, // not even unit gain
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.b.size());
        setFilters(c.b, c.a);
        auto &b = build();
        const Vector3f acc(0.3f, -0.7f, -9.6f), gyro(0.01f, 0.02f, -0.03f);
        setImu({gyro}, {acc});
        b.initAccFilter();
        b.initGyroFilter();
        EXPECT_EQ(vec("estimator_accs_filt_m_s2"), acc);
        EXPECT_EQ(vec("estimator_gyros_filt_rad_s"), gyro);
        EXPECT_EQ(vec("sensor_acc_raw_m_s2"), acc);
    }
}

TEST_F(GyroAccTest, LevelAtRestTheHorizontalAccelerationIsZeroEvenWithAZBias)
{
    auto &b = build();
    datum<Eigen::Matrix3f>("estimator_r_body_to_local").setIdentity();
    vec("estimator_accs_filt_m_s2") = {0.0f, 0.0f, -9.81f};
    for (float biasZ : {0.0f, 0.4f}) {
        SCOPED_TRACE(biasZ);
        vec("estimator_accs_bias_m_s2") = {0.0f, 0.0f, biasZ};
        b.computeHorizontalFrameAcceleration();
        EXPECT_EQ(vec("estimator_spec_accs_horz_frame_m_s2"), Vector3f::Zero());
    }
    // The x and y biases are removed before the rotation.
    vec("estimator_accs_filt_m_s2") = {1.0f, -2.0f, -9.81f};
    vec("estimator_accs_bias_m_s2") = {1.0f, -2.0f, 0.0f};
    b.computeHorizontalFrameAcceleration();
    EXPECT_EQ(vec("estimator_spec_accs_horz_frame_m_s2"), Vector3f::Zero());
}

// The norm is sqrt(9 + 16 + 144) = 13. Ticks count samples, not calls: two calls with two samples
// each give 4.
TEST_F(GyroAccTest, NormAndHorizontalRatesAndTicks)
{
    auto &b = build();
    vec("estimator_accs_filt_m_s2") = {3.0f, 4.0f, -12.0f};
    b.computeAccNorm();
    EXPECT_FLOAT_EQ(datum<float>("estimator_raw_accs_norm_m_s2"), 13.0f);

    // A quarter turn about z maps x onto y.
    datum<Eigen::Matrix3f>("estimator_r_body_to_local") << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    vec("estimator_gyros_filt_unbias_rad_s") = {0.5f, 0.0f, 0.25f};
    b.computeHorizontalFrameGyro();
    EXPECT_TRUE(
        vec("estimator_gyros_filt_unbias_horz_frame_rad_s").isApprox(Vector3f(0.0f, 0.5f, 0.25f)));

    setImu({{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}, {{}, {}});
    b.integrateGyros();
    b.integrateGyros();
    EXPECT_EQ(datum<uint32_t>("nb_ticks"), 4u);
}

} // namespace
