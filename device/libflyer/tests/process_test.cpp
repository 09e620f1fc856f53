/*
 * Checks how commands are run, timed out and reported, using small scripts placed in a private
 * board tree. Each script logs its call to /data/calls or leaves a file, so the tests can tell
 * what really ran from what the functions returned.
 */
#include "flyer/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "qlog/qlog.h"
#include "shell_board.h"

namespace
{

using ProcessTest = flyer_testing::ShellBoard;

TEST_F(ProcessTest, ExecPastItsTimeOutLeavesTheChildRunning)
{
    // exec replaces the shell but keeps its process id, so the number written to the file is that
    // of the running sleep.
    stand_in("slow", "echo $$ > \"$BOARD_ROOT/data/pid\"; exec sleep 30");
    link_tool("sleep");
    char name[] = "slow";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(drone_exec("/bin/slow", argv, 200), -1);
    EXPECT_TRUE(qlog_record_logged("timed out waiting for '/bin/slow'\n"));
    pid_t pid = 0;
    // The script may not have written its id yet when drone_exec gives up; an empty file reads as
    // 0 and is tried again for about a second.
    for (int i = 0; i < 100 && pid == 0; i++) {
        pid = atoi(tree_->read("/data/pid").c_str());
        if (pid == 0)
            usleep(10000);
    }
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered; it only checks that the process exists.
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_EQ(getpgid(pid), pid); // the leader of its own group
    // A negative id addresses the whole group. The wait then collects the killed child, which
    // would otherwise remain as a zombie.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(ProcessTest, ExecReturnsTheExitStatus)
{
    stand_in("three", "exit 3");
    char name[] = "three";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(drone_exec("/bin/three", argv, 0), 3);
    EXPECT_EQ(drone_exec("/bin/three", argv, 5000), 3);
    EXPECT_TRUE(qlog_record_logged("'/bin/three' exited with status 3\n"));
    EXPECT_EQ(drone_exec("/bin/missing", argv, 0), 127);
}

TEST_F(ProcessTest, SystemReturnsTheStatusOrMinusOne)
{
    struct Case {
        const char *command;
        int result;
    };
    // In the third case the shell kills itself, so there is no exit status and the result is -1.
    // 127 is the shell's own status for a command it cannot find.
    const Case cases[] = {{"exit 3", 3}, {"true", 0}, {"kill -9 $$", -1}, {"no-such-tool", 127}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(drone_system("%s", c.command), c.result);
    }
    EXPECT_TRUE(qlog_record_logged("'exit 3' exited with status 3\n"));
    EXPECT_TRUE(qlog_record_logged("command 'kill -9 $$' was terminated with signal 9\n"));
}

TEST_F(ProcessTest, SystemRunsOnTheBoardOnly)
{
    // PATH holds the board's folders only: the host's tools are not found.
    EXPECT_EQ(drone_system("command -v ls || exit 9"), 9);
    // Programs named by their path are the board's.
    stand_in("three", "exit 3");
    EXPECT_EQ(drone_system("/bin/three"), 3);
    EXPECT_EQ(drone_system("/bin/three --flag=/bin/x"), 3);
    // The path inside the argument is translated as well: the script sees --flag= followed by the
    // tree's root and /bin/x.
    EXPECT_NE(calls().find("three --flag=" + tree_->root() + "/bin/x"), std::string::npos);
    // Board paths in the command land in the board tree.
    EXPECT_EQ(drone_system("echo %s > /data/out; cat /data/out >> /data/copy", "hello"), 0);
    EXPECT_EQ(tree_->read("/data/copy"), "hello\n");
    EXPECT_EQ(drone_system("grep -c hello /data/copy > /dev/qlog_main"), 0);
    EXPECT_EQ(tree_->read("/dev/qlog_main"), "1\n");
}

TEST_F(ProcessTest, SystemRefusesACommandItWouldHaveToCut)
{
    const std::string padding(DRONE_SYSTEM_MAX, 'x');
    EXPECT_EQ(drone_system("touch /data/ran; : %s", padding.c_str()), -1);
    EXPECT_FALSE(tree_->exists("/data/ran"));
    // The fixed part is 20 characters long, so the whole command comes to DRONE_SYSTEM_MAX - 1 and
    // leaves room for just the terminating zero.
    const std::string fits(DRONE_SYSTEM_MAX - 1 - strlen("echo > /data/ran; : "), 'x');
    EXPECT_EQ(drone_system("echo > /data/ran; : %s", fits.c_str()), 0);
    EXPECT_TRUE(tree_->exists("/data/ran"));
}

} // namespace
