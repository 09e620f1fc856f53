/* Running other programs. Every program linked with the platform core gets sup_posix_system
 * in place of the C library's system(). */
#ifndef OZL_SUP_PROCESS_H
#define OZL_SUP_PROCESS_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the command with "/bin/sh -c", descriptors 3 and up closed in the child; the wait
 * status, -1 on failure, 1 for a null command. Under a board root the shell is the board's,
 * with the board's PATH. */
int sup_posix_system(const char *command);
/* Starts path with argv in a new session, forking at raised priority from the control group
 * "audio"; the child's process id, or -1. Called from a platform thread. */
pid_t sup_posix_fork(const char *path, char *const argv[]);

#ifdef __cplusplus
}
#endif

#endif
