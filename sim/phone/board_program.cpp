#include "board_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;

namespace sim_phone
{

namespace
{

namespace fs = std::filesystem;

constexpr auto propd_wait = std::chrono::seconds(10);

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
    // The camera bridge and the system daemon are not built yet: their readiness stands in.
    write_file(root / "data/properties/state.etron", "ready");
    write_file(root / "tmp/run/init/etron_started", "");
    return true;
}

BoardProgram::~BoardProgram()
{
    for (pid_t *pid : {&program_, &propd_})
        if (*pid > 0) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        }
}

pid_t BoardProgram::spawn(const std::string &path, const std::string &preload, bool to_log)
{
    std::vector<std::string> env_text{"BOARD_ROOT=" + paths_.board_root};
    if (!preload.empty()) {
        env_text.push_back("LD_PRELOAD=" + preload);
        env_text.insert(env_text.end(), paths_.environment.begin(), paths_.environment.end());
    }
    // Not under the init service manager: the program reads its marker files.
    for (char **e = environ; *e != nullptr; e++) {
        bool kept = true;
        for (const char *drop : {"BOARD_ROOT=", "LD_PRELOAD=", "SYS_PROP_FD="})
            kept = kept && strncmp(*e, drop, strlen(drop)) != 0;
        if (kept)
            env_text.emplace_back(*e);
    }
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (to_log) {
        // The first run starts the log, a restart goes on with it.
        int fresh = started_ ? O_APPEND : O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, 1, paths_.log.c_str(),
                                         O_WRONLY | O_CREAT | fresh, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::string program = path;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool BoardProgram::start(std::string &error)
{
    propd_ = spawn(paths_.propd, "", false);
    fs::path socket = fs::path(paths_.board_root) / "tmp/.propd.sock";
    auto end = std::chrono::steady_clock::now() + propd_wait;
    while (propd_ > 0 && !fs::exists(socket) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (propd_ <= 0 || !fs::exists(socket)) {
        error = "the property daemon did not start (" + paths_.propd + ")";
        return false;
    }
    return start_program(error);
}

bool BoardProgram::start_program(std::string &error)
{
    program_ = spawn(paths_.program, paths_.preload, true);
    if (program_ <= 0) {
        error = "cannot start " + paths_.program;
        return false;
    }
    started_ = true;
    return true;
}

bool BoardProgram::restart(std::string &error)
{
    if (running()) {
        error = "the program still runs";
        return false;
    }
    return start_program(error);
}

int BoardProgram::kill_program()
{
    if (program_ > 0) {
        kill(program_, SIGKILL);
        waitpid(program_, &status_, 0);
        program_ = -1;
    }
    return status_;
}

bool BoardProgram::running()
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
    if (program_ > 0) {
        kill(program_, SIGTERM);
        waitpid(program_, &status_, 0);
        program_ = -1;
    }
    if (propd_ > 0) {
        kill(propd_, SIGTERM);
        waitpid(propd_, nullptr, 0);
        propd_ = -1;
    }
    return status_;
}

std::string BoardProgram::log() const
{
    std::ifstream in(paths_.log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string BoardProgram::log_tail(int lines) const
{
    std::string text = log();
    size_t at = text.size();
    for (int n = 0; n <= lines && at != std::string::npos && at > 0; n++)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

} // namespace sim_phone
