/*
 * Runs the acquisition cycle and the sending of commands against fake I2C buses and a fake GPIO.
 * The Cycle fixture supplies a context, two buses with preset registers and one turn of the
 * acquisition loop; tests add sensors before HAL_init, then check transfers, published samples and
 * log lines. Send builds on it with a motor slot that records the speeds it receives. Several
 * tests inspect the share ring directly to see which buffers were published.
 */
#include "hal_cycle.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "fake_gpio.h"
#include "fake_i2c.h"
#include "tests/hal_test_env.h"
#include "ozl/sup_time.h"

namespace
{

using namespace std::chrono_literals;
using testing_drivers::FakeGpio;
using testing_drivers::FakeI2cBus;

// Counts conversions over all sensors. It is global because a lambda used as a plain function
// pointer cannot capture, and atomic because one test converts on a second thread.
std::atomic<int> formats{0};

// A generic burst-read sensor whose conversion copies its first raw byte into acc[0].
HAL_sensor *add_sensor(HAL_context_t *hal, const char *path, uint8_t address, const char *name)
{
    // The returned pointer is good only until the next sensor is added, since the table may move.
    HAL_sensor *s = nullptr;
    EXPECT_EQ(HAL_config_add_sensor(hal, &s), 0);
    strcpy(s->i2c_path, path);
    strcpy(s->name, name);
    s->address = address;
    s->read_register = 0x3B;
    s->raw_size = 2;
    // A divider of 1 reads the sensor in every cycle, which the transfer counts below rely on.
    s->read_divider = 1;
    s->data_format = [](HAL_sensor *sensor, HAL_acquisition_t *sample) {
        formats++;
        // Adds instead of assigning, so several sensors can contribute to the same field.
        sample->acc[0] += sensor->raw_data[0];
    };
    // Called after raw_size is set, because the raw buffer is allocated from it.
    EXPECT_EQ(HAL_sensor_fill(s, nullptr), 0);
    return s;
}

class Cycle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        // At 200 cycles per second the period is 5000 us, the value the deadline test expects.
        HAL_struct_init(&hal, 200);
        formats = 0;
        // The register matches read_register in add_sensor. The addresses 0x68 and 0x77 answer on
        // the first bus, 0x1C on the second.
        bus0.set_registers(0x68, 0x3B, {7, 0});
        bus0.set_registers(0x77, 0x3B, {9, 0});
        bus1.set_registers(0x1C, 0x3B, {1, 0});
    }
    // Also runs after tests whose HAL_init failed, so HAL_free has to cope with a context that
    // never started.
    void TearDown() override { HAL_free(&hal); }

    // One turn of the acquisition thread as the flight program runs it.
    int acquire()
    {
        HAL_wait_drdy(&hal);
        int i = HAL_share_acq_get_buffer2write(&hal.share);
        EXPECT_GE(i, 0);
        int ret = HAL_read(&hal, i);
        // Only a good sample is published. After a failure the buffer stays reserved for the
        // writer, which a test below checks.
        if (ret == 0)
            HAL_share_write_release(&hal.share, i);
        return ret;
    }

    HAL_context_t hal;
    FakeI2cBus bus0{"/dev/i2c-0"};
    FakeI2cBus bus1{"/dev/i2c-1"};
};

// Three sensors on two paths must share two buses, with the first and the third sensor on the same
// one.
TEST_F(Cycle, EveryBusIsReadInExactlyOneCombinedTransferPerCycle)
{
    add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    add_sensor(&hal, "/dev/i2c-1", 0x1C, "other");
    add_sensor(&hal, "/dev/i2c-0", 0x77, "baro");
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal.initialised, 1);
    EXPECT_EQ(hal.nb_i2c_bus, 2);
    EXPECT_EQ(hal.HAL_sensor_tab[0].bus, hal.HAL_sensor_tab[2].bus);
    // Forgets whatever the start has sent, so that only the cycles are counted.
    bus0.clear_transfers();
    bus1.clear_transfers();

    for (int cycle = 1; cycle <= 3; cycle++) {
        ASSERT_EQ(acquire(), 0);
        EXPECT_EQ(bus0.combined_transfers().size(), static_cast<size_t>(cycle));
        EXPECT_EQ(bus1.combined_transfers().size(), static_cast<size_t>(cycle));
    }
    // A burst read takes two messages, one writing the register number and one reading the data.
    // Two sensors on the first bus make four, the single one on the second bus makes two.
    EXPECT_EQ(bus0.combined_transfers()[0].messages.size(), 4u);
    EXPECT_EQ(bus1.combined_transfers()[0].messages.size(), 2u);

    // The cycles published sequences 1, 2 and 3, so a reference of 2 can only yield the last.
    int i = HAL_share_wait(&hal.share, 2, 100000);
    ASSERT_GE(i, 0);
    const HAL_acquisition_t &s = hal.HAL_acquisition_tab[i];
    EXPECT_EQ(s.number_HAL_read_call, 3);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.timestamp, hal.last_read_time);
    // Three sensors over three cycles give nine conversions.
    EXPECT_EQ(formats.load(), 9);
    EXPECT_EQ(s.HAL_BLDC_result.motors_running, HAL_BLDC_STATE_UNKNOWN);
    EXPECT_EQ(s.gyro_samples, &s.gyro_fifo);
}

// One sensor fails between two good ones, so messages may already be queued when the error
// appears.
TEST_F(Cycle, AFailingPrepareSendsNothingButEveryConversionStillRuns)
{
    add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    HAL_sensor *bad = add_sensor(&hal, "/dev/i2c-1", 0x1C, "bad");
    add_sensor(&hal, "/dev/i2c-0", 0x77, "baro");
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    // Set through the table and not through the earlier pointer, which adding the third sensor may
    // have made stale.
    hal.HAL_sensor_tab[1].prepare_read = [](HAL_sensor *) -> int8_t { return -1; };
    (void)bad;
    bus0.clear_transfers();
    bus1.clear_transfers();

    EXPECT_EQ(acquire(), HAL_READ_I2C_FAILED);
    int i = hal.current_buffer;
    EXPECT_EQ(hal.share.last_written, 0); // a failed sample is never published
    EXPECT_EQ(hal.share.state[i], HAL_SHARE_WRITING);
    EXPECT_TRUE(bus0.transfers().empty());
    EXPECT_TRUE(bus1.transfers().empty());
    EXPECT_EQ(hal.HAL_acquisition_tab[i].status & HAL_STATUS_I2C_FAILED, HAL_STATUS_I2C_FAILED);
    // One conversion per sensor, the failing one included.
    EXPECT_EQ(formats.load(), 3);
    EXPECT_TRUE(hal_test::logged("HAL", "libHAL's HAL_read : error prepare read"));
    // The batches were emptied: once the sensor recovers the next cycle reads normally.
    hal.HAL_sensor_tab[1].prepare_read = nullptr;
    // The buffer is still reserved for the writer, so the same index can be filled again and then
    // released.
    EXPECT_EQ(HAL_read(&hal, i), 0);
    EXPECT_EQ(HAL_share_write_release(&hal.share, i), 0);
    // The buffer was reserved when nothing had been published, so its sequence is 0 + 1.
    EXPECT_EQ(hal.share.last_written, 1);
    EXPECT_EQ(bus0.combined_transfers().size(), 1u);
    // Messages left over from the failed cycle would push this above the four of two burst reads.
    EXPECT_EQ(bus0.combined_transfers()[0].messages.size(), 4u);
}

TEST_F(Cycle, AFailedTransferFlagsTheSampleWhileTheOtherBusIsStillSent)
{
    add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    add_sensor(&hal, "/dev/i2c-1", 0x1C, "other");
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    bus1.clear_transfers();
    // Set after the start, so that only the cycle's transfer fails. This bus comes first in the
    // table, and its error must not keep the second one from being sent.
    bus0.fail_with(EIO);
    int i = HAL_share_acq_get_buffer2write(&hal.share);
    EXPECT_EQ(HAL_read(&hal, i), HAL_READ_I2C_FAILED);
    EXPECT_EQ(bus1.combined_transfers().size(), 1u);
    EXPECT_NE(hal.HAL_acquisition_tab[i].status & HAL_STATUS_I2C_FAILED, 0);
}

// A sensor whose start fails *failures times, then succeeds.
void add_flaky_sensor(HAL_context_t *hal, uint8_t address, const char *name, int *failures)
{
    HAL_sensor *s = add_sensor(hal, "/dev/i2c-0", address, name);
    s->start = [](HAL_sensor *sensor) -> int8_t {
        // The counter lives in the test body, so it must outlive every start of the sensor.
        auto *left = static_cast<int *>(sensor->specific);
        // With 5 the first five calls fail and the sixth succeeds; with 0 the first call already
        // succeeds.
        return (*left)-- > 0 ? -1 : 0;
    };
    s->specific = failures;
}

// The retries are shared by all sensors. Failures of 5 and 0 just fit; 5 and 1 make six, and
// HAL_init gives up with -2.
TEST_F(Cycle, FiveStartFailuresAreSpentFromOneBudgetAndASixthFailsTheStart)
{
    int first_failures = 5, second_failures = 0;
    add_flaky_sensor(&hal, 0x68, "imu", &first_failures);
    add_flaky_sensor(&hal, 0x77, "baro", &second_failures);
    EXPECT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal_test::count_logged("libHAL", "Communication failed sensor : imu"), 5);

    HAL_context_t again;
    HAL_struct_init(&again, 200);
    int failures_a = 5, failures_b = 1;
    add_flaky_sensor(&again, 0x68, "imu", &failures_a);
    add_flaky_sensor(&again, 0x77, "baro", &failures_b);
    EXPECT_EQ(HAL_init(&again, 5, HAL_DRDY_GPIO_IRQ), -2);
    EXPECT_EQ(again.initialised, 0);
    // The fixture frees only its own context.
    HAL_free(&again);
}

TEST_F(Cycle, WithoutDriversASampleHoldsOnlyItsSequenceTimeStampsAndStatus)
{
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    int i = HAL_share_acq_get_buffer2write(&hal.share);
    HAL_acquisition_t &s = hal.HAL_acquisition_tab[i];
    // A leftover value, to show that HAL_read clears the status.
    s.status = 0x1234;
    int64_t before = sup_time_usec();
    EXPECT_EQ(HAL_read(&hal, i), 0);
    EXPECT_EQ(s.number_HAL_read_call, 1);
    EXPECT_EQ(s.status, 0);
    EXPECT_GE(s.timestamp, before);
    EXPECT_EQ(s.acc[0], 0.0f);
    EXPECT_EQ(s.VBUS_state, 0);
}

// With no data-ready sensor the wait has to end by the clock, one period after the previous read.
TEST_F(Cycle, WithoutADataReadyLineTheCycleRunsOnTheFiveMillisecondPeriod)
{
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal.drdy_enabled, 0);
    int64_t t0 = sup_time_usec();
    HAL_wait_drdy(&hal); // last_read_time is 0: at once, not after a period
    EXPECT_LT(hal.next_deadline, t0) << "the deadline had passed before the wait";
    int64_t least_late = INT64_MAX;
    for (int n = 0; n < 20; n++) {
        int64_t previous = hal.last_read_time;
        ASSERT_EQ(acquire(), 0);
        // The deadline is one period after the previous read, and the read came after it.
        EXPECT_EQ(hal.next_deadline, previous + 5000);
        EXPECT_GE(hal.last_read_time, hal.next_deadline);
        least_late = std::min(least_late, hal.last_read_time - hal.next_deadline);
        // Turn n publishes sequence n + 1, so the reader gets exactly the new sample: reference 0
        // gives sequence 1.
        int i = HAL_share_wait(&hal.share, n, 100000);
        // Giving the buffer back each turn keeps the writer from running out.
        HAL_share_read_release(&hal.share, i);
    }
    // Each wait ends at its deadline, so only the host's wake-up latency comes after it, and on
    // a loaded host not every time: the bound catches a wait of the wrong unit or one that sits
    // out its time-out, whatever the reads themselves cost.
    EXPECT_LT(least_late, 25000);
}

// Runs the acquisition on its own thread and lets the test play the interrupt line, so that cycles
// can be counted against edges.
TEST_F(Cycle, TheDataReadyInterruptPacesTheCycle)
{
    FakeGpio gpio;
    HAL_sensor *imu = add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    imu->use_drdy = 1;
    imu->drdy_gpio = 17;
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal.drdy_enabled, 1);
    EXPECT_TRUE(gpio.irq_armed(17));

    // Only the cycles the line paced: a host slow enough to leave the line quiet for the whole
    // limit gets a silent cycle in between, which reads no bus.
    std::atomic<int> cycles{0};
    std::atomic<bool> stop{false};
    std::thread acquisition([&] {
        while (!stop) {
            bool paced = HAL_wait_drdy(&hal) == HAL_DRDY_OK;
            int i = HAL_share_acq_get_buffer2write(&hal.share);
            // paced is tested last on purpose: a cycle that timed out still publishes its buffer
            // and is merely not counted.
            if (HAL_read(&hal, i) == 0 && HAL_share_write_release(&hal.share, i) == 0 && paced)
                cycles++;
        }
    });
    ASSERT_TRUE(gpio.wait_for_waiters(17, 1, 1000));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cycles.load(), 0); // nothing without the line
    for (int n = 1; n <= 10; n++) {
        // Each edge is fired only once the thread is waiting for it, so that ten edges give ten
        // cycles.
        ASSERT_TRUE(gpio.wait_for_waiters(17, 1, 1000));
        gpio.fire(17);
        std::this_thread::sleep_for(5ms);
    }
    // A woken waiter still counts as waiting until its thread runs: wait for the cycle itself.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (cycles.load() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // The thread must be back in its wait before the last edge is fired.
    ASSERT_TRUE(gpio.wait_for_waiters(17, 1, 1000));
    EXPECT_EQ(cycles.load(), 10);
    stop = true;
    // Wakes the thread so that it can see the stop flag. This edge completes one more cycle, which
    // is why the comparison below uses the counter and not 10.
    gpio.fire(17);
    acquisition.join();
    // One transfer per paced cycle; the silent ones read no bus.
    EXPECT_EQ(bus0.combined_transfers().size(), static_cast<size_t>(cycles.load()));
}

TEST_F(Cycle, OnlyTheFirstDataReadySensorIsUsedAndEachExtraOneIsWarnedAbout)
{
    FakeGpio gpio;
    const int lines[] = {17, 18, 19};
    for (int line : lines) {
        HAL_sensor *s = add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
        s->use_drdy = 1;
        s->drdy_gpio = line;
    }
    // Three sensors ask for a line: the first one wins, and the other two give one warning each.
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal.drdy_gpio, 17);
    EXPECT_EQ(hal_test::count_logged("HAL", "two or more sensors are configured"), 2);
}

TEST_F(Cycle, AnUnknownInterruptTypeFailsTheStart)
{
    HAL_sensor *imu = add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    imu->use_drdy = 1;
    // 2 is not a known interrupt type, so the start must fail and leave the context uninitialised.
    EXPECT_EQ(HAL_init(&hal, 5, 2), -1);
    EXPECT_EQ(hal.initialised, 0);
    EXPECT_TRUE(hal_test::logged("libHAL", "Wrong argument for HAL_interrupt_type"));
}

TEST_F(Cycle, ASysfsDataReadyLineIsConfiguredThroughItsGpioFiles)
{
    // The files have to exist before HAL_init, which configures the line through them.
    hal_test::write_board_file("/sys/class/gpio/gpio21/direction", "");
    hal_test::write_board_file("/sys/class/gpio/gpio21/edge", "");
    hal_test::write_board_file("/sys/class/gpio/gpio21/value", "0\n");
    HAL_sensor *imu = add_sensor(&hal, "/dev/i2c-0", 0x68, "imu");
    imu->use_drdy = 1;
    imu->drdy_gpio = 21;
    ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_SYSFS), 0);
    EXPECT_GE(hal.drdy_pollfd.fd, 0);
    // Linux reports an edge on a sysfs GPIO value file as these two poll events.
    EXPECT_EQ(hal.drdy_pollfd.events, POLLPRI | POLLERR);

    HAL_sensor *missing = nullptr;
    HAL_context_t other;
    HAL_struct_init(&other, 200);
    missing = add_sensor(&other, "/dev/i2c-0", 0x68, "imu");
    missing->use_drdy = 1;
    // No files were made for this line, so the same set-up has to fail.
    missing->drdy_gpio = 22;
    EXPECT_EQ(HAL_init(&other, 5, HAL_DRDY_SYSFS), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "/sys/class/gpio/gpio22/edge doesn't exist"));
    HAL_free(&other);
}

// Zero buffers is a warning and not an error. The ring is still set up, but the writer's search
// finds nothing and returns -1.
TEST_F(Cycle, WithoutBuffersTheStartWarnsAndTheWriterGetsNone)
{
    ASSERT_EQ(HAL_init(&hal, 0, HAL_DRDY_GPIO_IRQ), 0);
    EXPECT_EQ(hal.HAL_acquisition_tab, nullptr);
    EXPECT_EQ(hal.current_buffer, -1);
    EXPECT_TRUE(hal_test::logged("HAL", "WARNINGNo buffer allocated for result data of libHAL"));
    EXPECT_EQ(HAL_share_acq_get_buffer2write(&hal.share), -1);
}

TEST_F(Cycle, TheGlobalEventLoopIsCreatedOnce)
{
    ASSERT_EQ(HAL_global_eventloop_init(&hal, 4, 16384), 0);
    HAL_eventloop *first = hal.global_eventloop;
    ASSERT_NE(first, nullptr);
    // The second call succeeds without replacing the loop, so pointers to it stay valid.
    EXPECT_EQ(HAL_global_eventloop_init(&hal, 4, 16384), 0);
    EXPECT_EQ(hal.global_eventloop, first);
}

// A motor slot that records the speeds it was asked to write.
struct RecordingMotor {
    // A static function fits the slot's plain function pointer; the object it belongs to comes
    // back through device.
    static int write(HAL_motor_t *slot, HAL_acquisition_t *, HAL_command_t *command)
    {
        auto *self = static_cast<RecordingMotor *>(slot->device);
        // Reads four speeds, so the command's array must hold at least as many as the fixture's
        // nb_motors. The copy keeps them when the command changes later.
        self->written.assign(command->command.speeds, command->command.speeds + 4);
        return self->result;
    }
    static int read(HAL_motor_t *, HAL_acquisition_t *, HAL_command_t *) { return 0; }

    std::vector<uint16_t> written;
    int result = 0;
};

class Send : public Cycle
{
  protected:
    void SetUp() override
    {
        Cycle::SetUp();
        // The motor slot is filled after the start, so HAL_init runs without a motor.
        ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
        hal.motor_present = 1;
        hal.motor_enabled = 1;
        hal.nb_motors = 4;
        hal.HAL_motor = {&motor, RecordingMotor::read, RecordingMotor::write, nullptr, nullptr};
        hal.HAL_command.command.type = HAL_MOTOR_RUN;
        hal.HAL_command.command.speeds = static_cast<uint16_t *>(calloc(4, sizeof(uint16_t)));
    }
    void TearDown() override
    {
        hal.HAL_motor.device = nullptr; // not the driver's: HAL_free must not release it
        // The test created this mutex and so destroys it, then marks the monitor absent before the
        // base class frees the context.
        if (hal.vbus_monitor.initialized) {
            sup_mutex_destroy(&hal.vbus_monitor.mutex);
            hal.vbus_monitor.initialized = 0;
        }
        Cycle::TearDown();
    }

    // The USB power monitor's block as its driver leaves it.
    void usb_power(int32_t value)
    {
        // The mutex is created on the first call only; later calls just change the value.
        if (!hal.vbus_monitor.initialized) {
            sup_mutex_init(&hal.vbus_monitor.mutex, 0);
            hal.vbus_monitor.initialized = 1;
        }
        hal.vbus_monitor.value = value;
    }

    // Writes into the fixture's array of four, so no more than four speeds may be given.
    void ask(std::vector<uint16_t> speeds)
    {
        for (size_t i = 0; i < speeds.size(); i++)
            hal.HAL_command.command.speeds[i] = speeds[i];
    }

    RecordingMotor motor;
};

// Covers both ways to be free of USB power: no monitor at all, and a monitor that reports 0.
TEST_F(Send, SpeedsReachTheMotorsWithoutUsbPower)
{
    ask({100, 200, 300, 400});
    EXPECT_EQ(HAL_send(&hal), 0);
    EXPECT_EQ(motor.written, (std::vector<uint16_t>{100, 200, 300, 400}));
    usb_power(0);
    EXPECT_EQ(HAL_send(&hal), 0);
    EXPECT_EQ(motor.written, (std::vector<uint16_t>{100, 200, 300, 400}));
}

TEST_F(Send, WhileUsbPowerIsPresentOrUnknownTheMotorsGetZeroSpeeds)
{
    for (int32_t value : {1, 2}) {
        usb_power(value);
        // Asked again in each round, because HAL_send has overwritten the command's speeds with
        // zeros.
        ask({100, 200, 300, 400});
        EXPECT_EQ(HAL_send(&hal), 0);
        EXPECT_EQ(motor.written, (std::vector<uint16_t>{0, 0, 0, 0}));
    }
}

TEST_F(Send, FailuresAreReportedAsBitsAndTheDisabledMotorsAreNotWritten)
{
    motor.result = -4;
    EXPECT_EQ(HAL_send(&hal), HAL_SEND_MOTOR_FAILED);
    EXPECT_TRUE(
        hal_test::logged("libHAL", "HAL_send_motor_command() : error HAL_motor_write : -4"));

    struct Leds {
        static int write(HAL_leds_t *, HAL_command_t *) { return -1; }
        static void free(HAL_leds_t *) {}
    };
    hal.leds_present = 1;
    hal.HAL_leds = {nullptr, Leds::write, Leds::free};
    // Both bits together show that the failed motor write did not stop the LEDs from being
    // written.
    EXPECT_EQ(HAL_send(&hal), HAL_SEND_MOTOR_FAILED | HAL_SEND_LEDS_FAILED);

    // Cleared because the earlier sends were recorded, so a later write to the disabled motors
    // would show.
    motor.written.clear();
    hal.motor_enabled = 0;
    EXPECT_EQ(HAL_send(&hal), HAL_SEND_LEDS_FAILED);
    EXPECT_TRUE(motor.written.empty());
}

} // namespace
