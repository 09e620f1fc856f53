// For a case about a start-up that a process goes through once and never undoes (the start flag
// of the threads, the timer thread, a layer's first start): the case's body runs in a process
// that ran no other case before it.
#pragma once

#include "emulator.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_board
{

// Runs the program again for the current case alone, as the tests' main runs it with the
// program's listeners in force; its output is shown when it fails, and the case fails with it.
inline void run_case_alone()
{
    const testing::TestInfo &info = *testing::UnitTest::GetInstance()->current_test_info();
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(length, 0) << "cannot find this program";
    program[length] = '\0';
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    std::fflush(nullptr);
    int status = -1;
    const std::string out =
        run_command("'" + std::string(program) + "' --gtest_filter=" + name + " 2>&1", &status);
    if (status != 0)
        std::fwrite(out.data(), 1, out.size(), stderr);
    EXPECT_EQ(status, 0) << name << " run alone ended with status 0x" << std::hex << status;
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
