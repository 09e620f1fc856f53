/*
 * Drives the brushed-motor PWM block with four identical motors and compares its output with a
 * static model: voltage = C w² + B w, scaled by 500 over the battery voltage. Commands, speed
 * estimates and battery are records that the tests change between compute() calls. The block
 * carries the latched speed correction and the last valid voltage from call to call, so the order
 * of calls within a test matters.
 */
#include "quad_brush_motor_pwm_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using Eigen::VectorXf;

class BrushPwmTest : public BlockTest
{
  protected:
    BrushPwmTest()
    {
        MotorsBrushModel &model = param<MotorsBrushModel>("motorsBrushModel");
        for (int i = 0; i < 4; ++i) {
            model.B[i] = 1e-3f;
            model.C[i] = 1e-7f;
            model.motorsPwmMax[i] = 500.0f;
        }
        param<float>("motorBrushSpeedControlGain") = 1e-4f;
        param<float>("minMotorSpeedToEnableSpeedControl") = 1000.0f;
        battery() = 8.0f;
        datum<VectorXf>("motorsCommandsRPM") = VectorXf::Constant(4, 5000.0f);
        datum<VectorXf>("estimatedMotorsSpeedsRPM") = VectorXf::Zero(4);
    }
    VectorXf &pwm() { return datum<VectorXf>("motorsCommandsPWM"); }
    float &battery() { return datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V"); }
    // The static model of the fixture at w rpm, in PWM at voltage u.
    static float model(float w, float u) { return (1e-7f * w * w + 1e-3f * w) * 500.0f / u; }
    void estimates(float e)
    {
        datum<VectorXf>("estimatedMotorsSpeedsRPM") = VectorXf::Constant(4, e);
    }

    // Constructed before the constructor body fills the records, so the block has to read them
    // when it computes.
    Nimbral::QuadBrushMotorPWMController block{store, blockNode("QuadBrushMotorPWMController")};
};

TEST_F(BrushPwmTest, TheCorrectionLatchesStrictlyAboveItsThresholdUntilReset)
{
    const struct {
        float estimate;
        bool latched;
    } sequence[] = {{1000.0f, false}, {1000.5f, true}, {0.0f, true}};
    for (const auto &s : sequence) {
        SCOPED_TRACE(s.estimate);
        estimates(s.estimate);
        block.compute();
        EXPECT_EQ(block.speedControlEnabled, s.latched);
        // The gain is 1e-4 V per rpm: an estimate of 0 adds 0.5 V to the 7.5 V, just the battery's
        // 8 V, so the upper bound does not distort the expected value.
        const float correction = s.latched ? 1e-4f * (5000.0f - s.estimate) : 0.0f;
        EXPECT_FLOAT_EQ(pwm()[0], (1e-7f * 25e6f + 5.0f + correction) * 500.0f / 8.0f);
    }
    block.reset();
    EXPECT_FALSE(block.speedControlEnabled);
    EXPECT_EQ(pwm(), VectorXf::Zero(4));
    estimates(0.0f);
    block.compute();
    EXPECT_FLOAT_EQ(pwm()[0], model(5000.0f, 8.0f));
}

TEST_F(BrushPwmTest, TheVoltageIsBoundedByTheBattery)
{
    datum<VectorXf>("motorsCommandsRPM") =
        (VectorXf(4) << 9000.0f, -100.0f, 1000.0f, 0.0f).finished();
    block.compute();
    EXPECT_EQ(pwm()[0], 500.0f); // 17.1 V asked of 8 V
    EXPECT_EQ(pwm()[1], 0.0f);   // negative model voltage
    EXPECT_FLOAT_EQ(pwm()[2], model(1000.0f, 8.0f));
    EXPECT_EQ(pwm()[3], 0.0f);

    // Half the battery, twice the PWM.
    const float full = pwm()[2];
    battery() = 4.0f;
    block.compute();
    EXPECT_FLOAT_EQ(pwm()[2], 2.0f * full);
}

// A reading out of range must not freeze the motors on their last command: the commands go on
// following the mixing, scaled by the last valid voltage.
TEST_F(BrushPwmTest, AMissingBatteryReadingScalesByTheLastValidOne)
{
    // This call, at 8 V, supplies the valid voltage that the loop falls back on.
    block.compute();
    float rpm = 1000.0f;
    for (float u : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(u);
        battery() = u;
        // A new command each time, so an output frozen at its last value would fail.
        rpm += 500.0f;
        datum<VectorXf>("motorsCommandsRPM").setConstant(rpm);
        block.compute();
        EXPECT_FLOAT_EQ(pwm()[0], model(rpm, 8.0f));
    }
    battery() = 4.0f;
    block.compute();
    EXPECT_FLOAT_EQ(pwm()[0], model(rpm, 4.0f));
}

TEST_F(BrushPwmTest, WithoutAnyBatteryReadingYetTheOutputIsNotWritten)
{
    // A marker: still finding it after compute() shows that nothing was written.
    pwm() = VectorXf::Constant(4, 7.0f);
    battery() = -1.0f;
    block.compute();
    EXPECT_EQ(pwm(), VectorXf::Constant(4, 7.0f));
}

TEST_F(BrushPwmTest, ANaNCommandGivesZeroForThatMotor)
{
    datum<VectorXf>("motorsCommandsRPM")[1] = std::numeric_limits<float>::quiet_NaN();
    block.compute();
    EXPECT_EQ(pwm()[1], 0.0f);
    EXPECT_FLOAT_EQ(pwm()[0], model(5000.0f, 8.0f));
    // Also through the speed correction.
    estimates(2000.0f);
    // 2000 rpm turns the correction on, and the NaN estimate reaches motor 2 through it although
    // that motor's command is valid.
    datum<VectorXf>("estimatedMotorsSpeedsRPM")[2] = std::numeric_limits<float>::quiet_NaN();
    block.compute();
    EXPECT_EQ(pwm()[2], 0.0f);
    EXPECT_EQ(pwm().size(), 4);
}

} // namespace
