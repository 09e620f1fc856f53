// The tests' main as CTest runs it: each case in a process of its own, its outcome counted.
#include "board_tree.h"
#include "emulator.h"
#include "eventually.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct ProbeRun {
    std::string output;
    int status = -1;
};

// The probe run with these arguments, after these variable assignments of the shell's.
ProbeRun run_probe(const std::string &arguments, const std::string &environment = {})
{
    ProbeRun run;
    run.output = testing_board::run_command(
        environment + " " + EACH_CASE_PROBE + " " + arguments + " 2>&1", &run.status);
    return run;
}

TEST(EachCaseMain, TellsEveryOutcomeApartAndFailsTheProgramOnAnyFailure)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    const ProbeRun run = run_probe("--board_each_case --board_case_timeout=2 "
                                   "--gtest_filter=Probe.*-Probe.FilteredOut");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    const bool leaks_fail = EACH_CASE_LEAKS_FAIL;
    const std::string counts = leaks_fail ? "cases: 3 passed, 1 skipped, 4 failed\n"
                                          : "cases: 4 passed, 1 skipped, 3 failed\n";
    EXPECT_NE(run.output.find(counts), std::string::npos);
    struct {
        const char *line;
        bool present;
    } const expected[] = {
        {"[  FAILED  ] Probe.Fails: exit status 1\n", true},
        {"a failed expectation", true},
        {"[  FAILED  ] Probe.Aborts: killed by signal 6", true},
        {"[  FAILED  ] Probe.Hangs: still running after 2 s, killed\n", true},
        {"[  FAILED  ] Probe.Leaks: ", leaks_fail},
        {"nothing to do here", true},
        {"Probe.FilteredOut", false},
        {"Probe.StartsFresh", false},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(run.output.find(e.line) != std::string::npos, e.present);
    }
}

TEST(EachCaseMain, WithoutTheFlagIsGoogleTestsOwnMain)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    const ProbeRun run = run_probe("--gtest_filter=Probe.StartsFresh*");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << "the second case sees the first one's count";
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos);
}

TEST(EachCaseMain, ADeathTestsChildLeavesNothingInTheTemporaryFolder)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    for (const char *runner : {"--board_each_case", ""}) {
        SCOPED_TRACE(runner);
        testing_board::BoardTree tree;
        const std::string tmpdir = tree.path("/tmp");
        const ProbeRun run = run_probe(std::string(runner) + " --gtest_filter=ProbeDeath.*",
                                       "TMPDIR='" + tmpdir + "'");
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
    }
}

// A case that needs what only a new program takes once runs in a new start of the program: the
// forked case becomes one, and a run of every case in one process starts one for the case.
TEST(EachCaseMain, ACaseThatNeedsANewProgramRunsInOneInEitherMode)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    for (const char *runner : {"--board_each_case", ""}) {
        SCOPED_TRACE(runner);
        const ProbeRun run = run_probe(std::string(runner) + " --gtest_filter=ProbeNewProgram.*");
        SCOPED_TRACE(run.output);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_NE(run.output.find("a failure in its own program"), std::string::npos);
        if (*runner != '\0') {
            EXPECT_NE(run.output.find("cases: 2 passed, 0 skipped, 1 failed\n"), std::string::npos);
        } else {
            size_t passed = 0;
            for (size_t at = 0;
                 (at = run.output.find("passed in a program of its own", at)) != std::string::npos;
                 ++at)
                ++passed;
            EXPECT_EQ(passed, 2u);
            EXPECT_NE(run.output.find("failed in a program of its own"), std::string::npos);
        }
    }
}

bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end, 3, ") Z") == 0;
}

// Stopped while a case runs, the runner ends the case's process group, then itself by the same
// signal; killed outright, its case dies with it, and the case's tied program with the case.
TEST(EachCaseMain, AStoppedRunLeavesNothingRunning)
{
    BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        testing_board::BoardTree tree;
        const std::string ids = tree.path("/tmp/ids");
        std::string program = EACH_CASE_PROBE, each_case = "--board_each_case",
                    filter = "--gtest_filter=ProbeStopped.*";
        char *argv[] = {program.data(), each_case.data(), filter.data(), nullptr};
        // A runner killed outright leaves its folder for death tests in the tree's.
        std::vector<std::string> environment = {"PROBE_IDS=" + ids, "TMPDIR=" + tree.path("/tmp")};
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                environment.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The stop signals as a terminal's foreground group has them, whatever this one has.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&stops, s);
        posix_spawnattr_setsigdefault(&attributes, &stops);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t runner = -1;
        ASSERT_EQ(posix_spawn(&runner, program.c_str(), &actions, &attributes, argv, envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        EXPECT_TRUE(testing_board::eventually([&] { return std::filesystem::exists(ids); }, 30000));
        pid_t case_pid = -1, tied = -1, untied = -1;
        std::ifstream(ids) >> case_pid >> tied >> untied;
        kill(runner, signal);
        int status = 0;
        ASSERT_EQ(waitpid(runner, &status, 0), runner);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "status 0x" << std::hex << status;
        ASSERT_GT(case_pid, 0);
        ASSERT_GT(tied, 0);
        ASSERT_GT(untied, 0);
        EXPECT_TRUE(testing_board::eventually([&] { return gone(case_pid); }));
        EXPECT_TRUE(testing_board::eventually([&] { return gone(tied); }));
        // A program not tied to the case goes with the case's group, which only a runner that
        // lives to see the signal can end.
        if (signal != SIGKILL) {
            EXPECT_TRUE(testing_board::eventually([&] { return gone(untied); }));
        }
        kill(untied, SIGKILL);
    }
}

} // namespace
