/*
 * Checks the Aquilo controller and its motor mix against hand-computed values in three phases:
 * flat position, tilt and sailing. The tests write inputs to the store, call a compute method on
 * the block and read the command back from the store. The sailing tests also rely on state kept
 * inside the blocks, namely the takeoff boost, the yaw filter, the yaw rate integral and the motor
 * ramp, so the order of calls within them matters.
 */
#include "aquilo_controller.h"
#include "aquilo_mix_rpm_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using Eigen::Vector3f;
using Eigen::VectorXf;

// The parameters come first: the block builds its filter from them.
class AquiloParameters : public BlockTest
{
  protected:
    AquiloParameters()
    {
        param<Vector3f>("headingGains") = {2.0f, 1.0f, 0.0f};
        param<float>("maxYawCmdFlatHeading") = 150.0f;
        param<float>("tiltAmplitudeCmd") = 200.0f;
        param<float>("gainSlowDownTilt") = 50.0f;
        param<float>("minThrottleForSailing") = 100.0f;
        param<float>("usrConfigRotationSpeed") = 2.0f;
        param<float>("integralYawSpeedSaturation") = 0.5f;
        param<float>("yawRange") = 80.0f;
        param<float>("throttleBoostForTakeoff") = 400.0f;
        param<float>("throttleRefRange") = 120.0f;
        param<float>("throttleRefForSmallPool") = 200.0f;
        param<float>("throttleTrimRange") = 30.0f;
        param<float>("usrThrottleTrim") = 0.5f;
        param<float>("maxAngleFlatControl") = 0.3f;
        param<float>("maxHeadingSpeed") = 3.0f;
        param<float>("minHeadingSpeed") = 1.0f;
        param<float>("motorsBrushModel.motorsPwmMax0") = 255.0f;
        // With these B and A coefficients the filter averages the current and previous input: a
        // step from 0 to 1 gives 0.5, then 1.
        param<VectorXf>("aquiloUsrYawFilterB") = coefficients({0.5f, 0.5f});
        param<VectorXf>("aquiloUsrYawFilterA") = coefficients({1.0f, 0.0f});
    }
};

class AquiloTest : public AquiloParameters
{
  protected:
    // This accessor and pitch() return references so that tests can assign inputs through them;
    // the two below return copies for checking.
    float &yawStick() { return datum<float>("usr_cmd_yaw"); }
    float &pitch() { return datum<Vector3f>("estimator_fused_euler_angles_rad").y(); }
    float yawCommand() { return datum<Vector3f>("controllerAngularAccelerationRef").z(); }
    float throttle() { return datum<float>("controller_motor_cmd_throttle"); }

    // A member of the derived class, so it is built after the base constructor has filled the
    // parameters.
    Nimbral::AquiloController block{store, blockNode("AquiloController")};
};

TEST_F(AquiloTest, FlatPositionTurnsOnlyOnceThePitchIsReached)
{
    // The expected command is 75 per unit of stick, held to 150: a stick of -1 gives -75 and 4
    // still gives 150. The pitch threshold of 0.3 is inclusive, as the second row shows.
    const struct {
        float stick, pitch, expected;
    } cases[] = {
        {2.0f, 0.29f, 0.0f},   {2.0f, 0.3f, 150.0f}, {4.0f, 0.5f, 150.0f},
        {-1.0f, 0.5f, -75.0f}, {0.0f, 0.5f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stick << " " << c.pitch);
        yawStick() = c.stick;
        pitch() = c.pitch;
        // Seeded with a nonzero value, so the zero expected below proves that the block wrote it.
        datum<float>("controller_motor_cmd_throttle") = 7.0f;
        block.computeFlatPosition();
        EXPECT_EQ(yawCommand(), c.expected);
        EXPECT_EQ(throttle(), 0.0f);
    }
}

TEST_F(AquiloTest, TiltThrottleFollowsThePitchWithinItsBounds)
{
    // The law is 200 * cos(pitch) + 50 * rate + 100, held between 100 and 255. In the third row
    // the rate adds 50 * 0.4 = 20; in the last, 300 - 5000 is raised to 100.
    const struct {
        float pitch, rate, expected;
    } cases[] = {
        {0.0f, 0.0f, 255.0f},                           // 300, clamped
        {1.0f, 0.0f, 200.0f * std::cos(1.0f) + 100.0f}, //
        {1.0f, 0.4f, 200.0f * std::cos(1.0f) + 100.0f + 20.0f},
        {0.0f, -100.0f, 100.0f}, // never below the sailing minimum
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.rate);
        pitch() = c.pitch;
        datum<Vector3f>("estimator_gyros_filt_unbias_rad_s").y() = c.rate;
        // A nonzero start shows that computeTilt() clears the yaw command.
        datum<Vector3f>("controllerAngularAccelerationRef").z() = 3.0f;
        block.computeTilt();
        EXPECT_FLOAT_EQ(throttle(), c.expected);
        EXPECT_EQ(yawCommand(), 0.0f);
    }
}

TEST_F(AquiloTest, TheSailingThrottleFollowsTheSpeedSettingAfterTheBoost)
{
    // The counts are exact: a delay of 0.5 lasts 101 steps, one more than 0.5 / 0.005, so a change
    // in how the block measures the delay shows up here.
    const struct {
        float delay;
        int boostSteps;
    } boosts[] = {{0.0f, 0}, {0.005f, 1}, {0.5f, 101}};
    for (const auto &b : boosts) {
        SCOPED_TRACE(b.delay);
        param<float>("boostDelayForTakeoff") = b.delay;
        // Restarts the boost, which the previous delay has used up.
        block.reset();
        int steps = 0;
        // Counts the calls that output the boost value of 400. The call that ends the loop is the
        // first without boost and is not counted.
        for (block.computeSailingThrottle(); throttle() == 400.0f; block.computeSailingThrottle())
            ++steps;
        EXPECT_EQ(steps, b.boostSteps);
    }
    // The base is 200 plus a trim of 30 * 0.5 = 15. On top comes a range of 120 that falls
    // linearly from setting 1 to setting 3: at 2 it is 120 * (3 - 2) / (3 - 1) = 60. Outside that
    // span it stays at 120 or 0.
    const struct {
        float setting, expected;
    } laws[] = {{0.5f, 120.0f + 200.0f + 15.0f},
                {1.0f, 335.0f},
                {2.0f, 60.0f + 215.0f},
                {3.0f, 215.0f},
                {4.0f, 215.0f}};
    for (const auto &l : laws) {
        SCOPED_TRACE(l.setting);
        param<float>("usrConfigRotationSpeed") = l.setting;
        // No reset here: the boost has already run out in the loop above, and a reset would start
        // it again.
        block.computeSailingThrottle();
        EXPECT_FLOAT_EQ(throttle(), l.expected);
    }
}

TEST_F(AquiloTest, AYawStickSignChangeRestartsTheFilterAndKeepsTheIntegral)
{
    block.reset();
    yawStick() = 1.0f;
    block.computeSailingYaw();
    block.computeSailingYaw();
    // The filter's history holds the positive command.
    EXPECT_EQ(block.userYawFilter.pastInputs[block.userYawFilter.position], 1.0f);
    const float integral = block.yawRateIntegral;
    // Without a positive integral, keeping it and clearing it would look the same. It also keeps
    // the command checked below inside its range, because the proportional part alone is already
    // -80.
    ASSERT_GT(integral, 0.0f);

    yawStick() = -1.0f;
    block.computeSailingYaw();
    // From a cleared history: half the new command, and the integral went on from its value.
    const float e = 0.5f * -1.0f;
    // The averaging filter gives 0.5 * -1 = -0.5 on the first step after a restart, so the
    // integral moves by -0.0025.
    EXPECT_FLOAT_EQ(block.yawRateIntegral, integral + e * 0.005f);
    // Proportional part: -0.5 times the gain of 2 times the yaw range of 80, which is -80. The
    // integral part uses the second gain, 1, and the same range.
    EXPECT_FLOAT_EQ(yawCommand(), (e * 2.0f) * 80.0f + 80.0f * (block.yawRateIntegral * 1.0f));

    // Back to zero clears once; the next zero steps do not.
    yawStick() = 0.0f;
    block.computeSailingYaw();
    // A zero sum shows that the negative command left nothing behind in the history.
    EXPECT_FLOAT_EQ(block.userYawFilter.pastInputs.sum(), 0.0f);
}

TEST_F(AquiloTest, TheSailingYawCommandStaysWithinItsRange)
{
    // Gains this large drive the unbounded command far past 80, so the clamp has to act.
    param<Vector3f>("headingGains") = {1000.0f, 1000.0f, 0.0f};
    block.reset();
    // Both changes of stick sign restart the filter, so the bounds are also checked on the steps
    // right after a restart.
    for (float stick : {10.0f, -10.0f, 0.5f}) {
        yawStick() = stick;
        for (int k = 0; k < 5; ++k) {
            block.computeSailingYaw();
            EXPECT_LE(std::fabs(yawCommand()), 80.0f);
            EXPECT_LE(std::fabs(block.yawRateIntegral), 0.5f);
        }
    }
}

class AquiloMixTest : public BlockTest
{
  protected:
    // The block is a member of this same class, so it is built before this body runs. These values
    // therefore serve the compute calls and not the block's constructor.
    AquiloMixTest()
    {
        param<float>("throttleReductionForTopMotors") = 0.5f;
        param<float>("motorsBrushModel.motorsPwmMax0") = 255.0f;
        param<float>("maxControlVoltage") = 8.0f;
        // Four motors at zero, which is also where the sailing ramp starts.
        pwm() = VectorXf::Zero(4);
    }
    VectorXf &pwm() { return datum<VectorXf>("motorsCommandsPWM"); }
    void commands(float yaw, float throttle, float volts)
    {
        datum<Vector3f>("controllerAngularAccelerationRef").z() = yaw;
        datum<float>("controller_motor_cmd_throttle") = throttle;
        datum<float>("estimator_battery_voltage_filt_V") = volts;
    }
    static VectorXf values(float a, float b, float c, float d)
    {
        return (VectorXf(4) << a, b, c, d).finished();
    }

    Nimbral::AquiloMixRPMController block{store, blockNode("AquiloMixRPMController")};
};

TEST_F(AquiloMixTest, FlatPositionAndTiltCompensateTheBattery)
{
    // Commands scale by 8 / volts: at 4 V, 40 becomes 80 and 100 becomes 200. Zero or negative
    // volts leave them unscaled. A positive yaw drives motors 1 and 2, a negative one motors 0 and
    // 3; tilt drives 2 and 3 with the throttle. Results are held between 0 and 255.
    const struct {
        float yaw, throttle, volts;
        VectorXf flat, tilt;
    } cases[] = {
        {40.0f, 100.0f, 8.0f, values(0, 40, 40, 0), values(0, 0, 100, 100)},
        {40.0f, 100.0f, 4.0f, values(0, 80, 80, 0), values(0, 0, 200, 200)},
        {-40.0f, 100.0f, 0.0f, values(40, 0, 0, 40), values(0, 0, 100, 100)},
        {-40.0f, 100.0f, -1.0f, values(40, 0, 0, 40), values(0, 0, 100, 100)},
        {300.0f, 300.0f, 8.0f, values(0, 255, 255, 0), values(0, 0, 255, 255)},
        {0.0f, -5.0f, 8.0f, values(0, 0, 0, 0), values(0, 0, 0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.throttle << " " << c.volts);
        commands(c.yaw, c.throttle, c.volts);
        block.computeFlatPosition();
        EXPECT_EQ(pwm(), c.flat);
        // Runs on the vector the flat position step just filled, so the expected zeros also show
        // that old motor values are overwritten.
        block.computeTilt();
        EXPECT_EQ(pwm(), c.tilt);
    }
}

TEST_F(AquiloMixTest, SailingRampsEachMotorByAtMostTenPerStep)
{
    commands(0.0f, 100.0f, 8.0f);
    block.computeSailing();
    EXPECT_EQ(pwm(), values(10, 10, 10, 10));
    // The targets are 100 for the first two motors and half that for the others, from the
    // reduction of 0.5. They are reached after 10 and 5 steps in all; the remaining steps check
    // that the values hold.
    for (int k = 0; k < 20; ++k)
        block.computeSailing();
    EXPECT_EQ(pwm(), values(100, 100, 50, 50));

    // The clamp to the maximum comes first, then the ramp.
    commands(500.0f, 100.0f, 8.0f);
    // A positive yaw raises motors 0 and 3 here, the opposite pair to flat position. Despite the
    // large command, one step moves a motor by just 10.
    block.computeSailing();
    EXPECT_EQ(pwm(), values(110, 90, 40, 60));
    commands(0.0f, -100.0f, 8.0f);
    // The highest motor stands at 110, so it needs all 11 steps to reach zero; the others arrive
    // earlier and must stay there.
    for (int k = 0; k < 11; ++k)
        block.computeSailing();
    EXPECT_EQ(pwm(), values(0, 0, 0, 0));
}

} // namespace
