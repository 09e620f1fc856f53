// What the tests' main (each_case_main.cpp) tells a case about the process it runs in.
#pragma once

namespace testing_board
{

// The exit status of a case's process beyond GoogleTest's own 0 (passed) and 1 (failed).
inline constexpr int case_skipped_status = 3;
inline constexpr int case_not_run_status = 4;

// Whether the main forked this process for the current case (--board_each_case): it holds the
// program's state from before any case ran, and whatever threads the process's runtime keeps
// (a sanitizer's).
bool case_forked();

// Makes this process a new start of the program for the current case alone (--board_one_case),
// whose outcome is the case's as the main counts a forked case's; returns only when the program
// cannot start (errno).
void restart_for_the_case();

} // namespace testing_board
