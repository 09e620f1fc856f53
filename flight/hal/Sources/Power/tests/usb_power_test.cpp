/*
 * Tests both USB power monitors from init through to the message and sample state that a cycle
 * sees. The shared fixture builds a HAL object with one sample buffer and a real event loop, and
 * records messages in a global list. The GPIO tests call the callback directly with a made-up poll
 * result, so they need no waiting. The microcontroller tests push events into a fake input device
 * and wait for the loop thread to read them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_input.h"
#include "hal_cycle.h"
#include "Sources/Power/hal_flitters3_mcu.h"
#include "hal_message.h"
#include "tests/hal_test_env.h"
#include "Sources/Power/hal_vbus_monitor.h"
#include "ozl/ozl_board.h"
#include "qlog/qlog.h"

namespace
{

using namespace std::chrono_literals;

std::mutex messages_lock;
std::vector<int32_t> messages;

void record_message(void *, int32_t id, void *data, uint32_t size)
{
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    std::lock_guard<std::mutex> guard(messages_lock);
    messages.push_back(id);
}

// Returns the messages so far and empties the list, so each call shows only what came since the
// last one.
std::vector<int32_t> take_messages()
{
    std::lock_guard<std::mutex> guard(messages_lock);
    return std::exchange(messages, {});
}

bool qlogged(const char *part)
{
    // Walks the log records by index until the getter reports that there are no more.
    qlog_record r;
    for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
        if (std::string(r.tag) == "HAL_flit3_mcu" &&
            std::string(r.text).find(part) != std::string::npos)
            return true;
    return false;
}

class UsbPower : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        // With index 0 and a one-element table, HAL_usb_power_report writes its state straight
        // into sample.
        hal->HAL_acquisition_tab = sample.get();
        hal->current_buffer = 0;
        ASSERT_EQ(HAL_global_eventloop_init(hal.get(), 20, 0x10000), 0);
        HAL_set_message_callback(nullptr, record_message);
    }
    void TearDown() override
    {
        // The monitors go before the loop because their release removes a client from it. A
        // monitor the test never started is skipped through its initialized flag.
        HAL_VBUS_monitor_free(hal.get());
        HAL_flitters3_mcu_free(hal.get());
        HAL_eventloop_destroy(&hal->global_eventloop);
        HAL_set_message_callback(nullptr, nullptr);
        // The list is global, so leftovers would show up in the next test.
        take_messages();
    }

    // One cycle's view: the read's result, the messages it raised and the sample's state.
    struct Cycle {
        int result;
        std::vector<int32_t> messages;
        int32_t state;
    };
    Cycle cycle_vbus()
    {
        // A braced list is evaluated from left to right, so the read has finished before its
        // messages and state are collected.
        return {HAL_VBUS_monitor_read(hal.get()), take_messages(), sample->VBUS_state};
    }
    Cycle cycle_mcu()
    {
        return {HAL_flitters3_mcu_read(hal.get()), take_messages(), sample->VBUS_state};
    }

    std::unique_ptr<HAL_context_t> hal = std::make_unique<HAL_context_t>();
    std::unique_ptr<HAL_acquisition_t> sample = std::make_unique<HAL_acquisition_t>();
};

using Messages = std::vector<int32_t>;

class VbusMonitor : public UsbPower
{
  protected:
    void set_file(const char *text) { hal_test::write_board_file(HAL_VBUS_VALUE_PATH, text); }
    void init(const char *text)
    {
        set_file(text);
        ASSERT_EQ(HAL_VBUS_monitor_init(hal.get()), 0);
    }
    // What the loop thread does when the line changes.
    void notify(short revents = POLLPRI)
    {
        // The second entry is the fd of -1 that ends the callback's loop.
        pollfd events[2] = {{hal->vbus_monitor.pollcfg.fd, POLLPRI, revents}, {-1, 0, 0}};
        vbus_process_events(&hal->vbus_monitor.client, events);
    }
    // Makes every later read of the value file fail.
    void break_file()
    {
        std::string dir = ozl::board_path("/sys/devices/platform/user_gpio");
        int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(d, 0);
        // Reading a directory fails with EISDIR. dup2 keeps the descriptor number, so the
        // callback's fd assertion still holds and the normal release closes it.
        ASSERT_GE(dup2(d, hal->vbus_monitor.pollcfg.fd), 0);
        close(d);
    }
};

TEST_F(VbusMonitor, ValueFileTextGivesPresence)
{
    struct Case {
        const char *text;
        int value;
    } cases[] = {{"1\n", 1}, {"0", 0}, {"0\n", 0}, {"42\n", 1}, {"", 0}};
    init("0");
    for (const auto &c : cases) {
        set_file(c.text);
        // All cases go through one descriptor, so the later ones also depend on read_vbus
        // rewinding it.
        EXPECT_EQ(read_vbus(&hal->vbus_monitor), c.value) << c.text;
    }
}

TEST_F(VbusMonitor, FirstReadReportsTheInitialState)
{
    init("1\n");
    EXPECT_TRUE(hal->vbus_monitor.initialized);
    Cycle first = cycle_vbus();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.messages, Messages({HAL_MSG_VBUS_PRESENT}));
    EXPECT_EQ(first.state, 1);
    Cycle second = cycle_vbus();
    // The first take cleared the changed flag, so only the state is written again.
    EXPECT_TRUE(second.messages.empty());
    EXPECT_EQ(second.state, 1);
}

TEST_F(VbusMonitor, TwoChangesBetweenSamplesGiveOneMessageForTheLast)
{
    init("0");
    EXPECT_EQ(cycle_vbus().messages, Messages({HAL_MSG_VBUS_ABSENT}));
    set_file("1\n");
    // The value goes 0, 1, 0 before the next cycle. Only the last one is kept but the flag is up,
    // so an absent message comes although the previous cycle already reported absent.
    notify();
    set_file("0\n");
    notify();
    Cycle c = cycle_vbus();
    EXPECT_EQ(c.messages, Messages({HAL_MSG_VBUS_ABSENT}));
    EXPECT_EQ(c.state, 0);
}

TEST_F(VbusMonitor, AReadErrorLeavesUsbPowerPresentAndStopsMonitoring)
{
    init("0");
    cycle_vbus();
    break_file();
    notify();
    EXPECT_TRUE(hal_test::logged("libHAL", "Stopping monitoring to prevent an event storm."));
    // The failed read moved the stored value from 0 to 1 and raised the flag, which gives exactly
    // one present message.
    Cycle c = cycle_vbus();
    EXPECT_EQ(c.messages, Messages({HAL_MSG_VBUS_PRESENT}));
    EXPECT_EQ(c.state, 1);
    EXPECT_TRUE(hal->vbus_monitor.initialized);
    EXPECT_EQ(hal->vbus_monitor.value, 1) << "HAL_send holds the motors at zero";
    EXPECT_TRUE(cycle_vbus().messages.empty());
}

TEST_F(VbusMonitor, AnErrorEventLeavesUsbPowerPresent)
{
    init("0");
    cycle_vbus();
    // POLLERR without POLLPRI reaches the callback's error branch, and no read is attempted.
    notify(POLLERR);
    EXPECT_TRUE(hal_test::logged("libHAL", "Error event received for VBUS GPIO."));
    EXPECT_EQ(cycle_vbus().state, 1);
}

TEST_F(VbusMonitor, InitFailuresReleaseWhatTheyTook)
{
    std::filesystem::remove(ozl::board_path(HAL_VBUS_VALUE_PATH));
    EXPECT_EQ(HAL_VBUS_monitor_init(hal.get()), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "Failed to open VBUS GPIO"));
    EXPECT_FALSE(hal->vbus_monitor.initialized);

    HAL_eventloop_destroy(&hal->global_eventloop);
    // The file is back, so the missing event loop is the only reason left for init to fail.
    set_file("1");
    EXPECT_EQ(HAL_VBUS_monitor_init(hal.get()), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "Make sure to call HAL_global_eventloop_init() first."));
    EXPECT_EQ(HAL_VBUS_monitor_read(hal.get()), 0);
}

class McuMonitor : public UsbPower
{
  protected:
    void init(bool present)
    {
        mcu.set_key(HAL_MCU_VBUS_KEY, present);
        ASSERT_EQ(HAL_flitters3_mcu_init(hal.get()), 0);
    }
    // Waits until the loop thread has read n events.
    void wait_reads(int n)
    {
        // Waits at most 400 times 5 ms, about 2 s. Running out of time is not an error here; the
        // test's own expectations then fail.
        for (int i = 0; i < 400 && mcu.reads() < n; i++)
            std::this_thread::sleep_for(5ms);
        // The read is counted before the callback has stored its value, so the loop thread gets a
        // little more time.
        std::this_thread::sleep_for(10ms);
    }

    // As a fixture member it outlives TearDown, so the monitor and the loop are gone before the
    // fake device is.
    sim_devices::FakeInput mcu{HAL_MCU_EVENT_PATH};
};

TEST_F(McuMonitor, InitialStateComesFromTheKeyBitmap)
{
    init(true);
    Cycle c = cycle_mcu();
    EXPECT_EQ(c.messages, Messages({HAL_MSG_VBUS_PRESENT}));
    EXPECT_EQ(c.state, 1);
    EXPECT_TRUE(qlogged("Flitters3 MCU initialized."));
}

TEST_F(McuMonitor, KeyEventsChangeTheStateOthersDoNot)
{
    init(false);
    EXPECT_EQ(cycle_mcu().messages, Messages({HAL_MSG_VBUS_ABSENT}));
    // One event has the wrong code and the other the right code with the wrong type; neither may
    // touch the stored value.
    mcu.push(EV_KEY, 158, 1);
    mcu.push(EV_SW, HAL_MCU_VBUS_KEY, 1);
    wait_reads(2);
    EXPECT_TRUE(cycle_mcu().messages.empty());

    mcu.push(EV_KEY, HAL_MCU_VBUS_KEY, 1);
    mcu.push(EV_KEY, HAL_MCU_VBUS_KEY, 0);
    mcu.push(EV_KEY, HAL_MCU_VBUS_KEY, 1);
    // The count runs from the start of the test: 2 ignored events plus these 3.
    wait_reads(5);
    Cycle c = cycle_mcu();
    EXPECT_EQ(c.messages, Messages({HAL_MSG_VBUS_PRESENT}));
    EXPECT_EQ(c.state, 1);
}

TEST_F(McuMonitor, AnAutoRepeatValueIsReportedAsBad)
{
    init(true);
    cycle_mcu();
    mcu.push(EV_KEY, HAL_MCU_VBUS_KEY, 2);
    wait_reads(1);
    Cycle c = cycle_mcu();
    // 2 is neither present nor absent, so the result carries the error bit, no message is sent and
    // the state compares unequal to 1.
    EXPECT_EQ(c.result, HAL_POWER_MONITOR_BAD_VALUE);
    EXPECT_TRUE(c.messages.empty());
    EXPECT_EQ(c.state, 0);
}

TEST_F(McuMonitor, AReadErrorLeavesUsbPowerPresent)
{
    init(false);
    cycle_mcu();
    // EIO is not EAGAIN, so the callback gives up on the device and forces the value from 0 to 1.
    mcu.fail_reads(EIO);
    wait_reads(1);
    EXPECT_TRUE(qlogged("Failed to read event. Stopping monitoring"));
    Cycle c = cycle_mcu();
    EXPECT_EQ(c.messages, Messages({HAL_MSG_VBUS_PRESENT}));
    EXPECT_EQ(c.state, 1);
}

TEST_F(McuMonitor, AFailedKeyStateRequestFailsInit)
{
    mcu.fail_key_state(EIO);
    // Init fails before HAL_usb_power_start, so the monitor is never marked initialized and
    // TearDown skips it.
    EXPECT_EQ(HAL_flitters3_mcu_init(hal.get()), -1);
    EXPECT_TRUE(qlogged("EVIOCGKEY ioctl failed"));
    EXPECT_TRUE(qlogged("Failed to read VBUS from MCU."));
    EXPECT_FALSE(hal->mcu_monitor.initialized);
}

} // namespace
