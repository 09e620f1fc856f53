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

// The current case's failures on stderr: a death test's re-run prints none itself, and its
// stderr is what the case shows.
inline void report_failures()
{
    const testing::TestResult &result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult &part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
    }
}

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
            report_failures();
            std::fflush(nullptr);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace testing_board
