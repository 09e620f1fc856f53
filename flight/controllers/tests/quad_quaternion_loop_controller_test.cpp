/*
 * Checks how the rotation from the estimated to the reference attitude becomes an angular
 * acceleration command. A proportional and an integral term, a rate error term and a term on the
 * change of the measured rate are summed, scaled by a factor that depends on vertical speed, and
 * then limited. The block keeps its integral and the previous rate between computes, so the order
 * of the calls within a test is part of what it checks.
 */
#include "quad_quaternion_loop_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

using Eigen::Quaternionf;
using Eigen::Vector3f;

class QuaternionLoopTest : public BlockTest
{
  protected:
    QuaternionLoopTest()
    {
        param<float>("adcTs") = 0.005f;
        param<float>("adcFs") = 200.0f;
        // Both limits are far above what most tests command, so that clipping shows up just where
        // a test lowers them.
        param<Eigen::Array3f>("quatControlMaxIntegral").setConstant(100.0f);
        param<Eigen::Array3f>("rpmMaxAttitudeCommand").setConstant(1000.0f);
        datum<Quaternionf>("estimator_attitude_quaternion").setIdentity();
        datum<Quaternionf>("controllerAttitudeQuaternionRef").setIdentity();
    }
    ControlGainsQuaternion &gains() { return param<ControlGainsQuaternion>("gainsQuaternion"); }
    void setProportional(float x, float y, float z)
    {
        gains().phiKP = x;
        gains().thetaKP = y;
        gains().psiKP = z;
    }
    Vector3f command() { return datum<Vector3f>("controllerAngularAccelerationRef"); }

    Nimbral::QuadQuaternionLoopController block{store, blockNode("QuadQuaternionLoopController")};
};

TEST_F(QuaternionLoopTest, TheProportionalTermIsTheAngleTimesTheGainAlongTheAxis)
{
    setProportional(2.0f, 3.0f, 4.0f);
    // The axis has unit length, as 1 + 4 + 4 = 9. The expected command is 0.3 * (2/3, 6/3, -8/3) =
    // (0.2, 0.6, -0.8). The estimate's yaw of 0.7 rad would change this if the error were taken in
    // world axes.
    const Vector3f axis = Vector3f(1.0f, 2.0f, -2.0f) / 3.0f;
    const Quaternionf estimate(Eigen::AngleAxisf(0.7f, Vector3f::UnitZ()));
    datum<Quaternionf>("estimator_attitude_quaternion") = estimate;
    // The reference is the estimate turned by 0.3 rad about the axis, in body axes.
    datum<Quaternionf>("controllerAttitudeQuaternionRef") =
        estimate * Quaternionf(Eigen::AngleAxisf(0.3f, axis));
    block.compute();
    EXPECT_TRUE(command().isApprox(0.3f * Vector3f(2.0f, 3.0f, 4.0f).cwiseProduct(axis), 1e-5f));
}

TEST_F(QuaternionLoopTest, AnErrorBeyondHalfATurnIsCorrectedTheShorterWay)
{
    setProportional(1.0f, 1.0f, 1.0f);
    // 200 degrees one way is 160 the other, so the command is about -2.79 rad instead of 3.49.
    const float angle = 200.0f * std::numbers::pi_v<float> / 180.0f;
    datum<Quaternionf>("controllerAttitudeQuaternionRef") =
        Quaternionf(Eigen::AngleAxisf(angle, Vector3f::UnitX()));
    block.compute();
    EXPECT_NEAR(command().x(), angle - 2.0f * std::numbers::pi_v<float>, 1e-5f);
    // The same rotation whatever the sign of the quaternion.
    datum<Quaternionf>("controllerAttitudeQuaternionRef").coeffs() *= -1.0f;
    block.compute();
    EXPECT_NEAR(command().x(), angle - 2.0f * std::numbers::pi_v<float>, 1e-5f);
}

TEST_F(QuaternionLoopTest, TheIntegralIsLimitedBeforeTheSumAndTheOutputAfterTheFactor)
{
    setProportional(1.0f, 0.0f, 0.0f);
    // One step of 0.005 s adds 1000 * 0.1 * 0.005 = 0.5, ten times the integral limit set below,
    // so the integral sits on its limit after a single compute.
    gains().phiKI = 1000.0f;
    param<Eigen::Array3f>("quatControlMaxIntegral") = {0.05f, 0.05f, 0.05f};
    param<Eigen::Array3f>("efficiencyLossVz") = {1.0f, 1.0f, 1.0f};
    datum<Vector3f>("estimator_v_horz_m_s") = {0.0f, 0.0f, 0.5f}; // factor 1.5
    datum<Quaternionf>("controllerAttitudeQuaternionRef") =
        Quaternionf(Eigen::AngleAxisf(0.1f, Vector3f::UnitX()));
    block.compute();
    EXPECT_NEAR(command().x(), (0.1f + 0.05f) * 1.5f, 1e-6f);

    // The sum before the factor is 0.15, under this limit, and 0.225 after it. Reading exactly 0.2
    // therefore shows that the output is clipped last.
    param<Eigen::Array3f>("rpmMaxAttitudeCommand") = {0.2f, 0.2f, 0.2f};
    block.compute();
    EXPECT_EQ(command().x(), 0.2f);
    datum<Quaternionf>("controllerAttitudeQuaternionRef") =
        Quaternionf(Eigen::AngleAxisf(-0.5f, Vector3f::UnitX()));
    block.compute();
    EXPECT_EQ(command().x(), -0.2f);

    // Held at zero while the flag is set, and from zero afterwards.
    param<bool>("quatControlResetIntegral") = true;
    param<Eigen::Array3f>("rpmMaxAttitudeCommand").setConstant(1000.0f);
    block.compute();
    EXPECT_NEAR(command().x(), -0.5f * 1.5f, 1e-6f);
    param<bool>("quatControlResetIntegral") = false;
    // The integral starts again from zero and reaches its negative limit in this one step, which
    // adds -0.05 to the proportional -0.5.
    block.compute();
    EXPECT_NEAR(command().x(), (-0.5f - 0.05f) * 1.5f, 1e-6f);
}

TEST_F(QuaternionLoopTest, TheGainFactorStaysWithinHalfAndTwice)
{
    setProportional(1.0f, 1.0f, 1.0f);
    datum<Quaternionf>("controllerAttitudeQuaternionRef") =
        Quaternionf(Eigen::AngleAxisf(0.1f, Vector3f(1.0f, 1.0f, 1.0f).normalized()));
    // The factor is 1 + loss * vz for a positive vz, and 1 for a negative one. A vz of 5 with a
    // loss of 1 would give 6 and is held at 2; with a loss of -1 it would give -4 and is held at
    // 0.5.
    const struct {
        float vz, loss, factor;
    } cases[] = {{0.0f, 1.0f, 1.0f}, {-3.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.5f},
                 {5.0f, 1.0f, 2.0f}, {1.0f, -0.3f, 0.7f}, {5.0f, -1.0f, 0.5f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.vz << " " << c.loss);
        datum<Vector3f>("estimator_v_horz_m_s") = {0.0f, 0.0f, c.vz};
        param<Eigen::Array3f>("efficiencyLossVz").setConstant(c.loss);
        EXPECT_TRUE(block.computeEfficiencyLossFactor().isApproxToConstant(c.factor, 1e-6f));
    }
}

TEST_F(QuaternionLoopTest, TheFirstStepAfterAResetKicksAgainstTheMeasuredRate)
{
    gains().phiKDD = 0.01f;
    gains().thetaKDD = 0.02f;
    gains().psiKDD = 0.03f;
    gains().psiKD = 0.5f;
    const Vector3f rate(1.0f, -2.0f, 0.5f);
    datum<Vector3f>("estimator_gyros_filt_unbias_rad_s") = rate;
    // With the reference equal to the measured rate, the psiKD gain contributes nothing. After
    // reset the previous rate counts as zero, so the whole rate looks like a change within one
    // step: -0.01 * 200 * 1 = -2 on roll, 8 on pitch and -3 on yaw.
    datum<Vector3f>("controllerAngularRatesRef") = rate;
    block.reset();
    block.compute();
    EXPECT_TRUE(command().isApprox(
        Vector3f(-0.01f * 200.0f * 1.0f, -0.02f * 200.0f * -2.0f, -0.03f * 200.0f * 0.5f), 1e-6f));
    // Steady rates equal to the reference: nothing left.
    block.compute();
    EXPECT_TRUE(command().isZero(0.0f));
    block.reset();
    EXPECT_TRUE(command().isZero(0.0f));
}

} // namespace
