/*
 * Runs the probe program as a separate process and judges the standard entry point by the probe's
 * exit status and printed lines. Each test prepares a board tree, with or without a priority map,
 * and starts the probe through one helper that gathers the output and then reaps the process. One
 * test expects an abort before start-up, the other a complete start with its thread, alarm and
 * timer priority.
 */
#include "board_tree.h"
#include "emulator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

// status is the raw value from waitpid, to be read with WIFEXITED, WTERMSIG and the like.
struct ProbeRun {
    int status = -1;
    std::string output; // standard output and error together
};

ProbeRun run_probe(std::vector<std::string> args)
{
    args.insert(args.begin(), MAIN_PROBE_PATH);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    ProbeRun run;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or the read loop below would never see the end of the
    // output.
    close(fds[1]);
    char buf[4096];
    // The output is drained before waitpid: a probe that filled the pipe would block in its write
    // and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        run.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

class StandardMain : public testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        for (const char *group : {"others", "rt"})
            board_.write(std::string("/dev/cpuctl/") + group + "/tasks", "");
    }
    testing_board::BoardTree board_;
};

TEST_F(StandardMain, MissingPriorityMapStopsBeforeStartUp)
{
    ProbeRun run = run_probe({});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
    EXPECT_EQ(run.output.find("start-up:"), std::string::npos) << run.output;
}

TEST_F(StandardMain, StartsThePlatformInOrder)
{
    board_.write("/etc/OZL/priority.map", "OZL_TIMER,-3,rt\nworker,20\n");
    ProbeRun run = run_probe({"-x", "two words"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    const std::string &out = run.output;
    // The banner comes first, before anything the program prints.
    EXPECT_EQ(out.rfind("posix init start build on : ", 0), 0u) << out;
    size_t banner2 = out.find("Use ctrl+\\ (SIGQUIT) to end the application\n");
    size_t startup = out.find("start-up: probe -x two words\n");
    // The probe sets this flag 50 ms after it resumes its worker, so a 1 means the thread was held
    // back until start-up was done.
    size_t thread = out.find("thread ran, start-up returned: 1\n");
    size_t alarm = out.find("alarm on the main thread: 1\n");
    ASSERT_NE(banner2, std::string::npos) << out;
    ASSERT_NE(startup, std::string::npos) << out;
    EXPECT_LT(banner2, startup);
    EXPECT_NE(thread, std::string::npos) << out;
    EXPECT_NE(alarm, std::string::npos) << out;
    // The map's -3 for OZL_TIMER comes out as real-time priority 3, under policy 2, which is
    // SCHED_RR on Linux.
    EXPECT_NE(out.find("timer policy 2 priority 3\n"), std::string::npos) << out;
}

} // namespace
