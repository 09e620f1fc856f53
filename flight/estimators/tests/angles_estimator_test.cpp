/*
 * Runs the gyro and accelerometer processing block and the attitude estimator as a chain, against
 * a simulated body whose true attitude is known. Most tests either feed IMU samples through step()
 * and compare the estimate with the truth, or write the filtered measures straight into the store
 * and call one estimator method, which keeps the processing block from overwriting them. The
 * others cover the accelerometer bias: flat trim, its file of three raw floats and the limit
 * applied on landing. Parameters and the calibration file have to be in place before build(),
 * because the estimator opens the file while it is constructed.
 */
#include "angles_estimator.h"

#include "attitude_stream.h"
#include "block_test_fixture.h"
#include "board_tree.h"
#include "math_utils.h"
#include "sensor_gyro_acc_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{

using Eigen::Quaternionf;
using Eigen::Vector3f;

constexpr const char *calibrationPath = "/data/nimbral/acc_bias.bin";

// Parameters and data live in the store and outlast the blocks, so a test may change a gain
// between two calls or build the pair again and keep the values.
class AnglesTest : public BlockTest
{
  protected:
    AnglesTest()
    {
        board.mkdir("/data/nimbral");
        param<std::string>("pathToAccBiasFile") = calibrationPath;
        // The IMU filters pass the last sample through.
        for (const char *name : {"filterImuBCoef", "filterImuACoef"})
            param<Eigen::VectorXf>(name) = coefficients({1.0f, 0.0f});
        // With these coefficients the filter is y = 0.5 u + 0.5 y_previous. Its steady gain is 0.5
        // / (1 - 0.5) = 1, so a constant rate is learnt at its full value.
        param<Eigen::VectorXf>("filter_gyros_bias_b_coef") = coefficients({0.5f, 0.0f});
        param<Eigen::VectorXf>("filter_gyros_bias_a_coef") = coefficients({1.0f, -0.5f});
        // A correction rate of 2 per second, hence a time constant of 0.5 s or 100 steps of 5 ms.
        param<float>("imu_fusion_acc_gain") = 2.0f;
        // Zero stops the fusion from learning a gyro bias; the tests about that learning set their
        // own gain.
        param<float>("imu_fusion_bias_gain") = 0.0f;
        param<float>("threshold_gyro_filter_for_flip") = 3.0f;
        param<float>("maxAccDiffForFusion") = 0.2f;
        param<float>("accHorizontalityTest") = 1.0f;
        param<float>("maxAccBias") = 0.5f;
        datum<std::vector<float>>("video_gyro_x_unbias").assign(1, 0.0f);
    }

    // A second call replaces both blocks, and the new estimator opens the calibration file again.
    Nimbral::AnglesEstimator &build()
    {
        processing = std::make_unique<Nimbral::SensorGyroAccProcessing>(
            store, blockNode("SensorGyroAccProcessing"));
        estimator = std::make_unique<Nimbral::AnglesEstimator>(store, blockNode("AnglesEstimator"));
        return *estimator;
    }
    // The truth turns at the body rate for one 5 ms step, then the chain runs once.
    void step(const Vector3f &rate, const Vector3f &gyroBias = Vector3f::Zero())
    {
        std::vector<Vector3f> gyro, acc;
        for (int k = 0; k < 5; ++k) {
            // The body turns before the force is taken, so each accelerometer sample belongs to
            // the end of its millisecond.
            truth.turn(rate, 0.001f);
            // The bias goes into the measure and not into the truth, which is what makes it an
            // error for the estimator to find.
            gyro.push_back(rate + gyroBias);
            acc.push_back(truth.specificForce());
        }
        setImu(gyro, acc);
        // Both filters run before the estimator, which works on their outputs; the Euler angles
        // come last because they follow from the attitude compute() has just updated.
        processing->filterGyroscope();
        processing->filterAccelerometer();
        estimator->compute();
        estimator->updateEulerAndRotation();
    }
    Quaternionf &attitude() { return datum<Quaternionf>("estimator_attitude_quaternion"); }
    Vector3f &vec(const char *name) { return datum<Vector3f>(name); }
    float error() { return attitudeError(truth.q, attitude()); }
    std::string fileBytes() { return board.read(calibrationPath); }
    static std::string floats(const Vector3f &v)
    {
        // Three floats of four bytes in the machine's own byte order, the layout the calibration
        // file is compared with.
        return std::string(reinterpret_cast<const char *>(v.data()), 12);
    }

    testing_board::BoardTree board;
    AttitudeTruth truth;
    std::unique_ptr<Nimbral::SensorGyroAccProcessing> processing;
    std::unique_ptr<Nimbral::AnglesEstimator> estimator;
};

TEST_F(AnglesTest, FollowsARollAHoldAndAYawWithinHalfADegree)
{
    build();
    // Truth starts at identity too, so the run begins without error and any error seen later was
    // built up on the way.
    attitude().setIdentity();
    const Vector3f roll(30.0f * degrees, 0.0f, 0.0f);
    float worst = 0.0f;
    for (int n = 0; n < 600; ++n) {
        // The yaw turns about the local vertical, seen in body axes.
        const Vector3f yaw = truth.q.conjugate() * Vector3f(0.0f, 0.0f, 90.0f * degrees);
        // Three phases of 200 steps, 1 s each: 30 degrees/s gives the 30 degree roll, then a hold,
        // then 90 degrees/s gives the 90 degree heading.
        step(n < 200 ? roll : n < 400 ? Vector3f::Zero() : yaw);
        worst = std::fmax(worst, error());
    }
    // The bound covers the largest error of all 600 steps, not just the final one.
    EXPECT_LT(worst, 0.5f * degrees);
    const Vector3f euler = vec("estimator_fused_euler_angles_rad");
    EXPECT_NEAR(euler.x(), 30.0f * degrees, 0.5f * degrees);
    EXPECT_NEAR(euler.y(), 0.0f, 0.5f * degrees);
    EXPECT_NEAR(euler.z(), 90.0f * degrees, 0.5f * degrees);
    // The reference is built from roll and pitch alone, so the matrix must carry no heading even
    // though the drone has yawed by 90 degrees.
    EXPECT_TRUE(datum<Eigen::Matrix3f>("estimator_r_body_to_local")
                    .isApprox(Nimbral::Utils::rotationMatrixFromTilt(euler.x(), euler.y())));
}

TEST_F(AnglesTest, ATiltErrorDecaysWithTheTimeConstantOfTheFusionGain)
{
    build();
    // The truth is rolled by 10 degrees under a level estimate, so err0 / 2 is the 5 degrees used
    // below.
    truth.q = Quaternionf(Eigen::AngleAxisf(10.0f * degrees, Vector3f::UnitX()));
    attitude().setIdentity();
    // d(err)/dt = -k sin(err): tan(err / 2) = tan(err0 / 2) exp(-k t), k = 2 /s.
    for (int tau = 1; tau <= 2; ++tau) {
        for (int n = 0; n < 100; ++n)
            step(Vector3f::Zero());
        // From 10 degrees this gives about 3.69 degrees after the first time constant and 1.36
        // after the second. The error is not reset between the two, hence the exponent in whole
        // time constants from the start.
        const float expected = 2.0f * std::atan(std::tan(5.0f * degrees) * std::exp(-float(tau)));
        EXPECT_NEAR(error(), expected, 0.03f * expected) << tau << " time constants";
    }
}

TEST_F(AnglesTest, NoCorrectionWhileTheNormDiffersFromOneGByTheLimitOrMore)
{
    build();
    // A level estimate, a measure rolled by 10 degrees and 1.3 g strong.
    vec("estimator_accs_filt_m_s2") =
        Vector3f(0.0f, -std::sin(0.1745f), -std::cos(0.1745f)) * 1.3f * 9.81f;
    // Worked out from the stored floats rather than written as 0.3, because the two cases lie one
    // representable float apart: a limit equal to the gap refuses the correction, the next float
    // above it allows it.
    const float gap = std::fabs((vec("estimator_accs_filt_m_s2") * 0.1019368f).norm() - 1.0f);
    const struct {
        float limit;
        bool corrected;
    } cases[] = {{gap, false}, {std::nextafter(gap, 2.0f), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        param<float>("maxAccDiffForFusion") = c.limit;
        // compute() moves the attitude, so each case needs a level start for the sign of x to mean
        // something.
        attitude().setIdentity();
        estimator->compute();
        EXPECT_EQ(attitude().x() > 0.0f, c.corrected); // corrected towards the measured roll
    }
}

TEST_F(AnglesTest, AZeroMeasureTakesNoCorrectionWhateverTheLimit)
{
    build();
    // A zero norm is 1.0 away from one g, which this limit would let through; the refusal must
    // therefore come from the zero measure itself.
    param<float>("maxAccDiffForFusion") = 1.5f;
    // Non-zero, so that a correction, if one were made, would show in the bias as well.
    param<float>("imu_fusion_bias_gain") = 0.001f;
    vec("estimator_accs_filt_m_s2").setZero();
    attitude().setIdentity();
    estimator->compute();
    // Exact equality: the rates are zero too, so the attitude must come out with the same bits of
    // value it went in with.
    EXPECT_EQ(attitude().coeffs(), Quaternionf::Identity().coeffs());
    EXPECT_EQ(vec("estimator_gyros_bias_rad_s"), Vector3f::Zero());
}

TEST_F(AnglesTest, AnInjectedGyroBiasIsLearntWithItsSign)
{
    build();
    // s^2 + k s + ki: k = 2 /s, ki = 0.000025 / 0.005 per step = 1 /s^2, critically damped.
    param<float>("imu_fusion_bias_gain") = 0.000025f;
    attitude().setIdentity();
    // No bias about z, since gravity shows nothing of a turn about the vertical and a level drone
    // could not learn it.
    const Vector3f injected(0.01f, -0.02f, 0.0f);
    // 2400 steps are 12 s. With k = 2 and ki = 1 the polynomial is (s + 1)^2, so that is twelve
    // time constants of 1 s.
    for (int n = 0; n < 2400; ++n)
        step(Vector3f::Zero(), injected);
    const Vector3f learnt = vec("estimator_gyros_bias_rad_s");
    EXPECT_NEAR(learnt.x(), injected.x(), 0.1f * std::fabs(injected.x()));
    EXPECT_NEAR(learnt.y(), injected.y(), 0.1f * std::fabs(injected.y()));
    EXPECT_LT(error(), 0.1f * degrees);
}

TEST_F(AnglesTest, TheBiasIsFrozenFromTheFlipRateOn)
{
    build();
    param<float>("imu_fusion_bias_gain") = 0.001f;
    // One g strong and rolled by 0.2 rad: the norm test passes and there is a tilt error to learn
    // from, leaving the rate as the deciding factor.
    vec("estimator_accs_filt_m_s2") = Vector3f(0.0f, -std::sin(0.2f), -std::cos(0.2f)) * 9.81f;
    const struct {
        float rateZ;
        bool frozen;
    } cases[] = {{3.0f, true}, {-3.5f, true}, {std::nextafter(3.0f, 0.0f), false}};
    // The limit is 3 rad/s. Exactly 3 freezes, -3.5 shows that the magnitude counts, and the float
    // just below 3 still learns.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rateZ);
        vec("estimator_gyros_filt_rad_s") = {0.0f, 0.0f, c.rateZ};
        vec("estimator_gyros_bias_rad_s").setZero();
        attitude().setIdentity();
        estimator->compute();
        EXPECT_EQ(vec("estimator_gyros_bias_rad_s").isZero(), c.frozen);
        if (!c.frozen) {
            EXPECT_LT(vec("estimator_gyros_bias_rad_s").x(), 0.0f); // lowers b_x for a roll error
        }
    }
}

TEST_F(AnglesTest, InitialAttitudeIsLevelledOnGravityWithHeadingZero)
{
    build();
    // The truth has a heading of 0.3 rad, but gravity does not reveal it, so the expected heading
    // is zero while pitch and roll are recovered.
    truth.q = Quaternionf(Eigen::AngleAxisf(0.3f, Vector3f::UnitZ()) *
                          Eigen::AngleAxisf(0.2f, Vector3f::UnitY()) *
                          Eigen::AngleAxisf(-0.1f, Vector3f::UnitX()));
    vec("estimator_accs_filt_m_s2") = truth.specificForce();
    estimator->initAttitudeFromAccelerometer();
    const Vector3f euler = vec("estimator_fused_euler_angles_rad");
    EXPECT_NEAR(euler.x(), -0.1f, 1e-5f);
    EXPECT_NEAR(euler.y(), 0.2f, 1e-5f);
    EXPECT_EQ(euler.z(), 0.0f);
    EXPECT_NEAR(Nimbral::Utils::eulerFromQuaternion(attitude()).z(), 0.0f, 1e-6f);
}

TEST_F(AnglesTest, GyroBiasFiltersLearnOnlyWhileImmobile)
{
    build();
    vec("estimator_gyros_filt_rad_s") = {0.02f, 0.0f, 0.0f};
    // The reset copies the present filtered rate into the bias and seeds the filter with it,
    // although immobility has not been declared yet.
    estimator->resetGyroBiasFilters();
    EXPECT_EQ(vec("estimator_gyros_bias_rad_s"), Vector3f(0.02f, 0.0f, 0.0f));

    datum<bool>("estimator_immobile_detected") = true;
    vec("estimator_gyros_filt_rad_s") = {0.04f, 0.0f, 0.0f};
    estimator->updateGyroBias();
    // 0.5 u, and -(-0.5) of the seeded output 0.02.
    EXPECT_FLOAT_EQ(vec("estimator_gyros_bias_rad_s").x(), 0.5f * 0.04f + 0.5f * 0.02f);

    datum<bool>("estimator_immobile_detected") = false;
    // A rate of 1 rad/s while moving must leave the bias at 0.03.
    vec("estimator_gyros_filt_rad_s") = {1.0f, 1.0f, 1.0f};
    estimator->updateGyroBias();
    EXPECT_FLOAT_EQ(vec("estimator_gyros_bias_rad_s").x(), 0.03f);
    // Reseeded on the bias: the next still step starts from it.
    datum<bool>("estimator_immobile_detected") = true;
    vec("estimator_gyros_filt_rad_s") = {0.03f, 0.0f, 0.0f};
    // 0.5 * 0.03 + 0.5 * 0.03 stays at 0.03. Had the filter kept the 1 rad/s sample as its past
    // output, the result would be above 0.5.
    estimator->updateGyroBias();
    EXPECT_FLOAT_EQ(vec("estimator_gyros_bias_rad_s").x(), 0.03f);
}

TEST_F(AnglesTest, AnAcceptedFlatTrimLevelsTheDroneAndWritesTheBias)
{
    build();
    datum<bool>("estimator_immobile_detected") = true;
    // Within the horizontal limit of 1 on x and y. The bias is what differs from a level drone at
    // rest, so z gives -9.7 + 9.81 = 0.11.
    const Vector3f f(0.3f, -0.2f, -9.7f);
    vec("estimator_accs_filt_m_s2") = f;
    vec("estimator_gyros_filt_rad_s") = {0.01f, 0.02f, 0.03f};
    // Starts with a heading of 1 rad, where w is about 0.88, so that w = 1 afterwards proves the
    // trim clears the heading too.
    attitude() = Quaternionf(Eigen::AngleAxisf(1.0f, Vector3f::UnitZ()));
    estimator->flatTrim();

    const Vector3f bias(f.x(), f.y(), f.z() + 9.81f);
    EXPECT_EQ(vec("estimator_accs_bias_m_s2"), bias);
    EXPECT_TRUE(vec("estimator_fused_euler_angles_rad").isZero(1e-6f));
    EXPECT_NEAR(attitude().w(), 1.0f, 1e-6f);
    EXPECT_EQ(vec("estimator_gyros_bias_rad_s"), Vector3f(0.01f, 0.02f, 0.03f));
    EXPECT_EQ(fileBytes(), floats(bias));
    EXPECT_EQ(countLogged(LOG_INFO, std::string("Wrote calibration data to ") + calibrationPath),
              1);
    EXPECT_EQ(countLogged(LOG_INFO, "********************Flat Trim *********************"), 1);
}

TEST_F(AnglesTest, AFlatTrimIsRefusedOnTheBackOffLevelOrMoving)
{
    build();
    // One reason per case: gravity on the wrong side, x exactly at the limit of 1, y at the limit
    // with a negative sign, and a level drone that is moving.
    const struct {
        bool immobile;
        Vector3f f;
        const char *warning;
    } cases[] = {
        {true,
         {0.0f, 0.0f, 9.81f},
         "[From Estimator FSM] Flat trim rejected: immobility: 1 , acc : 0.000000; 0.000000; "
         "9.810000 "},
        {true,
         {1.0f, 0.0f, -9.81f},
         "[From Estimator FSM] Flat trim rejected: immobility: 1 , acc : 1.000000; 0.000000; "
         "-9.810000 "},
        {true,
         {0.0f, -1.0f, -9.81f},
         "[From Estimator FSM] Flat trim rejected: immobility: 1 , acc : 0.000000; -1.000000; "
         "-9.810000 "},
        {false,
         {0.0f, 0.0f, -9.81f},
         "[From Estimator FSM] Flat trim rejected: immobility: 0 , acc : 0.000000; 0.000000; "
         "-9.810000 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.warning);
        datum<bool>("estimator_immobile_detected") = c.immobile;
        vec("estimator_accs_filt_m_s2") = c.f;
        estimator->flatTrim();
        // Each case has its own text, so the log needs no clearing between them for the count to
        // be 1.
        EXPECT_EQ(countLogged(LOG_WARNING, c.warning), 1);
        EXPECT_EQ(vec("estimator_accs_bias_m_s2"), Vector3f::Zero());
    }
    EXPECT_EQ(fileBytes(), "");
}

TEST_F(AnglesTest, ReadsTheCalibrationFileAsFarAsItHoldsFiniteValues)
{
    // These values have exact binary forms, so the comparisons can be exact and the logged
    // decimals are known.
    const Vector3f stored(0.25f, -0.5f, 0.125f);
    const Vector3f previous(1.0f, 2.0f, 3.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Values are taken up to where the file ends: four bytes replace x and keep y and z from
    // before. A value that is not finite keeps the whole previous bias, even the components that
    // were good.
    const struct {
        const char *name;
        std::string bytes; // absent file when it starts with '-'
        Vector3f expected;
        const char *warning;
    } cases[] = {
        {"twelve bytes", floats(stored), stored, nullptr},
        {"four bytes",
         floats(stored).substr(0, 4),
         {0.25f, 2.0f, 3.0f},
         "Could not read calibration data from "},
        {"missing", "-", previous, "Could not read calibration data from "},
        {"empty", "", previous, "Could not read calibration data from "},
        {"not a number", floats({0.1f, nan, 0.1f}), previous, "Calibration data in "},
        {"infinite", floats({inf, 0.0f, 0.0f}).substr(0, 4), previous, "Calibration data in "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same warning, which would otherwise be counted more than once.
        qlog_record_clear();
        // Takes away the file left by the previous case, so that "missing" really starts without
        // one.
        std::remove(board.path(calibrationPath).c_str());
        if (c.bytes != "-")
            board.write(calibrationPath, c.bytes);
        // Built after the file is prepared, since construction opens it and creates it when
        // absent.
        auto &estimator = build();
        vec("estimator_accs_bias_m_s2") = previous;
        estimator.readCalibration();
        EXPECT_EQ(vec("estimator_accs_bias_m_s2"), c.expected);
        const std::string path = calibrationPath;
        if (c.warning == nullptr) {
            EXPECT_EQ(countLogged(LOG_INFO, "Read calibration data from " + path), 1);
            EXPECT_EQ(countLogged(LOG_INFO, "Acc bias x = 0.250000 --- Acc bias y = -0.500000 --- "
                                            "Acc bias z = 0.125000 "),
                      1);
        } else if (std::strcmp(c.warning, "Calibration data in ") == 0) {
            EXPECT_EQ(countLogged(LOG_WARNING,
                                  "Calibration data in " + path + " is not finite, bias kept"),
                      1);
        } else {
            EXPECT_EQ(countLogged(LOG_WARNING, c.warning + path), 1);
        }
        EXPECT_TRUE(board.exists(calibrationPath)); // a missing file is created empty
    }
}

TEST_F(AnglesTest, WithoutAFileTheFlatTrimStillAppliesTheBias)
{
    // The directory does not exist, so the file can be neither opened nor created. It is set
    // before build() for the construction to meet the failure.
    param<std::string>("pathToAccBiasFile") = "/data/absent/acc_bias.bin";
    build();
    const auto lines = nimbralLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LoggedLine &line) {
        return line.priority == LOG_ERR &&
               line.text.rfind("Could not open calibration file /data/absent/acc_bias.bin : ", 0) ==
                   0;
    }));
    datum<bool>("estimator_immobile_detected") = true;
    vec("estimator_accs_filt_m_s2") = {0.1f, 0.1f, -9.8f};
    // Failing to save does not undo the trim: the bias is applied, with z = -9.8 + 9.81 = 0.01,
    // and a warning is logged.
    estimator->flatTrim();
    EXPECT_TRUE(vec("estimator_accs_bias_m_s2").isApprox(Vector3f(0.1f, 0.1f, 0.01f)));
    EXPECT_EQ(
        countLogged(LOG_WARNING, "Could not write calibration data to /data/absent/acc_bias.bin"),
        1);
}

TEST_F(AnglesTest, TheAccBiasIsClearedOnLandingOnlyAboveTheLimit)
{
    build();
    // The limit is 0.5 on the magnitude of x and y. Exactly 0.5 is kept, and one axis beyond it
    // clears both. The z component neither triggers the clearing nor is changed by it, even at -2.
    const struct {
        Vector3f bias, expected;
    } cases[] = {
        {{0.5f, -0.4f, 0.7f}, {0.5f, -0.4f, 0.7f}},
        {{-0.5f, 0.5f, 0.7f}, {-0.5f, 0.5f, 0.7f}},
        {{0.1f, 0.51f, 0.7f}, {0.0f, 0.0f, 0.7f}},
        {{-0.6f, 0.0f, -2.0f}, {0.0f, 0.0f, -2.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bias.transpose());
        vec("estimator_accs_bias_m_s2") = c.bias;
        estimator->limitAccBias();
        EXPECT_EQ(vec("estimator_accs_bias_m_s2"), c.expected);
    }
}

} // namespace
