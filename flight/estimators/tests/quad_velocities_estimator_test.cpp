/*
 * Drives the horizontal speed estimator with a simulated accelerometer, attitude and camera, one 5
 * ms compute call at a time. Without the camera the speed follows a drag model, in which the
 * measured acceleration is minus the drag coefficient times the air speed. Accepted camera
 * measures pull the speed towards the ground speed, and the difference is learnt as wind. The time
 * since the last accepted measure links these parts: it decides when the wind decays and when the
 * drag model gets more weight. The tests call reset before they set the block's internal state,
 * since reset would erase it.
 */
#include "quad_velocities_estimator.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

using Eigen::Vector3f;

// Holds references to the block's inputs in the store, so a test changes a variable and calls
// compute.
class VelocitiesTest : public BlockTest
{
  protected:
    VelocitiesTest()
    {
        param<float>("adcTs") = 0.005f;
        // With 0.5 on x and y, an acceleration of -0.5 stands for an air speed of 1 m/s.
        param<Vector3f>("dragCoefficient") = {0.5f, 0.5f, 0.0f};
        param<float>("velocitiesAccGain") = 1.0f;
        param<float>("cosMaxAngleForSpeedEstimation") = 0.7f;
        // The two weights add up to 1, so a steady air speed passes through unchanged.
        param<Eigen::VectorXf>("airSpeedFilterB") = coefficients({0.5f, 0.5f});
        param<Eigen::VectorXf>("airSpeedFilterA") = coefficients({1.0f, 0.0f});
        param<float>("tauWindToZero") = 1.0f;
        param<float>("tauWindFromAirspeed") = 1.0f;
        param<float>("visionValidityTimeout") = 1.0f;
        // Far above the speeds flown here, which keeps the stronger drag model off unless a test
        // lowers it.
        param<float>("speedForAccLPFiltering") = 100.0f;
        param<float>("accThrldForWindEstimation") = 10.0f;
        param<Eigen::Array2f>("RVisionRangeForGainVisionInterpolation") = {0.01f, 1.0f};
        param<Eigen::Array2f>("gainVisionRangeForGainVisionInterpolation") = {2.0f, 0.0f};
        param<float>("speedMaxForSpeedAccuracyDetection") = 0.5f;
        param<float>("durationForSpeedAccuracy") = 1.0f;
        param<float>("speedMinError") = 0.1f;
        param<float>("rVisionRatio") = 2.0f;
        param<float>("speedVarianceGain") = 0.1f;
        quaternion = Eigen::Quaternionf::Identity();
        rotation = Eigen::Matrix3f::Identity();
        acc = {0.0f, 0.0f, -9.81f};
        block = std::make_unique<Nimbral::QuadVelocitiesEstimator>(
            store, blockNode("QuadVelocitiesEstimator"));
        block->reset();
    }
    // A level-or-tilted drone flying steadily: the accelerometer feels only the drag.
    void tilt(float pitch)
    {
        // The attitude is held as a quaternion and as a matrix, and the two must agree. A negative
        // pitch gives a forward speed: -0.05 rad makes acc.x about -0.49, or 0.98 m/s.
        quaternion = Eigen::AngleAxisf(pitch, Vector3f::UnitY());
        rotation = quaternion.toRotationMatrix();
        acc = {9.81f * std::sin(pitch), 0.0f, -9.81f * std::cos(pitch)};
    }
    // Leaves the new-measure flag up, so a test that wants a single measure or none lowers it
    // itself.
    void camera(float x, float y)
    {
        vcam.speed[0] = x;
        vcam.speed[1] = y;
        vcam.isNewMeasure = true;
    }

    Eigen::Quaternionf &quaternion = datum<Eigen::Quaternionf>("estimator_attitude_quaternion");
    Eigen::Matrix3f &rotation = datum<Eigen::Matrix3f>("estimator_r_body_to_local");
    Vector3f &acc = datum<Vector3f>("estimator_accs_filt_m_s2");
    Vector3f &horizontal = datum<Vector3f>("estimator_v_horz_m_s");
    VCamSpeedData &vcam = datum<VCamSpeedData>("sensorVCamSpeedData");
    uint32_t &state = datum<uint32_t>("controller_current_state");
    std::unique_ptr<Nimbral::QuadVelocitiesEstimator> block;
};

// 3000 steps are 15 s, many times the settling time of the model, and the vision timer must have
// run for nearly all of them.
TEST_F(VelocitiesTest, WithoutTheCameraTheSpeedConvergesToTheDragModel)
{
    tilt(-0.05f);
    for (int k = 0; k < 3000; ++k)
        block->compute();
    const float model = -acc.x() / 0.5f;
    EXPECT_NEAR(datum<Vector3f>("estimator_v_body_m_s").x(), model, 1e-3f);
    EXPECT_NEAR(datum<Vector3f>("airSpeedBody").x(), model, 1e-4f);
    EXPECT_GT(block->timerSinceVisionInvalid, 14.9f);
}

// The third component belongs to the height estimator, which publishes the vertical speed in the
// same vector. Only reset may clear it.
TEST_F(VelocitiesTest, TheThirdHorizontalComponentIsNeverChangedByCompute)
{
    tilt(-0.1f);
    horizontal.z() = -0.7f;
    for (int k = 0; k < 100; ++k) {
        block->compute();
        ASSERT_EQ(horizontal.z(), -0.7f);
    }
    // Too steep for a local speed: only the third component remains.
    tilt(-1.0f);
    // The cosine of 1 rad is 0.54, under the limit of 0.7, so the two horizontal components are
    // set to zero.
    block->compute();
    EXPECT_EQ(horizontal, Vector3f(0.0f, 0.0f, -0.7f));
    block->reset();
    EXPECT_EQ(horizontal, Vector3f::Zero());
    EXPECT_TRUE(datum<bool>("speedEstimatedIsAccurate"));
}

// A measure of 2 m/s against a body speed of 0 is refused in state 7 and accepted in state 6. The
// timer tells them apart: a refusal lets it grow by one step, an acceptance sets it to 0.
TEST_F(VelocitiesTest, TheCameraGateAppliesInFlyingAndNotInHovering)
{
    struct Case {
        uint32_t state;
        bool valid;
    };
    for (const Case c : {Case{7, false}, Case{6, true}}) {
        SCOPED_TRACE(c.state);
        block->reset();
        state = c.state;
        camera(2.0f, 0.0f); // far from the body speed 0
        block->compute();
        EXPECT_EQ(block->timerSinceVisionInvalid, c.valid ? 0.0f : 0.005f);
        // The variance is updated from the difference even when the measure is refused: 0.1 * (2 -
        // 0) squared = 0.4. The last camera speed is stored in both cases too.
        EXPECT_FLOAT_EQ(block->RVisionX, 0.1f * 4.0f);
        EXPECT_EQ(block->lastVCamSpeed.x(), 2.0f);
    }
}

TEST_F(VelocitiesTest, TheAccuracyTimerCountsOnlyBelowItsSpeed)
{
    state = 6;
    vcam.isNewMeasure = false;
    for (int k = 0; k < 100; ++k)
        block->compute(); // slow: 0.5 s counted
    EXPECT_NEAR(block->speedAccuracyTimer, 0.5f, 1e-4f);
    tilt(-0.3f); // fast: once above the speed the timer keeps its value
    // Steps while the drone gains speed still count, so the timer passes 0.5 s a little before it
    // stops.
    while (horizontal.head<2>().norm() < 0.5f)
        block->compute();
    const float counted = block->speedAccuracyTimer;
    EXPECT_GT(counted, 0.5f);
    for (int k = 0; k < 1000; ++k)
        block->compute();
    EXPECT_EQ(block->speedAccuracyTimer, counted);
    EXPECT_TRUE(datum<bool>("speedEstimatedIsAccurate"));
    // A measure equal to the estimate is accepted, and this sets the timer back to 0.
    camera(horizontal.x(), horizontal.y());
    block->compute();
    EXPECT_EQ(block->speedAccuracyTimer, 0.0f);
}

TEST_F(VelocitiesTest, ACameraAtThirtyHertzIsTrackedAndTheRestIsWind)
{
    // An airspeed of 1.5 m/s by the drag model over a ground speed of 1 m/s: a tailwind term.
    state = 6;
    // Gives acc.x = -0.75, which over a drag coefficient of 0.5 is an air speed of 1.5 m/s.
    tilt(std::asin(-1.5f * 0.5f / 9.81f));
    float worst = 0.0f;
    for (int k = 1; k <= 16000; ++k) {
        vcam.isNewMeasure = false;
        // Integer division spreads 30 measures over 200 steps: the quotient changes at k = 7, 14
        // and 20, so measures come 6 or 7 steps apart.
        if (k * 30 / 200 != (k - 1) * 30 / 200)
            camera(1.0f, 0.0f);
        block->compute();
        // The first 60 s are left for the wind to settle, since the speed is biased until the wind
        // is known.
        if (k > 12000)
            worst = std::max(worst, std::fabs(datum<Vector3f>("estimator_v_body_m_s").x() - 1.0f));
    }
    EXPECT_LT(worst, 0.05f);
    // Two measures are at most 0.035 s apart, so the limit allows the normal wait but not a run of
    // refused measures.
    EXPECT_LT(block->timerSinceVisionInvalid, 0.05f);
    // Air speed minus ground speed, in the body frame.
    EXPECT_NEAR(datum<Vector3f>("estimatorWind").x(), 0.5f, 0.02f);
    EXPECT_NEAR(datum<Vector3f>("estimatorWind").y(), 0.0f, 1e-4f);
}

// Runs a single step from a known wind and compares it with one of two laws: decay to zero, or
// approach to the wind seen by the camera. Forcing acts in states 7 and 11 but not in 6.
TEST_F(VelocitiesTest, TheWindDecaysWhenTheCameraCannotBeTrusted)
{
    struct Case {
        const char *name;
        bool planeMode, forceToZero;
        uint32_t state;
        bool withCamera;
        bool decays;
    };
    for (const Case &c : {Case{"camera lost", false, false, 6, false, true},
                          Case{"plane mode", true, false, 6, true, true},
                          Case{"forced in go-to-fix", false, true, 11, true, true},
                          Case{"forced in flying", false, true, 7, true, true},
                          Case{"not forced in hovering", false, true, 6, true, false}}) {
        SCOPED_TRACE(c.name);
        block->reset();
        // Differs from tauWindToZero, which is 1, so the two laws also differ in their rate.
        param<float>("tauWindFromAirspeed") = 2.0f;
        datum<bool>("controllerPlaneMode") = c.planeMode;
        param<bool>("enableForceWindToZero") = c.forceToZero;
        state = c.state;
        // One step without the camera takes it to 1.005 and over the limit.
        block->timerSinceVisionInvalid = 1.0f; // at the timeout, not above it
        block->wind = {0.4f, -0.2f, 0.0f};
        vcam.isNewMeasure = false;
        if (c.withCamera)
            camera(-0.5f, 0.0f); // level and still in the air: a wind term of (0.5, 0)
        block->compute();
        // For x, decay gives 0.4 - 0.005 * 0.4 = 0.398, and approach gives 0.4 + 0.005 * 0.05 =
        // 0.40025.
        const Vector3f w(0.4f, -0.2f, 0.0f), target(0.5f, 0.0f, 0.0f);
        const Vector3f expected = c.decays ? Vector3f(w + 0.005f * (-w / 1.0f))
                                           : Vector3f(w + 0.005f * (-(w - target) / 2.0f));
        // Exact equality, so the expected value must keep the block's order of operations.
        EXPECT_EQ(block->wind, expected);
    }
}

// Both conditions are needed: the camera gone for longer than the timeout and a speed above the
// threshold. The correction gain then goes from 1 to 12 and the filter weight from 1 to 4.
TEST_F(VelocitiesTest, ALongOutageAtSpeedStrengthensTheDragModel)
{
    param<uint32_t>("filter_Acc") = 1;
    struct Case {
        const char *name;
        float timer, lowPassSpeed;
        float k, n;
    };
    for (const Case &c : {Case{"camera recent", 0.5f, 0.1f, 1.0f, 1.0f},
                          Case{"slower than the threshold", 2.0f, 100.0f, 1.0f, 1.0f},
                          Case{"outage at speed", 2.0f, 0.1f, 12.0f, 4.0f}}) {
        SCOPED_TRACE(c.name);
        block->reset();
        param<float>("speedForAccLPFiltering") = c.lowPassSpeed;
        block->timerSinceVisionInvalid = c.timer;
        block->speedBody = {1.0f, 0.0f, 0.0f};
        // Starts the filter away from the measured 0, so that its memory shows in the result.
        block->accFiltered = {1.0f, 0.0f};
        horizontal = {1.0f, 0.0f, 0.0f};
        vcam.isNewMeasure = false;
        block->compute();
        // Level, no wind, no measured acceleration: only the drag and the correction act.
        const float filtered = c.n / (c.n + 1.0f);
        EXPECT_FLOAT_EQ(block->accFiltered.x(), filtered);
        // The first 0.5 is the drag at 1 m/s and the bracket is the filtered acceleration minus
        // the model's -0.5. The speed becomes 0.9925 normally and 0.9195 in the outage.
        EXPECT_FLOAT_EQ(block->speedBody.x(), 1.0f + 0.005f * (-0.5f - c.k * (filtered + 0.5f)));
    }
}

} // namespace
