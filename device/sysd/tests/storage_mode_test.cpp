/*
 * Checks the daemon while USB storage is exported: which gadget and LUNs it offers, when it gives
 * up waiting, and how writes show on the LED. Every test sets its properties and durations first,
 * then plug_and_start brings the daemon up with USB power present.
 */
#include <fcntl.h>
#include <unistd.h>

#include "daemon_board.h"

namespace
{

using mireld_testing::DaemonBoard;

class StorageMode : public DaemonBoard
{
  protected:
    void plug_and_start()
    {
        tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "1\n");
        start();
        ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_STORAGE); }));
    }
    // Counts exact matches among the recorded patterns, so a repeated blink shows up as 2.
    int count(const std::string &pattern)
    {
        int n = 0;
        for (const auto &p : patterns())
            n += p.pattern == pattern;
        return n;
    }
};

TEST_F(StorageMode, DebugModeExportsTwoLunsThroughTheMultiGadget)
{
    set("persist.debug_default_enabled", "1");
    plug_and_start();
    EXPECT_NE(calls().find("modprobe g_multi stall=0 removable=y luns=2"), std::string::npos)
        << calls();
    EXPECT_EQ(luns_[0].content, "/data/usb_disk.img");
    EXPECT_EQ(luns_[1].content, "/data/usb_debug_disk.img");
    EXPECT_TRUE(recorded("ctl.start=telnetd"));
}

TEST_F(StorageMode, APeriodWithoutAccessEjectsAndPowersOff)
{
    plug_and_start();
    EXPECT_NE(calls().find("modprobe g_mass_storage"), std::string::npos);
    EXPECT_STREQ(finish(), "poweroff");
    EXPECT_TRUE(qlog_record_logged("processing event: timed out waiting for any storage access\n"));
    EXPECT_EQ(luns_[0].content, "");
}

TEST_F(StorageMode, WritesBlinkOrangeAtMostOncePerInterval)
{
    // One minute each, far longer than the test's short turns: the idle time must not end storage
    // mode, and no second blink may fall due. Both are set before the daemon starts.
    mireld_durations.storage_idle_ms = 60000;
    mireld_durations.storage_led_ms = 60000;
    plug_and_start();
    int fd = open(tree_->path("/data/usb_disk.img").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(pwrite(fd, "data", 4, i * 512), 4);
        mireld_turn(ctx_, 10);
    }
    close(fd);
    ASSERT_TRUE(turn_until([&] { return count("_OO_:50/____:50") >= 1; }));
    // Further turns give a wrongly repeated blink the chance to appear before the count is
    // checked.
    for (int i = 0; i < 5; i++)
        mireld_turn(ctx_, 10);
    EXPECT_EQ(count("_OO_:50/____:50"), 1);
}

} // namespace
