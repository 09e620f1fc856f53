#include "ozl/sup_process.h"

#include "ozl/ozl_board.h"
#include "ozl/sup_thread.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

constexpr int last_descriptor = 255;

// Moves a kernel task into a control group without a word: a fork must not log.
void move_to_group(pid_t tid, const char *group)
{
    char path[96];
    std::snprintf(path, sizeof path, "/dev/cpuctl/%s/tasks", group);
    char resolved[PATH_MAX];
    if (ozl_board_path(path, resolved, sizeof resolved) == nullptr)
        return;
    int fd = open(resolved, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    char line[16];
    int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(tid));
    if (write(fd, line, static_cast<size_t>(n)) < 0) {
        // The task stays where it was.
    }
    close(fd);
}

// "shell -c command" with envp, descriptors 3 and up closed in the child; the wait status.
int run_shell(const char *shell, char *const envp[], const char *command)
{
    char sh[] = "sh";
    char dash_c[] = "-c";
    char *const argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (int fd = 3; fd <= last_descriptor; ++fd)
            close(fd);
        execve(shell, argv, envp);
        _exit(127);
    }
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {
    }, old_quit{};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return waited < 0 ? -1 : status;
}

} // namespace

extern "C" int sup_posix_system(const char *command)
{
    if (command == nullptr)
        return 1;
    return run_shell("/bin/sh", environ, command);
}

extern "C" int ozl_board_system(const char *command)
{
    if (command == nullptr)
        return 1;
    // Both made before the fork, where allocating is not safe.
    char shell[PATH_MAX];
    if (ozl_board_path("/bin/sh", shell, sizeof shell) == nullptr)
        return -1;
    const ozl::BoardEnvironment environment;
    return run_shell(shell, environment.envp(), command);
}

// Programs linked with the platform core run commands the platform's way.
extern "C" int system(const char *command)
{
    return sup_posix_system(command);
}

extern "C" pid_t sup_posix_fork(const char *path, char *const argv[])
{
    if (path == nullptr || argv == nullptr)
        return -1;
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    const int nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20);
    // Only a platform thread knows the group to return to.
    const sup_thread *self = sup_thread_current();
    if (self != nullptr)
        move_to_group(tid, "audio");

    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd = 0; fd <= last_descriptor; ++fd)
            close(fd);
        setpriority(PRIO_PROCESS, 0, nice_value);
        setsid();
        execv(path, argv);
        _exit(127);
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
    if (self != nullptr)
        move_to_group(tid, self->group);
    return pid;
}
