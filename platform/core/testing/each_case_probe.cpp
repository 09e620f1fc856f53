// Cases for the test of the tests' main: one of each outcome it tells apart.
#include "child_program.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <spawn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

int cases_run_here = 0;

TEST(Probe, Passes)
{
    EXPECT_TRUE(true);
}

// Both pass only if each starts from the program's state before any case ran.
TEST(Probe, StartsFresh)
{
    EXPECT_EQ(++cases_run_here, 1);
}

TEST(Probe, StartsFreshAgain)
{
    EXPECT_EQ(++cases_run_here, 1);
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "nothing to do here";
}

TEST(Probe, Fails)
{
    EXPECT_EQ(1, 2) << "a failed expectation";
}

TEST(Probe, Aborts)
{
    std::abort();
}

TEST(Probe, Hangs)
{
    for (;;)
        pause();
}

// Under the leak checker, the check at the program's end belongs to the case.
TEST(Probe, Leaks)
{
    volatile int *lost = new int[8];
    lost = nullptr;
    (void)lost;
}

// A death test whose child makes a temporary folder and ends without removing it.
TEST(ProbeDeath, ChildAbortsWithATemporaryFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::string folder = (std::filesystem::temp_directory_path() / "probe-XXXXXX").string();
            if (mkdtemp(folder.data()) != nullptr)
                std::abort();
        },
        "");
}

// What a process takes once, as a new user namespace: refused to a process the main forked (as a
// sanitizer's own thread makes the kernel refuse it) and to one that took it already.
bool taken = false;
int take_once()
{
    if (testing_board::case_forked())
        return EINVAL;
    if (taken)
        return EPERM;
    taken = true;
    return 0;
}

class ProbeNewProgram : public testing::Test
{
  protected:
    void SetUp() override { BOARD_IN_NEW_PROGRAM("the probe's once", take_once); }
};

TEST_F(ProbeNewProgram, First)
{
    EXPECT_TRUE(taken);
}

TEST_F(ProbeNewProgram, Second)
{
    EXPECT_TRUE(taken);
}

TEST_F(ProbeNewProgram, Fails)
{
    FAIL() << "a failure in its own program";
}

// Starts a program tied to it and one not, writes the case's and the programs' ids to the file
// PROBE_IDS names, and runs until it is stopped.
TEST(ProbeStopped, RunsProgramsUntilStopped)
{
    const char *ids = std::getenv("PROBE_IDS");
    ASSERT_NE(ids, nullptr);
    char sleep[] = "sleep", seconds[] = "600";
    char *argv[] = {sleep, seconds, nullptr};
    const pid_t tied = testing_board::spawn_tied("/bin/sleep", argv, environ);
    ASSERT_GT(tied, 0);
    pid_t untied = -1;
    ASSERT_EQ(posix_spawn(&untied, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    const std::string written = std::string(ids) + ".part";
    std::ofstream(written) << getpid() << " " << tied << " " << untied << "\n";
    ASSERT_EQ(std::rename(written.c_str(), ids), 0);
    for (;;)
        pause();
}

TEST(Probe, FilteredOut)
{
    FAIL() << "the filter leaves this case out";
}

} // namespace
