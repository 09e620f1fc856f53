/*
 * Drives the battery estimator one voltage at a time and checks the model of no-load voltage E and
 * internal resistance R, the percentage read from a table, and the alert word. The voltage, motor
 * commands and altitude are written into the store, compute() runs, and the results are read back.
 * The first step of the flight tests is made with the motors stopped, so that E starts from a
 * plain measure before any load appears.
 */
#include "battery_voltage_estimator.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace
{

class BatteryTest : public BlockTest
{
  protected:
    BatteryTest()
    {
        param<Eigen::VectorXf>("vbatFilterBCoef") = coefficients({1.0f, 0.0f});
        param<Eigen::VectorXf>("vbatFilterACoef") = coefficients({1.0f, 0.0f});
        // Between points the percentage is interpolated: 3.75 V lies halfway from 3.5 to 4.0 and
        // gives 25 %.
        param<Eigen::VectorXf>("batteryPercentageTableVoltage") = coefficients({3.5f, 4.0f, 4.2f});
        param<Eigen::VectorXf>("batteryPercentageTablePercentage") =
            coefficients({0.0f, 50.0f, 100.0f});
        // Each motor draws 0.5 A per unit of applied voltage over the full scale.
        auto &polynomials =
            param<VectorPolynomialVoltageCompensation>("inflightBatteryVoltageCompensations");
        polynomials.assign(4, Nimbral::Utils::Polynomial<float>{coefficients({0.5f, 0.0f})});
        param<float>("batteryDiffCurrent") = 0.05f;
        param<uint16_t>("batteryMaxCounter") = 50;
        param<float>("batteryModelInitR") = 0.1f;
        param<float>("batteryModelInitCovE") = 0.1f;
        param<float>("batteryModelInitCovR") = 0.1f;
        param<float>("batteryModelMeasurementNoise") = 1e-4f;
        param<float>("batteryModelNoiseE") = 1e-6f;
        param<float>("batteryModelNoiseResistanceNoEstimation") = 0.0f;
        param<float>("batteryModelNoiseResistanceSlowEstimation") = 1e-7f;
        param<float>("batteryModelNoiseResistanceFastEstimation") = 1e-5f;
        // Low and critical alert levels in percent, then the shutdown level in volts.
        param<VbatThresholds>("vbatThresholds") = {20, 10, 3.3f};
        datum<Eigen::VectorXf>("motorsCommandsPWM") = Eigen::VectorXf::Zero(4);
    }
    Nimbral::BatteryVoltageEstimator &build()
    {
        block = std::make_unique<Nimbral::BatteryVoltageEstimator>(
            store, blockNode("BatteryVoltageEstimator"));
        return *block;
    }
    // The motor commands stay as the test last left them, so they must be set before the call.
    float step(float volts)
    {
        datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = volts;
        block->compute();
        return datum<float>("estimator_battery_voltage_percentage");
    }
    // In these tests 4 stands for low, 2 for critical and 1 for shutdown. A graver alert replaces
    // the former one, so the word gets smaller as the battery gets worse.
    uint32_t alerts() { return datum<AlertMessages>("mAlertMessages").batteryAlerts; }
    float raw() { return datum<float>("estimator_battery_voltage_raw_V"); }

    std::unique_ptr<Nimbral::BatteryVoltageEstimator> block;
};

TEST_F(BatteryTest, NoLoadVoltageAndResistanceConvergeUnderAVaryingLoad)
{
    build();
    const float e = 3.95f, r = 0.3f;
    step(e); // on the ground first
    float worst = 0.0f;
    for (int n = 0; n < 3000; ++n) {
        // The command goes through 200, 350 and 500, 40 steps each. A constant load would give one
        // equation for two unknowns, and E could not be told from R.
        const float pwm = 200.0f + 150.0f * static_cast<float>((n / 40) % 3);
        datum<Eigen::VectorXf>("motorsCommandsPWM").setConstant(pwm);
        // V = E - I R with I = 0.5 * 4 * V * pwm / 511.
        const float c = 0.5f * 4.0f * pwm * 0.0019569471f;
        // At a command of 500, c is about 1.96 and the measure drops to 3.95 / 1.587 = 2.49 V; at
        // 200 it is about 3.20 V. The model starts with R = 0.1 and has to find 0.3.
        step(e / (1.0f + c * r));
        // Across the load changes E holds only with the right resistance.
        if (n >= 2600)
            worst = std::fmax(worst, std::fabs(raw() - e));
    }
    // The last 400 steps hold three full load cycles of 120 steps, so each load change is covered.
    EXPECT_LT(worst, 0.005f); // while commanded the working voltage is E
    // With the motors stopped the measure is used as it is, and E follows it.
    datum<Eigen::VectorXf>("motorsCommandsPWM").setZero();
    step(3.9f);
    EXPECT_EQ(raw(), 3.9f);
}

TEST_F(BatteryTest, TheHeldMinimumGivesTheTablePercentageAndNeverRises)
{
    build();
    // The lowest reading so far decides, so 4.15 V after 4.1 V still gives 75. As a float 3.6 lies
    // slightly under its decimal value, which puts it just below 10 %, and 9 is expected.
    const struct {
        float volts, percent;
    } steps[] = {{4.2f, 100.0f}, {4.1f, 75.0f}, {4.15f, 75.0f}, {3.75f, 25.0f},
                 {3.6f, 9.0f},   {4.0f, 9.0f},  {3.5f, 0.0f}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.volts);
        EXPECT_EQ(step(s.volts), s.percent);
    }
}

TEST_F(BatteryTest, AlertsOnlyGrowWithAHeightMarginOfFifteenPoints)
{
    // One volt spans 100 %, so 0.01 V is 1 %. The voltages below sit half a percent above whole
    // values, away from rounding.
    param<Eigen::VectorXf>("batteryPercentageTableVoltage") = coefficients({3.2f, 4.2f});
    param<Eigen::VectorXf>("batteryPercentageTablePercentage") = coefficients({0.0f, 100.0f});
    // Points added to both thresholds per whole metre above the ground: 10 * 1.5 = 15.
    param<float>("altitudeToBatteryMargin") = 1.5f;
    build();
    datum<float>("estimator_altitude") = 11.2f;
    datum<float>("estimator_altitude_sol_m") = 0.5f; // 10.7 m: 10 whole metres, 15 points
    const struct {
        float volts, height;
        uint32_t word;
    } steps[] = {
        {3.705f, 10.7f, 0}, // 50 %
        {3.555f, 10.7f, 4}, // 35 %: low, 20 + 15
        {3.455f, 10.7f, 2}, // 25 %: critical, 10 + 15
        {3.455f, 0.0f, 2},  // the margin gone: still critical
        {3.3f, 0.0f, 1},    // shutdown voltage
        {4.2f, -3.0f, 1},
    };
    // The steps share one block, so each word depends on those before it; a full 4.2 V at the end
    // does not lift the shutdown alert.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.volts);
        datum<float>("estimator_altitude") = 0.5f + s.height;
        step(s.volts);
        EXPECT_EQ(alerts(), s.word);
    }
}

TEST_F(BatteryTest, AnUnreadableBatteryInFlightMovesNeitherTheModelNorTheCharge)
{
    build();
    step(3.8f); // on the ground first: E starts on the measure
    datum<Eigen::VectorXf>("motorsCommandsPWM").setConstant(300.0f);
    for (int n = 0; n < 200; ++n)
        step(3.8f);
    const float e = raw(), percent = step(3.8f);
    const float filtered = datum<float>("estimator_battery_voltage_filt_V");
    // A voltage of -1 stands for a failed reading: percentage, working voltage, filter output and
    // alerts must all stay where they were.
    EXPECT_EQ(step(-1.0f), percent);
    EXPECT_EQ(raw(), e);
    EXPECT_EQ(datum<float>("estimator_battery_voltage_filt_V"), filtered);
    EXPECT_EQ(alerts(), 0u);
    step(3.8f);
    EXPECT_NEAR(raw(), e, 1e-3f);
}

TEST_F(BatteryTest, AFullChargeResetFromAnotherThreadActsAtTheNextStep)
{
    build();
    param<float>("altitudeToBatteryMargin") = 0.0f;
    // 3.55 V is about 5 %, below the critical 10 % with the height margin set to zero.
    step(3.55f);
    ASSERT_EQ(alerts(), 2u);
    std::thread behaviour([this] { block->resetToFullCharge(); });
    // Joined before the check, so the request has certainly been made and the unchanged alert is
    // not a matter of timing.
    behaviour.join();
    EXPECT_EQ(alerts(), 2u); // nothing moves until the control thread runs
    // Without the reset the held 3.55 V would keep the percentage near 5.
    EXPECT_EQ(step(4.2f), 100.0f);
    EXPECT_EQ(alerts(), 0u);
}

TEST_F(BatteryTest, AtInitTheFilterIsSeededOnEachStepsVoltage)
{
    param<Eigen::VectorXf>("vbatFilterBCoef") = coefficients({0.5f, 0.5f});
    param<Eigen::VectorXf>("vbatFilterACoef") = coefficients({1.0f, 0.0f});
    build();
    datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = 4.0f;
    block->computeAtInit();
    datum<float>("hal_sensors_data.HAL_vbat_SI.vbat_V") = 3.8f;
    block->computeAtInit();
    // The filter averages the present and the previous input, so 4.0 followed by 3.8 gives 3.9 V.
    EXPECT_FLOAT_EQ(datum<float>("estimator_battery_voltage_filt_V"), 0.5f * 3.8f + 0.5f * 4.0f);
}

} // namespace
