// Running programs on the board: under a board root, programs, shell and PATH come from the
// root only, and the board paths a command names are resolved through it.
#pragma once

#include <sys/types.h>

#include <string>

#include "ozl/ozl_board.h"

namespace flyer
{

// The command with every absolute board path (/dev, /sys, /proc, /data, /update, /etc, /lib,
// and the programs' /bin, /sbin, /usr) resolved; the command itself without a root.
std::string board_command(const char *command);

// The shell that runs commands: the board's own under a root.
std::string board_shell();

// Forks and runs path with env (the current environment, PATH holding only the board's folders
// under a root), in a process group of its own when own_group; a child that cannot run
// it calls on_failure (may be null) and exits with 127. The child's pid, or -1 with errno.
pid_t spawn(const std::string &path, char *const argv[], const ozl::BoardEnvironment &env,
            bool own_group, void (*on_failure)(const char *path, int err));
// Waits for pid, retrying when interrupted: 1 with *status once it ended, 0 while it runs
// (nohang only), -1 with errno.
int wait_child(pid_t pid, int *status, bool nohang);
// Runs command through the board's shell: 0 with *status once it ended, or -1 with errno.
int run_shell(const char *command, int *status);

} // namespace flyer
