/*
 * Drives the five-state altitude filter step by step and checks its states, its covariance and the
 * data it publishes. A full step is predict, which integrates the accelerometer, then
 * selectMeasurements, which chooses the sensors and moves the ground altitude, then update, which
 * corrects with the chosen sensors and publishes. The choice passes from the second to the third
 * through the flags useUS, useCarpet and usePressure, so some tests set these by hand and call
 * update alone. Inputs and results travel through the shared store, while the filter's own state
 * is read directly from the block.
 */
#include "height_estimator.h"

#include "block_test_fixture.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;
using Nimbral::HeightEstimator;
using Matrix5d = Eigen::Matrix<double, 5, 5>;
using Vector5d = Eigen::Matrix<double, 5, 1>;

// Values of controller_current_state that change which sensors may be used. The barometer test
// also uses 2, which is none of these.
constexpr uint32_t takeoff = 4, flying = 7, flip = 10;

// Fills the store with settings for a level drone at rest in the flying state, then builds the
// block. Each test starts from a new fixture and changes only what it needs.
class HeightTest : public BlockTest
{
  protected:
    HeightTest()
    {
        // The diagonals follow the state order: height, upward speed, accelerometer bias on body
        // x, the same on body z, and barometer offset. The last starts at a variance of 4, a
        // deviation of 2 m, because the offset is unknown at first; the others start at a
        // deviation of 0.1.
        Eigen::Matrix<float, 5, 1> p0, q;
        p0 << 0.01f, 0.01f, 0.01f, 0.01f, 4.0f;
        q << 1e-8f, 1e-6f, 1e-8f, 1e-8f, 1e-7f;
        param<Matrix5f>("kalmanAltitudeInitCovMatrix") = p0.asDiagonal();
        param<Matrix5f>("kalmanAltitudeQ") = q.asDiagonal();
        param<float>("rPressure") = 0.0277f;
        // Added to the variance of the barometer offset in update, once for each of ultrasound and
        // carpet that is used, and not in predict.
        param<float>("kalmanAltitudeQbiasPressureWithUS") = 1e-6f;
        param<float>("kalmanAltitudeQbiasPressureWithCarpet") = 1e-6f;
        // A step of 5 ms, or 200 Hz. One measure every 8 steps therefore gives the 25 Hz of the
        // simulated sensors.
        param<float>("adcTs") = 0.005f;
        param<float>("cosMaxAngleForAcceleroZBiasComputation") = 0.9f;
        param<float>("altitudeGapThreshold") = 0.25f;
        // Read together with zSpeedLimit: the accepted variance goes from 0.001 at 0.1 m/s to 0.1
        // at 1 m/s.
        param<Vector2f>("altitudeVarianceThrsdLimit") = {0.001f, 0.1f};
        param<Vector2f>("zSpeedLimit") = {0.1f, 1.0f};
        param<float>("minBaroFilteredAltitudeAtTakeoff") = 0.5f;
        param<uint8_t>("maxCountForHighAltitudeGndComputation") = 5;
        param<Vector2f>("usRange") = {0.1f, 4.0f};
        param<float>("usVarianceFilterGain") = 0.1f;
        param<Vector3f>("thresholdsForAltitudeInitAtTakeoff") = {0.5f, 0.2f, 0.1f};
        param<uint8_t>("maxCountForAltitudeInitAtTakeoff") = 3;
        param<float>("altitudeCarpetVarianceFilterGain") = 0.1f;
        param<float>("rUS") = 1e-4f;
        param<float>("rCarpet") = 1e-3f;
        param<float>("altitudeVarianceThresholdForGndComputation") = 0.05f;
        param<float>("altitudeVarianceResetFactor") = 2.0f;
        param<float>("altitudeVisionSensorToGround") = 0.065f;
        param<float>("USConeBoundaryAngle") = 0.5f;
        param<float>("UsAltMinForPresence") = 3.0f;
        param<float>("maxAccBias") = 0.5f;
        // At rest the accelerometer reads -9.81 on z and a push upwards makes it more negative, so
        // this threshold lies below the resting value.
        param<float>("takeOffDetectionAcceleroThreshold") = -11.0f;
        datum<Eigen::Quaternionf>("estimator_attitude_quaternion") = Eigen::Quaternionf::Identity();
        datum<Eigen::Matrix3f>("estimator_r_body_to_local") = Eigen::Matrix3f::Identity();
        datum<Vector3f>("estimator_accs_filt_m_s2") = {0.0f, 0.0f, -9.81f};
        datum<bool>("controller_is_flying") = true;
        datum<uint32_t>("controller_current_state") = flying;
        block = std::make_unique<HeightEstimator>(store, blockNode("HeightEstimator"));
    }
    HeightEstimator &h() { return *block; }
    // Sets the raw height even when it is not fresh, so a test can present an old or zero value
    // with the flag down.
    void ultrasound(float altitude, bool fresh = true)
    {
        usRaw = altitude;
        usFresh = fresh;
    }
    // The vision data has z pointing down, hence the sign. The block takes a carpet measure as new
    // only when this height changes, so repeated calls need different heights.
    void carpet(float height, int32_t patterns = 3)
    {
        datum<VisionCarpetDetection>("dataForCarpetDetection").positionZ = -height;
        datum<VisionCarpetDetection>("dataForCarpetDetection").patternCount = patterns;
        datum<bool>("vision_magic_carpet_is_ok") = true;
    }
    void state(uint32_t s) { datum<uint32_t>("controller_current_state") = s; }

    // References into the store, bound before the constructor body runs; writing them is writing
    // the block's inputs.
    float &usRaw = datum<float>("estimator_altitude_us_raw");
    bool &usFresh = datum<bool>("ultrasoundNewMeasure");
    // Declared last and so destroyed first, while the store of the base class still exists.
    std::unique_ptr<HeightEstimator> block;
};

// A climb 0 -> 2 m at 0.5 m/s and a hover, the accelerometer with a small bias and noise, the
// ultrasound and the barometer at 25 Hz; the ultrasound sits 0.2 m below the altitude origin.
TEST_F(HeightTest, TheFilterFollowsAClimbAndAHoverWithTheUltrasoundAndTheBarometer)
{
    // The barometer offset must end in the fifth state and leave the height alone, so the same
    // flight runs with two offsets and the same seed.
    for (float offset : {0.0f, 1.0f}) {
        SCOPED_TRACE(offset);
        std::mt19937 random(7);
        // The deviations match the filter settings: 0.01 squared is rUS, 1e-4, and 0.1664 squared
        // is rPressure, 0.0277.
        std::normal_distribution<float> usNoise(0.0f, 0.01f), baroNoise(0.0f, 2.0f * 0.0832f),
            accNoise(0.0f, 0.05f);
        const float ts = 0.005f, bias = 0.05f;
        // With the drone declared immobile, initKalmanFilter takes the z bias from the
        // accelerometer: -9.76 + 9.81 = 0.05.
        datum<bool>("estimator_immobile_detected") = true;
        datum<Vector3f>("estimator_accs_filt_m_s2") = {0.0f, 0.0f, -9.81f + bias};
        h().initKalmanFilter();
        EXPECT_NEAR(h().x[3], bias, 1e-6f);

        double height = 0.0, speed = 0.0;
        float worstHeight = 0.0f, worstSpeed = 0.0f;
        AltitudeComputationData &baro = datum<AltitudeComputationData>("alt_compute_pressure");
        Vector3f &acc = datum<Vector3f>("estimator_accs_filt_m_s2");
        // 15 s of flight. The two ramps of 0.2 s cover 0.05 m each and the 3.8 s at 0.5 m/s cover
        // 1.9 m, 2 m in all.
        for (int k = 0; k < 3000; ++k) {
            const float time = k * ts;
            // Speed ramps to 0.5 m/s in 0.2 s, holds until 2 m, then ramps back to 0.
            double acceleration = 0.0;
            if (time >= 0.5f && time < 0.7f)
                acceleration = 2.5;
            else if (time >= 4.5f && time < 4.7f)
                acceleration = -2.5;
            // Speed first, then height from the new speed: the same order as the filter's
            // prediction, so integration adds no error of its own.
            speed += acceleration * ts;
            height += speed * ts;
            acc.z() = static_cast<float>(-9.81 - acceleration) + bias + accNoise(random);
            ultrasound(static_cast<float>(height) + usNoise(random) + 0.2f, k % 8 == 0);
            // Half a period after the ultrasound, so the two sensors never correct in the same
            // step.
            baro.validMeasure = k % 8 == 4;
            baro.pressureAltitudeCompensated =
                static_cast<float>(height) + offset + baroNoise(random);
            h().predict();
            h().selectMeasurements();
            h().update();
            // The first second is left out to let the filter settle. The filter's height follows
            // the ultrasound, so it stands 0.2 m above the simulated one.
            if (time > 1.0f) {
                worstHeight = std::max(worstHeight, std::fabs(h().x[0] - float(height) - 0.2f));
                worstSpeed = std::max(worstSpeed, std::fabs(h().x[1] - float(speed)));
            }
        }
        EXPECT_LT(worstHeight, 0.03f);
        EXPECT_LT(worstSpeed, 0.05f);
        // The barometer reads height + offset and the filter holds height + 0.2, so the fifth
        // state takes the difference: -0.2 in the first pass and 0.8 in the second.
        EXPECT_NEAR(h().x[4], offset - 0.2f, 0.1f);
        EXPECT_FLOAT_EQ(datum<float>("estimator_altitude"), h().x[0]);
        // The published vertical speed points down, while the state points up.
        EXPECT_FLOAT_EQ(datum<Vector3f>("estimator_v_horz_m_s").z(), -h().x[1]);
        EXPECT_TRUE(datum<bool>("estimator_use_US") || !datum<bool>("ultrasoundNewMeasure"));
    }
}

// Runs 500 s of single precision steps, long enough for small rounding errors to add up and spoil
// the covariance.
TEST_F(HeightTest, TheCovarianceStaysSymmetricPositiveDefinite)
{
    h().initKalmanFilter();
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    AltitudeComputationData &baro = datum<AltitudeComputationData>("alt_compute_pressure");
    // A slight roll and pitch makes the x bias act on the vertical speed, so more of the
    // covariance terms are in play. Element (2, 2) must agree with the angles.
    datum<Vector3f>("estimator_fused_euler_angles_rad") = {0.05f, 0.1f, 0.0f};
    datum<Eigen::Matrix3f>("estimator_r_body_to_local")(2, 2) = std::cos(0.05f) * std::cos(0.1f);
    for (int k = 0; k < 100000; ++k) {
        ultrasound(1.0f + noise(random), k % 8 == 0);
        baro.validMeasure = k % 8 == 4;
        baro.pressureAltitudeCompensated = 1.0f + 10.0f * noise(random);
        h().predict();
        h().selectMeasurements();
        h().update();
    }
    const Matrix5f p = h().p;
    // Exact equality, not a tolerance. It also gives the next check its meaning, since the
    // Cholesky factorisation reads one triangle only.
    EXPECT_EQ(p, p.transpose());
    EXPECT_EQ(p.llt().info(), Eigen::Success);
    EXPECT_TRUE(p.allFinite());
}

// The filter written plainly in double precision.
void referencePredict(Vector5d &x, Matrix5d &p, double u, double ts, double pitch, double c,
                      const Matrix5d &q)
{
    // The new speed is used for the height. Swapping these two lines would shift the height by u *
    // ts * ts.
    x[1] += u * ts;
    x[0] += x[1] * ts;
    Matrix5d f = Matrix5d::Identity();
    f(0, 1) = ts;
    // How the biases reach the speed: u holds minus the third row of the rotation times (acc -
    // bias), so its slope is -sin(pitch) for the x bias and c for the z bias.
    f(1, 2) = -std::sin(pitch) * ts;
    f(1, 3) = c * ts;
    p = f * p * f.transpose() + q;
}

// One scalar correction. The caller works out y from the state before the call, so in a chain of
// corrections each residual sees the result of the one before.
void referenceCorrect(Vector5d &x, Matrix5d &p, const Eigen::Matrix<double, 1, 5> &h, double y,
                      double r)
{
    const double s = (h * p * h.transpose())(0, 0) + r;
    const Vector5d k = p * h.transpose() / s;
    x += k * y;
    // The Joseph form costs more than (I - k h) p but keeps the covariance symmetric and
    // non-negative under rounding.
    const Matrix5d a = Matrix5d::Identity() - k * h;
    p = a * p * a.transpose() + k * r * k.transpose();
}

// Checks the prediction first and the corrections after it, so a failure tells which half differs.
TEST_F(HeightTest, OnePredictAndUpdateMatchADoublePrecisionReference)
{
    Eigen::Matrix<float, 5, 5> m;
    m << 0.3f, 0.1f, 0.0f, 0.02f, 0.1f, //
        0.0f, 0.2f, 0.05f, 0.0f, 0.0f,  //
        0.1f, 0.0f, 0.1f, 0.01f, 0.0f,  //
        0.0f, 0.03f, 0.0f, 0.1f, 0.02f, //
        0.05f, 0.0f, 0.0f, 0.0f, 0.5f;
    // A matrix times its transpose plus a small diagonal is symmetric positive definite, here with
    // many cross terms, so a wrong index in the filter would show.
    h().p = m * m.transpose() + 0.01f * Matrix5f::Identity();
    h().x << 1.2f, -0.3f, 0.02f, -0.04f, 0.3f;
    const float pitch = 0.2f, roll = -0.1f;
    datum<Vector3f>("estimator_fused_euler_angles_rad") = {roll, pitch, 0.0f};
    const Eigen::Quaternionf q =
        Eigen::AngleAxisf(pitch, Vector3f::UnitY()) * Eigen::AngleAxisf(roll, Vector3f::UnitX());
    datum<Eigen::Quaternionf>("estimator_attitude_quaternion") = q;
    datum<Eigen::Matrix3f>("estimator_r_body_to_local") = q.toRotationMatrix();
    const Vector3f acc(1.0f, -0.5f, -9.5f);
    datum<Vector3f>("estimator_accs_filt_m_s2") = acc;
    // The y bias is not a state of the filter. It is read from the store, while x and z come from
    // the third and fourth states.
    datum<Vector3f>("estimator_accs_bias_m_s2") = {0.0f, 0.1f, 0.0f};

    Vector5d x = h().x.cast<double>();
    Matrix5d p = h().p.cast<double>();
    const Eigen::Vector3d f(acc.x() - x[2], acc.y() - 0.1, acc.z() - x[3]);
    // Turns the force felt in the body frame to the local one, whose z points down, flips it
    // upwards and removes gravity. Level and at rest this gives 9.81 - 9.81 = 0.
    const double u = -(q.cast<double>().toRotationMatrix() * f).z() - 9.81;
    referencePredict(x, p, u, 0.005, pitch, q.toRotationMatrix()(2, 2),
                     param<Matrix5f>("kalmanAltitudeQ").cast<double>());
    h().predict();
    EXPECT_TRUE(h().x.cast<double>().isApprox(x, 1e-6));
    EXPECT_TRUE(h().p.cast<double>().isApprox(p, 1e-5));

    // The flags are set by hand, without selectMeasurements, to have exactly these two
    // corrections.
    h().useUS = true;
    h().usePressure = true;
    h().ultrasoundAltitude = 1.1f;
    h().groundAltitude = 0.05f;
    datum<AltitudeComputationData>("alt_compute_pressure").pressureAltitudeCompensated = 1.6f;
    // Comes before the corrections, because the ultrasound is used.
    p(4, 4) += 1e-6;
    // The ultrasound measures from the ground, so the ground altitude is added: the measured
    // height is 1.15. The barometer follows, and its row has a second 1 because it sees height
    // plus offset.
    referenceCorrect(x, p, Eigen::Matrix<double, 1, 5>(1, 0, 0, 0, 0), 1.1 + 0.05 - x[0], 1e-4);
    referenceCorrect(x, p, Eigen::Matrix<double, 1, 5>(1, 0, 0, 0, 1), 1.6 - x[4] - x[0], 0.0277);
    h().update();
    EXPECT_TRUE(h().x.cast<double>().isApprox(x, 1e-5));
    EXPECT_TRUE(h().p.cast<double>().isApprox(p, 1e-4));
}

// Two sensors that disagree by 0.3 m make the order visible: the ultrasound corrects first and the
// carpet residual starts from the height it leaves.
TEST_F(HeightTest, WithUltrasoundAndCarpetTheCarpetResidualUsesTheCorrectedAltitude)
{
    h().initKalmanFilter();
    h().x[0] = 1.0f;
    h().useUS = true;
    h().useCarpet = true;
    h().ultrasoundAltitude = 1.2f;
    h().carpetAltitude = 0.9f;
    Vector5d x = h().x.cast<double>();
    Matrix5d p = h().p.cast<double>();
    p(4, 4) += 1e-6;
    referenceCorrect(x, p, Eigen::Matrix<double, 1, 5>(1, 0, 0, 0, 0), 1.2 - x[0], 1e-4);
    // With a height variance of 0.01 the gain is about 0.99, so the height goes from 1 to about
    // 1.198. The carpet residual is then about -0.298, where the old height would give -0.1.
    const double afterUltrasound = x[0];
    // Added a second time, now for the carpet.
    p(4, 4) += 1e-6;
    referenceCorrect(x, p, Eigen::Matrix<double, 1, 5>(1, 0, 0, 0, 0), 0.9 - afterUltrasound, 1e-3);
    h().update();
    EXPECT_NEAR(h().x[0], x[0], 1e-5);
    EXPECT_GT(afterUltrasound, 1.15);
}

// The limit of 0.5 applies to the published copy. Clamping the states as well would change the
// filter's own estimate behind its covariance.
TEST_F(HeightTest, PublishedBiasesAreClampedButTheStatesAreNot)
{
    h().x[2] = 0.8f;
    h().x[3] = -0.9f;
    h().groundAltitude = 2.0f;
    h().x[0] = 1.0f;
    h().update();
    EXPECT_EQ(datum<Vector3f>("estimator_accs_bias_m_s2").x(), 0.5f);
    EXPECT_EQ(datum<Vector3f>("estimator_accs_bias_m_s2").z(), -0.5f);
    EXPECT_EQ(h().x[2], 0.8f);
    // Height minus ground is 1 - 2 = -1, below the lowest value the vision altitude may take, so
    // that lowest value is published.
    EXPECT_FLOAT_EQ(datum<float>("estimator_altitude_vision"), 0.065f);
}

TEST_F(HeightTest, OnTheGroundOnlyAPushIntegrates)
{
    param<float>("initialAltitude") = 0.1f;
    h().computeOnGround();
    EXPECT_EQ(h().x[0], 0.1f);
    datum<Vector3f>("estimator_accs_filt_m_s2").z() = -12.81f; // 3 m/s2 upwards
    h().computeOnGround();
    EXPECT_FLOAT_EQ(h().x[1], 3.0f * 0.005f);
    EXPECT_FLOAT_EQ(datum<Vector3f>("estimator_v_horz_m_s").z(), -3.0f * 0.005f);
    EXPECT_FLOAT_EQ(datum<float>("estimator_altitude"), 0.1f + 3.0f * 0.005f * 0.005f);
}

// An echo that is suddenly shorter is read as a higher ground, not as a lower drone: the gap of
// 0.4 m exceeds 0.25, so the ground becomes 1.0 - 0.6 and the ultrasound is dropped for that step.
TEST_F(HeightTest, ATableRaisesTheGroundAndLeavesTheAltitude)
{
    h().initKalmanFilter();
    h().x[0] = 1.0f;
    for (int k = 0; k < 3; ++k) {
        ultrasound(1.0f);
        h().selectMeasurements();
    }
    EXPECT_TRUE(h().useUS);
    ultrasound(0.6f);
    h().selectMeasurements();
    EXPECT_FALSE(h().useUS);
    EXPECT_FLOAT_EQ(h().groundAltitude, 0.4f);
    EXPECT_EQ(h().x[0], 1.0f);
    // Back in the gap, the ultrasound returns once its variance has settled.
    int steps = 0;
    // The bound ends the test with a failure, not a hang, if the ultrasound never returns.
    while (!h().useUS && steps < 100) {
        ultrasound(0.6f);
        h().selectMeasurements();
        ++steps;
    }
    EXPECT_TRUE(h().useUS);
    EXPECT_FLOAT_EQ(h().groundAltitude, 0.4f);
}

// Both sides of the comparison are exact in binary, 1.25 - 1.0 = 0.25, so this tests the equality
// itself: neither the choice nor the ground changes.
TEST_F(HeightTest, AGapEqualToTheThresholdKeepsTheUltrasoundChoice)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before);
        h().initKalmanFilter();
        h().x[0] = 1.0f;
        // The same as the coming echo, so the ultrasound shows no jump.
        h().previousUltrasoundAltitude = 1.25f;
        h().useUS = before;
        ultrasound(1.25f);
        h().selectMeasurements();
        EXPECT_EQ(h().useUS, before);
        EXPECT_EQ(h().groundAltitude, 0.0f);
    }
}

TEST_F(HeightTest, WithoutAnEchoTheGroundDropsAfterTheCount)
{
    struct Case {
        float altitude, saved, groundAfter, savedAfter;
    };
    // Close to the ground: x0 minus the longest range; the saved ground far enough below: it;
    // high up: the ground is saved.
    for (const Case c : {Case{2.0f, 0.0f, -2.0f, 0.0f}, Case{2.0f, -5.0f, -5.0f, -5.0f},
                         Case{5.0f, 0.0f, 0.0f, 0.0f}}) {
        SCOPED_TRACE(c.altitude + c.saved);
        h().initKalmanFilter();
        h().x[0] = c.altitude;
        h().savedGroundAltitude = c.saved;
        // Five missed echoes only count up to maxCountForHighAltitudeGndComputation; the sixth
        // call acts.
        for (int k = 1; k <= 5; ++k) {
            ultrasound(0.0f, false);
            h().selectMeasurements();
            EXPECT_EQ(h().highAltitudeGroundCount, k);
        }
        // Without an echo the variance is put at twice the threshold, so the first echo to return
        // cannot be used before the variance has settled.
        EXPECT_FLOAT_EQ(h().ultrasoundVariance, 2.0f * h().thresholdVariance);
        h().selectMeasurements();
        EXPECT_FLOAT_EQ(h().groundAltitude, c.groundAfter);
        EXPECT_FLOAT_EQ(h().savedGroundAltitude, c.savedAfter);
        // Below the 3 m of UsAltMinForPresence the ground drops and the count starts again. At 5 m
        // a missing echo is normal, and the count stays at its limit.
        EXPECT_EQ(h().highAltitudeGroundCount, c.altitude < 3.0f ? 0 : 5);
        EXPECT_FALSE(h().useUS);
    }
}

// The filter says 0.35 and the ultrasound 0.3. The count must pass its limit of 3, so the fourth
// steady echo replaces the height.
TEST_F(HeightTest, AtTakeoffTheAltitudeIsTakenFromTheUltrasoundAfterTheCount)
{
    h().initKalmanFilter();
    state(takeoff);
    h().x[0] = 0.35f;
    ultrasound(0.3f);
    h().selectMeasurements(); // no previous height yet
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        ultrasound(0.3f);
        h().selectMeasurements();
        EXPECT_FALSE(h().useUS);
        EXPECT_EQ(h().takeoffAltitudeInitCount, k);
        EXPECT_EQ(h().takeoffAltitudeInitDone, k == 4);
        EXPECT_FLOAT_EQ(h().x[0], k == 4 ? 0.3f : 0.35f);
    }
    // The variance is cleared with the new height, which lets the very next echo be used.
    EXPECT_EQ(h().ultrasoundVariance, 0.0f);
    ultrasound(0.3f);
    h().selectMeasurements();
    EXPECT_TRUE(h().useUS);
}

TEST_F(HeightTest, InFlipTheUltrasoundIsNeverUsedButTheCarpetCanBe)
{
    h().initKalmanFilter();
    h().x[0] = 1.0f;
    state(flip);
    for (int k = 0; k < 5; ++k) {
        ultrasound(1.0f);
        // Each height differs by 1 mm, so each one counts as new.
        carpet(1.0f + 0.001f * k);
        h().selectMeasurements();
        EXPECT_FALSE(h().useUS);
    }
    EXPECT_TRUE(h().useCarpet);
    carpet(1.004f); // the same height: no new carpet measure
    h().selectMeasurements();
    EXPECT_FALSE(h().useCarpet);
}

TEST_F(HeightTest, TheVarianceThresholdFollowsTheVerticalSpeedBetweenItsEnds)
{
    struct Case {
        float speed, threshold;
    };
    // The size of the speed counts, not its sign: 0.55 is halfway between 0.1 and 1, so the
    // threshold is 0.001 + 0.5 * 0.099 = 0.0505. Outside the range the end values hold.
    for (const Case c : {Case{0.0f, 0.001f}, Case{0.1f, 0.001f}, Case{-0.55f, 0.0505f},
                         Case{1.0f, 0.1f}, Case{-3.0f, 0.1f}}) {
        SCOPED_TRACE(c.speed);
        h().x[1] = c.speed;
        h().selectMeasurements();
        EXPECT_FLOAT_EQ(h().thresholdVariance, c.threshold);
    }
}

TEST_F(HeightTest, TheBarometerWaitsForItsAltitudeDuringTakeoff)
{
    AltitudeComputationData &baro = datum<AltitudeComputationData>("alt_compute_pressure");
    baro.validMeasure = true;
    struct Case {
        uint32_t state;
        float filtered;
        bool flying, valid, expected;
    };
    // The filtered altitude must be above 0.5, not equal to it, and only during takeoff: in flying
    // even 0 is accepted. The last three cases each break one other condition: not flying, no
    // valid measure, another state.
    for (const Case c :
         {Case{takeoff, 0.5f, true, true, false}, Case{takeoff, 0.6f, true, true, true},
          Case{flying, 0.0f, true, true, true}, Case{flying, 1.0f, false, true, false},
          Case{flying, 1.0f, true, false, false}, Case{2, 1.0f, true, true, false}}) {
        SCOPED_TRACE(c.state * 10 + c.flying);
        state(c.state);
        baro.pressureAltitudeFiltered = c.filtered;
        baro.validMeasure = c.valid;
        datum<bool>("controller_is_flying") = c.flying;
        h().selectMeasurements();
        EXPECT_EQ(h().usePressure, c.expected);
    }
}

} // namespace
