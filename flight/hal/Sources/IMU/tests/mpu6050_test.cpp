/*
 * Runs the inertial unit's driver against a simulated chip on a fake I2C bus and checks identity,
 * register table, unit conversion, rate choice, FIFO handling and the calibration file. The
 * fixture holds one chip, one bus and one HAL context. A test initialises the driver, loads counts
 * or FIFO bytes into the chip, then calls cycle(), which queues the read, sends it and converts
 * the answer. sensor() connects the message batch on first use, so a test can look at the result
 * of init before any bus is opened by the fixture.
 */
#include "Sources/IMU/hal_mpu6050.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_i2c.h"
#include "mpu6050_chip.h"
#include "tests/hal_test_env.h"

namespace
{

using testing_drivers::FakeI2cBus;

constexpr float mpu_identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int mpu_drdy_gpio = 120;

class Imu : public ::testing::Test
{
  protected:
    // The cycle rate has to be set before init, which derives the read divider and the FIFO
    // samples per cycle from it.
    void SetUp() override
    {
        hal_test::platform();
        hal->acquisition_frequency = 200;
        bus.attach(0x68, chip);
    }
    void TearDown() override
    {
        // Each sensor is released while the table that holds it still exists; the table and the
        // batch, which the sensors point to, go last.
        for (uint8_t i = 0; i < hal->nb_sensors; i++) {
            HAL_mpu6050_exit(&hal->HAL_sensor_tab[i]);
            HAL_sensor_free(&hal->HAL_sensor_tab[i]);
        }
        free(hal->HAL_sensor_tab);
        HAL_i2c_msg_close(&batch);
    }

    /* The flight program's arguments. */
    int init_flight(const float *calib = nullptr, const float *axes = mpu_identity)
    {
        return HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 200, 3, 3, 3, 1, mpu_drdy_gpio, axes,
                                calib, HAL_MPU6050_READ_BLOCK);
    }

    // Valid only after a successful init, since it takes entry 0 of the sensor table. The batch
    // belongs to the fixture and is opened once; later calls find the bus already set.
    HAL_sensor *sensor()
    {
        HAL_sensor *s = &hal->HAL_sensor_tab[0];
        if (s->bus == nullptr) {
            EXPECT_EQ(HAL_i2c_msg_open(&batch, "/dev/i2c-0"), 0);
            s->bus = &batch;
        }
        return s;
    }

    /* One cycle: queue, send, convert. */
    HAL_acquisition_t cycle()
    {
        HAL_acquisition_t sample{};
        // An arbitrary mark; the driver is expected to hand it on as the data-ready timestamp.
        sample.timestamp = 123456;
        HAL_sensor *s = sensor();
        EXPECT_EQ(HAL_sensor_prepare_read(s), 0);
        EXPECT_EQ(HAL_i2c_msg_send(s->bus), 0);
        HAL_sensor_data_format(s, &sample);
        return sample;
    }

    // Raw counts in the sensor's own axes, before the axes matrix: acceleration, temperature, then
    // rotation, seven 16-bit values that make up the 14-byte block.
    void set_block(int16_t ax, int16_t ay, int16_t az, int16_t t, int16_t gx, int16_t gy,
                   int16_t gz)
    {
        chip->set_block({ax, ay, az}, t, {gx, gy, gz});
    }

    // The path must be the one given to init and to HAL_i2c_msg_open, or the chip is not found.
    FakeI2cBus bus{"/dev/i2c-0"};
    std::shared_ptr<sim_devices::Mpu6050Chip> chip =
        std::make_shared<sim_devices::Mpu6050Chip>(HAL_MPU6050_ID);
    HAL_i2c_bus batch{};
    // Value-initialised, so the sensor count is 0 and the table null; TearDown then also works
    // after an init that was refused.
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
};

TEST_F(Imu, UnknownIdentityIsRefused)
{
    // Neither of the two known identities. The refusal must leave no sensor registered and must
    // log the value that was read.
    chip->set_identity(0x71);
    EXPECT_EQ(init_flight(), -ESRCH);
    EXPECT_EQ(hal->nb_sensors, 0);
    EXPECT_TRUE(hal_test::logged("HAL_mpu6050", "0x71"));
    // No fake bus exists under this path; an unopenable bus gives the same error code as an
    // unknown chip, and only the log tells them apart.
    EXPECT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-5", 0x68, 200, 3, 3, 3, 1, mpu_drdy_gpio,
                               mpu_identity, nullptr, HAL_MPU6050_READ_BLOCK),
              -ESRCH);
    EXPECT_TRUE(hal_test::logged("HAL_mpu6050", "Can't open /dev/i2c-5"));
}

TEST_F(Imu, FlightArgumentsGiveThePatchedRegisterTable)
{
    using Table = std::vector<std::pair<uint8_t, uint8_t>>;
    // Expected tables in the order of writing. Both share the rate divider 0x04 in 0x19: 1000 Hz /
    // (1 + 4) = 200 Hz. The ICM20608 has one register more, 0x1D, and another value in 0x37.
    const struct {
        uint8_t id;
        Table table;
    } cases[] = {
        {HAL_MPU6050_ID,
         {{0x6B, 0x01},
          {0x6A, 0x07},
          {0x1A, 0x03},
          {0x1B, 0x18},
          {0x1C, 0x18},
          {0x19, 0x04},
          {0x37, 0x03},
          {0x38, 0x01},
          {0x23, 0x00}}},
        {HAL_ICM20608_ID,
         {{0x6B, 0x01},
          {0x6A, 0x07},
          {0x1A, 0x03},
          {0x1B, 0x18},
          {0x1C, 0x18},
          {0x1D, 0x03},
          {0x19, 0x04},
          {0x37, 0x00},
          {0x38, 0x01},
          {0x23, 0x00}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Each chip needs a fresh context, so the fixture is torn down by hand. Context and batch
        // are replaced at once, because TearDown runs again later and must not release the old
        // ones twice.
        TearDown();
        hal.reset(new HAL_context_t{});
        hal->acquisition_frequency = 200;
        batch = {};
        chip->set_identity(c.id);
        ASSERT_EQ(init_flight(), 0);
        HAL_sensor *s = sensor();
        Table got;
        for (uint8_t i = 0; i < s->nb_init_command; i++)
            got.emplace_back(s->init_command[i].reg, s->init_command[i].value);
        EXPECT_EQ(got, c.table);
        EXPECT_EQ(s->read_divider, 1u);
        EXPECT_EQ(s->read_rate, 200u);
        EXPECT_EQ(s->use_drdy, 1);
        EXPECT_EQ(s->drdy_gpio, mpu_drdy_gpio);
        EXPECT_EQ(s->raw_size, 14);
        EXPECT_EQ(hal->imu_samples_per_acquisition, 1u);
        EXPECT_EQ(HAL_global_local, hal.get());

        bus.clear_transfers();
        ASSERT_EQ(HAL_sensor_start(s), 0);
        // The whole table is expected to go out as one combined transfer, not as one transfer per
        // register.
        EXPECT_EQ(bus.combined_transfers().size(), 1u);
        for (const auto &[reg, value] : c.table)
            EXPECT_EQ(bus.reg(0x68, reg), value) << int(reg);
    }
}

TEST_F(Imu, RawCountsBecomeSiValues)
{
    ASSERT_EQ(init_flight(), 0);
    // At full scale 3 the gyroscope gives 16.4 counts per degree per second, so 164 counts are 10
    // degrees per second; 2048 accelerometer counts are 1 g.
    set_block(0, 0, 2048, 0, 164, 0, -164);
    HAL_acquisition_t sample = cycle();
    const float ten_dps = static_cast<float>(10 * M_PI / 180);
    EXPECT_NEAR(sample.gyro[0], ten_dps, 1e-5);
    EXPECT_NEAR(sample.gyro[1], 0.0f, 1e-6);
    EXPECT_NEAR(sample.gyro[2], -ten_dps, 1e-5);
    EXPECT_NEAR(sample.acc[2], 9.80665f, 1e-4);
    // A raw temperature of 0 does not mean 0 degrees: the conversion adds a fixed 36.53.
    EXPECT_NEAR(sample.imu_temperature, 36.53f, 1e-4);
    EXPECT_EQ(sample.status & (HAL_STATUS_ACC | HAL_STATUS_GYRO), HAL_STATUS_ACC | HAL_STATUS_GYRO);
    // Without the FIFO, the single sample is also stored as entry 0 of the FIFO arrays, with a
    // size of 1.
    EXPECT_EQ(sample.gyro_fifo[0][0], sample.gyro[0]);
    EXPECT_EQ(sample.acc_fifo[0][2], sample.acc[2]);
    EXPECT_EQ(sample.drdy_timestamp, 123456);
    EXPECT_EQ(sample.HAL_fifo_size, 1);
}

TEST_F(Imu, AxesMatrixAndFactoryCalibrationApply)
{
    // A quarter turn about z: body x is sensor y, and body y is minus sensor x.
    const float axes[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    float calib[HAL_MPU6050_CALIB_FLOATS] = {};
    // Set for body y. Had the driver applied offsets before the axes matrix, this one would show
    // up in body x, which is checked to be 0 below.
    calib[HAL_MPU6050_CALIB_GYRO_OFFSET + 1] = -4; /* raw counts */
    for (int i = 0; i < 3; i++) {
        calib[HAL_MPU6050_CALIB_GYRO_GAIN + i] = 2;
        calib[HAL_MPU6050_CALIB_ACC_MATRIX + 4 * i] = 1;
    }
    // Unlike the gyroscope's, this offset is in m/s² and is added: 9.80665 + 0.5.
    calib[HAL_MPU6050_CALIB_ACC_OFFSET + 2] = 0.5f;
    ASSERT_EQ(init_flight(calib, axes), 0);
    set_block(0, 0, 2048, 0, 160, 0, 0);
    HAL_acquisition_t sample = cycle();
    /* body y = -sensor x: (-160 + 4) counts, doubled */
    EXPECT_NEAR(sample.gyro[1], -156 * 2 * (M_PI / 180) / 16.4, 1e-5);
    EXPECT_NEAR(sample.gyro[0], 0.0f, 1e-6);
    EXPECT_NEAR(sample.acc[2], 9.80665f + 0.5f, 1e-4);
}

TEST_F(Imu, RateConfigurations)
{
    /* Low-pass 0: 8000 Hz is no multiple of 300. */
    EXPECT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 300, 3, 3, 0, 1, mpu_drdy_gpio,
                               mpu_identity, nullptr, HAL_MPU6050_READ_BLOCK),
              -EINTR);
    EXPECT_EQ(hal->nb_sensors, 0);
    /* No data-ready: a 125 Hz chip under a 200 Hz cycle is read every other cycle. */
    ASSERT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 125, 3, 3, 3, 0, mpu_drdy_gpio,
                               mpu_identity, nullptr, HAL_MPU6050_READ_BLOCK),
              0);
    // 200 / 125 is 1.6, rounded up to 2, so reads run at 200 / 2 = 100 Hz and do not outpace the
    // chip.
    EXPECT_EQ(hal->HAL_sensor_tab[0].read_divider, 2u);
    EXPECT_EQ(hal->HAL_sensor_tab[0].read_rate, 100u);
    // The skipped cycle still queues and sends without error; only the missing status bit shows
    // that the sample carries no new data.
    HAL_acquisition_t first = cycle();
    EXPECT_EQ(first.status & HAL_STATUS_GYRO, 0);
    HAL_acquisition_t second = cycle();
    EXPECT_NE(second.status & HAL_STATUS_GYRO, 0);
    /* The FIFO needs the data-ready line; nothing selected is refused too. */
    EXPECT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 200, 3, 3, 3, 0, mpu_drdy_gpio,
                               mpu_identity, nullptr, HAL_MPU6050_READ_FIFO_GYRO),
              -EINTR);
    EXPECT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 200, 3, 3, 3, 1, mpu_drdy_gpio,
                               mpu_identity, nullptr, 0),
              -EINTR);
    // Still the one sensor from the accepted init: the refused ones added nothing.
    EXPECT_EQ(hal->nb_sensors, 1);
}

TEST_F(Imu, FifoPathCountsSamplesAndAsksForAReset)
{
    const uint32_t config =
        HAL_MPU6050_READ_FIFO_COUNT | HAL_MPU6050_READ_FIFO_GYRO | HAL_MPU6050_READ_FIFO_ACC;
    ASSERT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 1000, 3, 3, 3, 1, mpu_drdy_gpio,
                               mpu_identity, nullptr, config),
              0);
    HAL_sensor *s = sensor();
    auto *spec = static_cast<HAL_mpu6050_specific_t *>(s->specific);
    // 1000 Hz under a 200 Hz cycle gives 5 samples; at 6 bytes each for gyroscope and
    // accelerometer, that makes 5 * 12 = 60 bytes.
    EXPECT_EQ(spec->samples_per_acquisition, 5u);
    EXPECT_EQ(spec->fifo_read_length, 60u);
    EXPECT_EQ(hal->imu_fifo_used, 1u);
    EXPECT_EQ(s->reset, HAL_mpu6050_fifo_reset);
    uint8_t fifo_en = 0;
    // Looked up by register number, so the check does not depend on the entry's position in the
    // table.
    for (uint8_t i = 0; i < s->nb_init_command; i++)
        if (s->init_command[i].reg == 0x23)
            fifo_en = s->init_command[i].value;
    EXPECT_EQ(fifo_en, 0x78);

    chip->queue_fifo(std::vector<uint8_t>(60));
    HAL_acquisition_t sample = cycle();
    EXPECT_EQ(sample.fifo_count, 60);
    EXPECT_EQ(sample.HAL_fifo_size, 5);
    EXPECT_EQ(hal->imu_reset_state, HAL_IMU_RESET_NONE);

    // A count this far above one cycle's 60 bytes means the reader has fallen behind; the driver
    // only asks for the reset, and the reset function is called separately.
    chip->queue_fifo(std::vector<uint8_t>(120)); /* twice the expected length */
    sample = cycle();
    EXPECT_EQ(hal->imu_reset_state, HAL_IMU_RESET_ASKED);

    bus.clear_transfers();
    ASSERT_EQ(HAL_mpu6050_fifo_reset(s), 0);
    auto transfers = bus.combined_transfers();
    ASSERT_EQ(transfers.size(), 1u);
    // Three writes in one transfer, in fixed order; the last one must be 0x40 to register 0x6A.
    ASSERT_EQ(transfers[0].messages.size(), 3u);
    EXPECT_EQ(transfers[0].messages[2].data, (std::vector<uint8_t>{0x6A, 0x40}));
}

TEST_F(Imu, FifoSamplesBeyondTheSampleRecordAreRefused)
{
    /* 8000 Hz under 200 Hz would be 40 FIFO samples per cycle. */
    EXPECT_EQ(HAL_mpu6050_init(hal.get(), "/dev/i2c-0", 0x68, 8000, 3, 3, 0, 1, mpu_drdy_gpio,
                               mpu_identity, nullptr, HAL_MPU6050_READ_FIFO_GYRO),
              -EINTR);
}

// Builds a valid 54-byte record, then optionally spoils it and cuts or extends it to the given
// size.
std::string calibration_file(size_t size, bool damage)
{
    std::vector<uint8_t> b(54, 0);
    b[0] = 54;
    b[2] = 1;
    auto put = [&](size_t at, float f) { std::memcpy(&b[at], &f, 4); };
    for (int i = 0; i < 3; i++) {
        put(4 + 4 * i, 0.1f * (i + 1));    /* acc offsets */
        put(16 + 4 * i, 1.0f + 0.01f * i); /* acc gains */
        put(28 + 4 * i, 10.0f * (i + 1));  /* gyro offsets */
        put(40 + 4 * i, 0.9f + 0.1f * i);  /* gyro gains */
    }
    // Same sum as the loader's: 26 little-endian words, kept to 16 bits, stored low byte first.
    uint16_t sum = 0;
    for (size_t i = 0; i < 52; i += 2)
        sum = static_cast<uint16_t>(sum + (b[i] | b[i + 1] << 8));
    b[52] = static_cast<uint8_t>(sum);
    b[53] = static_cast<uint8_t>(sum >> 8);
    if (damage)
        b[30] ^= 0x01;
    // At 53 bytes the checksum's high byte is lost; at 55 a stray 0xEE follows the record.
    b.resize(size, 0xEE);
    return std::string(b.begin(), b.end());
}

TEST_F(Imu, CalibrationFileChecks)
{
    const char *path = "/factory/inertial_calibration.bin";
    float calib[HAL_MPU6050_CALIB_FLOATS];
    EXPECT_EQ(HAL_mpu6050_get_factory_calib_data_from_file(path, calib), -5);
    const struct {
        size_t size;
        bool damage;
        int result;
    } cases[] = {{54, false, 0}, {55, false, 0}, {53, false, -6}, {54, true, -6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        hal_test::write_board_file(path, calibration_file(c.size, c.damage));
        EXPECT_EQ(HAL_mpu6050_get_factory_calib_data_from_file(path, calib), c.result);
    }
    // The last case left a damaged file behind, so a good one is written again.
    hal_test::write_board_file(path, calibration_file(54, false));
    ASSERT_EQ(HAL_mpu6050_get_factory_calib_data_from_file(path, calib), 0);
    EXPECT_FLOAT_EQ(calib[HAL_MPU6050_CALIB_GYRO_OFFSET + 2], 30.0f);
    EXPECT_FLOAT_EQ(calib[HAL_MPU6050_CALIB_GYRO_GAIN + 1], 1.0f);
    EXPECT_FLOAT_EQ(calib[HAL_MPU6050_CALIB_ACC_OFFSET], 0.1f);
    // Cell 8 is the last on the matrix diagonal, the z gain 1.0 + 0.01 * 2; cell 1 is off the
    // diagonal and must be 0.
    EXPECT_FLOAT_EQ(calib[HAL_MPU6050_CALIB_ACC_MATRIX + 8], 1.02f);
    EXPECT_FLOAT_EQ(calib[HAL_MPU6050_CALIB_ACC_MATRIX + 1], 0.0f);
    EXPECT_EQ(HAL_mpu6050_print_factory_calib_data(path), 0);
    EXPECT_EQ(HAL_mpu6050_print_factory_calib_data("/factory/none.bin"), -5);
    EXPECT_TRUE(hal_test::logged("HAL_mpu6050", "Cannot Open File"));
}

} // namespace
