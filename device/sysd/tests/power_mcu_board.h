// A product whose power microcontroller reports button and USB power: its input device behind
// the device seam, its sysfs folder in the tree, and a start that plays the kernel's answer to
// the daemon's replay of input events.
#pragma once

#include <thread>

#include "daemon_board.h"
#include "fake_input.h"
#include "kernel_events.h"

namespace mireld_testing
{

class PowerMcuBoard : public DaemonBoard
{
  protected:
    void SetUp() override
    {
        DaemonBoard::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        set("ro.hardware", "soarelboard");
        mcu_ = std::make_unique<sim_devices::FakeInput>("/dev/input/pm_mcu_event");
        tree_->mkdir(std::string(MCU_SYSFS) + "/event3");
        tree_->write(std::string(MCU_SYSFS) + "/device/fw_update", "");
        tree_->mkdir("/dev/input");
    }
    void TearDown() override
    {
        DaemonBoard::TearDown();
        mcu_.reset();
    }

    // Starts the daemon; events that reach it before the input device is announced are
    // dropped. Returns once start-up has ended.
    void start_with_mcu(void (*before_ready)() = nullptr)
    {
        int result = -1;
        tree_->write("/sys/class/input/input3/uevent", "");
        std::thread daemon([&] { result = mireld_start(&ctx_); });
        bool replayed = testing_board::eventually(
            [&] { return tree_->read("/sys/class/input/input3/uevent") == "add"; }, 10000);
        if (replayed && before_ready != nullptr)
            before_ready();
        if (replayed)
            send_kernel_event({"add@/devices/platform/pm_mcu/input/input3", "ACTION=add",
                               "DEVPATH=/devices/platform/pm_mcu/input/input3", "SUBSYSTEM=input",
                               "PRODUCT=19/2f1a/1/100"});
        daemon.join();
        ASSERT_TRUE(replayed);
        ASSERT_EQ(result, MIRELD_STARTED);
    }

    static constexpr const char *MCU_SYSFS = "/sys/devices/platform/pm_mcu/input/input3";
    std::unique_ptr<sim_devices::FakeInput> mcu_;
};

} // namespace mireld_testing
