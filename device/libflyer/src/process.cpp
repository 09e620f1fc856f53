/*
 * Runs external programs and reports how they ended. drone_exec starts a program with an argument
 * vector and can limit the wait, while drone_system formats a command line and passes it to a
 * shell. Both return the child's exit status, 0 to 255, or -1 when starting or waiting fails, when
 * a signal ended the child or, for drone_exec, when the timeout runs out.
 */
#include "flyer/process.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "board_command.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"

namespace
{

constexpr int poll_ms = 50;

void log_exec_failure(const char *path, int err)
{
    FLYER_LOG(FLYER_LOG_ERR, "execve(%s): %s\n", path, strerror(err));
}

// Waits for pid: as flyer::wait_child, the failure logged.
int reap(pid_t pid, int *status, bool nohang, const char *name)
{
    int ret = flyer::wait_child(pid, status, nohang);
    if (ret < 0)
        FLYER_LOG(FLYER_LOG_ERR, "waitpid(%s): %s\n", name, strerror(errno));
    return ret;
}

} // namespace

extern "C" {

int drone_exec(const char *program, char *const argv[], int timeout_ms)
{
    const ozl::BoardEnvironment env;
    pid_t pid = flyer::spawn(ozl::board_path(program), argv, env, true, log_exec_failure);
    if (pid < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "fork: %s\n", strerror(errno));
        return -1;
    }
    int status = 0;
    int ended;
    // A positive timeout polls the child without blocking; zero or a negative value waits as long
    // as it takes.
    if (timeout_ms > 0) {
        // waited adds up the pauses and is not clock time. With a timeout of 120 the child is
        // checked at 0, 50, 100 and 150, and only after that last check does the wait give up, as
        // 150 is past the limit.
        for (int waited = 0;; waited += poll_ms) {
            ended = reap(pid, &status, true, program);
            if (ended != 0)
                break;
            if (waited >= timeout_ms) {
                FLYER_LOG(FLYER_LOG_ERR, "timed out waiting for '%s'\n", program);
                return -1;
            }
            const timespec pause = {0, poll_ms * 1000000L};
            nanosleep(&pause, nullptr);
        }
    } else {
        ended = reap(pid, &status, false, program);
    }
    if (ended < 0)
        return -1;
    if (WIFEXITED(status)) {
        FLYER_LOG(FLYER_LOG_INFO, "'%s' exited with status %d\n", program, WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }
    FLYER_LOG(FLYER_LOG_WARN, "process '%s' killed by signal %d\n", program, WTERMSIG(status));
    return -1;
}

int drone_system(const char *format, ...)
{
    char command[DRONE_SYSTEM_MAX];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(command, sizeof(command), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have, so a result equal to the buffer size
    // is already too long: the terminator needs the last place.
    if (len < 0 || len >= static_cast<int>(sizeof(command))) {
        // A cut command could do something else entirely: it is never run.
        FLYER_LOG(FLYER_LOG_ERR, "system(%.64s...): command too long (%d bytes), not run\n",
                  command, len);
        return -1;
    }
    int status = 0;
    if (flyer::run_shell(command, &status) != 0) {
        FLYER_LOG(FLYER_LOG_ERR, "system(%s): %s\n", command, strerror(errno));
        return -1;
    }
    if (WIFSIGNALED(status)) {
        FLYER_LOG(FLYER_LOG_WARN, "command '%s' was terminated with signal %d\n", command,
                  WTERMSIG(status));
        return -1;
    }
    if (WEXITSTATUS(status) != 0)
        FLYER_LOG(FLYER_LOG_INFO, "'%s' exited with status %d\n", command, WEXITSTATUS(status));
    return WEXITSTATUS(status);
}

} // extern "C"
