/*
 * Exercises the heater controller directly and then through its thread, checking both the
 * controller's fields and the text left in the two duty files. The fixture empties those files
 * before each test, so an empty file means that no duty has been written since.
 */
#include "Sources/Heating/hal_heating_ctrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cmath>
#include <memory>
#include <thread>

#include "tests/hal_test_env.h"
#include "ozl/ozl_board.h"

namespace
{

constexpr const char *baro_file = "/sys/class/spi_master/spi2/device/spi2.0/baro_heater_pwm";
constexpr const char *us_file = "/sys/class/spi_master/spi2/device/spi2.0/us_heater_pwm";

class Heating : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        hal_test::write_board_file(baro_file, "");
        hal_test::write_board_file(us_file, "");
    }

    static std::string duty(const char *file)
    {
        std::ifstream in(ozl::board_path(file));
        return {std::istreambuf_iterator<char>(in), {}};
    }

    /* A sysfs attribute shows the last value written; a plain file keeps the longer tail. */
    static void clear(const char *file) { hal_test::write_board_file(file, ""); }

    /* Waits until the heating thread has written a duty file. */
    bool written(const char *file) const
    {
        // Gives the thread up to about two seconds, in steps of 10 ms.
        for (int i = 0; i < 200; i++) {
            if (!duty(file).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The braces zero the whole context, so no heating state carries over from another test.
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
};

TEST_F(Heating, BarometerHeaterRampsFromTheFirstTemperature)
{
    hal_pwm_tc_t tc;
    ASSERT_EQ(hal_pwm_tc_init(&tc, &HAL_heating_baro_config), 0);
    ASSERT_EQ(hal_pwm_tc_update(&tc, 20.0f), 0);
    EXPECT_NEAR(tc.setpoint, 293.15f, 1e-3);
    // The first step only sets the ramp's start, 20 + 273.15 K, so the error and the duty are
    // zero.
    EXPECT_EQ(duty(baro_file), "0");
    /* set point 298.15 K, error 5 K: P 100000, I 75, D about 3141 */
    ASSERT_EQ(hal_pwm_tc_update(&tc, 20.0f), 0);
    EXPECT_NEAR(tc.setpoint, 298.15f, 1e-3);
    EXPECT_EQ(tc.last_duty, 210);
    EXPECT_EQ(duty(baro_file), "210");
    hal_pwm_tc_close(&tc);
    EXPECT_EQ(tc.fd, -1);
    // Closing sets fd to -1, which a later update reports instead of writing to a stale
    // descriptor.
    EXPECT_EQ(hal_pwm_tc_update(&tc, 20.0f), -EBADF);
}

TEST_F(Heating, LargeErrorClampsToFullDuty)
{
    hal_pwm_tc_t tc;
    ASSERT_EQ(hal_pwm_tc_init(&tc, &HAL_heating_us_config), 0);
    // This step starts the ramp at 273.15 K; the next one raises it by 5 K while the reading falls
    // by 5 K, which gives the error of 10 K.
    ASSERT_EQ(hal_pwm_tc_update(&tc, 0.0f), 0);
    /* set point 278.15 K against 268.15 K: u = 60000 x 10 */
    ASSERT_EQ(hal_pwm_tc_update(&tc, -5.0f), 0);
    EXPECT_EQ(tc.last_duty, 255);
    EXPECT_EQ(duty(us_file), "255");
    hal_pwm_tc_close(&tc);
}

TEST_F(Heating, ImplausibleTemperatureSwitchesTheHeaterOff)
{
    hal_pwm_tc_t tc;
    ASSERT_EQ(hal_pwm_tc_init(&tc, &HAL_heating_us_config), 0);
    ASSERT_EQ(hal_pwm_tc_update(&tc, 0.0f), 0);
    ASSERT_EQ(hal_pwm_tc_update(&tc, -5.0f), 0);
    ASSERT_EQ(duty(us_file), "255");
    // The first two values are the limits themselves, which are exclusive; the third lies far
    // below the range.
    for (float broken : {-40.0f, 95.0f, -273.0f}) {
        SCOPED_TRACE(broken);
        // Without this, writing "0" over "255" would leave "055" in the plain file.
        clear(us_file);
        ASSERT_EQ(hal_pwm_tc_update(&tc, broken), 0);
        EXPECT_EQ(duty(us_file), "0");
        EXPECT_EQ(tc.started, 0);
    }
    /* A good reading afterwards starts the ramp again from that temperature. */
    clear(us_file);
    ASSERT_EQ(hal_pwm_tc_update(&tc, 10.0f), 0);
    EXPECT_NEAR(tc.setpoint, 283.15f, 1e-3);
    EXPECT_EQ(duty(us_file), "0");
    hal_pwm_tc_close(&tc);
}

TEST_F(Heating, MissingDutyFileFailsTheStart)
{
    hal_pwm_tc_config_t config = HAL_heating_baro_config;
    config.duty_path = "/sys/nowhere/pwm";
    hal_pwm_tc_t tc;
    EXPECT_EQ(hal_pwm_tc_init(&tc, &config), -ENOENT);
    EXPECT_EQ(hal_pwm_tc_init(&tc, nullptr), -EINVAL);
    // The second heater's configuration is good, so the failure comes from the barometer's path
    // alone.
    EXPECT_EQ(HAL_heating_ctrl_init(hal.get(), &config, &HAL_heating_us_config, 31, 15000), -1);
    EXPECT_EQ(hal->heating_running, 0);
    EXPECT_TRUE(hal_test::logged("hal_hc_thread", "Failed to init baro temperature control"));
}

TEST_F(Heating, ThreadSkipsANanTemperatureAndHandsOverOncePerSecond)
{
    ASSERT_EQ(HAL_heating_ctrl_init(hal.get(), &HAL_heating_baro_config, &HAL_heating_us_config, 31,
                                    15000),
              0);
    EXPECT_EQ(hal->heating_running, 1);
    hal->last_read_time = 10000000;
    HAL_heating_ctrl_update(hal.get(), NAN, 20.0f);
    // The ultrasound file shows that the thread has taken the sample, so the barometer file is
    // empty because of the NaN and not because nothing ran.
    ASSERT_TRUE(written(us_file));
    EXPECT_EQ(duty(baro_file), "");
    /* Within the second: nothing handed over. */
    hal->last_read_time += 500000;
    HAL_heating_ctrl_update(hal.get(), 20.0f, 20.0f);
    // The absence of a write cannot be waited for, so the thread gets 100 ms in which it could
    // have made one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(duty(baro_file), "");
    // The two steps of 500000 add up to exactly one second since the first hand-over, which is
    // enough for the next.
    hal->last_read_time += 500000;
    HAL_heating_ctrl_update(hal.get(), 20.0f, 20.0f);
    EXPECT_TRUE(written(baro_file));
    HAL_heating_ctrl_free(hal.get());
    EXPECT_EQ(hal->heating_running, 0);
    EXPECT_EQ(hal->baro_heating.fd, -1);
    EXPECT_EQ(hal->us_heating.fd, -1);
}

} // namespace
