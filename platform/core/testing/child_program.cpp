/*
 * Forks and executes a program, and learns through a close-on-exec pipe whether it started: a
 * successful execve closes the child's end and the parent reads end of file, while a failure sends
 * the errno.
 */
#include "child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_board
{

pid_t spawn_tied(const std::string &path, char *const argv[], char *const envp[],
                 const std::function<void()> &prepare)
{
    // The child's errno when the program cannot start; closed by its start.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // A parent that died before prctl took effect would send no signal, hence the getppid
        // check.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent) {
            if (prepare)
                prepare();
            execve(path.c_str(), argv, envp);
        }
        const int error = errno != 0 ? errno : ESRCH;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int fork_error = errno;
    // With this end left open, the read below would never see end of file.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = fork_error;
        return -1;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}

} // namespace testing_board
