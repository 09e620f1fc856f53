/*
 * Runs the vertical model estimator on made-up motor speeds, vertical speeds and accelerations,
 * and checks the thrust and the two coefficients it publishes. The fixture fills the parameters
 * and the speed vector before it builds the block; each step then writes the inputs, calls compute
 * and reads the outputs from the store. Thrust is negative upwards, and it comes out even while
 * the estimation is disabled.
 */
#include "vertical_model_estimator.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>

namespace
{

class VerticalModelTest : public BlockTest
{
  protected:
    VerticalModelTest()
    {
        MotorsParameters &m = param<MotorsParameters>("motorsParameters");
        m.mass = 0.08f;
        for (int i = 0; i < 4; ++i) {
            m.motorA[i] = 1e-8f;
            m.motorBeta[i] = -static_cast<float>(M_PI) / 2.0f; // thrust up: k = -A
        }
        param<uint16_t>("verticalModelMotorHistorySize") = 3;
        param<float>("verticalModelInitCz") = 0.1f;
        param<float>("verticalModelInitCovGamma") = 100.0f;
        param<float>("verticalModelInitCovCz") = 1.0f;
        param<float>("verticalModelCovR") = 0.01f;
        param<float>("verticalModelBruitGamma") = 1e-6f;
        param<float>("verticalModelBruitCz") = 1e-6f;
        param<float>("verticalModelMinGamma") = 1.0f;
        param<float>("verticalModelMaxGamma") = 30.0f;
        param<float>("verticalModelMinCz") = 0.0f;
        param<float>("verticalModelMaxCz") = 2.0f;
        // A run-time sized vector starts empty in the store, and setConstant keeps the size it
        // finds, so setSpeeds needs the four elements to be there first.
        datum<Eigen::VectorXf>("estimatedMotorsSpeedsRPM") = Eigen::VectorXf::Zero(4);
        block = std::make_unique<Nimbral::VerticalModelEstimator>(
            store, blockNode("VerticalModelEstimator"));
    }
    float &gamma() { return datum<float>("estimatorVerticalModelGamma"); }
    float &cz() { return datum<float>("estimatorVerticalModelCz"); }
    void setSpeeds(float w) { datum<Eigen::VectorXf>("estimatedMotorsSpeedsRPM").setConstant(w); }

    std::unique_ptr<Nimbral::VerticalModelEstimator> block;
};

TEST_F(VerticalModelTest, TheThrustUsesTheSpeedsOfThreeStepsBefore)
{
    const float speeds[] = {10000.0f, 20000.0f, 30000.0f, 40000.0f, 50000.0f, 60000.0f};
    for (int n = 0; n < 6; ++n) {
        setSpeeds(speeds[n]);
        block->compute();
        // The first three steps see the zeros the history starts with. Step 3 uses the 10000 of
        // step 0: 4 * 1e8 * -1e-8 = -4.
        const float expected = n < 3 ? 0.0f : 4.0f * speeds[n - 3] * speeds[n - 3] * -1e-8f;
        EXPECT_NEAR(datum<float>("thrustEst"), expected, 1e-6f * std::fabs(expected)) << n;
    }
    // Disabled: the model outputs were never published.
    EXPECT_EQ(gamma(), 0.0f);
}

TEST_F(VerticalModelTest, GammaAndCzConvergeOnSyntheticFlight)
{
    const float trueGamma = 14.0f, trueCz = 0.6f;
    block->reset();
    EXPECT_FLOAT_EQ(gamma(), 1.0f / 0.08f);
    EXPECT_FLOAT_EQ(cz(), 0.1f);
    block->setEstimationEnabled(true);
    std::deque<float> history(3, 0.0f);
    for (int n = 0; n < 4000; ++n) {
        // Speeds and vertical speed that vary, so that both coefficients are seen.
        const float w = 28000.0f + 6000.0f * std::sin(0.013f * n);
        const float vz = 1.5f * std::sin(0.021f * n + 0.5f);
        // The front is the speed pushed three steps ago. It is read before this step's speed goes
        // in, to match the delay of the block; one step off, the acceleration would no longer fit
        // the thrust the block computes.
        const float delayed = history.front();
        const float thrust = 4.0f * delayed * delayed * -1e-8f;
        datum<Eigen::Vector3f>("estimator_v_body_m_s") = {0.0f, 0.0f, vz};
        datum<Eigen::Vector3f>("estimator_accs_filt_m_s2") = {0.0f, 0.0f,
                                                              trueGamma * thrust - trueCz * vz};
        setSpeeds(w);
        block->compute();
        history.pop_front();
        history.push_back(w);
    }
    // The starting values, 12.5 and 0.1, lie outside both tolerances (0.28 and 0.03), so the test
    // passes only if both coefficients have moved.
    EXPECT_NEAR(gamma(), trueGamma, 0.02f * trueGamma);
    EXPECT_NEAR(cz(), trueCz, 0.05f * trueCz);
}

TEST_F(VerticalModelTest, TheBoundsHoldExactly)
{
    block->reset();
    block->setEstimationEnabled(true);
    setSpeeds(30000.0f);
    for (int n = 0; n < 30; ++n) {
        datum<Eigen::Vector3f>("estimator_v_body_m_s") = {0.0f, 0.0f, 1.0f};
        // A huge upward force and a huge drag: both states pushed past their bounds.
        datum<Eigen::Vector3f>("estimator_accs_filt_m_s2") = {0.0f, 0.0f, -5000.0f};
        block->compute();
    }
    EXPECT_EQ(gamma(), 30.0f);
    EXPECT_TRUE(cz() == 0.0f || cz() == 2.0f) << cz();
}

TEST_F(VerticalModelTest, ResetCzRaisesGammaToTheInverseMassOnly)
{
    const struct {
        float gamma, expected;
    } cases[] = {{5.0f, 12.5f}, {20.0f, 20.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gamma);
        block->reset();
        // Equal bounds leave gamma a single possible value after compute. From 5 resetCz lifts it
        // to 1 / 0.08 = 12.5, although that is above the maximum set here; 20 is already higher
        // and stays.
        param<float>("verticalModelMinGamma") = c.gamma;
        param<float>("verticalModelMaxGamma") = c.gamma;
        block->setEstimationEnabled(true);
        block->compute(); // gamma pinned on the bound
        // Changed only after reset and compute, so a cz of 0.3 can come from resetCz alone. The
        // old value is put back for the next pass.
        param<float>("verticalModelInitCz") = 0.3f;
        block->resetCz();
        EXPECT_FLOAT_EQ(gamma(), c.expected);
        EXPECT_FLOAT_EQ(cz(), 0.3f);
        param<float>("verticalModelInitCz") = 0.1f;
    }
}

} // namespace
