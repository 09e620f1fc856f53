// tamber-prog as a whole, started on a board tree as a separate process.
#include "board_tree.h"
#include "emulator.h"
#include "eventually.h"
#include "lines_in_order.h"
#include "shipped_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

using testing_app::in_order;

// A path within the board tree; tree_.path() turns it into the host path, which is also the one
// the program prints.
const char *const lock_path = "/tmp/.tamber-prog.lock";
// The system daemon gives the program 5 s to stop before it kills it; six times that leaves a
// sanitizer build on a busy host its slowness.
constexpr int shut_down_bound_ms = 30000;

// Runs the program and the property daemon on a private copy of the simulated board. A test calls
// start, waits for the program to come up, signals it and calls finish, which reaps it and joins
// the reader thread; interrupted does all of this in one call. The output of both standard streams
// gathers in output_ and is still there after the program has ended.
class TamberProg : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        // The program runs on the simulated board, whose LED daemon needs a socket namespace
        // of the test's own.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs a private network namespace";
        // The copy comes before the writes below, since it overwrites files of the same name and
        // would undo them.
        std::filesystem::copy(SIM_BOARD_TREE, tree_.root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        // Both child processes get their environment from this one, so a value set outside the
        // test would reach them.
        unsetenv("SYS_PROP_FD");
        tree_.write("/etc/OZL/priority.map", "*,20,others\n");
        tree_.write("/dev/cpuctl/others/tasks", "");
        std::ifstream defaults(SETTINGS_DEFAULTS_SOURCE);
        std::stringstream text;
        text << defaults.rdbuf();
        tree_.write("/etc/default-tamber.conf", text.str());
        installShippedConfig(tree_);
        property("ro.hardware", "mirelnexavkm4board");
        property("ro.nexatype", "brick");
        // The property daemon runs before the program, as on the product.
        char *argv[] = {const_cast<char *>(PROPD_PATH), nullptr};
        ASSERT_EQ(posix_spawn(&propd_, PROPD_PATH, nullptr, nullptr, argv, environ), 0);
        // The daemon is taken as ready once its socket exists; only then may a test start the
        // program.
        ASSERT_TRUE(testing_board::eventually([&] { return tree_.exists("/tmp/.propd.sock"); }));
    }
    void TearDown() override
    {
        // Still positive only when a test broke off before finish. The check matters because kill
        // with -1 would signal every process the test may reach. Killing first spares finish its
        // long wait, and finish joins the reader, whose std::thread must not be destroyed while
        // joinable.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        if (propd_ > 0) {
            kill(propd_, SIGTERM);
            waitpid(propd_, nullptr, 0);
        }
    }

    void property(const char *name, const char *value)
    {
        tree_.write(std::string("/data/properties/") + name, value);
    }

    void start(std::vector<std::string> options = {})
    {
        // Close-on-exec shuts both original descriptors in the child. The copies that dup2 makes
        // at 1 and 2 do not carry the flag, so they alone keep the pipe open there.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char *> argv{const_cast<char *>(TAMBER_PROG_PATH)};
        for (auto &o : options)
            argv.push_back(o.data());
        argv.push_back(nullptr);
        // The simulation's preload replaces one from the test's environment rather than standing
        // beside it; 11 is the length of "LD_PRELOAD=".
        std::vector<std::string> env_text{std::string("LD_PRELOAD=") + SIM_PRELOAD};
        for (char **e = environ; *e != nullptr; e++)
            if (strncmp(*e, "LD_PRELOAD=", 11) != 0)
                env_text.emplace_back(*e);
        // The pointers are taken only when env_text is complete: a vector that grows moves its
        // strings, and short ones hold their text in the object itself.
        std::vector<char *> env;
        for (auto &e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, TAMBER_PROG_PATH, &actions, nullptr, argv.data(), env.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // Without this the reader would never see the end of the output, as the test itself would
        // still hold a write end.
        close(fds[1]);
        // A test may start the program more than once, so the flags of the previous run are
        // cleared before the new reader begins.
        read_all_ = false;
        stop_reading_ = false;
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                // The 100 ms timeout lets the thread notice stop_reading_ even when nothing
                // arrives. The flag is looked at only when the pipe is quiet, so output already
                // waiting is still collected.
                if (poll(&p, 1, 100) == 0) {
                    if (stop_reading_)
                        break;
                    continue;
                }
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) {
                    read_all_ = true;
                    break;
                }
                std::lock_guard<std::mutex> guard(lock_);
                output_.append(buf, static_cast<size_t>(n));
            }
            close(fd);
        });
    }

    // The exit status once the program ended. A program still running after the bound fails
    // the case with what it logged, and is killed.
    int finish()
    {
        int status = -1;
        // WNOHANG makes each try return at once, so the bound holds even if the program hangs.
        if (!testing_board::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                       shut_down_bound_ms)) {
            ADD_FAILURE() << "tamber-prog still running " << shut_down_bound_ms / 1000
                          << " s after the test's last step; it logged:\n"
                          << output();
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // With -1 neither WIFEXITED nor WIFSIGNALED is true, so a caller's check of how the
            // program ended fails as well.
            status = -1;
        }
        // The process is reaped and its number may be used again, so TearDown must not signal it.
        pid_ = -1;
        // The output ends when no process holds the pipe any more.
        if (!testing_board::eventually([&] { return read_all_.load(); }, 5000))
            ADD_FAILURE() << "a process that tamber-prog started still holds its output";
        // If some other process still holds the pipe, the reader gets no end of file, and the join
        // would wait forever without this.
        stop_reading_ = true;
        if (reader_.joinable())
            reader_.join();
        return status;
    }

    std::string output()
    {
        // The reader may be appending at this moment, so callers get a copy made under the lock.
        std::lock_guard<std::mutex> guard(lock_);
        return output_;
    }
    bool printed(const std::string &text) { return output().find(text) != std::string::npos; }
    // Signal handlers are installed before the features are made.
    void wait_until_up()
    {
        // A failed assertion leaves only this function, so interrupted still goes on to signal and
        // reap the program.
        ASSERT_TRUE(
            testing_board::eventually([&] { return printed("MAIN: Version Info:"); }, 30000))
            << output();
    }

    // Starts the program, interrupts it once it is up, and gives its exit status.
    int interrupted(int signal, std::vector<std::string> options = {})
    {
        start(std::move(options));
        wait_until_up();
        kill(pid_, signal);
        return finish();
    }

    testing_board::BoardTree tree_;
    pid_t pid_ = -1;
    pid_t propd_ = -1;
    std::thread reader_;
    std::atomic<bool> read_all_{false};
    std::atomic<bool> stop_reading_{false};
    std::mutex lock_;
    std::string output_;
};

TEST_F(TamberProg, ASecondInstanceStopsBeforeAnyFeature)
{
    std::string path = tree_.path(lock_path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not to the path, so the program's own open of the same file
    // meets a held lock. The descriptor is close-on-exec and stays open until the program has
    // ended.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    start();
    int status = finish();
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << output();
    // An exit code of -1 is cut to its low 8 bits, which gives 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_TRUE(printed("tamber-prog is already running (could not lock " + path + ")\n"))
        << output();
    EXPECT_FALSE(printed("TIMERS: Create context")) << output();
}

TEST_F(TamberProg, SigintStopsAndDeletesEveryFeatureInOrder)
{
    int status = interrupted(SIGINT);
    std::string text = output();
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    // Each line is searched for after the end of the one before, and other lines may lie between.
    // All stops come before the first deletion, and the two sequences differ: Mass Storage stops
    // before RC_Driver but is deleted after Network. The sender's pid is the test's own, since the
    // signal comes from its kill.
    EXPECT_TRUE(in_order(text, {
                                   "MAIN: ##### SIGINT ####",
                                   "MAIN: Signal #2 (2) : errno 0, code=0 USER",
                                   "MAIN: kill sent by pid=" + std::to_string(getpid()),
                                   "MAIN: STOP ALL",
                                   "MAIN: Stopping thread Navdata Volara...",
                                   "MAIN: Stopping thread Vision...",
                                   "MAIN: Stopping thread Mass Storage...",
                                   "MAIN: Stopping RC_Driver...",
                                   "MAIN: Stopping thread Network...",
                                   "MAIN: Stopping thread Acquisition...",
                                   "MAIN: Stopping thread Behaviour...",
                                   "MAIN: Stopping thread Timers...",
                                   "MAIN: DELETE ALL",
                                   "MAIN: Deleting strucures of thread Volara...",
                                   "MAIN: Deleting strucures of thread Vision...",
                                   "MAIN: Deleting RC_Driver...",
                                   "MAIN: Deleting strucures of thread Network...",
                                   "MAIN: Deleting strucures of thread Mass Storage...",
                                   "MAIN: Deleting strucures of thread Settings...",
                                   "MAIN: Deleting strucures of thread Behaviour...",
                                   "MAIN: Deleting strucures of thread Timers...",
                                   "MAIN: Deleting strucures of thread HAL Nimbral...",
                                   "MAIN: Au revoir.",
                               }));
    // Without -B the blackbox is neither run, stopped nor deleted.
    EXPECT_FALSE(printed("thread Blackbox")) << text;
    EXPECT_FALSE(printed("Run using Blackbox")) << text;
    // Sanitizer reports go to standard error, which shares the pipe, and some of them leave the
    // exit status at 0.
    EXPECT_FALSE(printed("Sanitizer")) << text;
    EXPECT_FALSE(printed("runtime error")) << text;
}

TEST_F(TamberProg, TheCpuLoadReportOpensTheShutDown)
{
    int status = interrupted(SIGINT, {"-T"});
    std::string text = output();
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    // The load report has to appear after the signal's banner and before the first feature is
    // stopped.
    EXPECT_TRUE(in_order(text, {"MAIN: ##### SIGINT ####", "rezodadavo: List of monitored threads",
                                "rezodadavo: cpu_charge", "MAIN: STOP ALL", "MAIN: Au revoir."}));
}

TEST_F(TamberProg, SigtermPassesThroughOnlyOnQxdrone3)
{
    for (const char *product : {"qxdrone3", "other"}) {
        SCOPED_TRACE(product);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // output_ gathers across runs. The first product's version line would otherwise make
            // wait_until_up return before the second program is ready for its signal.
            output_.clear();
        }
        property("ro.vantor.build.product", product);
        int status = interrupted(SIGTERM);
        std::string text = output();
        bool pass_through = std::string(product) == "qxdrone3";
        // Elsewhere SIGTERM has the SIGINT handler.
        EXPECT_TRUE(
            in_order(text, {pass_through ? "MAIN: ##### SIGTERM ####" : "MAIN: ##### SIGINT ####",
                            "MAIN: Signal #15 (15)", "MAIN: kill sent by pid="}));
        // Passing through means that the handler logs the signal and the process then dies of it,
        // so there is a terminating signal instead of an exit code, and no feature is stopped in
        // order.
        if (pass_through) {
            ASSERT_TRUE(WIFSIGNALED(status)) << text;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
            EXPECT_FALSE(printed("STOP ALL")) << text;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << text;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(printed("MAIN: Au revoir.")) << text;
        }
    }
}

// A process that inherited the descriptor would keep the flock after the program's end and block
// the next start. The test finds the lock file among the running program's descriptors and reads
// its flags from /proc.
TEST_F(TamberProg, TheLockIsNotInheritedByWhatTheProgramRuns)
{
    start();
    wait_until_up();
    std::string target = tree_.path(lock_path);
    bool found = false;
    for (int fd = 3; fd < 64 && !found; fd++) {
        std::string link = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
        char buf[4096];
        ssize_t n = readlink(link.c_str(), buf, sizeof buf);
        // readlink adds no terminating zero, so the length it returns bounds the comparison.
        if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != target)
            continue;
        found = true;
        std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + std::to_string(fd));
        std::string key, flags;
        // fdinfo holds pairs of a key and a value; the loop stops with the value of "flags:" in
        // hand.
        while (info >> key >> flags && key != "flags:")
            ;
        // The kernel prints the flags in octal, hence base 8.
        EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << flags;
    }
    EXPECT_TRUE(found);
    kill(pid_, SIGINT);
    // A raw status of 0 means a normal exit with code 0, so no macros are needed.
    EXPECT_EQ(finish(), 0);
}

} // namespace
