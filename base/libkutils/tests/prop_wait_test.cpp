/*
 * Runs the same waits on a board tree with the property daemon and without it, so the event path
 * and the polling path have to give the same results. The fixture starts the daemon for the true
 * parameter, waits until it accepts connections and stops it afterwards. The monitor test reuses
 * the fixture, and without the daemon expects just a null monitor.
 */
#include "kutils/propmon.h"
#include "kutils/sys_prop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board_tree.h"
#include "emulator.h"
#include "eventually.h"
#include "ozl/ozl_board.h"

extern char **environ;

namespace
{

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

// posix_spawn may return before the daemon listens; a connection that succeeds shows that it does.
// The probe's close makes the daemon drop that client.
bool daemon_answers()
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = ozl::board_path(SYS_PROP_DAEMON_SOCKET);
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A board tree, with or without the property daemon running on it.
class PropWait : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (!GetParam())
            return;
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        char *argv[] = {const_cast<char *>(PROPD_PATH), nullptr};
        ASSERT_EQ(posix_spawn(&daemon_, PROPD_PATH, nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(testing_board::eventually(daemon_answers));
    }
    void TearDown() override
    {
        // daemon_ stays -1 without a daemon, and kill with -1 would signal every process the test
        // may signal.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }

    // Sets the property from a child process after a short pause.
    static pid_t set_later(const char *name, const char *value)
    {
        pid_t child = fork();
        if (child == 0) {
            usleep(50 * 1000);
            // _exit skips the exit handlers and static destructors the child inherited from the
            // test process.
            _exit(sys_prop_set(name, value) == 0 ? 0 : 1);
        }
        return child;
    }

    // Outlives the daemon, which TearDown ends before members are destroyed.
    testing_board::BoardTree tree_;
    pid_t daemon_ = -1;
};

TEST_P(PropWait, ReturnsAtOnceWhenTheValueHolds)
{
    ASSERT_EQ(sys_prop_set("state.media", "ready"), 0);
    EXPECT_EQ(sys_prop_wait_value("state.media", "ready", 0), 0);
    EXPECT_EQ(sys_prop_wait_value("state.media", "ready", -1), 0);
    ASSERT_EQ(sys_prop_set("two.lines", "a\nb"), 0);
    EXPECT_EQ(sys_prop_wait_value("two.lines", "a\nb", 0), 0);
    EXPECT_EQ(sys_prop_set("bad\nname", "x"), -1);
}

TEST_P(PropWait, ReturnsOnAnotherProcesssSet)
{
    ASSERT_EQ(sys_prop_set("state.media", "starting"), 0);
    pid_t child = set_later("state.media", "ready");
    ASSERT_GT(child, 0);
    // With no limit, a missed set would hang here; the child's 50 ms pause gives the wait time to
    // start first.
    EXPECT_EQ(sys_prop_wait_value("state.media", "ready", -1), 0);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_P(PropWait, GivesUpWhenTheTimeOutRunsOut)
{
    auto start = clock_type::now();
    EXPECT_EQ(sys_prop_wait_value("state.media", "ready", 60), -ETIMEDOUT);
    // elapsed_ms cuts fractions, so 59.9 ms would count as 59 and fail: the wait may run over but
    // not end early.
    EXPECT_GE(elapsed_ms(start), 60);
    EXPECT_EQ(sys_prop_wait_value("bad/name", "ready", 0), -EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Daemon, PropWait, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "with" : "without"; });

using PropMonitor = PropWait;

TEST_P(PropMonitor, GivesOneEventPerSetOfAWatchedName)
{
    propmon *monitor = propmon_new();
    if (!GetParam()) {
        EXPECT_EQ(monitor, nullptr);
        return;
    }
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(propmon_add_filter_match(monitor, "persist.vision_fps"), 0);
    ASSERT_EQ(propmon_start(monitor), 0);
    ASSERT_GE(propmon_get_fd(monitor), 0);
    ASSERT_EQ(sys_prop_set("persist.vision_fps", "30"), 0);
    ASSERT_EQ(sys_prop_set("other", "1"), 0);
    // The same value again: the daemon compares nothing and must report it a second time, while
    // "other" stays unreported.
    ASSERT_EQ(sys_prop_set("persist.vision_fps", "30"), 0);
    char name[SYS_PROP_NAME_MAX];
    for (int i = 0; i < 2; i++) {
        // The daemon answers a setter before it notifies watchers, so the event can arrive after
        // sys_prop_set has returned.
        ASSERT_TRUE(
            testing_board::eventually([&] { return propmon_receive(monitor, name) != -EAGAIN; }));
        EXPECT_STREQ(name, "persist.vision_fps");
    }
    EXPECT_EQ(propmon_receive(monitor, name), -EAGAIN);
    propmon_destroy(monitor);
}

INSTANTIATE_TEST_SUITE_P(Daemon, PropMonitor, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "with" : "without"; });

} // namespace
