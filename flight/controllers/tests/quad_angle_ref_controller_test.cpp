/*
 * Tests the angle reference block through the named records of a store: a test writes parameters
 * and inputs, runs compute() step by step and compares the records the block publishes. The
 * fixture supplies limits and a yaw model, and builds the block on the first call to block().
 * resetOn() writes the input and a matching yaw estimate before reset(), so a test starts without
 * an error; a different estimate has to be written after it.
 */
#include "quad_angle_ref_controller.h"

#include "block_test_fixture.h"
#include "math_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{

using Eigen::Quaternionf;
using Eigen::Vector3f;

constexpr float ts = 0.005f;

class AngleRefTest : public BlockTest
{
  protected:
    AngleRefTest()
    {
        param<float>("adcTs") = ts;
        param<float>("maxAngularRateRef") = 2.0f;
        param<float>("motorOmega0") = 40.0f;
        param<float>("motorSigma") = 0.7f;
        param<float>("maxPsiRef") = 10.0f;
        param<float>("maxRRef") = 10.0f;
        param<float>("rpmMaxYawCommand") = 100.0f;
        param<float>("maxYawDiff") = 0.3f;
        param<Eigen::Array3f>("maxAttitudeIdealCommand").setConstant(1000.0f);
        param<Vector3f>("maxAngularJerkRefTilt").setConstant(1e6f);
        // A yaw model at rest for zero input, integrating its rate into the yaw.
        Matrix6f &a = param<Matrix6f>("idealModel_A_psi");
        a.setIdentity();
        a(0, 1) = ts;
    }
    Nimbral::QuadAngleRefController &block()
    {
        // Built once, on the first call, so the records a test sets earlier are in place at
        // construction; later calls return the same block with its state.
        if (!built)
            built = std::make_unique<Nimbral::QuadAngleRefController>(
                store, blockNode("AngleRef"), Nimbral::droneAngleRef::initFunctions());
        return *built;
    }
    Vector3f &v(const char *name) { return datum<Vector3f>(name); }
    // Reset at rest on the input, then the flying state's yaw estimate equal to it.
    void resetOn(const Vector3f &tiltYaw)
    {
        v("controllerTiltYawAnglesInput") = tiltYaw;
        // With an unequal estimate, the 0.3 rad bound between published and estimated yaw could
        // act from the first step.
        v("estimator_fused_euler_angles_rad") = {0.0f, 0.0f, tiltYaw.z()};
        block().reset();
    }

    std::unique_ptr<Nimbral::QuadAngleRefController> built;
};

TEST_F(AngleRefTest, TheTableBindsTheQuadcoptersRecordsUnderItsNode)
{
    block();
    EXPECT_EQ(block().node.name, "AngleRef");
    const auto &users = store.usageTable.at(DataKey("legacy", "controllerAttitudeQuaternionRef"));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].node.name, "AngleRef");
    EXPECT_EQ(users[0].usage, DataUsage::Output);
    EXPECT_EQ(store.usageTable.at(DataKey("legacy_config", "adcTs"))[1].usage, DataUsage::Input);
}

TEST_F(AngleRefTest, ATiltStepIsFollowedAtTheLimitedRate)
{
    resetOn(Vector3f::Zero());
    v("controllerTiltYawAnglesInput") = {0.5f, 0.0f, 0.0f};
    for (int n = 1; n <= 50; ++n) {
        block().compute();
        // 2 rad/s over 0.005 s is 0.01 rad a step, so step 10 stands at 0.1 and step 50 reaches
        // 0.5; the extra call after the loop must not overshoot.
        ASSERT_NEAR(v("controllerEulerAnglesInput").x(), std::fmin(0.5f, 0.01f * n), 1e-5f) << n;
    }
    block().compute();
    EXPECT_NEAR(v("controllerEulerAnglesInput").x(), 0.5f, 1e-5f);
    EXPECT_NEAR(v("controllerEulerAnglesInput").y(), 0.0f, 1e-6f);
}

TEST_F(AngleRefTest, TheModelCommandIsJerkLimitedAndTheMotorModelIsExplicitEuler)
{
    // Gains high enough that the command wants more than its limits from the first step; only then
    // is u the plain ramp 0.2, 0.4, 0.5 computed below.
    param<Vector3f>("gainQuatIdealModelTiltAngle").setConstant(10.0f);
    param<Vector3f>("gainQuatIdealModelTiltRate").setConstant(50.0f);
    param<Vector3f>("maxAngularJerkRefTilt") = {40.0f, 40.0f, 40.0f};
    param<Eigen::Array3f>("maxAttitudeIdealCommand") = {0.5f, 0.5f, 0.5f};
    resetOn(Vector3f::Zero());
    v("controllerTiltYawAnglesInput") = {0.3f, 0.0f, 0.0f};

    // The model by hand: u rises by ts * 40 up to 0.5; then j, a, w by explicit Euler.
    const float w0 = 40.0f, damping = static_cast<float>(2.0 * 0.7 * 40.0);
    float u = 0.0f, j = 0.0f, a = 0.0f, w = 0.0f;
    for (int n = 1; n <= 6; ++n) {
        block().compute();
        u = std::fmin(u + ts * 40.0f, 0.5f);
        // The old j and a are kept because explicit Euler advances each state from the values
        // before the step. So w first moves at n = 3: u = 0.2 gives j = 1.6, then a = 0.008, then
        // w = 0.00004, which the tolerance of 1e-6 can still see.
        const float j0 = j, a0 = a;
        j = j0 + ts * (w0 * w0 * u - damping * j0 - w0 * w0 * a0);
        a = a0 + ts * j0;
        w = w + ts * a0;
        SCOPED_TRACE(n);
        EXPECT_NEAR(v("controllerAngularAccTrajectoryRef").x(), u, 1e-6f);
        EXPECT_NEAR(v("controllerAngularRatesRef").x(), w, 1e-6f);
    }
}

TEST_F(AngleRefTest, AtRestTheReferenceHoldsStill)
{
    param<Vector3f>("gainQuatIdealModelTiltAngle").setConstant(10.0f);
    param<Vector3f>("gainQuatIdealModelTiltRate").setConstant(50.0f);
    // Feedback is switched on, so an error at rest would show up as a command and as drift over
    // the 100 steps.
    param<Vector6f>("gainQuatIdealModelYaw") << 4.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f;
    param<Vector6f>("idealModel_B_psi") << 0.0f, ts, 0.0f, 0.0f, 0.0f, 0.0f;
    const float yaw = 2.0f;
    resetOn({0.0f, 0.0f, yaw});
    for (int n = 0; n < 100; ++n)
        block().compute();
    const Quaternionf &r = datum<Quaternionf>("controllerAttitudeQuaternionRef");
    EXPECT_NEAR(r.z(), std::sin(yaw / 2.0f), 1e-6f);
    EXPECT_NEAR(r.w(), std::cos(yaw / 2.0f), 1e-6f);
    EXPECT_TRUE(v("controllerAngularRatesRef").isZero(1e-7f));
    EXPECT_TRUE(v("controllerAngularAccTrajectoryRef").isZero(1e-7f));
}

TEST_F(AngleRefTest, ThePublishedYawKeepsFollowingTheModelPastPi)
{
    resetOn({0.0f, 0.0f, 3.0f});
    // Has to be written before resetYawRef(), which takes the model's rate from it.
    v("controllerAngularRatesInput") = {0.0f, 0.0f, 20.0f};
    block().resetYawRef(); // X1 = 20 rad/s: 0.1 rad per step
    for (int n = 1; n <= 5; ++n) {
        const float expected = 3.0f + 0.1f * n;
        // The estimate jumps at pi while the model goes on: at n = 2, 3.2 becomes -3.083.
        // Comparing the two without wrapping would see 6.28 rad and trip the 0.3 rad bound.
        v("estimator_fused_euler_angles_rad").z() =
            Nimbral::Utils::wrapValue(expected, std::numbers::pi_v<float>);
        block().compute();
        SCOPED_TRACE(n);
        EXPECT_NEAR(v("controllerTiltYawAnglesRef").z(), expected, 1e-4f);
        EXPECT_NEAR(v("controllerEulerAnglesRef").z(), expected, 1e-4f);
    }
}

TEST_F(AngleRefTest, ThePublishedYawStaysNearTheEstimateExceptInFlipOrInverted)
{
    // With the estimate 1 rad away, the bound gives 0 + 0.3. It is lifted in state 10 and for a
    // roll of 2 rad of either sign, but not at 1.5 rad, just short of pi / 2.
    const struct {
        uint32_t state;
        float roll;
        float expected; // with X0 = 1 and the estimate at 0
    } cases[] = {
        {7, 0.0f, 0.3f}, {7, 1.5f, 0.3f}, {10, 0.0f, 1.0f}, {7, 2.0f, 1.0f}, {7, -2.0f, 1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.roll);
        resetOn({0.0f, 0.0f, 1.0f});
        datum<uint32_t>("controller_current_state") = c.state;
        v("estimator_fused_euler_angles_rad") = {c.roll, 0.0f, 0.0f};
        block().compute();
        EXPECT_NEAR(v("controllerTiltYawAnglesRef").z(), c.expected, 1e-5f);
        const Quaternionf &r = datum<Quaternionf>("controllerAttitudeQuaternionRef");
        EXPECT_NEAR(2.0f * std::atan2(r.z(), r.w()), c.expected, 1e-5f);
    }
}

TEST_F(AngleRefTest, AnAccelerationInputOfExactlyTheThresholdGivesNoFeedForward)
{
    param<Vector3f>("gainQuatIdealModelTiltAcc").setConstant(1.0f);
    const struct {
        Vector3f g;
        bool fed;
    } cases[] = {
        {{1e-5f, -1e-5f, 0.0f}, false}, {{2e-5f, 0.0f, 0.0f}, true}, {{0.0f, -2e-5f, 0.0f}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.g.transpose());
        resetOn(Vector3f::Zero());
        v("controllerAngularAccelerationInput") = c.g;
        block().compute();
        // Compared exactly with zero, as a tolerance could hide a feed-forward built from 2e-5.
        EXPECT_EQ(!v("controllerAngularAccTrajectoryRef").isZero(0.0f), c.fed);
    }
}

TEST_F(AngleRefTest, AYawInputAcrossPiFromTheModelTurnsTheShortWay)
{
    // The rescue hover holds the wrapped estimate while X0 is unwrapped.
    param<Vector6f>("gainQuatIdealModelYaw") << 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f;
    // With this entry at 1 the yaw command adds straight into X1, so the rate read below is gain 1
    // times the wrapped error, 0.283.
    param<Vector6f>("idealModel_B_psi") << 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f;
    param<Matrix6f>("idealModel_A_psi").setIdentity();
    resetOn({0.0f, 0.0f, 3.0f});
    v("controllerTiltYawAnglesInput").z() = -3.0f; // 3.283 unwrapped: 0.283 ahead
    block().compute();
    EXPECT_NEAR(datum<float>("controllerAngularRateRefZNED"),
                2.0f * std::numbers::pi_v<float> - 6.0f, 1e-5f);
}

TEST_F(AngleRefTest, TheYawModelUsesItsMatrixRowByRow)
{
    // X1 = 1 is integrated into X0 by A(0, 1); the transposed matrix would move X1 instead.
    resetOn({0.0f, 0.0f, 0.0f});
    datum<uint32_t>("controller_current_state") = 10;
    v("controllerAngularRatesInput").z() = 1.0f;
    block().resetYawRef();
    v("controllerTiltYawAnglesInput").z() = 0.0f;
    block().compute();
    // X0 = 0 + 0.005 * 1. With the matrix transposed X0 would stay 0, so this check tells the two
    // layouts apart.
    EXPECT_NEAR(v("controllerTiltYawAnglesRef").z(), ts, 1e-7f);
    EXPECT_FLOAT_EQ(datum<float>("controllerAngularRateRefZNED"), 1.0f);
}

TEST_F(AngleRefTest, AfterAFlipTheTiltTargetRestartsFromTheLevelledReference)
{
    resetOn({0.4f, 0.0f, 0.0f});
    // Only the reference is levelled; the input stays at 0.4. The first step then gives 0.01, one
    // rate-limited step from zero, and not 0.4.
    v("controllerTiltYawAnglesRef").head<2>().setZero();
    block().resetTiltState();
    block().compute();
    EXPECT_NEAR(v("controllerEulerAnglesInput").x(), 0.01f, 1e-5f);
}

TEST_F(AngleRefTest, ADiscontinuityOfTheEstimatedYawShiftsTheModel)
{
    datum<uint32_t>("controller_current_state") = 10;
    resetOn({0.0f, 0.0f, 0.5f});
    // The input moves by the same 0.25 as the model, so no error remains and X0 = 0.5 + 0.25 is
    // published unchanged.
    v("controllerTiltYawAnglesInput").z() = 0.75f;
    datum<float>("estimator_psi_discontinuity") = 0.25f;
    block().compute();
    EXPECT_NEAR(v("controllerTiltYawAnglesRef").z(), 0.75f, 1e-6f);
}

} // namespace
