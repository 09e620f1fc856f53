// For a case about the platform's start-up, which a process goes through once and never
// undoes (the start flag of the threads, the timer thread): the case's body runs in a process
// that ran no other case before it.
#pragma once

#include "emulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace testing_board
{

// Runs body here when this process runs this case alone (as the tests' main runs each case),
// otherwise in a run of the program for this case alone, a death test's re-run, whose
// failures then fail the case.
template <typename Body> void in_fresh_process(Body body)
{
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1 &&
        GTEST_FLAG_GET(internal_run_death_test).empty()) {
        body();
        return;
    }
    BOARD_SKIP_UNDER_EMULATOR(no_board_exec);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace testing_board
