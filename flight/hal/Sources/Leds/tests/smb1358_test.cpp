/*
 * Checks the charger's lookup tables at their edges, then register reads over a fake I2C bus, both
 * working and failing.
 */
#include "Sources/Leds/hal_smb1358.h"

#include <gtest/gtest.h>

#include "fake_i2c.h"
#include "tests/hal_test_env.h"

namespace
{

using testing_drivers::FakeI2cBus;

TEST(ChargerTables, RatesGiveIntensityAndFullChargingTime)
{
    // Rates 25, 28 and 31 are tabled below 25 and show the floor on the time, while 17 sits
    // exactly on it. 32 is the first index past the table, and -1 wraps to the largest unsigned
    // value.
    struct Case {
        uint32_t rate;
        int intensity, time;
    } cases[] = {{0, 3, 75},
                 {9, 9, 38},
                 {17, 16, 25},
                 {25, 20, 25},
                 {28, 23, 25},
                 {31, 30, 25},
                 {32, -EINVAL, -EINVAL},
                 {static_cast<uint32_t>(-1), -EINVAL, -EINVAL}};
    for (const auto &c : cases) {
        EXPECT_EQ(HAL_smb1358_get_charge_intensity(c.rate), c.intensity) << c.rate;
        EXPECT_EQ(HAL_smb1358_get_full_charging_time(c.rate), c.time) << c.rate;
    }
}

TEST(Charger, ReadsRegistersAndReportsFailuresAsEio)
{
    hal_test::platform();
    FakeI2cBus bus{"/dev/i2c-0"};
    bus.set_registers(SMB1358_I2C_ADDRESS, SMB1358_REG_CHARGE_STATUS, {1, 2, 3, 4});
    HAL_i2c_bus i2c{};
    ASSERT_EQ(HAL_smb1358_Init(&i2c, "/dev/i2c-0"), 0);
    uint8_t status[4] = {};
    ASSERT_EQ(HAL_smb1358_read_reg(&i2c, SMB1358_REG_CHARGE_STATUS, status, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(status, status + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    // The bus is already open, so this failure hits the read itself and not the opening.
    bus.fail_with(EREMOTEIO);
    EXPECT_EQ(HAL_smb1358_read_reg(&i2c, SMB1358_REG_SOURCE_DETECTED, status, 1), -EIO);
    HAL_i2c_msg_close(&i2c);

    // The fake bus stands only for /dev/i2c-0, so opening this path fails.
    HAL_i2c_bus missing{};
    EXPECT_EQ(HAL_smb1358_Init(&missing, "/dev/i2c-9"), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "libHAL's HAL_smb1358_Init() : error HAL_i2c_msg_open"));
}

} // namespace
