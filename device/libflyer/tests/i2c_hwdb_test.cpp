/*
 * Checks how a device's I2C bus and address are looked up in the hwdb files of a temporary board
 * tree. The parameterised cases run different file contents through both lookups, and the last
 * test checks which message each kind of failure logs.
 */
#include "flyer/i2c_hwdb.h"

#include <gtest/gtest.h>

#include <string>

#include "board_tree.h"
#include "qlog/qlog.h"

namespace
{

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct Entry {
    const char *name;
    const char *content; // nullptr: no file
    int value;
};

class HwdbValue : public ::testing::TestWithParam<Entry>
{
};

TEST_P(HwdbValue, BusAndAddressFilesAreReadAsWholeNumbers)
{
    testing_board::BoardTree tree;
    // Both files get the same content, so one expected value serves both lookups. An empty file
    // and a missing one are separate cases.
    if (GetParam().content != nullptr) {
        tree.write("/sys/devices/virtual/hwdb/mpu6050/i2c_bus", GetParam().content);
        tree.write("/sys/devices/virtual/hwdb/mpu6050/i2c_addr", GetParam().content);
    }
    EXPECT_EQ(drone_i2c_get_bus_for_dev("mpu6050"), GetParam().value);
    EXPECT_EQ(drone_i2c_get_addr_for_dev("mpu6050"), GetParam().value);
}

// The prefix selects the base: "0x68" gives 104 and "010" gives 8. A trailing newline is accepted,
// but "12 cats" is refused as a whole and not read as 12.
INSTANTIATE_TEST_SUITE_P(Files, HwdbValue,
                         ::testing::Values(Entry{"decimal", "1\n", 1}, Entry{"hex", "0x68\n", 0x68},
                                           Entry{"octal", "010", 8}, Entry{"empty", "", -1},
                                           Entry{"word", "abc\n", -1},
                                           Entry{"trailing_text", "12 cats\n", -1},
                                           Entry{"missing", nullptr, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Hwdb, FailuresAreLoggedWithTheirReason)
{
    testing_board::BoardTree tree;
    qlog_record_clear();
    EXPECT_EQ(drone_i2c_get_bus_for_dev("ms5607"), -1);
    EXPECT_TRUE(qlog_record_logged("i2c_get_bus_for_dev: can't read bus for ms5607"));
    EXPECT_EQ(drone_i2c_get_addr_for_dev("ms5607"), -1);
    EXPECT_TRUE(qlog_record_logged("i2c_get_bus_for_dev: can't read addr for ms5607"));
    // The nine letters of this name are over the limit, which the seven characters of mpu6050 are
    // within.
    EXPECT_EQ(drone_i2c_get_bus_for_dev("barometer"), -1);
    EXPECT_TRUE(qlog_record_logged("i2c_get_bus_for_dev: name barometer is too long"));
    EXPECT_EQ(drone_i2c_get_addr_for_dev("barometer"), -1);
    EXPECT_TRUE(qlog_record_logged("i2c_get_addr_for_dev: name barometer is too long"));
    tree.write("/sys/devices/virtual/hwdb/ms5607/i2c_addr", "seventy\n");
    EXPECT_EQ(drone_i2c_get_addr_for_dev("ms5607"), -1);
    EXPECT_TRUE(qlog_record_logged("i2c_get_addr_for_dev: invalid value: seventy"));
}

} // namespace
