// A program that a test or a test tool starts, tied to the thread that starts it: killed
// (SIGKILL) when that thread ends, however it ends, so that a case's process killed outright
// leaves none of its programs running. posix_spawn cannot ask for that.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testing_board
{

// Starts path with argv and envp; prepare, when given, runs in the child first and may only
// arrange descriptors (async-signal-safe calls: open, dup2, close). The child's id, or -1 with
// errno when it cannot start.
pid_t spawn_tied(const std::string &path, char *const argv[], char *const envp[],
                 const std::function<void()> &prepare = {});

} // namespace testing_board
