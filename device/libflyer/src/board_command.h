// Running programs on the board: under a board root, programs, shell and PATH come from the
// root only, and the board paths a command names are resolved through it.
#pragma once

#include <string>
#include <vector>

namespace flyer
{

// The command with every absolute board path (/dev, /sys, /proc, /data, /update, /etc, /lib)
// resolved; the command itself without a root.
std::string board_command(const char *command);

// An environment for a child: the current one, with PATH holding only the board's folders
// under a root. Built before the fork, so the child only reads it.
class ChildEnv
{
  public:
    ChildEnv();
    char *const *envp() const { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

// The shell that runs commands: the board's own under a root.
std::string board_shell();

} // namespace flyer
