// The cycle tells a defective IMU: a data-ready line quiet for the whole limit, or samples that
// stop changing while the motors run. Each marks the samples it concerns, each is logged once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Sources/IMU/hal_mpu6050.h"
#include "fake_gpio.h"
#include "fake_i2c.h"
#include "hal_cycle_internal.h"
#include "mpu6050_chip.h"
#include "ozl/sup_time.h"
#include "tests/hal_test_env.h"

namespace
{

using namespace std::chrono_literals;

constexpr float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int drdy_gpio = 17;
constexpr int64_t period_us = 5000;

class ImuWatch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        HAL_struct_init(&hal, 200);
        bus.attach(0x68, chip);
        hal.HAL_command.command.type = HAL_MOTOR_RUN;
    }
    void TearDown() override
    {
        for (uint8_t i = 0; i < hal.nb_sensors; i++)
            HAL_mpu6050_exit(&hal.HAL_sensor_tab[i]);
        HAL_free(&hal);
    }

    // The IMU as the flight program sets it up, read through its block or its FIFO.
    void start(uint32_t read_config)
    {
        ASSERT_EQ(HAL_mpu6050_init(&hal, "/dev/i2c-0", 0x68, 200, 3, 3, 3, 1, drdy_gpio, identity,
                                   nullptr, read_config),
                  0);
        ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
        fifo_ = (read_config & HAL_MPU6050_READ_FIFO_ACC) != 0;
    }

    // One sample of the chip, through the path the IMU is read by.
    void publish(const std::array<int16_t, 3> &acc, const std::array<int16_t, 3> &gyro)
    {
        if (!fifo_) {
            chip->set_block(acc, 0, gyro);
            return;
        }
        std::vector<uint8_t> bytes;
        for (const auto &words : {acc, gyro})
            for (int16_t w : words) {
                bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8));
                bytes.push_back(static_cast<uint8_t>(w));
            }
        chip->queue_fifo(bytes);
    }

    // One read of the cycle, published; its sample.
    HAL_acquisition_t read()
    {
        int i = HAL_share_acq_get_buffer2write(&hal.share);
        EXPECT_GE(i, 0);
        EXPECT_EQ(HAL_read(&hal, i), 0);
        HAL_acquisition_t sample = hal.HAL_acquisition_tab[i];
        HAL_share_write_release(&hal.share, i);
        int r = HAL_share_wait(&hal.share, -1, 0);
        if (r >= 0)
            HAL_share_read_release(&hal.share, r);
        return sample;
    }

    // The wait that takes an edge given, the cycle's reads in between: while the IMU is silent
    // a wait lasts to the next period only, which a late test may have passed already.
    void wait_for_the_edge()
    {
        int waits = 1;
        for (; HAL_wait_drdy(&hal) != HAL_DRDY_OK && waits < 100; waits++)
            read();
        EXPECT_LT(waits, 100) << "the edge is never taken";
    }

    static bool defective(const HAL_acquisition_t &s)
    {
        return (s.status & HAL_STATUS_IMU_DEFECTIVE) != 0;
    }

    HAL_context_t hal;
    testing_drivers::FakeGpio gpio;
    testing_drivers::FakeI2cBus bus{"/dev/i2c-0"};
    std::shared_ptr<sim_devices::Mpu6050Chip> chip =
        std::make_shared<sim_devices::Mpu6050Chip>(HAL_MPU6050_ID);
    bool fifo_ = false;
};

TEST_F(ImuWatch, AQuietLineEndsTheWaitAtTheLimitAndTheCycleGoesOnAtItsPeriodWithoutTheImu)
{
    start(HAL_MPU6050_READ_BLOCK);
    publish({1, 2, 3}, {4, 5, 6});
    gpio.edge(drdy_gpio);
    EXPECT_EQ(HAL_wait_drdy(&hal), HAL_DRDY_OK);
    EXPECT_FALSE(defective(read()));

    // The IMU says nothing more.
    bus.clear_transfers();
    int64_t before = sup_time_usec();
    EXPECT_EQ(HAL_wait_drdy(&hal), HAL_DRDY_TIMEOUT);
    EXPECT_GE(sup_time_usec() - before, HAL_DRDY_TIMEOUT_US);
    HAL_acquisition_t silent = read();
    EXPECT_TRUE(defective(silent));
    EXPECT_EQ(silent.status & (HAL_STATUS_ACC | HAL_STATUS_GYRO), 0);
    EXPECT_TRUE(bus.combined_transfers().empty()) << "a silent IMU is not read";

    // From then on one sample a period, so that the engine steps at its rate.
    int64_t least_late = INT64_MAX;
    for (int n = 0; n < 10; n++) {
        int64_t previous = hal.last_read_time;
        EXPECT_EQ(HAL_wait_drdy(&hal), HAL_DRDY_TIMEOUT);
        EXPECT_TRUE(defective(read()));
        EXPECT_GE(hal.last_read_time - previous, period_us);
        least_late = std::min(least_late, hal.last_read_time - previous - period_us);
    }
    EXPECT_LT(least_late, 25000); // whatever the load, not the whole limit every time
    EXPECT_EQ(hal_test::count_logged("HAL", "the IMU is silent"), 1);

    // Back: read again, and the samples are no longer marked.
    publish({1, 2, 4}, {4, 5, 6});
    gpio.edge(drdy_gpio);
    wait_for_the_edge();
    HAL_acquisition_t back = read();
    EXPECT_FALSE(defective(back));
    EXPECT_EQ(back.status & (HAL_STATUS_ACC | HAL_STATUS_GYRO), HAL_STATUS_ACC | HAL_STATUS_GYRO);
    EXPECT_EQ(bus.combined_transfers().size(), 1u);
    EXPECT_EQ(hal_test::count_logged("HAL", "data ready again"), 1);
    EXPECT_EQ(hal_test::count_logged("HAL", "the IMU is silent"), 1);
}

// A sample marked defective stops the motors in the step that sees it; a silent IMU is marked
// once its line has been quiet for 50 ms, ten periods at 200 Hz, and no later.
TEST_F(ImuWatch, ASilentImuIsMarkedAfter50Ms)
{
    constexpr int64_t limit_us = 50000;
    start(HAL_MPU6050_READ_BLOCK);
    EXPECT_EQ(HAL_imu_watch_wait_limit(&hal), limit_us);
    int64_t shortest = INT64_MAX;
    for (int16_t n = 0; n < 10; n++) {
        SCOPED_TRACE(n);
        publish({1, 2, n}, {4, 5, 6});
        gpio.edge(drdy_gpio);
        wait_for_the_edge();
        EXPECT_FALSE(defective(read()));
        const int64_t before = sup_time_usec();
        ASSERT_EQ(HAL_wait_drdy(&hal), HAL_DRDY_TIMEOUT);
        const int64_t waited = sup_time_usec() - before;
        EXPECT_GE(waited, limit_us);
        shortest = std::min(shortest, waited);
        EXPECT_TRUE(defective(read()));
    }
    // A late wake-up lengthens a wait; whatever the load, not every one of ten.
    EXPECT_LT(shortest, limit_us + 2 * period_us);
}

TEST_F(ImuWatch, ASysfsLineQuietForTheLimitEndsTheWaitToo)
{
    hal_test::write_board_file("/sys/class/gpio/gpio21/direction", "");
    hal_test::write_board_file("/sys/class/gpio/gpio21/edge", "");
    hal_test::write_board_file("/sys/class/gpio/gpio21/value", "0\n");
    ASSERT_EQ(HAL_mpu6050_init(&hal, "/dev/i2c-0", 0x68, 200, 3, 3, 3, 1, 21, identity, nullptr,
                               HAL_MPU6050_READ_BLOCK),
              0);
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_SYSFS), 0);
    int64_t before = sup_time_usec();
    // A plain file never reports an edge.
    EXPECT_EQ(HAL_wait_drdy(&hal), HAL_DRDY_TIMEOUT);
    EXPECT_GE(sup_time_usec() - before, HAL_DRDY_TIMEOUT_US);
    EXPECT_TRUE(defective(read()));
}

struct Stream {
    const char *name;
    uint32_t read_config;
    bool noisy;          // else every sample the same
    bool motors_run;     // the command's type: running, else started (on the ground)
    int first_defective; // the sample (from 1) first marked; 0 for none
};

void PrintTo(const Stream &s, std::ostream *out)
{
    *out << s.name;
}

class ImuStream : public ImuWatch, public ::testing::WithParamInterface<Stream>
{
};

// Twenty samples in a row (0.1 s at 200 Hz) bit-identical while the motors run: the twentieth
// is the first marked, and stops the motors.
TEST_P(ImuStream, TheTwentiethIdenticalSampleWithTheMotorsRunningMarksAFrozenImu)
{
    const Stream &s = GetParam();
    start(s.read_config);
    hal.HAL_command.command.type = s.motors_run ? HAL_MOTOR_RUN : HAL_MOTOR_START;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-3, 3);
    int first = 0;
    for (int n = 1; n <= 40; n++) {
        std::array<int16_t, 3> acc{10, -20, 2048}, gyro{5, 6, 7};
        if (s.noisy)
            for (auto *words : {&acc, &gyro})
                for (int16_t &w : *words)
                    w = static_cast<int16_t>(w + noise(rng));
        publish(acc, gyro);
        HAL_acquisition_t sample = read();
        ASSERT_EQ(sample.status & (HAL_STATUS_ACC | HAL_STATUS_GYRO),
                  HAL_STATUS_ACC | HAL_STATUS_GYRO);
        if (defective(sample) && first == 0)
            first = n;
        if (first != 0) {
            EXPECT_TRUE(defective(sample)) << "sample " << n << ": a frozen IMU stays so";
        }
    }
    EXPECT_EQ(first, s.first_defective);
    EXPECT_EQ(hal_test::count_logged("HAL", "IMU frozen"), s.first_defective != 0 ? 1 : 0);
    if (first == 0)
        return;
    // A sample that differs again ends it.
    publish({11, -20, 2048}, {5, 6, 7});
    EXPECT_FALSE(defective(read()));
    EXPECT_EQ(hal_test::count_logged("HAL", "IMU samples change again"), 1);
}

const Stream streams[] = {
    {"BlockFrozen", HAL_MPU6050_READ_BLOCK, false, true, 20},
    {"BlockNoisy", HAL_MPU6050_READ_BLOCK, true, true, 0},
    {"BlockFrozenOnTheGround", HAL_MPU6050_READ_BLOCK, false, false, 0},
    {"FifoFrozen", HAL_MPU6050_READ_FIFO_ACC | HAL_MPU6050_READ_FIFO_GYRO, false, true, 20},
    {"FifoNoisy", HAL_MPU6050_READ_FIFO_ACC | HAL_MPU6050_READ_FIFO_GYRO, true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Imu, ImuStream, ::testing::ValuesIn(streams),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
