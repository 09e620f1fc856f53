/*
 * Runs the demo animation block in steps of 0.005 s and checks the roll, pitch and yaw angles it
 * writes. start() puts a script number with its amplitude, frequency and duration in the store;
 * step() then computes the block once, checks that the request flag is back at zero and returns
 * the angles. The expected step counts follow from the step time.
 */
#include "demo_anim_ref_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

using Eigen::Vector3f;

class DemoAnimTest : public BlockTest
{
  protected:
    // The block member is built before this body runs, so the step time reaches the store only
    // after construction.
    DemoAnimTest() { param<float>("adcTs") = 0.005f; }
    void start(int32_t script, float degrees, float hertz, float seconds)
    {
        datum<int32_t>("state_control_anim_script") = 1;
        datum<int32_t>("anim_enum_script") = script;
        datum<float>("anim_start_amplitude") = degrees;
        datum<float>("anim_start_frequence") = hertz;
        datum<float>("anim_start_duration") = seconds;
    }
    Vector3f step()
    {
        block.compute();
        EXPECT_EQ(datum<int32_t>("state_control_anim_script"), 0);
        return datum<Vector3f>("ref_angles_demo");
    }

    Nimbral::DemoAnimRefController block{store, blockNode("DemoAnimRefController")};
};

TEST_F(DemoAnimTest, AOneSecondAnimationLasts201Steps)
{
    EXPECT_EQ(step(), Vector3f::Zero());
    start(10, 10.0f, 0.25f, 1.0f);
    int steps = 0;
    // At 0.25 Hz one second covers a quarter of a period, so the angle keeps its sign. The
    // remaining 99 steps check that the angles return to zero.
    for (int k = 0; k < 300; ++k) {
        const float before = block.animElapsedTime;
        const Vector3f angles = step();
        if (block.animElapsedTime != before) {
            ++steps;
            if (k > 0) {
                EXPECT_GT(angles.x(), 0.0f);
            }
        } else {
            EXPECT_EQ(angles, Vector3f::Zero());
        }
    }
    EXPECT_EQ(steps, 201);
}

TEST_F(DemoAnimTest, AYawTurnWrapsAtPi)
{
    start(5, 10.0f, 0.5f, 10.0f);
    float previous = step().z();
    int jumps = 0;
    // With the first step above this makes 400 steps, or 2 s: one period at 0.5 Hz, hence one
    // wrap.
    for (int k = 1; k < 400; ++k) {
        const float z = step().z();
        EXPECT_LE(std::fabs(z), std::numbers::pi_v<float>);
        if (z < previous) {
            ++jumps;
            EXPECT_GT(previous, 3.1f);
            EXPECT_LT(z, -3.1f);
        }
        previous = z;
    }
    EXPECT_EQ(jumps, 1);
    // A negative amplitude turns the other way.
    start(5, -10.0f, 0.5f, 10.0f);
    step();
    EXPECT_LT(step().z(), 0.0f);
}

TEST_F(DemoAnimTest, TheCircleBeginsOnRollAndEndsOnPitchAQuarterPeriodApart)
{
    start(13, 10.0f, 1.0f, 3.0f);
    // A quarter period at 1 Hz is 50 steps and the 3 s are 600, so roll moves alone at step 10,
    // both move at step 310, and pitch alone is left at step 580.
    for (int k = 0; k < 600; ++k) {
        SCOPED_TRACE(k);
        const Vector3f angles = step();
        if (k == 10) {
            EXPECT_NE(angles.x(), 0.0f);
            EXPECT_EQ(angles.y(), 0.0f);
        } else if (k == 310) {
            EXPECT_NE(angles.x(), 0.0f);
            EXPECT_NE(angles.y(), 0.0f);
        } else if (k == 580) {
            EXPECT_EQ(angles.x(), 0.0f);
            EXPECT_NE(angles.y(), 0.0f);
        }
    }
}

TEST_F(DemoAnimTest, NoFrequencyOrNoDurationIsNoAnimation)
{
    const struct {
        float hertz, seconds;
    } cases[] = {{0.0f, 1.0f}, {-2.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, -1.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hertz << " Hz " << c.seconds << " s");
        for (int32_t script : {7, 14}) {
            start(script, 10.0f, c.hertz, c.seconds);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(step(), Vector3f::Zero());
            EXPECT_EQ(block.animElapsedTime, 0.0f);
            EXPECT_EQ(block.animPhaseTime, 0.0f);
        }
    }
}

TEST_F(DemoAnimTest, KicksComeOnTheFirstStepOfEachPeriod)
{
    start(6, 10.0f, 10.0f, 1.0f);
    int kicks = 0;
    // A 10 Hz period is 20 steps, so 200 steps hold ten periods; the lower bound leaves room for
    // rounding in the summed time.
    for (int k = 0; k < 200; ++k)
        if (step().z() != 0.0f)
            ++kicks;
    EXPECT_GE(kicks, 9);
    EXPECT_LE(kicks, 10);
    EXPECT_FLOAT_EQ(block.animAmplitude, 10.0f * 0.017453292f);
}

} // namespace
