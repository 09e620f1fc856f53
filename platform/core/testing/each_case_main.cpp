// The main of every test program. Run by hand it is GoogleTest's own. With --board_each_case, as
// CTest runs it, each case runs in a process of its own forked from this one before any case
// ran: every case starts from a fresh program's state, as with one program per case, without
// paying a program's start (the dynamic linker, the sanitizers' runtime) once per case.
//   --board_case_timeout=S  a case still running after S seconds is killed and fails (120)
//   --board_one_case=NAME   the case NAME alone, in this process, its exit status as a forked
//                           case's (a case restarts itself so, case_process.h)
// GoogleTest's filter (--gtest_filter, GTEST_FILTER) still selects the cases.
// A death test's child ends by the death under test, its destructors unrun: its TMPDIR is a
// folder of the program's (BOARD_DEATH_TMPDIR), which the program removes at its end.
// Ended by a signal (Ctrl-C, a stop), the runner kills its case's process group first, and a
// case dies with its runner: a stopped run leaves nothing running.
#include "case_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The leak checker's own entry, present only in a sanitizer build.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace
{

constexpr std::string_view kEachCase = "--board_each_case";
constexpr std::string_view kCaseTimeout = "--board_case_timeout=";
constexpr std::string_view kOneCase = "--board_one_case=";
constexpr const char *kDeathTmpdir = "BOARD_DEATH_TMPDIR";

constexpr int kCaseSkipped = testing_board::case_skipped_status;
constexpr int kCaseNotRun = testing_board::case_not_run_status;

// The signals that stop a run: the terminal's interrupt and hang-up, a stop's SIGTERM.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Options {
    bool each_case = false;
    int timeout_s = 120;
    std::string one_case;
};

// The program's arguments as it started, for a case that starts it anew.
std::vector<std::string> &program_arguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

bool forked_case = false;

// Takes this runner's own flags out of argv, as InitGoogleTest takes out its own.
Options take_options(int &argc, char **argv)
{
    Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == kEachCase) {
            options.each_case = true;
        } else if (arg.starts_with(kCaseTimeout)) {
            options.timeout_s = std::atoi(argv[i] + kCaseTimeout.size());
        } else if (arg.starts_with(kOneCase)) {
            options.one_case = arg.substr(kOneCase.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

bool any_matches(const std::string &patterns, const std::string &name)
{
    size_t start = 0;
    for (;;) {
        size_t end = patterns.find(':', start);
        std::string one = patterns.substr(start, end == std::string::npos ? end : end - start);
        // GoogleTest's patterns are shell globs of '*' and '?' over names without brackets.
        if (fnmatch(one.c_str(), name.c_str(), 0) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// GoogleTest's own rule: "positive-negative" patterns, and no disabled case unless asked.
bool selected(const testing::TestInfo &info, const std::string &name)
{
    constexpr std::string_view kDisabled = "DISABLED_";
    const std::string_view suite = info.test_suite_name();
    if (!GTEST_FLAG_GET(also_run_disabled_tests) &&
        (suite.starts_with(kDisabled) || std::string_view(info.name()).starts_with(kDisabled) ||
         suite.find("/DISABLED_") != std::string_view::npos)) {
        return false;
    }
    const std::string filter = GTEST_FLAG_GET(filter);
    const size_t dash = filter.find('-');
    // Built once, not assigned over: GCC 12 at -O2 takes the assignment for overlapping copies.
    const std::string positive =
        dash == 0 || filter.empty() ? std::string(1, '*') : filter.substr(0, dash);
    return any_matches(positive, name) &&
           (dash == std::string::npos || !any_matches(filter.substr(dash + 1), name));
}

std::vector<std::string> selected_cases()
{
    std::vector<std::string> cases;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo &info = *suite.GetTestInfo(j);
            std::string name = info.test_suite_name();
            name.append(".").append(info.name());
            if (selected(info, name))
                cases.push_back(std::move(name));
        }
    }
    return cases;
}

// The one case, in this process: its exit status as the runner counts it.
int run_one_case(const std::string &name)
{
    GTEST_FLAG_SET(filter, name);
    int status = RUN_ALL_TESTS();
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() != 1) {
        std::fprintf(stderr, "%s: the filter selected %d cases\n", name.c_str(),
                     unit.test_to_run_count());
        status = kCaseNotRun;
    } else if (status == 0 && unit.skipped_test_count() == 1) {
        status = kCaseSkipped;
    }
    return status;
}

// In the forked process: the one case, its output into `out`. Exits, so that the leak check at
// exit runs as it would for a program of its own. It dies with the runner (the runner killed
// outright cannot kill its group).
[[noreturn]] void run_case(const std::string &name, FILE *out, const sigset_t &mask, pid_t runner)
{
    forked_case = true;
    setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != runner)
        std::_Exit(kCaseNotRun);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(out), STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::exit(run_one_case(name));
}

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Waits for the case with SIGCHLD and the stop signals blocked; past the timeout, or stopped,
// kills its process group. Whatever the case left running in its group goes with it. stopped:
// the stop signal that came, else 0.
int wait_case(pid_t pid, const sigset_t &waited, int timeout_s, bool &timed_out, int &stopped)
{
    const double deadline = now_s() + timeout_s;
    timed_out = false;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: the zombie keeps the group's id from being reused before the kill below.
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        const double left = deadline - now_s();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        timespec wait{static_cast<time_t>(left), static_cast<long>((left - (time_t)left) * 1e9)};
        const int signal = sigtimedwait(&waited, nullptr, &wait);
        if (signal > 0 && signal != SIGCHLD) {
            stopped = signal;
            break;
        }
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A stop signal that came while no case ran, else 0.
int pending_stop(const sigset_t &stops)
{
    const timespec now{0, 0};
    const int signal = sigtimedwait(&stops, nullptr, &now);
    return signal > 0 ? signal : 0;
}

void print_output(FILE *out)
{
    std::fflush(out);
    std::rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        std::fwrite(buffer, 1, n, stdout);
}

// stopped: the stop signal that ended the run early, else 0.
int run_each_case(const Options &options, int &stopped)
{
    sigset_t stops, waited, mask;
    sigemptyset(&stops);
    for (int signal : kStopSignals)
        sigaddset(&stops, signal);
    waited = stops;
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, &mask);
    // One check here first touches what every case's check at its end reads, so that a case's
    // process shares those pages instead of faulting each one in again.
    if (__lsan_do_recoverable_leak_check != nullptr)
        __lsan_do_recoverable_leak_check();
    int passed = 0, skipped = 0, failed = 0;
    const pid_t runner = getpid();
    for (const std::string &name : selected_cases()) {
        if ((stopped = pending_stop(stops)) != 0)
            break;
        FILE *out = std::tmpfile();
        if (out == nullptr) {
            std::perror("tmpfile");
            return 1;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0)
            run_case(name, out, mask, runner);
        bool timed_out = false;
        const int status = wait_case(pid, waited, options.timeout_s, timed_out, stopped);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (stopped != 0) {
            print_output(out);
            std::printf("[  FAILED  ] %s: stopped by signal %d (%s)\n", name.c_str(), stopped,
                        strsignal(stopped));
            ++failed;
            std::fclose(out);
            break;
        }
        if (!timed_out && code == 0) {
            ++passed;
        } else if (!timed_out && code == kCaseSkipped) {
            ++skipped;
            print_output(out);
        } else {
            ++failed;
            print_output(out);
            if (timed_out) {
                std::printf("[  FAILED  ] %s: still running after %d s, killed\n", name.c_str(),
                            options.timeout_s);
            } else if (WIFSIGNALED(status)) {
                std::printf("[  FAILED  ] %s: killed by signal %d (%s)\n", name.c_str(),
                            WTERMSIG(status), strsignal(WTERMSIG(status)));
            } else {
                std::printf("[  FAILED  ] %s: exit status %d\n", name.c_str(), code);
            }
        }
        std::fclose(out);
    }
    std::printf("cases: %d passed, %d skipped, %d failed\n", passed, skipped, failed);
    return failed == 0 ? 0 : 1;
}

// The folder of the death tests' children's temporary files, exported to them; "" when it
// cannot be made (they then leave theirs in TMPDIR).
std::string make_death_tmpdir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "board-deaths-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    setenv(kDeathTmpdir, pattern.c_str(), 1);
    return pattern;
}

int run_program(const Options &options, int &stopped)
{
    if (!options.one_case.empty())
        return run_one_case(options.one_case);
    // A listing is GoogleTest's work alone.
    if (!options.each_case || GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    return run_each_case(options, stopped);
}

// Ends this process by the signal, as it would have ended had the runner not caught it.
[[noreturn]] void end_by(int signal)
{
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    std::_Exit(128 + signal);
}

} // namespace

bool testing_board::case_forked()
{
    return forked_case;
}

void testing_board::restart_for_the_case()
{
    const testing::TestInfo &info = *testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> arguments = program_arguments();
    arguments.push_back(std::string(kOneCase) + info.test_suite_name() + "." + info.name());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
}

int main(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != kEachCase && !arg.starts_with(kCaseTimeout) && !arg.starts_with(kOneCase))
            program_arguments().emplace_back(arg);
    }
    const Options options = take_options(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        if (const char *folder = std::getenv(kDeathTmpdir))
            setenv("TMPDIR", folder, 1);
        return RUN_ALL_TESTS();
    }
    // A case started anew keeps the folder of the program that started it.
    const bool inherited = !options.one_case.empty() && std::getenv(kDeathTmpdir) != nullptr;
    const std::string death_tmpdir = inherited ? std::string() : make_death_tmpdir();
    int stopped = 0;
    const int status = run_program(options, stopped);
    std::error_code ignored;
    if (!death_tmpdir.empty())
        std::filesystem::remove_all(death_tmpdir, ignored);
    if (stopped != 0)
        end_by(stopped);
    return status;
}
