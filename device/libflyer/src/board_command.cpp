/*
 * Runs shell commands and programs so that, under a board root, they find the root's files.
 * run_shell() joins the parts: board_command() rewrites the text, board_shell() names the shell,
 * spawn() forks and wait_child() collects the status. Without a root the text passes through
 * unchanged.
 */
#include "board_command.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ozl/ozl_board.h"

namespace flyer
{

namespace
{

constexpr const char *board_folders[] = {"/dev", "/sys", "/proc", "/data", "/update",
                                         "/etc", "/lib", "/bin",  "/sbin", "/usr"};
// What may stand before a path in a shell command.
constexpr const char *path_openers = " \t'\"=<>|;&(`:";
// What may follow a folder name when the path ends there.
constexpr const char *path_closers = "/ \t'\")|;&`:";

// The folder name must end where the match ends: "/dev/null" and "/dev" match, "/device" does not.
bool names_board_folder(const char *at, size_t *len)
{
    for (const char *folder : board_folders) {
        size_t n = strlen(folder);
        if (strncmp(at, folder, n) == 0 &&
            (at[n] == '\0' || strchr(path_closers, at[n]) != nullptr)) {
            *len = n;
            return true;
        }
    }
    return false;
}

} // namespace

std::string board_command(const char *command)
{
    const std::string root = ozl_board_root();
    if (root.empty())
        return command;
    std::string out;
    for (size_t i = 0; command[i] != '\0'; i++) {
        size_t len;
        // With root "/r", "cat /etc/a >/dev/null" becomes "cat /r/etc/a >/r/dev/null". In
        // "/data/etc" the second slash follows a letter, so the root goes in once.
        if (command[i] == '/' && (i == 0 || strchr(path_openers, command[i - 1]) != nullptr) &&
            names_board_folder(command + i, &len))
            out += root;
        out += command[i];
    }
    return out;
}

std::string board_shell()
{
    return ozl::board_path("/bin/sh");
}

pid_t spawn(const std::string &path, char *const argv[], const ozl::BoardEnvironment &env,
            bool own_group, void (*on_failure)(const char *path, int err))
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (own_group)
        setpgid(0, 0);
    execve(path.c_str(), argv, env.envp());
    if (on_failure != nullptr)
        on_failure(path.c_str(), errno);
    // _exit() skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
}

int wait_child(pid_t pid, int *status, bool nohang)
{
    for (;;) {
        pid_t r = waitpid(pid, status, nohang ? WNOHANG : 0);
        if (r == pid)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int run_shell(const char *command, int *status)
{
    const std::string shell = board_shell();
    std::string text = board_command(command);
    char name[] = "sh";
    char dash_c[] = "-c";
    char *argv[] = {name, dash_c, text.data(), nullptr};
    const ozl::BoardEnvironment env;
    pid_t pid = spawn(shell, argv, env, false, nullptr);
    // The status is waitpid()'s raw value, so callers decode it with WIFEXITED() and
    // WEXITSTATUS().
    return pid < 0 || wait_child(pid, status, false) < 0 ? -1 : 0;
}

} // namespace flyer
