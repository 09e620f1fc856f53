/*
 * Tests how programs are started: through a shell, with the board's tree in place of the host's
 * when a board root is set, and directly with a fork into a new session. The shell tests judge by
 * exit status, where 127 means that the shell or the command was not found. The fork test needs
 * the platform's threads running, so it works in a child process and reports through its exit
 * code.
 */
#include "ozl/sup_process.h"

#include "board_tree.h"
#include "ozl/sup_thread.h"
#include "emulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST(RunningPrograms, SystemRunsThroughTheShell)
{
    // A null command asks whether a shell is available, as with the standard system().
    EXPECT_EQ(sup_posix_system(nullptr), 1);
    int status = sup_posix_system("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    status = sup_posix_system("/no/such/program 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

// A command under a board root never reaches the host's programs: a shutdown script there
// must not power off the host.
TEST(RunningPrograms, SystemUnderABoardRootRunsTheBoardsShellAndPrograms)
{
    testing_board::BoardTree board;
    board.write("/bin/probe", "#!/bin/sh\necho ran > \"$1\"\n");
    // The script needs the execute bit, or the shell would refuse it once it is found.
    ASSERT_EQ(chmod(board.path("/bin/probe").c_str(), 0755), 0);
    int status = sup_posix_system("exit 0");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127) << "no shell in the board's tree";

    // Gives the board a shell by linking to the host's. The kernel resolves the link's absolute
    // target from the real root.
    ASSERT_EQ(symlink("/bin/sh", board.path("/bin/sh").c_str()), 0);
    const std::string marker = board.path("/probed");
    // Named without a directory, so it is found only if the search path leads into the board's
    // tree. The marker is a full host path because the script itself is not confined to that tree.
    status = sup_posix_system(("probe " + marker).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(board.read("/probed"), "ran\n");
    status = sup_posix_system("ls / >/dev/null 2>&1");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127) << "a host program was found";
}

TEST(RunningPrograms, SystemIsReplacedAndClosesInheritedDescriptors)
{
    int fd = open("/dev/null", O_RDONLY); // no close-on-exec: the C library would pass it on
    ASSERT_GE(fd, 3);
    // $$ is the shell's own process number, so the test looks at the descriptors the shell really
    // holds. Status 1 below means that the file is absent.
    const std::string probe = "test -e /proc/$$/fd/" + std::to_string(fd);
    // Calls system() by its standard name: the replacement has to take effect for ordinary callers
    // too.
    int status = system(probe.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Standard error must survive, which shows that not every descriptor is closed.
    status = system("test -e /proc/$$/fd/2");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fd);
}

TEST(RunningPrograms, ForkRefusesMissingArguments)
{
    char sh[] = "/bin/sh";
    char *argv[] = {sh, nullptr};
    const int nice_before = getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(sup_posix_fork(nullptr, argv), -1);
    EXPECT_EQ(sup_posix_fork("/bin/sh", nullptr), -1);
    // A refused call must leave the caller's nice value as it was.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
}

// Compares whole lines, so thread 12 is not found in a line that reads 123.
bool listed(const testing_board::BoardTree &board, const std::string &group, long tid)
{
    std::istringstream lines(board.read("/dev/cpuctl/" + group + "/tasks"));
    for (std::string line; std::getline(lines, line);)
        if (line == std::to_string(tid))
            return true;
    return false;
}

struct ForkResult {
    // Stays -1 if the thread does not get as far as the fork, and the check for a positive number
    // then fails.
    pid_t child = -1;
    long tid = 0;
    int nice_after = 99;
    int nice_before = 99;
};

void fork_from_thread(void *arg)
{
    auto *r = static_cast<ForkResult *>(arg);
    // The kernel's thread number, because that is what the tasks files list and what Linux accepts
    // for the nice value of a single thread.
    r->tid = syscall(SYS_gettid);
    r->nice_before = getpriority(PRIO_PROCESS, static_cast<id_t>(r->tid));
    char sh[] = "/bin/sh";
    char c[] = "-c";
    // Keeps the child alive long enough for its session to be examined.
    char script[] = "sleep 0.3";
    char *argv[] = {sh, c, script, nullptr};
    r->child = sup_posix_fork("/bin/sh", argv);
    r->nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(r->tid));
}

// In a process of its own: the platform's threads are started for this case only.
void fork_in_new_session()
{
    // Each step that can fail has an exit code of its own from 10 to 16, so the status of the
    // child tells which one went wrong.
    testing_board::BoardTree board;
    for (const char *group : {"others", "audio"})
        board.write(std::string("/dev/cpuctl/") + group + "/tasks", "");
    if (sup_posix_thread_init() != 0 || sup_posix_thread_start() != 0)
        std::exit(10);
    ForkResult r;
    sup_thread record;
    sup_thread_handle handle;
    if (sup_thread_create(&handle, &record, 50, fork_from_thread, &r, 0, "forker") != 0)
        std::exit(11);
    sup_thread_resume(handle);
    // The result is read from this frame right afterwards, so the delete has to wait until the
    // thread has finished.
    sup_thread_delete(handle);
    if (r.child <= 0)
        std::exit(12);
    // Leaves the child time to set up its session, yet ends well before its 300 ms are over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A session leader's session number equals its own process number.
    if (getsid(r.child) != r.child)
        std::exit(13);
    if (r.nice_after != r.nice_before)
        std::exit(14);
    // Into "audio" for the fork, then back into its own group.
    if (!listed(board, "audio", r.tid) || !listed(board, "others", r.tid))
        std::exit(15);
    int status = 0;
    if (waitpid(r.child, &status, 0) != r.child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(16);
    std::exit(0);
}

TEST(RunningPrograms, ForkStartsTheProgramInANewSession)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    // This style starts the test binary afresh for the child instead of continuing in a forked
    // copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fork_in_new_session(), testing::ExitedWithCode(0), "");
}

} // namespace
