/*
 * Checks the battery and temperature readings made through a fake ultra_snd device. Tests
 * initialise a reader in a fresh HAL context, set the raw count the device returns and look at the
 * sample filled by the read. The temperature conversion also needs the battery voltage, so its
 * test puts one in the sample before reading. Failures are injected per ioctl and must come back
 * as error codes.
 */
#include "Sources/Ultrasound/hal_rv9i_adc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "fake_ultra_snd.h"
#include "tests/hal_test_env.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"

namespace
{

class Rv9iAdc : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        // The read dividers are derived from this cycle rate.
        hal->acquisition_frequency = 200;
    }
    // Frees only the readers that an init marked present, as the failure tests may leave none.
    void TearDown() override
    {
        if (hal->vbat_present)
            HAL_RV9I_vbat_free(&hal->HAL_vbat);
        if (hal->temperature_us_present)
            HAL_RV9I_temperature_us_free(&hal->HAL_temperature_us);
    }

    sim_devices::FakeUltraSnd device;
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
    HAL_acquisition_t sample{};
};

// One raw count with the values expected from it; an unconverted count gives -1 in both and no
// battery status bit.
struct BatteryCase {
    uint32_t raw;
    float volts;
    int32_t percent;
    bool converted;
};

TEST_F(Rv9iAdc, BatteryConvertsCountsToVoltsAndCharge)
{
    ASSERT_EQ(HAL_RV9I_vbat_init(hal.get(), "/dev/ultra_snd", 200, 1), 0);
    EXPECT_EQ(device.init_argument(HAL_ULTRA_SND_BATTERY_INIT), 1);
    EXPECT_EQ(hal->HAL_vbat.divider, 1u);
    EXPECT_EQ(hal->HAL_vbat.read_rate, 200u);
    // Voltage grows by about 4.622 mV per count, so 757 gives 3.4989 V. The charge stops at 0 and
    // 100 percent.
    const BatteryCase cases[] = {
        {865, 3.998f, 100, true},
        {757, 3.4989f, 62, true},
        {600, 2.773f, 0, true},
        {1025, -1.0f, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        // Clears the status bit of the case before, which would otherwise hide a refused
        // conversion.
        sample = {};
        device.set_battery_raw(c.raw);
        ASSERT_EQ(HAL_vbat_read(&hal->HAL_vbat, &sample), 0);
        EXPECT_NEAR(sample.HAL_vbat_SI.vbat_V, c.volts, 1e-3);
        EXPECT_EQ(sample.HAL_vbat_SI.vbat_percent, c.percent);
        EXPECT_EQ((sample.status & HAL_STATUS_VBAT) != 0, c.converted);
    }
}

TEST_F(Rv9iAdc, BatteryFailuresAreReported)
{
    EXPECT_EQ(HAL_RV9I_vbat_init(hal.get(), "/dev/missing", 200, 1), -ESRCH);
    EXPECT_FALSE(hal->vbat_present);
    device.fail(HAL_ULTRA_SND_BATTERY_INIT, EIO);
    EXPECT_EQ(HAL_RV9I_vbat_init(hal.get(), "/dev/ultra_snd", 200, 1), -ESRCH);
    // An error of 0 lifts the injected failure, so the next init can succeed.
    device.fail(HAL_ULTRA_SND_BATTERY_INIT, 0);
    ASSERT_EQ(HAL_RV9I_vbat_init(hal.get(), "/dev/ultra_snd", 200, 1), 0);
    device.fail(HAL_ULTRA_SND_BATTERY_READ, EIO);
    EXPECT_EQ(HAL_vbat_read(&hal->HAL_vbat, &sample), -ESRCH);
    EXPECT_TRUE(hal_test::logged("libHAL", "error ioctl BATTERY doesn't work"));
}

TEST_F(Rv9iAdc, ThermistorFollowsTheTableAndItsEnds)
{
    /* 3.7 V battery, raw 550: U = 1.8007 V, ratio 1.1377, between 20 and 25 degrees */
    EXPECT_NEAR(HAL_RV9I_thermistor_temperature(550 * 3.274f / 1000, 3.7f), 22.5f, 0.05f);
    /* An open thermistor (voltage near the supply) and a cold board saturate at -40. */
    EXPECT_FLOAT_EQ(HAL_RV9I_thermistor_temperature(3.65f, 3.7f), -40.0f);
    /* No battery reading: no ratio at all, reported as the table's end, never as 0. */
    EXPECT_FLOAT_EQ(HAL_RV9I_thermistor_temperature(1.8f, 0.0f), -40.0f);
    // The other end of the table: a voltage near 0 saturates at 95.
    EXPECT_FLOAT_EQ(HAL_RV9I_thermistor_temperature(0.05f, 3.7f), 95.0f);
}

TEST_F(Rv9iAdc, TemperatureIsReadEveryDividerCyclesAndKeptBetween)
{
    ASSERT_EQ(HAL_RV9I_temperature_us_init(hal.get(), "/dev/ultra_snd", 1, 2), 0);
    EXPECT_EQ(device.init_argument(HAL_ULTRA_SND_TEMPERATURE_INIT), 2);
    // 200 cycles a second for 1 reading a second.
    EXPECT_EQ(hal->HAL_temperature_us.divider, 200u);
    EXPECT_EQ(hal->HAL_temperature_us.read_rate, 1u);
    device.set_temperature_raw(550);
    sample.HAL_vbat_SI.vbat_V = 3.7f;
    // The first 199 calls succeed but leave NaN, which cannot be taken for a temperature; the
    // 200th reads.
    for (int cycle = 1; cycle < 200; cycle++) {
        ASSERT_EQ(HAL_temperature_us_read(&hal->HAL_temperature_us, &sample), 0);
        ASSERT_TRUE(std::isnan(sample.temperature_us)) << cycle;
        ASSERT_TRUE(std::isnan(sample.temperature_us_voltage));
    }
    ASSERT_EQ(HAL_temperature_us_read(&hal->HAL_temperature_us, &sample), 0);
    // 550 x 3.274 / 1000 = 1.8007 V.
    EXPECT_NEAR(sample.temperature_us_voltage, 1.8007f, 1e-4);
    EXPECT_NEAR(sample.temperature_us, 22.5f, 0.05f);
    // This count is refused: the voltage becomes -1 while the last good temperature is kept.
    device.set_temperature_raw(2000);
    for (int cycle = 0; cycle < 200; cycle++)
        ASSERT_EQ(HAL_temperature_us_read(&hal->HAL_temperature_us, &sample), 0);
    EXPECT_FLOAT_EQ(sample.temperature_us_voltage, -1.0f);
    EXPECT_NEAR(sample.temperature_us, 22.5f, 0.05f);
}

TEST_F(Rv9iAdc, TemperatureInitRefusals)
{
    // A rate above the 200 cycles a second cannot be served, as the divider would be 0.
    EXPECT_EQ(HAL_RV9I_temperature_us_init(hal.get(), "/dev/ultra_snd", 201, 2), -EINTR);
    EXPECT_EQ(HAL_RV9I_temperature_us_init(hal.get(), "/dev/missing", 1, 2), -1);
    device.fail(HAL_ULTRA_SND_TEMPERATURE_INIT, EIO);
    EXPECT_EQ(HAL_RV9I_temperature_us_init(hal.get(), "/dev/ultra_snd", 1, 2), -ESRCH);
    EXPECT_FALSE(hal->temperature_us_present);
}

} // namespace
