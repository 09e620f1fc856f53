// For a case about a start-up that a process goes through once and never undoes (the start flag
// of the threads, the timer thread, a layer's first start): the case's body runs in a process
// that ran no other case before it.
#pragma once

#include "emulator.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace testing_board
{

// Runs the program again for the current case alone, as the tests' main runs it with the
// program's listeners in force; its output is shown when it fails, and the case fails with it.
inline void run_case_alone()
{
    const testing::TestInfo &info = *testing::UnitTest::GetInstance()->current_test_info();
    std::string program = "/proc/self/exe";
    std::string filter =
        std::string("--gtest_filter=") + info.test_suite_name() + "." + info.name();
    char *argv[] = {program.data(), filter.data(), nullptr};
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), STDERR_FILENO);
    std::fflush(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (spawned == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool passed = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed) {
        std::rewind(out);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            std::fwrite(buffer, 1, n, stderr);
    }
    std::fclose(out);
    EXPECT_EQ(spawned, 0) << "cannot run " << program;
    EXPECT_TRUE(passed) << info.test_suite_name() << "." << info.name()
                        << " run alone ended with status 0x" << std::hex << status;
}

// Runs body here when this process runs this case alone (as the tests' main runs each case),
// otherwise in a run of the program for this case alone.
template <typename Body> void in_fresh_process(Body body)
{
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        body();
        return;
    }
    BOARD_SKIP_UNDER_EMULATOR(no_board_exec);
    run_case_alone();
}

} // namespace testing_board
