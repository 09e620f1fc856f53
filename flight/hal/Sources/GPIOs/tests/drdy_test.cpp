/*
 * Drives the sysfs data-ready wait through a simulated GPIO value file. A helper thread blocks in
 * HAL_wait_drdy while the test raises one edge at a time, and the context is checked between edges
 * for the time stamp and the reset state.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_i2c.h"
#include "hal_cycle.h"
#include "tests/hal_test_env.h"
#include "ozl/ozl_dev.h"

namespace
{

using namespace std::chrono_literals;

constexpr const char *value_path = "/sys/class/gpio/gpio21/value";

// The sysfs value file of the data-ready GPIO: reports an edge as priority data until read.
struct EdgeFile {
    // ops is a member with an initializer, so it is already filled in when the constructor body
    // registers it.
    EdgeFile() { EXPECT_EQ(ozl_dev_register(value_path, &ops, this), 0); }
    ~EdgeFile() { ozl_dev_unregister(value_path); }

    void edge()
    {
        // Set before the wake, so that a poll woken by it finds the edge.
        pending = true;
        ozl_dev_wake(value_path);
    }

    static int open(void *, const char *, int, void **file)
    {
        *file = nullptr;
        return 0;
    }
    static void close(void *, void *) {}
    static ssize_t read(void *ctx, void *, void *buf, size_t len)
    {
        // The read takes back the edge, as on a real sysfs value file; a wait that skipped it
        // would find the same edge again.
        static_cast<EdgeFile *>(ctx)->pending = false;
        if (len > 0)
            memcpy(buf, "1", 1);
        return len > 0 ? 1 : 0;
    }
    static short poll(void *ctx, void *, short events)
    {
        return static_cast<EdgeFile *>(ctx)->pending ? static_cast<short>(events & POLLPRI) : 0;
    }

    std::atomic<bool> pending{false};
    ozl_dev_ops ops{open, close, read, nullptr, nullptr, poll, nullptr, nullptr};
};

// At file scope because the reset hook is a lambda without captures, and atomic because it runs on
// the waiting thread.
std::atomic<int> resets{0};
std::atomic<int> reset_result{0};

TEST(SysfsDataReady, EachEdgeEndsTheWaitAndTheImuResetHandshakeRunsBetweenEdges)
{
    hal_test::platform();
    // The set-up opens the control files without creating them, so they must exist before
    // HAL_init.
    hal_test::write_board_file("/sys/class/gpio/gpio21/direction", "");
    hal_test::write_board_file("/sys/class/gpio/gpio21/edge", "");
    testing_drivers::FakeI2cBus bus{"/dev/i2c-0"};
    EdgeFile file;
    HAL_context_t hal;
    HAL_struct_init(&hal, 200);
    HAL_sensor *imu = nullptr;
    ASSERT_EQ(HAL_config_add_sensor(&hal, &imu), 0);
    strcpy(imu->i2c_path, "/dev/i2c-0");
    imu->use_drdy = 1;
    imu->drdy_gpio = 21;
    imu->read_divider = 1;
    imu->reset = [](HAL_sensor *) -> int32_t {
        resets++;
        return reset_result.load();
    };
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_SYSFS), 0);
    EXPECT_EQ(hal_test::read_board_file("/sys/class/gpio/gpio21/direction"), "in\n");
    EXPECT_EQ(hal_test::read_board_file("/sys/class/gpio/gpio21/edge"), "rising\n");

    std::atomic<int> wakes{0};
    auto wait_once = [&] {
        // A host that leaves this thread out for the whole limit gets a quiet wait first; the
        // cycle would wait again, and so does this one.
        std::thread t([&] {
            while (HAL_wait_drdy(&hal) != HAL_DRDY_OK)
                std::this_thread::sleep_for(1ms);
            wakes++;
        });
        // Lets the thread reach its wait. The count taken before the edge is returned, so 0 on the
        // first call shows that it really blocked.
        std::this_thread::sleep_for(10ms);
        int before = wakes.load();
        file.edge();
        t.join();
        return before;
    };
    EXPECT_EQ(wait_once(), 0); // blocked until the edge
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_GT(hal.drdy_time, 0);

    // The hand-shake takes three edges here: a failed reset, a good one, and one that ends it and
    // stamps the time again.
    hal.imu_reset_state = HAL_IMU_RESET_ASKED;
    reset_result = -1;
    int64_t stamp = hal.drdy_time;
    wait_once();
    EXPECT_EQ(hal.imu_reset_state, HAL_IMU_RESET_ASKED); // failed: asked again next edge
    EXPECT_TRUE(hal_test::logged("libHAL", "HAL_wait_drdy: reset i2c error"));
    reset_result = 0;
    wait_once();
    EXPECT_EQ(hal.imu_reset_state, HAL_IMU_RESET_DONE);
    EXPECT_EQ(hal.drdy_time, stamp); // no time stamp while resetting
    // One failed and one good attempt.
    EXPECT_EQ(resets.load(), 2);
    wait_once();
    EXPECT_EQ(hal.imu_reset_state, HAL_IMU_RESET_NONE);
    EXPECT_GT(hal.drdy_time, stamp);
    HAL_free(&hal);
}

} // namespace
