/*
 * Checks how vertical and angular acceleration commands become four motor speeds, first free of
 * limits and then against the minimum and maximum speeds. The fixture fills a store with the
 * parameters and inputs of a symmetric quad; a test adjusts some of them, builds the block, and
 * reads the results back from the same store. Geometry and inertia must be set before the block is
 * built, because the hover speeds and model matrices are read straight after construction, while
 * speed limits and inputs may change between two computes.
 */
#include "quad_mix_rpm_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using Eigen::Vector4f;

constexpr float mass = 0.08f, thrustA = 1e-8f, torqueB = 1e-10f, arm = 0.05f;

class MixTest : public BlockTest
{
  protected:
    MixTest()
    {
        // A symmetric X quad, thrust up (z down), two pairs spinning each way.
        MotorsParameters &p = param<MotorsParameters>("motorsParameters");
        p.mass = mass;
        p.Jx = p.Jy = 1e-4f;
        p.Jz = 2e-4f;
        // Motors 0 and 1 share one diagonal and one spin direction, motors 2 and 3 the other. At
        // equal speeds the roll, pitch and yaw torques therefore cancel.
        const float x[] = {arm, -arm, arm, -arm}, y[] = {arm, -arm, -arm, arm};
        const float spin[] = {1.0f, 1.0f, -1.0f, -1.0f};
        for (int i = 0; i < 4; ++i) {
            p.motorsRpmMin[i] = 1000.0f;
            p.motorsRpmMax[i] = 20000.0f;
            p.motorA[i] = thrustA;
            p.motorB[i] = spin[i] * torqueB;
            p.motorBeta[i] = -static_cast<float>(M_PI) / 2.0f;
            p.motorX[i] = x[i];
            p.motorY[i] = y[i];
        }
        datum<Eigen::VectorXf>("saturationMaxCommandRPM") = Eigen::VectorXf::Constant(4, 20000.0f);
        hover(9.81f);
    }
    Nimbral::QuadMixRPMController &build()
    {
        block = std::make_unique<Nimbral::QuadMixRPMController>(store,
                                                                blockNode("QuadMixRPMController"));
        return *block;
    }
    void hover(float ff, float height = 0.0f)
    {
        datum<float>("controller_motor_cmd_ff") = ff;
        datum<float>("controller_motor_cmd_ff_compensated") = ff;
        datum<float>("controller_motor_cmd_height_compensated") = height;
        datum<float>("estimatorVerticalModelGamma") = 1.0f / mass;
    }
    Vector4f commands()
    {
        const Eigen::VectorXf &c = datum<Eigen::VectorXf>("motorsCommandsRPM");
        EXPECT_EQ(c.size(), 4);
        return c.head<4>();
    }
    Vector4f hoverSpeeds() { return datum<Eigen::VectorXf>("wff").head<4>(); }
    bool saturated() { return datum<bool>("commandsAreSaturated"); }

    std::unique_ptr<Nimbral::QuadMixRPMController> block;
};

TEST_F(MixTest, InHoverEveryMotorRunsAtTheSpeedThatCarriesTheWeight)
{
    build().compute();
    // Each motor carries a quarter of 0.08 * 9.81 = 0.785 N, so its squared speed is 0.785 / 4e-8
    // = 1.96e7 and its speed about 4429 RPM.
    const float expected = std::sqrt(mass * 9.81f / (4.0f * thrustA));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(hoverSpeeds()[i], expected, 1e-4f * expected);
        EXPECT_NEAR(commands()[i], hoverSpeeds()[i], 1e-4f * expected);
    }
    EXPECT_NEAR(thrustA * commands().squaredNorm(), mass * 9.81f, 1e-4f);
    EXPECT_FALSE(saturated());
    EXPECT_TRUE(datum<Eigen::MatrixXf>("dw2u").isZero(0.0f)); // no rotor inertia
}

TEST_F(MixTest, AnAngularCommandMovesTheLinearisedModelOnItsAxisOnly)
{
    build();
    const Eigen::Matrix4f d = datum<Eigen::MatrixXf>("w2u");
    const struct {
        Eigen::Vector3f command;
    } cases[] = {{{40.0f, 0.0f, 0.0f}}, {{0.0f, -25.0f, 0.0f}}, {{0.0f, 0.0f, 10.0f}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.transpose());
        datum<Eigen::Vector3f>("controllerAngularAccelerationRef") = c.command;
        block->compute();
        // w2u maps a change of speed to the vertical effect in row 0 and the angular accelerations
        // in rows 1 to 3. Applied to the departure from hover it must give the command back, with
        // nothing on the vertical or on the other two axes.
        const Vector4f effect = d * (commands() - hoverSpeeds());
        EXPECT_NEAR(effect[0], 0.0f, 1e-5f);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(effect[axis + 1], c.command[axis], 1e-3f * c.command.norm());
    }
}

TEST_F(MixTest, RotorInertiaFeedsTheLastCommandBack)
{
    for (int i = 0; i < 4; ++i)
        param<MotorsParameters>("motorsParameters").motorJp[i] = 1e-5f;
    build();
    const Eigen::MatrixXf r = datum<Eigen::MatrixXf>("dw2u");
    EXPECT_TRUE(r.row(0).isZero(0.0f));
    // Thrust along -z: only the yaw row sees the rotors, with the spin signs.
    EXPECT_NEAR(r(3, 0), -1e-5f * 0.10471976f / 0.005f / 2e-4f, 1e-5f);
    // Motor 2 spins against motor 0, so its term is about +1.047 where motor 0 has -1.047. The
    // factor 0.10471976 is 2 pi / 60, from RPM to rad/s.
    EXPECT_NEAR(r(3, 2), -r(3, 0), 1e-5f);
}

TEST_F(MixTest, AnUnsetGammaMeansTheInverseMass)
{
    build();
    for (float gamma : {0.0f, -1.0f, NAN, INFINITY}) {
        SCOPED_TRACE(gamma);
        datum<float>("estimatorVerticalModelGamma") = gamma;
        datum<float>("controller_motor_cmd_ff_compensated") = 9.0f;
        datum<float>("controller_motor_cmd_height_compensated") = 1.0f;
        block->compute();
        EXPECT_TRUE(commands().allFinite());
        datum<float>("estimatorVerticalModelGamma") = 1.0f / mass;
        // The comma operator runs compute before commands reads the result, so the reference
        // belongs to a gamma of 12.5. The unusable gamma is then put back and must lead to the
        // same speeds.
        const Vector4f reference = (block->compute(), commands());
        datum<float>("estimatorVerticalModelGamma") = gamma;
        block->compute();
        EXPECT_TRUE(commands().isApprox(reference));
    }
}

TEST_F(MixTest, AHeightCommandIsScaledSoTheMotorLandsOnItsReachableSpeed)
{
    build();
    const Vector4f wff = hoverSpeeds();
    // Linearised, a height of 2 asks for 4429 * 2 / (2 * 9.81), about 451 RPM, and motor 2 has
    // room for 50. The height share shrinks to about 11 % on all four motors, so lift is lost but
    // no torque appears.
    datum<Eigen::VectorXf>("saturationMaxCommandRPM")[2] = wff[2] + 50.0f;
    hover(9.81f, 2.0f); // about 450 RPM more on every motor
    block->compute();
    EXPECT_FLOAT_EQ(commands()[2], wff[2] + 50.0f);
    for (int i : {0, 1, 3})
        EXPECT_NEAR(commands()[i], wff[i] + 50.0f, 0.5f) << i; // the same height share
    EXPECT_TRUE(saturated());
}

TEST_F(MixTest, ADeferredHeightCommandHandsOverToTheYaw)
{
    build();
    const Vector4f wff = hoverSpeeds();
    // Motor 0 below its minimum: the height share is positive and deferred, the yaw share is
    // negative on motor 0 and scaled so that it lands on the minimum.
    hover(9.81f, 0.5f);
    datum<Eigen::Vector3f>("controllerAngularAccelerationRef") = {0.0f, 0.0f, 30.0f};
    block->compute();
    const Vector4f free = commands();
    // Linearised, the yaw takes about 1690 RPM off motor 0 and the height adds about 113. The
    // scenario needs this sign: a negative share has to exist that can be reduced to raise the
    // motor to its minimum.
    ASSERT_LT(free[0], wff[0]);
    param<MotorsParameters>("motorsParameters").motorsRpmMin[0] = free[0] + 20.0f;
    block->compute();
    EXPECT_FLOAT_EQ(commands()[0], free[0] + 20.0f);
    // Motor 2 spins the other way: its yaw share shrank by the same ratio.
    EXPECT_LT(commands()[2], free[2]);
    EXPECT_TRUE(saturated());
}

TEST_F(MixTest, BelowTheMinimumWithOnlyPositiveSharesNothingIsClipped)
{
    build();
    hover(9.81f, 1.0f);
    block->compute();
    const Vector4f free = commands();
    ASSERT_FALSE(saturated());
    // Hover is about 4429 RPM and the height adds about 226, so this minimum near 5655 lies above
    // both. Scaling the height down would slow the motor further, so the speeds stay and the flag
    // alone reports the shortfall.
    param<MotorsParameters>("motorsParameters").motorsRpmMin[1] = free[1] + 1000.0f;
    block->compute();
    // Every share deferred down to the base feed-forward: the speeds are left as they were.
    EXPECT_TRUE(commands().isApprox(free));
    EXPECT_LT(commands()[1], free[1] + 1000.0f);
    EXPECT_TRUE(saturated());
}

TEST_F(MixTest, APassThatNeverSettlesEndsAfterAHundredIterations)
{
    // A negative margin: a motor scaled onto its maximum still counts as over, so every visit
    // scales it again and four motors are never found within limits in a row.
    param<MotorsParameters>("motorsParameters").rpmErrorMargin = -10.0f;
    build();
    const Vector4f wff = hoverSpeeds();
    datum<Eigen::VectorXf>("saturationMaxCommandRPM")[2] = wff[2] + 50.0f;
    hover(9.81f, 2.0f);
    // That this call returns at all shows the pass is bounded; the scaled speeds are still
    // delivered.
    block->compute();
    EXPECT_FLOAT_EQ(commands()[2], wff[2] + 50.0f);
    EXPECT_TRUE(saturated());
}

TEST_F(MixTest, WithinTheMarginNothingIsAdjusted)
{
    param<MotorsParameters>("motorsParameters").rpmErrorMargin = 100.0f;
    build();
    // Hover exceeds this maximum by 50 RPM, inside the margin of 100, so it still counts as within
    // limits.
    datum<Eigen::VectorXf>("saturationMaxCommandRPM").setConstant(hoverSpeeds()[0] - 50.0f);
    block->compute();
    EXPECT_FALSE(saturated());
}

TEST_F(MixTest, ResetCommandsTheMinimumSpeeds)
{
    build();
    // Zeroed first, so that the minimum speeds read below must come from reset and not from an
    // earlier write.
    datum<Eigen::VectorXf>("motorsCommandsRPM") = Eigen::VectorXf::Zero(4);
    block->reset();
    EXPECT_EQ(commands(), Vector4f::Constant(1000.0f));
}

} // namespace
