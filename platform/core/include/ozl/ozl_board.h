/* The board root: every absolute board path (/dev, /sys, /etc, /data, /factory, ...) is
 * resolved through it, so tests and the simulated board run under a relocatable tree.
 * With no root set, paths are used exactly as given. */
#ifndef OZL_BOARD_H
#define OZL_BOARD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The root: BOARD_ROOT from the environment, read on first use; "" when unset. */
const char *ozl_board_root(void);

/* Replaces the root ("" or NULL for none). For tests and the simulated board, before any
 * thread that resolves paths is running. */
void ozl_board_set_root(const char *root);

/* Writes the resolved form of path into out: the root followed by path for an absolute path,
 * path itself otherwise. Returns out, or NULL with errno set to ENAMETOOLONG when the result
 * does not fit in size bytes (or EINVAL for a null argument). */
char *ozl_board_path(const char *path, char *out, size_t size);

/* Replaces the process with a board program, as execv: path (a board path) is resolved, and
 * under a root PATH names the board's program folders instead of the host's. With no root set,
 * exactly execv. Returns only on failure, with errno set. */
int ozl_board_execv(const char *path, char *const argv[]);

/* Runs a command for the board, as system(): under a root in the board's /bin/sh with PATH
 * naming the board's program folders, so that it never reaches the host's programs. With no
 * root set, exactly system(). */
int ozl_board_system(const char *command);

#ifdef __cplusplus
}

#include <string>
#include <string_view>
#include <vector>

namespace ozl
{
/* The resolved form of an absolute board path. */
std::string board_path(std::string_view path);
/* The value of PATH for the board's programs under the root: its /sbin, /bin, /usr/sbin and
 * /usr/bin; "" with no root set. */
std::string board_search_path();
/* This process's environment for a board program: under the root, PATH replaced by
 * board_search_path(); unchanged with no root set. Built before a fork, so that the child only
 * reads it. */
class BoardEnvironment
{
  public:
    BoardEnvironment();
    char *const *envp() const { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};
} // namespace ozl
#endif

#endif
