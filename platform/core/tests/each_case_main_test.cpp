// The tests' main as CTest runs it: each case in a process of its own, its outcome counted.
#include "board_tree.h"
#include "emulator.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>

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

} // namespace
