// For a case about a start-up that a process goes through once and never undoes (the start flag
// of the threads, the timer thread, a layer's first start): the case's body runs in a process
// that ran no other case before it. For a case that needs what only a new program can take, and
// only once (a new user namespace): the case runs in a program started for it alone.
#pragma once

#include "case_process.h"
#include "emulator.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace testing_board
{

// This program's file, "" when it cannot be found.
inline std::string this_program()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    return length > 0 ? std::string(program, static_cast<size_t>(length)) : std::string();
}

// The current case's full name.
inline std::string current_case()
{
    const testing::TestInfo &info = *testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info.test_suite_name()) + "." + info.name();
}

// Runs the program again for the current case alone, as the tests' main runs it with the
// program's listeners in force; its output is shown when it fails, and the case fails with it.
inline void run_case_alone()
{
    const std::string program = this_program();
    ASSERT_FALSE(program.empty()) << "cannot find this program";
    const std::string name = current_case();
    std::fflush(nullptr);
    int status = -1;
    const std::string out =
        run_command("'" + program + "' --gtest_filter=" + name + " 2>&1", &status);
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

// Where a case that needs a new program goes on (in_new_program): here, or nowhere with a skip
// (its reason) or a failure (what happened).
struct NewProgram {
    bool here = false;
    std::string skipped;
    std::string failed;
};

// For a case's SetUp, with take() the taking (0, else an errno value) of what a process can
// take only once, and only while it runs no thread but its first (a new user namespace: refused
// to a process with threads, EINVAL, and to one in such a namespace already, EPERM). A process
// that runs this case alone takes it here. A process the tests' main forked for the case, whose
// sanitizer may keep a thread of its own, becomes a new start of the program for the case when
// refused. A process that runs other cases too never takes it: the case runs in a new start of
// the program for it alone, whose outcome is the case's, and here ends with it (a skip that
// says so when it passed). Refused in a new start, the case skips with the reason.
template <typename Take> NewProgram in_new_program(const char *what, Take take)
{
    NewProgram result;
    const char *emulator_name = emulator();
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        const int refused = take();
        if (refused == 0) {
            result.here = true;
            return result;
        }
        const std::string why = std::string(what) + " (" + std::strerror(refused) + ")";
        if (!case_forked()) {
            result.skipped = "needs " + why;
        } else if (emulator_name != nullptr) {
            result.skipped = std::string(emulator_name) + " lacks " + no_board_exec +
                             ", which a case needs whose process was refused " + why;
        } else {
            restart_for_the_case();
            result.failed = std::string("cannot start the program again: ") + std::strerror(errno);
        }
        return result;
    }
    if (emulator_name != nullptr) {
        result.skipped = std::string(emulator_name) + " lacks " + no_board_exec;
        return result;
    }
    const std::string program = this_program();
    if (program.empty()) {
        result.failed = "cannot find this program";
        return result;
    }
    std::fflush(nullptr);
    int status = -1;
    const std::string out =
        run_command("'" + program + "' '--board_one_case=" + current_case() + "' 2>&1", &status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) {
        result.skipped = "passed in a program of its own";
    } else if (code == case_skipped_status) {
        result.skipped = "skipped in a program of its own:\n" + out;
    } else {
        std::ostringstream failed;
        failed << "failed in a program of its own, wait status 0x" << std::hex << status << ":\n"
               << out;
        result.failed = failed.str();
    }
    return result;
}

// Death tests whose children must start from the program's state before any case ran. Where
// the program can start itself, each child is a new run of it (GoogleTest's "threadsafe"
// style), whose temporary files the tests' main keeps in a folder of the program's
// (BOARD_DEATH_TMPDIR). The emulator cannot start it; there each case has a process of its own,
// forked from the program before any case ran, and a child is a fork of the case's process:
// the case's temporary files go to that folder from now on, since a fork that dies leaves its
// own behind.
inline void death_tests_in_a_new_process()
{
    if (emulator() == nullptr) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        return;
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    if (const char *folder = std::getenv("BOARD_DEATH_TMPDIR"))
        setenv("TMPDIR", folder, 1);
}

} // namespace testing_board

// The start of a fixture's SetUp whose cases need what in_new_program takes: the rest of the
// SetUp and the case run only where the taking succeeded.
#define BOARD_IN_NEW_PROGRAM(what, take)                                                           \
    do {                                                                                           \
        const testing_board::NewProgram board_program = testing_board::in_new_program(what, take); \
        if (!board_program.failed.empty())                                                         \
            GTEST_FAIL() << board_program.failed;                                                  \
        if (!board_program.here)                                                                   \
            GTEST_SKIP() << board_program.skipped;                                                 \
    } while (0)
