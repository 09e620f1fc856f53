/* Running programs and shell commands with logged results. Both block the calling thread.
 * Under a board root, programs and the shell come from the root and PATH holds only the
 * board's folders. */
#ifndef FLYER_PROCESS_H
#define FLYER_PROCESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest command drone_system runs, with its terminating zero. */
#define DRONE_SYSTEM_MAX 512

/* Runs program (argv NULL-terminated) as the leader of its own process group. timeout_ms > 0:
 * waits at most that long, then -1 with the child left running. The exit status (0..255), or
 * -1 (killed by a signal, fork failure). */
int drone_exec(const char *program, char *const argv[], int timeout_ms);
/* Formats a command and runs it through the shell: its exit status (0 when it succeeded), or
 * -1 (killed by a signal, could not start, longer than DRONE_SYSTEM_MAX: refused, not cut). */
int drone_system(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
