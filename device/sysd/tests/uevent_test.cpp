#include <net/if.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>

#include "daemon_board.h"
#include "etron/etron.h"
#include "fake_etron_bridge.h"
#include "kernel_events.h"

namespace
{

using mireld_testing::DaemonBoard;
using mireld_testing::deliver;

constexpr const char *ADAPTER = "DEVPATH=/devices/platform/ehci/usb1/1-1";
// This path lies below ADAPTER, which is what makes eth0 the adapter's interface. Without an
// earlier add event for ADAPTER the same event is ignored.
constexpr const char *ADAPTER_NET = "DEVPATH=/devices/platform/ehci/usb1/1-1/1-1:1.0/net/eth0";

class DeviceEvents : public DaemonBoard
{
  protected:
    void SetUp() override
    {
        DaemonBoard::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here before the board is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *tool : {"ifconfig", "route"})
            stand_in(tool, "exit 0");
    }

    static int rename_interface(const char *from, const char *to)
    {
        // The socket is just a handle for the ioctl. If it cannot be opened, fd is -1 and the
        // ioctl fails as well, so the caller still gets a nonzero result.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        snprintf(request.ifr_name, sizeof request.ifr_name, "%s", from);
        snprintf(request.ifr_newname, sizeof request.ifr_newname, "%s", to);
        int renamed = ioctl(fd, SIOCSIFNAME, &request);
        close(fd);
        return renamed;
    }
    // The namespace's only interface, down, takes the adapter's kernel name.
    static void loopback_becomes_eth0()
    {
        ASSERT_EQ(rename_interface("lo", "eth0"), 0) << strerror(errno);
    }

    void plug_adapter()
    {
        // The USB device comes first, since the interface event after it is accepted only below a
        // known adapter.
        deliver(ctx_, {"ACTION=add", ADAPTER, "SUBSYSTEM=usb", "PRODUCT=b95/7720/1",
                       "DEVTYPE=usb_device"});
        deliver(ctx_, {"ACTION=add", ADAPTER_NET, "SUBSYSTEM=net", "INTERFACE=eth0"});
    }
    void unplug_adapter()
    {
        // The reverse order of plugging in. The interface goes by the name usb_eth here, because
        // the daemon renamed eth0 when it was added.
        deliver(ctx_, {"ACTION=remove", ADAPTER_NET, "SUBSYSTEM=net", "INTERFACE=usb_eth"});
        deliver(ctx_, {"ACTION=remove", ADAPTER, "SUBSYSTEM=usb", "PRODUCT=b95/7720/1",
                       "DEVTYPE=usb_device"});
    }
};

TEST_F(DeviceEvents, AnEthernetAdapterBecomesUsbEthAndOpensTelnetOnlyInDebugMode)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode" : "no debug mode");
        set("persist.debug_default_enabled", debug ? "1" : "0");
        loopback_becomes_eth0();
        start();
        plug_adapter();
        // The product 7720 of vendor b95 in the add event is what leads to this module being
        // loaded.
        EXPECT_NE(calls().find("modprobe asix\n"), std::string::npos);
        EXPECT_NE(if_nametoindex("usb_eth"), 0u);
        EXPECT_NE(calls().find("ifconfig usb_eth 192.168.1.1 up\nroute add -net 224.0.0.0 netmask "
                               "240.0.0.0 dev usb_eth\n"),
                  std::string::npos)
            << calls();
        EXPECT_TRUE(recorded("ctl.start=dhcp_usb_eth"));
        EXPECT_EQ(recorded("ctl.start=telnetd"), debug);
        unplug_adapter();
        EXPECT_TRUE(recorded("ctl.kill=dhcp_usb_eth"));
        // In the round without debug mode telnetd was not started, so its state property is still
        // empty rather than "stopped".
        EXPECT_EQ(prop("init.svc.telnetd"), debug ? "stopped" : "");
        EXPECT_EQ(count_logged("telnetd_refcount has an incorrect value: 0"), 0);
        // The daemon is finished by hand so that the next round can start another, and ctx_ is
        // cleared because the context it named is gone.
        mireld_finish(ctx_);
        ctx_ = nullptr;
        // The next round starts from a namespace whose only interface is down again.
        rename_interface("usb_eth", "lo");
        // Both records are emptied, or the second round's searches would also find the commands
        // and service starts of the first.
        tree_->write("/data/calls", "");
        tree_->write(INIT_STANDIN_RECORD, "");
    }
}

TEST_F(DeviceEvents, TheProductsOwnGadgetIsConfiguredAndAnUnknownInterfaceIgnored)
{
    start();
    // The gadget interface needs no USB device event before it, unlike eth0 below.
    deliver(ctx_,
            {"ACTION=add", "DEVPATH=/devices/virtual/net/usb0", "SUBSYSTEM=net", "INTERFACE=usb0"});
    EXPECT_NE(calls().find("ifconfig usb0 192.168.2.1 up\n"), std::string::npos);
    EXPECT_TRUE(recorded("ctl.start=dhcp_usb0"));
    deliver(ctx_, {"ACTION=remove", "DEVPATH=/devices/virtual/net/usb0", "SUBSYSTEM=net",
                   "INTERFACE=usb0"});
    EXPECT_TRUE(recorded("ctl.kill=dhcp_usb0"));
    // Not below a known adapter: nothing runs.
    deliver(ctx_, {"ACTION=add", ADAPTER_NET, "SUBSYSTEM=net", "INTERFACE=eth0"});
    EXPECT_EQ(calls().find("eth0"), std::string::npos);
}

TEST_F(DeviceEvents, TwoTelnetReferencesKeepItRunningUntilTheLastGoes)
{
    set("persist.debug_default_enabled", "1");
    // VBUS is present from the start, so the daemon goes to the storage state and takes the first
    // telnet reference in debug mode. The adapter takes the second.
    tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "1\n");
    loopback_becomes_eth0();
    start();
    ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_STORAGE); }));
    plug_adapter();
    EXPECT_EQ(ctx_->telnet_refs, 2);
    // The count goes from 2 to 1, which must not kill the service.
    unplug_adapter();
    EXPECT_FALSE(recorded("ctl.kill=telnetd"));
    EXPECT_EQ(prop("init.svc.telnetd"), "running");
    // The pin is changed before the event is posted, so that the check finds 0. Leaving the
    // storage state then drops the last reference.
    tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "0\n");
    post_event(ctx_, CHECK_VBUS);
    ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_WORKING); }));
    EXPECT_TRUE(recorded("ctl.kill=telnetd"));
    EXPECT_EQ(ctx_->telnet_refs, 0);
    // One release too many: at 0 it is logged.
    telnet_unref(ctx_);
    EXPECT_EQ(count_logged("telnetd_refcount has an incorrect value: 0"), 1);
}

class CameraBridge : public DeviceEvents
{
  protected:
    void SetUp() override
    {
        DeviceEvents::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The fake bridge and the video node are in place before start(), and the add event is
        // left to the cases.
        bridge_ = std::make_unique<sim_devices::FakeEtronBridge>("/dev/vertical_camera");
        tree_->write("/dev/video0", "");
        // The check answers with the status kept in a board file; the flash succeeds.
        stand_in("etron-burner",
                 "[ \"$1\" = -d ] && exit $(cat \"$BOARD_ROOT/data/check.status\")\nexit 0");
        start();
    }
    void TearDown() override
    {
        // The fake goes before the base fixture tears down the board, the reverse of SetUp.
        bridge_.reset();
        DeviceEvents::TearDown();
    }
    void camera_added() { deliver(ctx_, {"ACTION=add", VIDEO, "SUBSYSTEM=video4linux"}); }
    // The registers written, in order.
    std::vector<int> registers_written() const
    {
        std::vector<int> out;
        // Reads and other selectors are passed over. Byte 1 of a register request is the register,
        // and byte 2 is the value written to it.
        for (const auto &r : bridge_->requests())
            if (r.set && r.selector == ETRON_XU_REGISTER)
                out.push_back(r.data[1]);
        return out;
    }
    // This file tells the daemon that the firmware was already checked: while it exists, the
    // burner is not run.
    bool marker() const { return tree_->exists("/data/update/update.etron"); }

    static constexpr const char *VIDEO =
        "DEVPATH=/devices/platform/ehci/usb1/1-2/video4linux/video0";
    std::unique_ptr<sim_devices::FakeEtronBridge> bridge_;
};

TEST_F(CameraBridge, CheckResultsKeepOrReflashTheFirmware)
{
    const std::vector<int> gpio_registers = {0x18, 0x1a, 0x20};
    for (int status = 0; status <= 6; status++) {
        SCOPED_TRACE("check exit status " + std::to_string(status));
        // The other statuses, 2, 3 and 5, must lead to a reflash.
        bool keeps = status == 0 || status == 1 || status == 4 || status == 6;
        tree_->write("/data/check.status", std::to_string(status) + "\n");
        // With the marker of the previous round still there, the check would be skipped and the
        // new status would go unread.
        std::filesystem::remove(tree_->path("/data/update/update.etron"));
        tree_->write("/data/calls", "");
        set("state.etron", "off");
        tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "HRESET_CAM/value", "0\n");
        bridge_->clear();
        qlog_record_clear();
        camera_added();
        // readlink adds no terminator, so the array is zeroed and its last byte is kept out of the
        // size.
        char link[64] = {};
        EXPECT_GT(readlink(tree_->path("/dev/vertical_camera").c_str(), link, sizeof link - 1), 0);
        EXPECT_STREQ(link, "video0");
        EXPECT_NE(calls().find("etron-burner -d " + tree_->path("/dev/vertical_camera") + " -C " +
                               tree_->path("/lib/firmware/etron/etron_latest.bin") + "\n"),
                  std::string::npos)
            << calls();
        EXPECT_TRUE(marker());
        EXPECT_EQ(calls().find("etron-burner -f ") != std::string::npos, !keeps);
        // After a reflash no register is written and the state stays off, as the setup is left to
        // the add event that follows the power cycle.
        EXPECT_EQ(registers_written(), keeps ? gpio_registers : std::vector<int>{});
        EXPECT_EQ(prop("state.etron"), keeps ? "ready" : "off");
        // A reflash power-cycles the bridge, which comes back with a new add.
        EXPECT_EQ(count_logged("turning camera off\n"), keeps ? 0 : 1);
        EXPECT_EQ(tree_->read(std::string(DRONE_GPIO_ROOT_DIR) + "HRESET_CAM/value"),
                  keeps ? "0\n" : "1\n");
    }
}

TEST_F(CameraBridge, WithTheMarkerOnlyTheGpioRegistersAreWritten)
{
    tree_->write("/data/update/update.etron", "");
    camera_added();
    EXPECT_EQ(calls().find("etron-burner"), std::string::npos);
    EXPECT_EQ(registers_written(), (std::vector<int>{0x18, 0x1a, 0x20}));
    std::vector<int> values;
    // The selector is not looked at, so a set request of another kind would also show up here and
    // break the comparison.
    for (const auto &r : bridge_->requests())
        if (r.set)
            values.push_back(r.data[2]);
    EXPECT_EQ(values, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(prop("state.etron"), "ready");
    deliver(ctx_, {"ACTION=remove", VIDEO, "SUBSYSTEM=video4linux"});
    EXPECT_EQ(prop("state.etron"), "off");
    EXPECT_FALSE(tree_->exists("/dev/vertical_camera"));
}

TEST_F(CameraBridge, ACheckThatDoesNotRunLeavesTheBridgeState)
{
    // The shell kills itself, so the check ends by a signal and has no exit status to act on. The
    // state set beforehand must survive, and no marker may claim a finished check.
    stand_in("etron-burner", "kill -9 $$");
    set("state.etron", "shutting-down");
    camera_added();
    EXPECT_EQ(prop("state.etron"), "shutting-down");
    EXPECT_FALSE(marker());
    EXPECT_TRUE(registers_written().empty());
}

} // namespace
