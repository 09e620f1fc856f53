/*
 * Tests the aerodynamic torque estimator through its data store: a test sets parameters, builds
 * the block, writes inputs, calls compute() and compares the published torques and anomaly flags,
 * in places also the block's own fields. The fixture's references point at store entries, so
 * assigning to them feeds the block directly. Parameters are set before build(), which constructs
 * and resets the block. Motor speeds act one or more steps late, because they pass through a
 * history, and many expected values depend on that delay.
 */
#include "aerodynamic_torque_estimator.h"

#include "allocation_counter.h"
#include "block_test_fixture.h"
#include "param_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{

using Eigen::Vector2f;
using Eigen::Vector3f;
using Eigen::VectorXf;
using Model = Eigen::Matrix<float, 10, 1>;

class TorqueTest : public BlockTest
{
  protected:
    TorqueTest()
    {
        // The reference members are bound before this body runs. Sizing the vector here is what
        // lets setMotors() fill in four values.
        datum<VectorXf>("estimatedMotorsSpeedsRPM") = VectorXf::Zero(4);
        datum<VectorXf>("wff") = VectorXf::Zero(4);
        datum<Eigen::MatrixXf>("w2u") = Eigen::MatrixXf::Zero(4, 4);
        datum<Eigen::MatrixXf>("dw2u") = Eigen::MatrixXf::Zero(4, 4);
        datum<bool>("controller_is_flying") = true;
        param<float>("aerodynamicTorqueMeasureNoise") = 1.0f;
        // The limit of 10 lies above every angle used in these tests, and the huge variation
        // threshold below keeps anomalies out, so a test meets either effect only by setting its
        // own values.
        param<ParamSet<Vector2f>>("angleRefMaxSet").variants["Flying"] = {10.0f, 10.0f};
        param<float>("aerodynamicTorqueVariationThreshold") = 1e6f;
    }
    // Builds the block with a motor history of n steps and resets it with the model.
    void build(uint16_t n, const VectorXf &model)
    {
        param<uint16_t>("aerodynamicTorqueMotorHistorySize") = n;
        param<VectorXf>("aerodynamicTorqueInitialModel") = model;
        block = std::make_unique<Nimbral::AerodynamicTorqueEstimator>(
            store, blockNode("AerodynamicTorqueEstimator"));
        block->reset();
    }
    // The raw torque becomes the motor speeds 0 and 1 of the step before (history of 1).
    void motorsGiveTheTorque()
    {
        // Rows 1 and 2 drive the x and y torque. The motor torque is subtracted in the raw torque,
        // so a gain of -1 makes a speed of 3 appear as a raw torque of +3.
        Eigen::MatrixXf &w2u = datum<Eigen::MatrixXf>("w2u");
        w2u(1, 0) = -1.0f;
        w2u(2, 1) = -1.0f;
    }
    void setMotors(float x, float y) { motors << x, y, 0.0f, 0.0f; }
    // The roll axis sees (a, b) = (-air y, roll), the pitch axis (air x, pitch).
    void setAxes(float aRoll, float bRoll, float aPitch, float bPitch)
    {
        air = {aPitch, -aRoll, 0.0f};
        euler = {bRoll, bPitch, 0.0f};
    }
    // A model with a single coefficient of one makes the estimate equal to regressor k.
    static Model unit(int k) { return Model::Unit(k); }

    VectorXf &motors = datum<VectorXf>("estimatedMotorsSpeedsRPM");
    Vector3f &air = datum<Vector3f>("airSpeedBody");
    Vector3f &euler = datum<Vector3f>("estimator_fused_euler_angles_rad");
    Vector3f &estimate = datum<Vector3f>("estimatorAerodynamicTorque");
    Vector3f &raw = datum<Vector3f>("estimatorAerodynamicTorqueRaw");
    Eigen::Matrix<bool, 3, 1> &anomaly =
        datum<Eigen::Matrix<bool, 3, 1>>("estimatorAerodynamicAnomaly");
    std::unique_ptr<Nimbral::AerodynamicTorqueEstimator> block;
};

// Keeps a value the compiler could otherwise drop.
void keep(Eigen::MatrixXf &m)
{
    // The empty assembly takes the data pointer and claims to touch memory, so the matrix and its
    // allocation have to exist.
    asm volatile("" : : "r"(m.data()) : "memory");
}

// Reference polynomial holding the ten terms of a cubic in a and b, in the order of the block's
// coefficients. The expected values of RegressorsFollowTheModelsOrder are written out as numbers,
// so they check that order independently.
float cubic(const Model &c, float a, float b)
{
    Model h;
    h << a * a * a, a * a * b, a * a, a * b * b, a * b, a, b * b * b, b * b, b, 1.0f;
    return c.dot(h);
}

TEST_F(TorqueTest, BothAxesLearnAKnownCubic)
{
    Model roll, pitch;
    roll << 0.1f, -0.4f, 0.3f, 1.5f, -0.8f, 0.6f, 2.0f, -1.2f, 3.0f, 0.25f;
    pitch << -0.2f, 0.5f, -0.1f, -1.0f, 0.7f, -0.3f, 1.0f, 0.9f, -2.5f, -0.5f;
    // A large initial covariance against a small measurement noise lets the data quickly outweigh
    // the zero starting model.
    param<float>("aerodynamicTorqueInitCov") = 10.0f;
    param<float>("aerodynamicTorqueMeasureNoise") = 0.01f;
    motorsGiveTheTorque();
    build(1, Model::Zero());

    // The fixed seed repeats the same samples in each run with a given library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> speed(-2.0f, 2.0f), angle(-0.5f, 0.5f);
    struct Sample {
        float aRoll, bRoll, aPitch, bPitch;
    };
    auto draw = [&] { return Sample{speed(rng), angle(rng), speed(rng), angle(rng)}; };
    Sample now = draw();
    // The raw torque uses the speeds of the step before. Without this seed the first step would
    // pair its regressors with a torque of zero.
    block->motorHistory.col(0) << cubic(roll, now.aRoll, now.bRoll),
        cubic(pitch, now.aPitch, now.bPitch), 0.0f, 0.0f;
    for (int k = 0; k < 3000; ++k) {
        const Sample next = draw();
        setAxes(now.aRoll, now.bRoll, now.aPitch, now.bPitch);
        // The motors already carry the torque of the next sample while the axes show the current
        // one, which makes up for the one-step delay.
        setMotors(cubic(roll, next.aRoll, next.bRoll), cubic(pitch, next.aPitch, next.bPitch));
        block->compute();
        // Checks the alignment at each step, so a shifted delay fails here and not as an unclear
        // learning error at the end.
        ASSERT_FLOAT_EQ(raw.x(), cubic(roll, now.aRoll, now.bRoll));
        now = next;
    }
    // The tolerance is relative to the norm of the whole coefficient vector, not to each
    // coefficient.
    EXPECT_TRUE(block->axes[0].coefficients.isApprox(roll, 1e-2f)) << block->axes[0].coefficients;
    EXPECT_TRUE(block->axes[1].coefficients.isApprox(pitch, 1e-2f)) << block->axes[1].coefficients;
    EXPECT_NEAR(estimate.x(), raw.x(), 1e-2f);
    EXPECT_EQ(estimate.z(), 0.0f);
    EXPECT_FALSE(anomaly.z());
}

TEST_F(TorqueTest, RegressorsFollowTheModelsOrder)
{
    // a = 2, b = 3 gives ten different regressors; a zero covariance keeps the model fixed, so
    // the estimate is the regressor that the model's one coefficient picks.
    const float expected[10] = {8, 12, 4, 18, 6, 2, 27, 9, 3, 1};
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        build(1, unit(k));
        // The angle of 3 is below the fixture's limit of 10, so clamping does not alter the powers
        // of b.
        setAxes(2.0f, 3.0f, 2.0f, 3.0f);
        block->compute();
        EXPECT_EQ(estimate.x(), expected[k]);
        EXPECT_EQ(estimate.y(), expected[k]);
        EXPECT_EQ(estimate.z(), 0.0f);
    }
}

TEST_F(TorqueTest, TheTiltIsLimitedByTheFlyingVariantOnly)
{
    struct Case {
        const char *variant;
        Vector2f limit;
        float roll, pitch; // b of each axis
    };
    // In the first case angles of 3 and -3 end at 0.5 and -0.2, the latter with a negative limit.
    // In the second, limits of 4 leave both unchanged. In the third, only another variant is
    // present and its 0.5 must not be applied.
    for (const Case &c :
         {Case{"Flying", {0.5f, -0.2f}, 0.5f, -0.2f}, Case{"Flying", {4.0f, 4.0f}, 3.0f, -3.0f},
          Case{"Default", {0.5f, 0.5f}, 3.0f, -3.0f}}) {
        SCOPED_TRACE(c.variant);
        auto &variants = param<ParamSet<Vector2f>>("angleRefMaxSet").variants;
        // Removes the fixture's own Flying entry, so the Default case really has none.
        variants.clear();
        variants[c.variant] = c.limit;
        build(1, unit(8)); // the b term alone
        setAxes(0.0f, 3.0f, 0.0f, -3.0f);
        block->compute();
        EXPECT_FLOAT_EQ(estimate.x(), c.roll);
        EXPECT_FLOAT_EQ(estimate.y(), c.pitch);
        // Looking up the Flying variant must not insert an entry into the parameter set.
        EXPECT_EQ(variants.size(), 1u);
    }
}

TEST_F(TorqueTest, WithoutATenCoefficientModelTheRawTorqueIsPassedThrough)
{
    // A threshold of zero with a duration of 3 would raise flags easily if the variation test ran.
    // The flags staying false shows that it is skipped without a full model.
    param<float>("aerodynamicTorqueVariationThreshold") = 0.0f;
    param<int32_t>("aerodynamicAnomalyRejectionDuration") = 3;
    motorsGiveTheTorque();
    // Nine coefficients, one short of ten, must be handled like an empty model and not used in
    // part.
    for (const int size : {0, 9}) {
        SCOPED_TRACE(size);
        build(1, VectorXf::Ones(size));
        for (const float torque : {0.0f, 1.5f, -4.0f, 2.0f}) {
            setMotors(torque, -torque);
            block->compute();
            EXPECT_EQ(estimate, raw);
            EXPECT_EQ(anomaly, (Eigen::Matrix<bool, 3, 1>::Constant(false)));
        }
        EXPECT_EQ(raw, Vector3f(-4.0f, 4.0f, 0.0f)); // the speeds of the step before
    }
}

TEST_F(TorqueTest, AHistoryOfOneStepHasNoSpeedChange)
{
    // The inertia term sees the change between the two oldest steps of the history.
    datum<Eigen::MatrixXf>("dw2u")(1, 0) = 1.0f;
    struct Case {
        uint16_t n;
        std::vector<float> raw; // the raw x torque after speeds 10, 30, 60
    };
    // With two steps, the second call sees a change from 0 to 10 and gives -10, the third sees 10
    // to 30 and gives -20. With one step, the two oldest entries are the same one, so the change
    // is always zero.
    for (const Case &c : {Case{1, {0.0f, 0.0f, 0.0f}}, Case{2, {0.0f, -10.0f, -20.0f}}}) {
        SCOPED_TRACE(c.n);
        build(c.n, VectorXf());
        const float speeds[3] = {10.0f, 30.0f, 60.0f};
        for (int k = 0; k < 3; ++k) {
            setMotors(speeds[k], 0.0f);
            block->compute();
            EXPECT_EQ(raw.x(), c.raw[k]) << k;
        }
    }
}

TEST_F(TorqueTest, AnAnomalyHoldsForItsDurationAfterEachCrossing)
{
    // The variation filter is a difference, the model the a term alone: each unit jump of a
    // crosses the threshold of exactly 1.
    param<VectorXf>("aerodynamicTorqueDerivatingFilterB") = coefficients({1.0f, -1.0f});
    param<VectorXf>("aerodynamicTorqueDerivatingFilterA") = coefficients({1.0f, 0.0f});
    param<float>("aerodynamicTorqueVariationThreshold") = 1.0f;
    struct Case {
        int32_t duration;
        std::vector<int32_t> counters;
    };
    const std::vector<float> a{1, 1, 1, 1, 1, 0, 0, 0};
    // For a duration of 3, the first a of 1 is itself a jump from 0 and loads the counter, which
    // then counts down and rests at 0. The fall back to 0 at index 5 loads it again, so the sign
    // of the variation does not matter. A duration of 0 or -2 shows unchanged in the counter and
    // never raises the flag.
    for (const Case &c : {Case{3, {3, 2, 1, 0, 0, 3, 2, 1}}, Case{0, {0, 0, 0, 0, 0, 0, 0, 0}},
                          Case{-2, {-2, -2, -2, -2, -2, -2, -2, -2}}}) {
        SCOPED_TRACE(c.duration);
        param<int32_t>("aerodynamicAnomalyRejectionDuration") = c.duration;
        build(1, unit(5));
        for (size_t k = 0; k < a.size(); ++k) {
            setAxes(a[k], 0.0f, 0.0f, 0.0f);
            block->compute();
            EXPECT_EQ(block->anomalyCounter.x(), c.counters[k]) << k;
            EXPECT_EQ(anomaly.x(), c.counters[k] > 0) << k;
            // The pitch inputs stay at zero, so an anomaly on one axis must not spread to the
            // other.
            EXPECT_FALSE(anomaly.y());
        }
    }
}

TEST_F(TorqueTest, OnTheGroundNothingAdvances)
{
    motorsGiveTheTorque();
    build(1, VectorXf());
    Vector3f &rates = datum<Vector3f>("estimator_gyros_filt_unbias_rad_s");
    rates = {0.1f, 0.0f, 0.0f};
    setMotors(2.0f, 0.0f);
    block->compute(); // first step: no previous rates, so no measured acceleration
    // The speeds of 2 were only stored in this step; the history used for the torque was still
    // zero.
    EXPECT_EQ(raw, Vector3f::Zero());

    datum<bool>("controller_is_flying") = false;
    // New rates and speeds that must not enter the block's memory while it is on the ground.
    rates = {0.5f, 0.0f, 0.0f};
    setMotors(7.0f, 0.0f);
    // A value the block would not produce here, so the zero checked below proves that the estimate
    // was written.
    estimate = {9.0f, 9.0f, 9.0f};
    block->compute();
    EXPECT_EQ(block->previousRates.x(), 0.1f);
    EXPECT_EQ(block->motorHistory(0, 0), 2.0f);
    EXPECT_EQ(estimate, Vector3f::Zero());
    EXPECT_EQ(raw, Vector3f::Zero()); // republished

    datum<bool>("controller_is_flying") = true;
    rates = {0.2f, 0.0f, 0.0f};
    block->compute(); // the rates of the last flying step, the speeds stored then
    // 0.1 * 200 + 2 gives 22. Had the ground step been stored, the result would be (0.2 - 0.5) *
    // 200 + 7 = -53.
    EXPECT_FLOAT_EQ(raw.x(), (0.2f - 0.1f) * 200.0f + 2.0f);
}

TEST_F(TorqueTest, ResetRestartsTheFiltersAndKeepsTheEstimates)
{
    param<float>("aerodynamicTorqueInitCov") = 2.0f;
    param<float>("aerodynamicTorqueProcessNoise") = 0.5f;
    motorsGiveTheTorque();
    build(1, Model::Constant(2.0f));
    // The noise on the diagonal scales with the initial coefficients: 0.5 * 2 = 1.
    EXPECT_EQ(block->processNoise, Eigen::MatrixXf(Model::Constant(1.0f).asDiagonal()));
    setAxes(1.0f, 0.2f, -1.0f, 0.1f);
    setMotors(3.0f, 3.0f);
    block->compute();
    block->compute();
    // Makes sure that the model has moved; otherwise the comparison after the reset would pass
    // without a reset.
    ASSERT_NE(block->axes[0].coefficients, VectorXf(Model::Constant(2.0f)));
    // The estimate and the history are copied, because comparing references after the reset would
    // compare the data with itself.
    const Vector3f kept = estimate;
    const Eigen::MatrixXf history = block->motorHistory;
    block->reset();
    for (const auto &axis : block->axes) {
        EXPECT_EQ(axis.coefficients, VectorXf(Model::Constant(2.0f)));
        EXPECT_EQ(axis.covariance, Eigen::MatrixXf(2.0f * Eigen::MatrixXf::Identity(10, 10)));
    }
    EXPECT_EQ(estimate, kept);
    EXPECT_EQ(Eigen::MatrixXf(block->motorHistory), history);
}

TEST_F(TorqueTest, AStepWithTheModelAllocatesNothing)
{
    param<float>("aerodynamicTorqueInitCov") = 1.0f;
    param<float>("aerodynamicTorqueProcessNoise") = 0.1f;
    param<VectorXf>("aerodynamicTorqueDerivatingFilterB") = coefficients({1.0f, -1.0f});
    param<VectorXf>("aerodynamicTorqueDerivatingFilterA") = coefficients({1.0f, 0.0f});
    motorsGiveTheTorque();
    datum<Eigen::MatrixXf>("dw2u")(3, 2) = 0.5f;
    build(3, Model::Constant(0.5f));
    setAxes(1.0f, 0.2f, -1.0f, 0.1f);
    setMotors(3.0f, -2.0f);
    // One step runs before counting, so storage set up on first use is not charged to the steady
    // state.
    block->compute();
    const long allocations = testing_alloc::allocationsDuring([&] {
        for (int k = 0; k < 10; ++k) {
            // The inputs change at each step, so the counted steps do real filter work.
            setAxes(0.1f * k, 0.02f * k, -0.1f * k, 0.0f);
            block->compute();
        }
    });
    EXPECT_EQ(allocations, 0);
    // A zero estimate would suggest that the model path had been skipped, which would make the
    // allocation count meaningless.
    EXPECT_NE(estimate.x(), 0.0f);
    // The counter does see the storage of a dynamic matrix.
    EXPECT_GT(testing_alloc::allocationsDuring([] {
                  // A control for the zero above: a dynamic 10 by 10 matrix takes heap storage,
                  // and a counter that missed it would prove nothing.
                  Eigen::MatrixXf m = Eigen::MatrixXf::Zero(10, 10);
                  keep(m);
              }),
              0);
}

} // namespace
