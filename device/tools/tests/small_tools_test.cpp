#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "earlyboot.h"
#include "emergency_debug.h"
#include "eventually.h"
#include "fake_led_daemon.h"
#include "kernlogd.h"
#include "qlog/qlog.h"
#include "shell_board.h"
#include "tool_run.h"

namespace
{

// Milliseconds asked for through the sleep hook. The list outlives a test, so SetUp empties it.
std::vector<unsigned> pauses;

void record_pause(unsigned ms)
{
    pauses.push_back(ms);
}

class EmergencyDebug : public flyer_testing::ShellBoard
{
  protected:
    void SetUp() override
    {
        ShellBoard::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before the tree is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        tree_->write("/data/init.ctl", "");
        tree_->write("/sys/devices/platform/user_gpio/USB_MUX_CMD/value", "1\n");
        stand_in("modprobe", "");
        for (const char *path : {"/sbin/ifconfig", "/usr/sbin/udhcpd"}) {
            std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
            // The script appends its name and arguments to one shared file under BOARD_ROOT, so
            // the order of calls to different commands can be checked.
            tree_->write(path,
                         "#!/bin/sh\necho \"" + name + " $*\" >> \"$BOARD_ROOT/data/calls\"\n");
            chmod(tree_->path(path).c_str(), 0755);
        }
        pauses.clear();
        emergency_debug_sleep_ms = record_pause;
    }
};

TEST_F(EmergencyDebug, StopsTheProductAndOpensUsbNetworkingInOrder)
{
    sim_devices::FakeLedDaemon daemon;
    tool_testing::Run r = tool_testing::run_here(emergency_debug_main, "mirel_emergency_debug", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree_->read("/data/init.ctl"),
              "ctl.stop=mireld\nctl.stop=tamber-prog\nctl.start=telnetd\n");
    std::string calls = this->calls();
    const char *expected[] = {"modprobe -r g_multi g_mass_storage fsl_usb2_udc\n",
                              "modprobe -r ehci-hcd\n", "modprobe g_multi\n",
                              "ifconfig usb0 192.168.2.1 netmask 255.255.255.0 up\n", "udhcpd "};
    // Each search starts at the previous match, so the calls must come in this order, while other
    // calls between them are allowed.
    size_t at = 0;
    for (const char *call : expected) {
        size_t found = calls.find(call, at);
        ASSERT_NE(found, std::string::npos) << call << " in " << calls;
        at = found;
    }
    EXPECT_NE(calls.find("/etc/udhcpd_usb0.conf", at), std::string::npos) << calls;
    EXPECT_EQ(tree_->read("/sys/devices/platform/user_gpio/USB_MUX_CMD/value"), "0\n");
    EXPECT_EQ(pauses, std::vector<unsigned>{500});
    std::vector<sim_devices::FakeLedDaemon::Request> seen;
    // The request may arrive after the tool has returned, so the list is fetched again until it
    // holds something.
    EXPECT_TRUE(testing_board::eventually([&] {
        seen = daemon.requests();
        return !seen.empty();
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pattern, "_RR_");
    EXPECT_EQ(seen[0].priority, 0);
    EXPECT_EQ(seen[0].timeout, -1);
}

TEST(Earlyboot, RestartsEveryServiceInOrder)
{
    testing_board::BoardTree tree;
    tree.write("/data/init.ctl", "");
    tool_testing::Run r = tool_testing::run_here(earlyboot_main, "earlyboot", {"a", "b", "c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree.read("/data/init.ctl"), "ctl.restart=a\nctl.restart=b\nctl.restart=c\n");
    r = tool_testing::run_here(earlyboot_main, "earlyboot", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: earlyboot <service_name>...\n");
}

// Whether a record of the kernel log's tag starts with text.
bool logged_starting(const std::string &text)
{
    for (size_t i = 0; i < qlog_record_count(); i++) {
        qlog_record rec{};
        // rfind from position 0 can match only at the very start, which makes it a prefix test.
        if (qlog_record_get(i, &rec) == 0 && std::string(rec.tag) == "kernlogd" &&
            std::string(rec.text).rfind(text, 0) == 0)
            return true;
    }
    return false;
}

TEST(Kernlogd, LinesOfTheBoardsLogBecomeRecordsAndAnOverlongOneIsDropped)
{
    testing_board::BoardTree tree;
    tree.mkdir("/proc");
    // A FIFO stands in for the kernel's log: a read waits for data and ends once no writer is
    // left.
    ASSERT_EQ(mkfifo(tree.path("/proc/kmsg").c_str(), 0600), 0);
    qlog_record_clear();
    tool_testing::Run r{};
    // The daemon needs its own thread, because the open for writing below blocks until a reader
    // has the FIFO open. r belongs to that thread until the join.
    std::thread daemon([&] { r = tool_testing::run_here(kernlogd_main, "kernlogd", {}); });
    int fd = open(tree.path("/proc/kmsg").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The second line is cut here and finished by the next write, so a line that spans two reads
    // has to be put together.
    std::string text = "<6>first line\n<6>split ";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    text = "across reads\n" + std::string(20000, 'x') + "\n<4>after the long one\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd); // the last writer gone: the read fails and the daemon ends
    daemon.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("klogctl(2): "), std::string::npos) << r.err;
    EXPECT_TRUE(qlog_record_logged("<6>first line"));
    EXPECT_TRUE(qlog_record_logged("<6>split across reads"));
    EXPECT_TRUE(qlog_record_logged("<4>after the long one"));
    // Neither the head of the long line nor a tail of it may turn up as a record of its own.
    EXPECT_FALSE(logged_starting("x"));
}

} // namespace
