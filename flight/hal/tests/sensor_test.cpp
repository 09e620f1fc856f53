/*
 * Tests the path from a list of sensor descriptions to queued bus reads. Bus paths are first
 * reduced to a table of distinct buses and each sensor is linked to its entry; a linked sensor
 * then gets its buffers from HAL_sensor_fill, sends its start-up writes with HAL_sensor_start and
 * adds messages to its bus through HAL_sensor_prepare_read. A FakeI2cBus stands behind each path
 * that is meant to open. The bounded string copy is tested at the end on its own.
 */
#include "hal_sensor.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fake_i2c.h"
#include "hal_context.h"
#include "tests/hal_test_env.h"

namespace
{

using testing_drivers::FakeI2cBus;

HAL_sensor sensor_on(const char *path)
{
    HAL_sensor s{};
    strcpy(s.i2c_path, path);
    return s;
}

TEST(SensorConfig, SensorsAreGroupedByBusPathInOrderOfFirstUse)
{
    hal_test::platform();
    // The first and third sensors share a path, so three sensors give two paths and the index
    // table 0, 1, 0. Linking then uses that table to give sensors 0 and 2 the same bus record.
    HAL_sensor sensors[] = {sensor_on("/dev/i2c-0"), sensor_on("/dev/i2c-1"),
                            sensor_on("/dev/i2c-0")};
    HAL_config_i2c config;
    ASSERT_EQ(HAL_config_register_i2c_path(&config, sensors, 3), 0);
    ASSERT_EQ(config.nb_i2c_path, 2);
    EXPECT_STREQ(config.i2c_path_tab[0], "/dev/i2c-0");
    EXPECT_STREQ(config.i2c_path_tab[1], "/dev/i2c-1");
    EXPECT_EQ(config.index_i2c_path_tab[0], 0);
    EXPECT_EQ(config.index_i2c_path_tab[1], 1);
    EXPECT_EQ(config.index_i2c_path_tab[2], 0);

    // The fake buses must exist before the bus table is created, since creating it opens each path
    // and an absent bus makes it fail.
    FakeI2cBus bus0{"/dev/i2c-0"}, bus1{"/dev/i2c-1"};
    HAL_i2c_bus *tab = nullptr;
    ASSERT_EQ(HAL_config_create_HAL_i2c_bus_tab(&tab, &config), 0);
    HAL_config_link_sensors(sensors, tab, &config, 3);
    EXPECT_EQ(sensors[0].bus, &tab[0]);
    EXPECT_EQ(sensors[1].bus, &tab[1]);
    EXPECT_EQ(sensors[2].bus, &tab[0]);
    HAL_config_free(&config);
    // The bus count is written out because config, which held it, has just been freed.
    HAL_config_free_HAL_i2c_bus_tab(tab, 2);

    HAL_config_i2c empty;
    EXPECT_EQ(HAL_config_register_i2c_path(&empty, sensors, 0), 0);
    EXPECT_EQ(empty.nb_i2c_path, 0);
}

TEST(SensorConfig, AMissingBusFailsTheBusTable)
{
    hal_test::platform();
    HAL_sensor sensors[] = {sensor_on("/dev/i2c-7")};
    HAL_config_i2c config;
    ASSERT_EQ(HAL_config_register_i2c_path(&config, sensors, 1), 0);
    HAL_i2c_bus *tab = nullptr;
    EXPECT_EQ(HAL_config_create_HAL_i2c_bus_tab(&tab, &config), -2);
    EXPECT_TRUE(hal_test::logged(
        "libHAL", "libHAL'sHAL_config_create_HAL_i2c_bus_tab() : error HAL_i2c_msg_open failed"));
    // The table is released even though its creation failed, and before config, from which its
    // size is read.
    HAL_config_free_HAL_i2c_bus_tab(tab, config.nb_i2c_path);
    HAL_config_free(&config);
}

TEST(SensorConfig, AddingSensorsGrowsTheTableWithZeroedRecords)
{
    HAL_context_t hal{};
    HAL_sensor *a = nullptr;
    ASSERT_EQ(HAL_config_add_sensor(&hal, &a), 0);
    a->address = 0x68;
    HAL_sensor *b = nullptr;
    ASSERT_EQ(HAL_config_add_sensor(&hal, &b), 0);
    EXPECT_EQ(hal.nb_sensors, 2);
    // Growing the table may move it, so the first record is read back through hal and not through
    // the older pointer a.
    EXPECT_EQ(hal.HAL_sensor_tab[0].address, 0x68);
    EXPECT_EQ(b->address, 0);
    EXPECT_EQ(b, &hal.HAL_sensor_tab[1]);
    free(hal.HAL_sensor_tab);
}

class GenericSensor : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        ASSERT_EQ(HAL_i2c_msg_open(&bus, "/dev/i2c-0"), 0);
        sensor.bus = &bus;
        sensor.address = 0x77;
        sensor.raw_size = 3;
        sensor.read_register = 0x20;
        // With a divider of 1 a single prepare call already queues a read, which the
        // read-then-write test counts on.
        sensor.read_divider = 1;
    }
    void TearDown() override
    {
        // The sensor refers to bus, so it is released before the bus is closed.
        HAL_sensor_free(&sensor);
        HAL_i2c_msg_close(&bus);
    }

    // Built with the fixture, so the path exists when SetUp opens it, and destroyed only after
    // TearDown has closed the bus.
    FakeI2cBus fake{"/dev/i2c-0"};
    HAL_i2c_bus bus{};
    HAL_sensor sensor{};
};

TEST_F(GenericSensor, StartSendsTheStartUpWritesInOneBatch)
{
    const HAL_init_command_t init[] = {{0x6B, 0x00}, {0x1A, 0x03}};
    // The count goes in before the fill, because the init array is passed without a length.
    sensor.nb_init_command = 2;
    ASSERT_EQ(HAL_sensor_fill(&sensor, init), 0);
    fake.registers(0x77);
    ASSERT_EQ(HAL_sensor_start(&sensor), 0);
    // Two register and value pairs become two messages of a single combined transfer, rather than
    // two transfers.
    ASSERT_EQ(fake.combined_transfers().size(), 1u);
    EXPECT_EQ(fake.combined_transfers()[0].messages.size(), 2u);
    EXPECT_EQ(fake.reg(0x77, 0x1A), 0x03);

    // The log of transfers is emptied so that the second start is judged alone: with no init
    // commands it succeeds without touching the bus.
    fake.clear_transfers();
    sensor.nb_init_command = 0;
    EXPECT_EQ(HAL_sensor_start(&sensor), 0);
    EXPECT_TRUE(fake.transfers().empty());
}

TEST_F(GenericSensor, ADividerOfFourQueuesAReadEveryFourthCycle)
{
    sensor.read_divider = 4;
    ASSERT_EQ(HAL_sensor_fill(&sensor, nullptr), 0);
    std::string states;
    for (int cycle = 1; cycle <= 8; cycle++) {
        ASSERT_EQ(HAL_sensor_prepare_read(&sensor), 0);
        states += sensor.read_state == HAL_SENSOR_READ_QUEUED ? 'R' : '-';
    }
    // Cycles 1 to 3 only count; cycle 4 queues a read and the count starts again, so the next read
    // falls on cycle 8. Each read takes two messages, hence 4 on the bus after eight cycles.
    EXPECT_EQ(states, "---R---R");
    EXPECT_EQ(bus.nb_msgs, 4);
}

TEST_F(GenericSensor, ReadThenWriteQueuesBothAndAnUnknownTypeQueuesNothing)
{
    ASSERT_EQ(HAL_sensor_fill(&sensor, nullptr), 0);
    sensor.prepare_read_type = HAL_SENSOR_BURST_READ_THEN_WRITE;
    sensor.write_register = 0xF4;
    sensor.write_value = 0x2E;
    ASSERT_EQ(HAL_sensor_prepare_read(&sensor), 0);
    // Two messages for the read and one for the write.
    EXPECT_EQ(bus.nb_msgs, 3);
    sensor.prepare_read_type = 7;
    // An unknown type is reported in the log and not by the return value, which stays 0. The
    // message count remains at the 3 of the call before.
    EXPECT_EQ(HAL_sensor_prepare_read(&sensor), 0);
    EXPECT_EQ(bus.nb_msgs, 3);
    EXPECT_EQ(sensor.read_state, static_cast<uint32_t>(HAL_SENSOR_READ_QUEUED));
    EXPECT_TRUE(
        hal_test::logged("libHAL", "HAL_sensor_prepare_read: invalid prepare_read_type value: 7"));
}

TEST_F(GenericSensor, FillAllocatesByTheDriverSizesAndWarnsWithoutRawBuffer)
{
    // A raw size of 0 is not an error: the fill succeeds with a warning and a null raw_data. Only
    // the factory calibration has a size here, so it alone gets a buffer.
    sensor.raw_size = 0;
    sensor.factory_calib_size = 72;
    ASSERT_EQ(HAL_sensor_fill(&sensor, nullptr), 0);
    EXPECT_EQ(sensor.raw_data, nullptr);
    EXPECT_NE(sensor.factory_calib_data, nullptr);
    EXPECT_EQ(sensor.actual_calib_data, nullptr);
    EXPECT_TRUE(hal_test::logged("HAL", "WARNING No buffer allocated in order to stock raw data"));
}

// One call of HAL_safe_strcpy: capacity is the limit passed to it, not the real size of the
// destination. A null message means that the log is not checked, and name becomes the suffix of
// the test's name.
struct CopyCase {
    const char *name;
    uint32_t capacity;
    std::string source;
    int result;
    const char *message;
};

class SafeStrcpy : public ::testing::TestWithParam<CopyCase>
{
};

TEST_P(SafeStrcpy, CopiesWithinTheCapacityOrLeavesAnEmptyString)
{
    hal_test::platform();
    const CopyCase &c = GetParam();
    // Starting from "x" tells a destination left untouched from one that was emptied.
    char dest[64] = "x";
    EXPECT_EQ(HAL_safe_strcpy(dest, c.capacity, c.source.c_str()), c.result);
    // Without capacity nothing may be written at all.
    EXPECT_STREQ(dest, c.result == 0 ? c.source.c_str() : c.capacity == 0 ? "x" : "");
    if (c.message != nullptr) {
        EXPECT_TRUE(hal_test::logged("libHAL", c.message));
    }
}

// The capacity includes the terminating nul: 29 characters need 30 bytes and just fit, while 30
// characters need 31 and are refused. An empty source still needs a capacity of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeStrcpy,
    ::testing::Values(CopyCase{"fits", 30, std::string(29, 'a'), 0, nullptr},
                      CopyCase{"no_room_for_nul", 30, std::string(30, 'a'), -1,
                               "Error: HAL_safe_strcpy: not enough space for src"},
                      CopyCase{"zero_capacity", 0, "a", -1, "Error: HAL_safe_strcpy: dmax is 0"},
                      CopyCase{"empty", 1, "", 0, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SafeStrcpyArgs, NullAndOverlappingArgumentsAreRefused)
{
    hal_test::platform();
    char buf[16] = "abcdefgh";
    EXPECT_EQ(HAL_safe_strcpy(nullptr, 4, "a"), -1);
    EXPECT_EQ(HAL_safe_strcpy(buf, 2000, "a"), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "Error: HAL_safe_strcpy: dmax exceeds max"));
    // A null source empties the destination, so buf has to be filled again before the next case.
    EXPECT_EQ(HAL_safe_strcpy(buf, 16, nullptr), -1);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "abcdefgh");
    // Source and destination being the same address counts as success and leaves the text as it
    // was.
    EXPECT_EQ(HAL_safe_strcpy(buf, 16, buf), 0);
    EXPECT_STREQ(buf, "abcdefgh");
    // The eight characters from buf run past buf + 2, where the destination begins, so the copy is
    // refused and the destination emptied.
    EXPECT_EQ(HAL_safe_strcpy(buf + 2, 14, buf), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "Error: HAL_safe_strcpy: overlapping objects"));
    EXPECT_STREQ(buf + 2, "");
}

} // namespace
