/*
 * Lays out a board's file tree and runs the property daemon, an optional relay and the flight
 * program on it as child processes. The tree and its properties have to be there before the start;
 * the daemon's socket then shows that the others may follow. A child's pid is positive while it is
 * ours to wait for and -1 otherwise. The program's pid, its last wait status and the mark of its
 * first start are shared under one mutex, because one thread may ask whether it runs while another
 * kills or restarts it. What the program prints is read back from its log file.
 */
#include "board_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_program.h"

extern char **environ;

namespace sim_phone
{

namespace
{

namespace fs = std::filesystem;

constexpr auto propd_wait = std::chrono::seconds(10);
// The program's shut-down on a loaded host, at most: then it is killed.
constexpr auto stop_wait = std::chrono::seconds(30);

// Makes the missing directories first, since an ofstream does not; an existing file is replaced
// whole.
void write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

bool make_board_tree(const std::string &board_root, const BoardFiles &files, std::string &error)
{
    fs::path root(board_root);
    std::error_code ec;
    const auto copy = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    // The copies run in this order and each only if the one before it succeeded, so ec keeps the
    // first failure. fs::copy makes only the last directory of its target: etc has to come with
    // the board source before the engine configuration can go below it.
    fs::copy(files.board_source, root, copy, ec);
    if (!ec)
        fs::copy(files.nimbral_config, root / "etc/nimbral", copy, ec);
    if (!ec)
        fs::copy_file(files.settings_defaults, root / "etc/default-tamber.conf",
                      fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot make the board tree: " + ec.message();
        return false;
    }
    // Nothing on the simulated board runs the camera bridge or the system daemon: their readiness
    // stands in.
    write_file(root / "data/properties/state.etron", "ready");
    write_file(root / "tmp/run/init/etron_started", "");
    return true;
}

bool set_board_property(const std::string &board_root, const std::string &name,
                        const std::string &value)
{
    // A property is one file named after it, and the file's whole text is the value: no newline is
    // added.
    fs::path path = fs::path(board_root) / "data/properties" / name;
    write_file(path, value);
    return fs::exists(path);
}

BoardProgram::~BoardProgram()
{
    // The pid test matters: kill with -1 would signal every process this user may signal. Each
    // wait takes the killed child out of the process table.
    std::lock_guard<std::mutex> lock(program_lock_);
    for (pid_t *pid : {&program_, &relay_, &propd_})
        if (*pid > 0) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        }
}

pid_t BoardProgram::spawn(const std::string &path, const std::string &preload,
                          const std::string &log, const std::vector<std::string> &environment)
{
    // Builds the child's environment from scratch: the board's own entries first, then the
    // inherited ones. Without a preload the extra entries are left out too, so the property daemon
    // gets only BOARD_ROOT ahead of what is inherited.
    std::vector<std::string> env_text{"BOARD_ROOT=" + paths_.board_root};
    if (!preload.empty()) {
        env_text.push_back("LD_PRELOAD=" + preload);
        env_text.insert(env_text.end(), environment.begin(), environment.end());
    }
    // Not under the init service manager: the program reads its marker files.
    for (char **e = environ; *e != nullptr; e++) {
        bool kept = true;
        // Inherited settings of these names would stand beside the new ones, or reach a child that
        // was meant to have none. The "=" is part of the match, so a longer name such as
        // BOARD_ROOT_X is kept.
        for (const char *drop : {"BOARD_ROOT=", "LD_PRELOAD=", "SYS_PROP_FD="})
            kept = kept && strncmp(*e, drop, strlen(drop)) != 0;
        if (kept)
            env_text.emplace_back(*e);
    }
    // The pointers lead into env_text's strings, so they are taken only once that vector is
    // complete: its growth could move the text. The list ends with a null pointer, as exec
    // expects.
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    // The first run starts the log, a restart goes on with it.
    const int fresh = started_ && log == paths_.log ? O_APPEND : O_TRUNC;
    // argv wants writable characters, so the path is copied.
    std::string program = path;
    char *argv[] = {program.data(), nullptr};
    // Tied to this thread: a test killed outright leaves none of the board's programs running.
    const pid_t pid = testing_board::spawn_tied(path, argv, env.data(), [&log, fresh] {
        if (log.empty())
            return;
        // fd closes at exec, but the copies dup2 makes of it do not carry that flag and stay open
        // as the program's output. When the log cannot be opened, the output goes where this
        // process's own goes.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | fresh, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
    });
    return pid;
}

bool BoardProgram::start(std::string &error)
{
    propd_ = spawn(paths_.propd, "", "", {});
    fs::path socket = fs::path(paths_.board_root) / "tmp/.propd.sock";
    auto end = std::chrono::steady_clock::now() + propd_wait;
    // Looks for the socket every 20 ms, for 10 s at most. On a failure here or below, what was
    // already started keeps running until stop() or the destructor.
    while (propd_ > 0 && !fs::exists(socket) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (propd_ <= 0 || !fs::exists(socket)) {
        error = "the property daemon did not start (" + paths_.propd + ")";
        return false;
    }
    if (!paths_.relay.empty()) {
        // The relay sees the board's devices; the plant's clock, its status line and the LED
        // daemon stay with the program.
        relay_ = spawn(paths_.relay, paths_.preload, paths_.relay_log, {"SIM_BOARD_STARTED=1"});
        if (relay_ <= 0) {
            error = "cannot start " + paths_.relay;
            return false;
        }
    }
    // Locked only from here on: the mutex guards the program's fields, not the daemon's or the
    // relay's pid.
    std::lock_guard<std::mutex> lock(program_lock_);
    return start_program(error);
}

bool BoardProgram::start_program(std::string &error)
{
    program_ = spawn(paths_.program, paths_.preload, paths_.log, paths_.environment);
    if (program_ <= 0) {
        error = "cannot start " + paths_.program;
        return false;
    }
    // Set only after a successful spawn, so a failed first start still leaves the next one to
    // begin the log afresh.
    started_ = true;
    return true;
}

bool BoardProgram::restart(std::string &error)
{
    std::lock_guard<std::mutex> lock(program_lock_);
    // Also collects a program that ended by itself, which frees program_ for the new one.
    if (reap_program()) {
        error = "the program still runs";
        return false;
    }
    return start_program(error);
}

int BoardProgram::kill_program()
{
    std::lock_guard<std::mutex> lock(program_lock_);
    end_program();
    // For a program that had already ended this is the status kept from then; -1 if none was ever
    // collected.
    return status_;
}

void BoardProgram::end_program()
{
    if (program_ > 0) {
        kill(program_, SIGKILL);
        // Blocks until the kill has taken effect. The pid is forgotten at once, since the system
        // may give a collected pid to another process.
        waitpid(program_, &status_, 0);
        program_ = -1;
    }
}

bool BoardProgram::running()
{
    std::lock_guard<std::mutex> lock(program_lock_);
    return reap_program();
}

// True while the program runs. With WNOHANG waitpid returns 0 for a live child and its pid once it
// has ended; status_ is then kept and program_ cleared. The caller holds program_lock_.
bool BoardProgram::reap_program()
{
    if (program_ <= 0)
        return false;
    if (waitpid(program_, &status_, WNOHANG) == program_) {
        program_ = -1;
        return false;
    }
    return true;
}

int BoardProgram::stop()
{
    // Held for the whole shut-down, so running() on another thread can wait here for as long as
    // that takes.
    std::lock_guard<std::mutex> lock(program_lock_);
    if (program_ > 0) {
        kill(program_, SIGTERM);
        auto end = std::chrono::steady_clock::now() + stop_wait;
        while (reap_program() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Does nothing if the loop has already collected the program; otherwise its time is up.
        end_program();
    }
    // The program goes first, as it uses both; the property daemon goes last. These waits have no
    // time limit.
    for (pid_t *pid : {&relay_, &propd_})
        if (*pid > 0) {
            kill(*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    // The raw wait status, not the exit code: on Linux exit(1) gives 256 and a SIGKILL gives 9.
    return status_;
}

std::string BoardProgram::log(size_t from) const
{
    std::ifstream in(paths_.log, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::stringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

bool BoardProgram::relay_reported_phone() const
{
    // Reads the whole log, which a restart goes on with, so a report from before the restart still
    // counts.
    std::string text = log();
    return text.find("Init from BLERelay : Connected") != std::string::npos ||
           text.find("Connection from BLERelay...") != std::string::npos;
}

std::string BoardProgram::log_tail(int lines) const
{
    std::string text = log();
    size_t at = text.size();
    // Steps back one newline more than the lines asked for, because the log's last line ends with
    // one. For "a\nb\nc\n" and lines = 1 it finds position 5, then 3, and returns "c\n". A log
    // with fewer lines is returned whole.
    for (int n = 0; n <= lines && at != std::string::npos && at > 0; n++)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

} // namespace sim_phone
