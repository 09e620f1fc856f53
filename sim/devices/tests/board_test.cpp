// The simulated board through the real drivers: the HAL set up as the flight program sets it
// up on the brick, read and driven against the plant's truth in real time.
#include "sim_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <linux/videodev2.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "etron/etron.h"
#include "eventually.h"
#include "hal_cycle.h"
#include "hal_share.h"
#include "platform_threads.h"
#include "Sources/Baro/hal_lps22hb.h"
#include "Sources/Baro/hal_ms5607.h"
#include "Sources/Leds/hal_leds_mirel.h"
#include "Sources/IMU/hal_mpu6050.h"
#include "Sources/Motors/hal_pwm_mirel.h"
#include "Sources/Power/hal_vbus_monitor.h"
#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "Sources/V4L2/hal_v4l2_utils.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"
#include "tests/turn_cases.h"

namespace
{

using sim_devices::Board;
using Fault = sim_devices::Board::Fault;

sim::PlantSettings board_settings()
{
    sim::PlantSettings s;
    s.noise.seed = 11;
    return s;
}

// Without a controller only motors true to their model keep the body level.
sim::PlantSettings exact_motors()
{
    sim::PlantSettings s = board_settings();
    s.deviation = 0;
    return s;
}

class SimBoard : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        tree_ = std::make_unique<testing_board::BoardTree>();
        std::filesystem::copy(SIM_BOARD_TREE, tree_->root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override { stop(); }

    void stop()
    {
        // On the plant's time the plant waits for its reader's next read, and the HAL's threads
        // for the plant's time to end: a silent chip is waited for by no one.
        if (started_ && plant_time_)
            board_->set_fault(Fault::imu_silent, true);
        if (started_)
            free_hal();
        started_ = false;
        board_.reset();
    }

    // The brick's platform set-up, then HAL_init; the body held at height above the floor.
    // plant_time: the program's time is the plant's, in lockstep with its threads.
    void start(double height, sim::PlantSettings settings = board_settings(),
               bool plant_time = false)
    {
        board_ = std::make_unique<Board>(settings, true, false, plant_time);
        plant_time_ = plant_time;
        board_->plant().place({0, 0, -height}, Eigen::Quaterniond::Identity());
        board_->plant().hold(true);
        HAL_struct_init(&hal, 200);
        ASSERT_EQ(HAL_global_eventloop_init(&hal, 4, 16384), 0);
        ASSERT_EQ(HAL_VBUS_monitor_init(&hal), 0);
        ASSERT_EQ(HAL_mpu6050_init(&hal, nullptr, -1, 200, 3, 3, 3, 1, board_->drdy_gpio(),
                                   Board::imu_axes.data(), nullptr, HAL_MPU6050_READ_BLOCK),
                  0);
        ASSERT_EQ(HAL_RV9I_us_init(&hal, HAL_ULTRA_SND_PATH, 32, 200, 16, board_->us_power_gpio(),
                                   6, 5000, "thread_us", 1),
                  0);
        ASSERT_EQ(HAL_thread_ms5607(&hal, "/dev/i2c-0", Board::baro_address, 150, 2, 2, 6, 14000,
                                    "Thread_baro"),
                  0);
        ASSERT_EQ(HAL_PWM_mirel_init(&hal, "/dev/pwm", 0, sim::board_motor_order.data(),
                                     board_->motor_fault_gpio()),
                  0);
        ASSERT_EQ(HAL_RV9I_vbat_init(&hal, HAL_ULTRA_SND_PATH, 200, 1), 0);
        ASSERT_EQ(HAL_RV9I_temperature_us_init(&hal, HAL_ULTRA_SND_PATH, 1, 2), 0);
        ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
        started_ = true;
        // The engine starts the ultrasound with its first command.
        __atomic_store_n(&hal.HAL_command.HAL_ultrasound_command, HAL_US_CMD_START,
                         __ATOMIC_RELEASE);
    }

    // HAL_free leaves the IMU's driver data and the thread sensors' buses to their owners.
    void free_hal()
    {
        for (uint8_t i = 0; i < hal.nb_sensors; i++)
            HAL_mpu6050_exit(&hal.HAL_sensor_tab[i]);
        for (uint8_t i = 0; i < hal.nb_thread_sensors; i++) {
            HAL_thread_sensor_free(&hal.thread_sensor_tab[i]);
            HAL_i2c_msg_close(&hal.thread_sensor_tab[i].bus);
        }
        hal.nb_thread_sensors = 0;
        HAL_free(&hal);
    }

    // One turn of the acquisition thread; the sample it published. Between its wait and its
    // read the thread stays runnable for starved of the host's time, as a thread the host gives
    // no processor to, then sleeps late_us of the platform's.
    HAL_acquisition_t acquire(std::chrono::microseconds starved = {}, int64_t late_us = 0)
    {
        HAL_wait_drdy(&hal);
        for (auto until = std::chrono::steady_clock::now() + starved;
             std::chrono::steady_clock::now() < until;) {
        }
        if (late_us > 0)
            sup_thread_udelay(late_us);
        int i = HAL_share_acq_get_buffer2write(&hal.share);
        EXPECT_GE(i, 0);
        HAL_read(&hal, i);
        HAL_acquisition_t sample = hal.HAL_acquisition_tab[i];
        HAL_share_write_release(&hal.share, i);
        int r = HAL_share_wait(&hal.share, -1, 0);
        if (r >= 0)
            HAL_share_read_release(&hal.share, r);
        return sample;
    }

    // Cycles until the sample satisfies done (at most n cycles); the last sample.
    HAL_acquisition_t acquire_until(const std::function<bool(const HAL_acquisition_t &)> &done,
                                    int n = 400)
    {
        HAL_acquisition_t s{};
        for (int i = 0; i < n; i++) {
            s = acquire();
            if (done(s))
                break;
        }
        return s;
    }

    void send(int32_t type, const std::array<uint16_t, 4> &speeds = {})
    {
        hal.HAL_command.command.type = type;
        for (int m = 0; m < 4; m++)
            hal.HAL_command.command.speeds[m] = speeds[m];
        EXPECT_EQ(HAL_send(&hal), 0);
    }

    // The PWM that holds the configured motor at rpm on the battery's hover voltage.
    uint16_t pwm_for(double rpm) const
    {
        const sim::PlantSettings &s = board_->plant().settings();
        double hover_amps = 0.15 + s.motor.amps_per_newton * s.mass * s.gravity;
        double volts = s.battery_full_V - s.battery_resistance * hover_amps;
        return static_cast<uint16_t>(
            std::lround(s.motor.pwm_max * (s.motor.B * rpm + s.motor.C * rpm * rpm) / volts));
    }

    std::unique_ptr<testing_board::BoardTree> tree_;
    std::unique_ptr<Board> board_;
    HAL_context_t hal{};
    bool started_ = false;
    bool plant_time_ = false;
};

bool has(const HAL_acquisition_t &s, uint32_t status)
{
    return (s.status & status) == status;
}

TEST_F(SimBoard, AtRestTheDriversReadTheTruth)
{
    sim::PlantSettings settings = board_settings();
    settings.noise.pressure_noise = 0;
    ASSERT_NO_FATAL_FAILURE(start(1.0, settings));
    HAL_acquisition_t s = acquire_until([](const HAL_acquisition_t &x) {
        return x.HAL_pressure_SI.pressure > 0 && x.HAL_ultrasound_SI.altitude > 0 &&
               has(x, HAL_STATUS_VBAT) && x.temperature_us_voltage > 0;
    });
    const sim::NoiseSettings &n = settings.noise;
    // acc_bias and gyro_bias bound each axis; three sigmas of noise on top.
    EXPECT_NEAR(s.acc[0], 0, n.acc_bias + 3 * n.acc_noise + 0.01);
    EXPECT_NEAR(s.acc[1], 0, n.acc_bias + 3 * n.acc_noise + 0.01);
    EXPECT_NEAR(s.acc[2], -9.80665, n.acc_bias + 3 * n.acc_noise + 0.01);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(s.gyro[i], 0, n.gyro_bias + 3 * n.gyro_noise + 0.002) << i;
    sim::Air air = board_->plant().air();
    EXPECT_NEAR(s.HAL_pressure_SI.pressure, air.pressure_Pa, 1.0);
    EXPECT_NEAR(s.baro_temperature, air.temperature_K - 273.15, 0.011);
    EXPECT_NEAR(s.HAL_ultrasound_SI.altitude, 1.0, 0.01);
    EXPECT_NEAR(s.HAL_vbat_SI.vbat_V, board_->plant().truth().battery_V, 0.01);
    EXPECT_EQ(s.VBUS_state, 0);
}

TEST_F(SimBoard, HoverSpeedHoldsTheAltitudeAndMoreLifts)
{
    // The climb is bounded by the plant's time, which a loaded machine stretches.
    const struct {
        double factor;
        double min_up;        // m, after half a second free
        double max_up_per_s2; // m/s², times t²; 0 for a still body
    } cases[] = {{1.0, -0.15, 0}, {1.2, 0.2, 0.5 * 0.44 * 9.81 * 1.1}};
    ASSERT_NO_FATAL_FAILURE(start(1.0, exact_motors()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        board_->plant().place({0, 0, -1}, Eigen::Quaterniond::Identity());
        board_->plant().hold(true);
        double rpm = board_->plant().model_hover_rpm() * c.factor;
        uint16_t pwm = pwm_for(rpm);
        send(HAL_MOTOR_START);
        send(HAL_MOTOR_RUN, {pwm, pwm, pwm, pwm});
        // Spun up on the stand, then let go.
        for (int i = 0; i < 80; i++)
            acquire();
        board_->plant().hold(false);
        const double released = board_->plant().truth().time_s;
        for (int i = 0; i < 100; i++)
            acquire();
        const sim::Truth t = board_->plant().truth();
        const double free_s = t.time_s - released, up = t.height_m - 1.0;
        EXPECT_GT(up, c.min_up);
        EXPECT_LT(up, c.max_up_per_s2 == 0 ? 0.15 : c.max_up_per_s2 * free_s * free_s) << free_s;
    }
}

TEST_F(SimBoard, ASpeedDifferentialTurnsTheBodyTheRightWay)
{
    ASSERT_NO_FATAL_FAILURE(start(2.0, exact_motors()));
    for (const auto &c : sim_testing::turn_cases) {
        SCOPED_TRACE(c.name);
        board_->plant().place({0, 0, -2}, Eigen::Quaterniond::Identity());
        board_->plant().hold(true);
        double hover = board_->plant().model_hover_rpm();
        std::array<uint16_t, 4> speeds{};
        for (int m = 0; m < 4; m++) // the command's speeds are in engine motor order
            speeds[m] = pwm_for(hover * (c.faster(sim::board_rotors[m]) ? 1.1 : 0.9));
        send(HAL_MOTOR_START);
        send(HAL_MOTOR_RUN, speeds);
        for (int i = 0; i < 60; i++)
            acquire();
        board_->plant().hold(false);
        HAL_acquisition_t s = acquire_until(
            [&](const HAL_acquisition_t &x) { return std::abs(x.gyro[c.axis]) > 0.5; }, 100);
        EXPECT_GT(c.sign * s.gyro[c.axis], 0.5);
        EXPECT_GT(c.sign * board_->plant().truth().rates[c.axis], 0.3);
        send(HAL_MOTOR_STOP);
    }
}

TEST_F(SimBoard, EachFaultShowsInTheSampleAndClearsWhenSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    auto ready = [](const HAL_acquisition_t &x) {
        return x.HAL_pressure_SI.pressure > 0 && x.HAL_ultrasound_SI.altitude > 0 &&
               has(x, HAL_STATUS_VBAT);
    };
    ASSERT_TRUE(ready(acquire_until(ready)));
    const struct {
        const char *name;
        Fault fault;
        std::function<bool(const HAL_acquisition_t &)> shows;
    } cases[] = {
        {"battery out of range", Fault::battery_out_of_range,
         [](const HAL_acquisition_t &x) { return x.HAL_vbat_SI.vbat_V == -1.0f; }},
        {"no echo", Fault::no_echo,
         [](const HAL_acquisition_t &x) {
             return x.HAL_ultrasound_SI.new_measure && x.HAL_ultrasound_SI.altitude == 0;
         }},
        {"barometer out of range", Fault::baro_out_of_range,
         [](const HAL_acquisition_t &x) { return x.HAL_pressure_SI.pressure == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_->set_fault(c.fault, true);
        EXPECT_TRUE(c.shows(acquire_until(c.shows)));
        board_->set_fault(c.fault, false);
        EXPECT_TRUE(ready(acquire_until(ready)));
    }
}

// The phone's fault plan, as the phone writes it: whole, aside then renamed.
void write_plan(const testing_board::BoardTree &tree, const std::string &text)
{
    const std::string aside = std::string(Board::faults_path) + ".new";
    tree.write(aside, text);
    std::filesystem::rename(tree.path(aside), tree.path(Board::faults_path));
}

// The trace's instants (ms) and whether each line lists the fault.
std::vector<std::pair<long long, bool>> fault_in_trace(const testing_board::BoardTree &tree,
                                                       const std::string &fault)
{
    std::vector<std::pair<long long, bool>> lines;
    std::istringstream trace(tree.read(Board::trace_path));
    for (std::string line; std::getline(trace, line);) {
        double t = -1;
        if (sscanf(line.c_str(), "t=%lf", &t) != 1)
            continue;
        const size_t at = line.find(" faults=");
        const std::string faults =
            at == std::string::npos ? "" : line.substr(at + 8, line.find(' ', at + 8) - at - 8);
        const bool on = ("," + faults + ",").find("," + fault + ",") != std::string::npos;
        lines.emplace_back(std::llround(t * 1000), on);
    }
    return lines;
}

// A fault switched at an instant of the plant's time shows first in the trace's line of that
// instant, however the host's clock went; a hold keeps the plant before its instant until the
// plan lets it go, and a switch at an instant already passed comes at once.
TEST_F(SimBoard, TheFaultPlanSwitchesAtItsInstantsAndHoldsThePlantForThem)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
            acquire();
    });
    auto plant_ms = [&] { return std::llround(board_->plant().truth().time_s * 1000); };
    auto traced_ms = [&] {
        auto lines = fault_in_trace(*tree_, "no_echo");
        return lines.empty() ? -1LL : lines.back().first;
    };
    ASSERT_TRUE(testing_board::eventually([&] { return traced_ms() > 0; }));
    const long long on_ms = traced_ms() + 100, held_ms = on_ms + 100;
    write_plan(*tree_,
               std::to_string(on_ms) + " no_echo on\nhold " + std::to_string(held_ms) + "\n");
    ASSERT_TRUE(testing_board::eventually([&] { return plant_ms() == held_ms - 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // of the host's time
    EXPECT_EQ(plant_ms(), held_ms - 1) << "held before the instant";
    write_plan(*tree_, std::to_string(on_ms) + " no_echo on\n" + std::to_string(held_ms) +
                           " no_echo off\n");
    ASSERT_TRUE(testing_board::eventually([&] { return traced_ms() > held_ms + 100; }));
    // Passed already: at once.
    const long long late_ms = traced_ms();
    write_plan(*tree_, std::to_string(on_ms) + " no_echo on\n" + std::to_string(held_ms) +
                           " no_echo off\n" + std::to_string(late_ms - 50) + " no_echo on\n");
    const long long written_ms = plant_ms();
    ASSERT_TRUE(testing_board::eventually([&] {
        auto lines = fault_in_trace(*tree_, "no_echo");
        return !lines.empty() && lines.back().second;
    }));
    reading = false;
    reader.join();
    long long first_late = -1;
    for (const auto &[t, on] : fault_in_trace(*tree_, "no_echo")) {
        SCOPED_TRACE(t);
        if (t < on_ms || (t >= held_ms && t <= late_ms))
            EXPECT_FALSE(on);
        else if (t < held_ms)
            EXPECT_TRUE(on);
        else if (on && first_late < 0)
            first_late = t;
    }
    EXPECT_GT(first_late, late_ms);
    // The plan is read before every substep: the one under way when it came is the last
    // without it.
    EXPECT_LE(first_late, written_ms + Board::trace_period_ms + 1) << "not switched at once";
}

TEST_F(SimBoard, StuckSensorsRepeatTheirLastValues)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    acquire_until([](const HAL_acquisition_t &x) { return x.HAL_pressure_SI.pressure > 0; });
    board_->set_fault(Fault::imu_stuck, true);
    board_->set_fault(Fault::baro_stuck, true);
    // A conversion already under way still comes out: take the values after it.
    for (int i = 0; i < 20; i++)
        acquire();
    HAL_acquisition_t first =
        acquire_until([&](const HAL_acquisition_t &x) { return x.HAL_pressure_SI.pressure > 0; });
    for (int i = 0; i < 20; i++) {
        HAL_acquisition_t s = acquire();
        EXPECT_EQ(s.acc[0], first.acc[0]);
        EXPECT_EQ(s.gyro[2], first.gyro[2]);
        if (s.HAL_pressure_SI.pressure > 0) {
            EXPECT_EQ(s.HAL_pressure_SI.pressure, first.HAL_pressure_SI.pressure);
        }
    }
    board_->set_fault(Fault::imu_stuck, false);
    board_->set_fault(Fault::baro_stuck, false);
    HAL_acquisition_t later =
        acquire_until([&](const HAL_acquisition_t &x) { return x.acc[0] != first.acc[0]; });
    EXPECT_NE(later.acc[0], first.acc[0]);
}

TEST_F(SimBoard, ASilentImuFailsTheBusAndADroppedEdgeDelaysOneCycle)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    acquire();
    board_->set_fault(Fault::imu_silent, true);
    int i = HAL_share_acq_get_buffer2write(&hal.share);
    EXPECT_EQ(HAL_read(&hal, i), HAL_READ_I2C_FAILED);
    EXPECT_TRUE(has(hal.HAL_acquisition_tab[i], HAL_STATUS_I2C_FAILED));
    HAL_share_write_release(&hal.share, i);
    board_->set_fault(Fault::imu_silent, false);
    EXPECT_FALSE(has(acquire(), HAL_STATUS_I2C_FAILED));
    EXPECT_TRUE(has(acquire(), HAL_STATUS_ACC | HAL_STATUS_GYRO));

    // The IMU publishes every 5 ms: a dropped edge leaves one gap of two periods.
    acquire();
    int before = board_->imu().samples_published();
    board_->set_fault(Fault::drop_data_ready, true);
    acquire();
    EXPECT_GE(board_->imu().samples_published() - before, 2);
}

// On the plant's time the HAL runs its own period while the IMU is silent: the plant holds at
// each period's end until the HAL has read, however late the host lets it run, so that its
// samples stay one period apart.
TEST_F(SimBoard, OnThePlantsTimeASilentImusPeriodHoldsThePlantForAStarvedReader)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0, board_settings(), true));
    for (int i = 0; i < 3; i++)
        acquire();
    board_->set_fault(Fault::imu_silent, true);
    const uint32_t defective = HAL_STATUS_IMU_DEFECTIVE;
    EXPECT_TRUE(has(acquire(), defective)) << "the wait that finds the line quiet";
    // The first period may start between two substeps of the plant; it ends at the next one.
    int64_t last = acquire().timestamp;
    for (int i = 0; i < 10; i++) {
        HAL_acquisition_t s = acquire(std::chrono::milliseconds(20));
        EXPECT_TRUE(has(s, defective));
        EXPECT_EQ(s.timestamp - last, 1000000 / 200) << i;
        last = s.timestamp;
    }
}

// Whatever the phase of the HAL's own period against the chip's samples, the chip's first edge
// after a silence ends it, at the chip's next sample. Each late read shifts the period by a
// millisecond at least: a read the host delays past a substep shifts it by one more.
TEST_F(SimBoard, OnThePlantsTimeTheFirstEdgeEndsASilenceWhateverThePeriodsPhase)
{
    const uint32_t defective = HAL_STATUS_IMU_DEFECTIVE;
    constexpr int64_t chip_period_us = 1000000 / 200;
    for (int shift_ms : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "period " << shift_ms << " ms after the chip's");
        ASSERT_NO_FATAL_FAILURE(start(1.0, board_settings(), true));
        for (int i = 0; i < 2; i++)
            acquire();
        const int64_t chip_sample = acquire().timestamp;
        board_->set_fault(Fault::imu_silent, true);
        acquire();
        for (int i = 0; i < shift_ms; i++)
            acquire({}, 1000);
        int64_t last = acquire().timestamp;
        board_->set_fault(Fault::imu_silent, false);
        HAL_acquisition_t again = acquire();
        EXPECT_FALSE(has(again, defective));
        const int64_t phase = (last - chip_sample) % chip_period_us;
        EXPECT_EQ(again.timestamp - last, chip_period_us - phase) << "phase " << phase << " us";
        EXPECT_EQ((again.timestamp - chip_sample) % chip_period_us, 0);
        stop();
    }
}

// On the plant's time a line quiet for the wait's whole limit is a silent one, as on the brick:
// eleven dropped edges leave the line quiet for 55 ms, which the HAL finds at its 50 ms limit,
// and the next edge ends it.
TEST_F(SimBoard, OnThePlantsTimeDroppedEdgesPastTheLimitAreASilence)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0, board_settings(), true));
    for (int i = 0; i < 3; i++)
        acquire();
    const int64_t last = acquire().timestamp;
    board_->imu().drop_data_ready(11);
    const uint32_t defective = HAL_STATUS_IMU_DEFECTIVE;
    HAL_acquisition_t quiet = acquire();
    EXPECT_TRUE(has(quiet, defective));
    EXPECT_GE(quiet.timestamp - last, 50000);
    EXPECT_LT(quiet.timestamp - last, 55000);
    HAL_acquisition_t again =
        acquire_until([&](const HAL_acquisition_t &x) { return !has(x, defective); }, 3);
    EXPECT_FALSE(has(again, defective));
    EXPECT_EQ(again.timestamp - last, 12 * 1000000 / 200);
}

// A reader descheduled for several sample periods (a loaded machine) still takes every sample
// in turn: the plant waits for it rather than running ahead of the flight code.
TEST_F(SimBoard, ALateReaderMissesNoSampleAndThePlantWaitsForIt)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    acquire();
    constexpr int reads = 10;
    const int before = board_->imu().samples_published();
    const double from_s = board_->plant().truth().time_s;
    for (int i = 0; i < reads; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        acquire();
        // One sample a read; the plant may publish the next 5 ms after a read, before this
        // thread looks, so the count is within one of the reads, never several ahead.
        EXPECT_NEAR(board_->imu().samples_published() - before, i + 1, 1);
    }
    // Each read lets the plant go on to its next sample, and no further.
    EXPECT_LT(board_->plant().truth().time_s - from_s, (reads + 1) * 0.005 + 0.001);
}

TEST_F(SimBoard, AMotorCutOutTipsTheHoveringBody)
{
    ASSERT_NO_FATAL_FAILURE(start(2.0));
    uint16_t pwm = pwm_for(board_->plant().model_hover_rpm());
    send(HAL_MOTOR_START);
    send(HAL_MOTOR_RUN, {pwm, pwm, pwm, pwm});
    for (int i = 0; i < 60; i++)
        acquire();
    board_->plant().hold(false);
    board_->set_fault(Fault::motor_cut_out, true);
    HAL_acquisition_t s = acquire_until(
        [](const HAL_acquisition_t &x) { return std::hypot(x.gyro[0], x.gyro[1]) > 1.0; }, 100);
    EXPECT_GT(std::hypot(s.gyro[0], s.gyro[1]), 1.0);
    sim::Truth t = board_->plant().truth();
    EXPECT_LT(t.rotor_rpm[0], 0.9 * t.rotor_rpm[2]);
}

TEST_F(SimBoard, TheStatusLineTellsTheTruth)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    // Held one metre up: the line says so once the first line after the placing is out.
    EXPECT_TRUE(testing_board::eventually([&] {
        return tree_->exists(Board::status_path) &&
               tree_->read(Board::status_path).find("pos=0.000,0.000,-1.000") != std::string::npos;
    }));
    std::string line = tree_->read(Board::status_path);
    EXPECT_NE(line.find("contact=0"), std::string::npos) << line;
    EXPECT_NE(line.find("vbat="), std::string::npos);
    EXPECT_EQ(tree_->read("/sys/devices/platform/user_gpio/VBUS_DETECT/value"), "0\n");
}

TEST_F(SimBoard, TheTraceHoldsEverySamplePeriodOfThePlantsTimeInOrder)
{
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    for (int i = 0; i < 100; i++)
        acquire();
    free_hal();
    started_ = false;
    board_.reset(); // the last lines are written as the board goes
    std::istringstream lines(tree_->read(Board::trace_path));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        double t = -1;
        ASSERT_EQ(sscanf(line.c_str(), "t=%lf", &t), 1) << line;
        EXPECT_NE(line.find(" height="), std::string::npos) << line;
        times.push_back(t);
    }
    ASSERT_GE(times.size(), 95u);
    for (size_t i = 1; i < times.size(); i++)
        ASSERT_NEAR(times[i] - times[i - 1], Board::trace_period_ms / 1000.0, 1e-6) << i;
}

TEST_F(SimBoard, TheInputEventBarometerReadsTheAirToo)
{
    sim::PlantSettings settings = board_settings();
    settings.noise.pressure_noise = 0;
    board_ = std::make_unique<Board>(settings, true);
    board_->plant().place({0, 0, -3}, Eigen::Quaterniond::Identity());
    board_->plant().hold(true);
    HAL_struct_init(&hal, 200);
    ASSERT_EQ(HAL_thread_lps22hb(&hal, 6, 14000, "Thread_baro"), 0);
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    started_ = true;
    HAL_acquisition_t s =
        acquire_until([](const HAL_acquisition_t &x) { return has(x, HAL_STATUS_BARO_PRESSURE); });
    sim::Air air = board_->plant().air();
    EXPECT_NEAR(s.HAL_pressure_SI.pressure, air.pressure_Pa, 0.1);
    EXPECT_NEAR(s.baro_temperature, air.temperature_K - 273.15, 0.01);
}

TEST_F(SimBoard, TheStatusLineShowsTheLastLedPattern)
{
    if (!sim_devices::FakeLedDaemon::private_namespace())
        GTEST_SKIP() << "needs a private network namespace";
    board_ = std::make_unique<Board>(board_settings(), true, true);
    HAL_struct_init(&hal, 200);
    ASSERT_EQ(HAL_global_eventloop_init(&hal, 4, 16384), 0);
    ASSERT_EQ(HAL_RV9I_leds_init(&hal), 0);
    started_ = true;
    hal.HAL_command.HAL_leds_command = 0x3;
    EXPECT_EQ(HAL_send(&hal), 0);
    EXPECT_TRUE(testing_board::eventually(
        [&] { return tree_->read(Board::status_path).find("led=_OO_") != std::string::npos; }));
}

} // namespace

namespace
{

TEST_F(SimBoard, TheCameraAndItsNodeReachTheSameBridge)
{
    board_ = std::make_unique<Board>(board_settings(), false);
    etron_dev *camera = nullptr, *node = nullptr;
    ASSERT_EQ(etron_open(Board::camera_path, &camera), 0);
    ASSERT_EQ(etron_open(Board::camera_node_path, &node), 0);
    ASSERT_EQ(etron_write_asic(camera, 0x1a, 2, 0), 0);
    uint8_t value = 0;
    ASSERT_EQ(etron_read_asic(node, 0x1a, &value, 0), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(board_->camera_bridge().reg(0x1a, false), 2);
    etron_close(&camera);
    etron_close(&node);
}

// The camera on the plant's clock, through the HAL's capture layer as the vision opens it (with
// the photo feature's snapshot stream set up beside it): a frame each sixtieth of a second of
// the plant's time, stamped with that time and sized as asked, whether a prompt reader lets the
// plant keep pace with the host's clock or a late one holds it back.
struct CameraPace {
    int pause_ms;              // after each sample read
    double max_plant_per_wall; // the plant's pace that the reader allows at most
};

class SimBoardCamera : public SimBoard, public ::testing::WithParamInterface<CameraPace>
{
};

TEST_P(SimBoardCamera, TakesAFramePerFramePeriodOfThePlantsTime)
{
    constexpr uint32_t width = 160, height = 120;
    constexpr int samples = 200; // a second of the plant's time
    ASSERT_NO_FATAL_FAILURE(start(1.0));
    HAL_v4l2_utils_device_t dev{};
    dev.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    dev.memory = V4L2_MEMORY_MMAP;
    dev.width = width;
    dev.height = height;
    dev.pixelformat = V4L2_PIX_FMT_YUYV;
    ASSERT_EQ(HAL_v4l2_utils_open_device(&dev, Board::camera_path), 0);
    ASSERT_EQ(HAL_v4l2_utils_config_buffers(&dev, 16, nullptr), 0);
    HAL_v4l2_utils_device_t snapshot;
    HAL_v4l2_utils_copy_device(&snapshot, &dev);
    snapshot.width = 640;
    snapshot.height = 480;
    snapshot.pixelformat = V4L2_PIX_FMT_MJPEG;
    snapshot.flags = Board::camera_snapshot_marker;
    ASSERT_EQ(HAL_v4l2_utils_set_format(&snapshot), 0);
    ASSERT_EQ(HAL_v4l2_utils_config_buffers(&snapshot, 3, nullptr), 0);
    ASSERT_EQ(HAL_v4l2_utils_start_capture(&dev), 0);

    std::vector<int64_t> stamps;
    const double plant_from = board_->plant().truth().time_s;
    const auto wall_from = std::chrono::steady_clock::now();
    for (int i = 0; i < samples; i++) {
        acquire();
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().pause_ms));
        pollfd ready = {dev.video_fd->fd, POLLIN, 0};
        while (ozl_dev_poll(&ready, 1, 0) > 0) {
            int32_t index = -1;
            ASSERT_EQ(HAL_v4l2_utils_dequeue_buffer(&dev, &index), 0);
            EXPECT_EQ(dev.bytesused, width * height * 2);
            const HAL_v4l2_utils_timestamp_t &t = dev.buffers[index].timestamp;
            stamps.push_back(int64_t{t.sec} * 1000000 + t.usec);
            ASSERT_EQ(HAL_v4l2_utils_queue_buffer(&dev, index), 0);
        }
    }
    const double plant_s = board_->plant().truth().time_s - plant_from;
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_from).count();
    EXPECT_EQ(dev.image_size, width * height * 2);
    EXPECT_LE(plant_s / wall_s, GetParam().max_plant_per_wall);

    // One frame a period, at a plant substep: 16 or 17 ms apart, never more or less.
    ASSERT_GE(stamps.size(), 2u);
    EXPECT_NEAR(double(stamps.size()), plant_s * 60, 2.0);
    for (size_t i = 1; i < stamps.size(); i++) {
        int64_t dt = stamps[i] - stamps[i - 1];
        EXPECT_TRUE(dt == 16000 || dt == 17000) << "frame " << i << ": " << dt << " us";
    }
    // The stamps follow the plant's time on the host's clock, never ahead of the clock.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_LE(stamps.back(), int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000);

    HAL_v4l2_utils_stop_capture(&dev);
    HAL_v4l2_utils_cleanup_buffer(&snapshot);
    HAL_v4l2_utils_cleanup_buffer(&dev);
    HAL_v4l2_utils_close_device(&dev);
}

INSTANTIATE_TEST_SUITE_P(ReaderPace, SimBoardCamera,
                         ::testing::Values(CameraPace{0, 1.05}, CameraPace{20, 0.5}),
                         [](const auto &info) {
                             return "Pause" + std::to_string(info.param.pause_ms) + "ms";
                         });

} // namespace
