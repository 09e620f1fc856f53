/*
 * Drives the whole daemon through its states on the simulated board, from start to reboot, halt or
 * a plain end. Tests feed it GPIO files, properties, posted events and signals, then turn its loop
 * until a state, a log line or an LED pattern appears. The outcome is read back from properties,
 * the recorded init requests and the tree. Whatever start-up depends on has to be in place before
 * the start.
 */
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "daemon_board.h"

namespace
{

using mireld_testing::DaemonBoard;
using Lifecycle = DaemonBoard;

TEST_F(Lifecycle, UnpluggedStartReachesWorkingAndStartsTheFlightProgram)
{
    reach_working();
    EXPECT_EQ(prop("mirel.state"), "WORKING");
    EXPECT_TRUE(recorded("ctl.start=tamber-prog"));
    EXPECT_TRUE(recorded("ctl.start=telemexd"));
    EXPECT_EQ(prop("init.svc.tamber-prog"), "running");
    EXPECT_EQ(prop("state.media"), "ready");
    EXPECT_EQ(prop("persist.bootcount"), "1");
    EXPECT_TRUE(showed("_GG_:500/____:500", 6));
}

TEST_F(Lifecycle, UsbPluggedInWorkingGoesThroughInitialToStorage)
{
    for (bool blackbox : {false, true}) {
        SCOPED_TRACE(blackbox ? "legacy blackbox" : "no blackbox");
        if (blackbox)
            set("persist.blackbox.enable", "1");
        reach_working();
        tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "1\n");
        // Drops the states logged on the way to WORKING, so the list below holds only what the
        // plug-in caused.
        qlog_record_clear();
        post_event(ctx_, CHECK_VBUS);
        ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_STORAGE); }));
        EXPECT_EQ(states_logged(), (std::vector<std::string>{"INITIAL", "STORAGE"}));
        EXPECT_EQ(prop("mirel.state"), "STORAGE");
        EXPECT_TRUE(recorded("ctl.kill=telemexd"));
        // The flight program is killed only in the pass with the blackbox enabled, while telemexd
        // is killed in both.
        EXPECT_EQ(recorded("ctl.kill=tamber-prog"), blackbox);
        EXPECT_EQ(luns_[0].content, "/data/usb_disk.img");
        EXPECT_EQ(prop("boot.complete"), "1");
        // Both passes share one fixture, so the next one needs a finished daemon, no USB power, an
        // empty init record and an empty LUN. A ctl.kill left over from the first pass would
        // satisfy the checks of the second.
        mireld_finish(ctx_);
        ctx_ = nullptr;
        tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "0\n");
        tree_->write(INIT_STANDIN_RECORD, "");
        luns_[0].content.clear();
    }
}

TEST_F(Lifecycle, FailingHostControllerLoadShowsRedAndStaysInitial)
{
    tree_->write("/data/modprobe.status", "1\n");
    start();
    ASSERT_TRUE(turn_until([&] { return showed("_RR_", 2); }));
    EXPECT_TRUE(state_is(MIRELD_INITIAL));
    EXPECT_NE(prop("mirel.state"), "WORKING");
    EXPECT_FALSE(recorded("ctl.start=tamber-prog"));
}

TEST_F(Lifecycle, SigtermEndsWithoutFinalAction)
{
    reach_working();
    raise(SIGTERM);
    EXPECT_EQ(finish(), nullptr);
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(Lifecycle, SigusrOneInWorkingRebootsFromInitial)
{
    reach_working();
    qlog_record_clear();
    raise(SIGUSR1);
    EXPECT_STREQ(finish(), "reboot");
    EXPECT_EQ(prop("sys.ctl"), "reboot");
    EXPECT_EQ(states_logged(), std::vector<std::string>{"INITIAL"});
    EXPECT_TRUE(recorded("ctl.kill=tamber-prog"));
}

TEST_F(Lifecycle, RebootRefusedWhileAnUpdateWaits)
{
    set("inhibit.update", "1");
    tree_->write("/update/next.kfw", "not checked while inhibited");
    tree_->write("/data/modprobe.status", "1\n");
    start();
    // The red pattern marks the failed load, so the signal arrives when start-up has stopped short
    // of WORKING and the update file still waits.
    ASSERT_TRUE(turn_until([&] { return showed("_RR_", 2); }));
    raise(SIGUSR1);
    ASSERT_TRUE(
        turn_until([] { return qlog_record_logged("Reboot asked while a KFW is detected"); }));
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(Lifecycle, FactoryResetEmptiesDataWithoutFollowingLinks)
{
    // The link target lies beside the tree, not in it, so the reset can reach the kept file only
    // by following the link. It also means the test has to remove it itself.
    const std::string sentinel = tree_->root() + ".sentinel";
    ::mkdir(sentinel.c_str(), 0755);
    std::ofstream(sentinel + "/keep") << "keep";
    ASSERT_EQ(symlink(sentinel.c_str(), tree_->path("/data/link").c_str()), 0);
    reach_working();
    post_event(ctx_, BUTTON_FACTORY_RESET);
    EXPECT_STREQ(finish(), "reboot");
    EXPECT_FALSE(tree_->exists("/data/ftp"));
    EXPECT_FALSE(tree_->exists("/data/link"));
    struct stat st;
    EXPECT_EQ(stat((sentinel + "/keep").c_str(), &st), 0);
    EXPECT_EQ(prop("sys.ctl"), "reboot");
    unlink((sentinel + "/keep").c_str());
    rmdir(sentinel.c_str());
}

TEST_F(Lifecycle, ButtonInStorageWithLockedLunDoesNothing)
{
    tree_->write(std::string(DRONE_GPIO_ROOT_DIR) + "VBUS_DETECT/value", "1\n");
    start();
    ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_STORAGE); }));
    // A locked LUN cannot be ejected, so the power-off is given up and the daemon stays in
    // STORAGE.
    luns_[0].locked = true;
    post_event(ctx_, BUTTON_POWER_OFF);
    ASSERT_TRUE(turn_until([] { return qlog_record_logged("Failed to eject all LUNs."); }));
    EXPECT_TRUE(state_is(MIRELD_STORAGE));
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(Lifecycle, EmptyFactoryFileHalts)
{
    tree_->write("/factory/serial.txt", "");
    EXPECT_EQ(mireld_start(&ctx_), MIRELD_HALTED);
    EXPECT_EQ(ctx_, nullptr);
    EXPECT_EQ(prop("debug.emergency_debug"), "1");
}

TEST_F(Lifecycle, DebugDefaultNeedsAPositiveNumber)
{
    // Only a number above zero enables debug: 2 gives 1, while 0, -1, text and the empty value
    // give 0.
    const struct {
        const char *value;
        const char *enabled;
    } cases[] = {{"2", "1"}, {"0", "0"}, {"-1", "0"}, {"text", "0"}, {"", "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        set("persist.debug_default_enabled", c.value);
        start();
        EXPECT_EQ(prop("debug.enabled"), c.enabled);
        mireld_finish(ctx_);
        ctx_ = nullptr;
    }
}

TEST_F(Lifecycle, AutoFlightTestModeIsAPrefixAndRemovesOldBlackboxes)
{
    set("persist.running-mode", "fvt-bench");
    tree_->write("/data/modprobe.status", "1\n");
    tree_->write("/data/ftp/light_run_3", "bbx");
    tree_->write("/data/ftp/log.tlmb.1", "bbx");
    tree_->write("/data/ftp/photo.jpg", "keep");
    // No turn of the loop follows, so the old blackboxes must be gone by the time start() returns.
    // The photo shows that files are picked by name and the folder is not simply emptied.
    start();
    EXPECT_TRUE(qlog_record_logged("We are running an auto flight test!!"));
    EXPECT_FALSE(tree_->exists("/data/ftp/light_run_3"));
    EXPECT_FALSE(tree_->exists("/data/ftp/log.tlmb.1"));
    EXPECT_TRUE(tree_->exists("/data/ftp/photo.jpg"));
}

} // namespace
