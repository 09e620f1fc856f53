/* Poll-loop sources: inotify watches and monotonic one-shot timers. Descriptors belong to
 * the caller. */
#ifndef FLYER_WATCH_H
#define FLYER_WATCH_H

#include <stdint.h>
#include <sys/inotify.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*drone_inotify_cb)(const struct inotify_event *event, void *userdata);

/* A new inotify descriptor watching path (a board path) for mask; -1 (logged). */
int drone_inotify_create(const char *path, uint32_t mask);
/* Reads every pending event and calls cb with each; 0, or -1 when the read failed. */
int drone_inotify_process_fd(int fd, drone_inotify_cb cb, void *userdata);
/* Closes fd when it is not negative; returns fd. */
int drone_inotify_destroy(int fd);

/* A non-blocking monotonic timer descriptor; -1 (logged). */
int drone_timer_create(void);
/* Arms the timer once for ms (0 disarms) and drops any expiry not read yet; 0 or -1. */
int drone_timer_arm(int fd, uint32_t ms);
/* Closes fd when it is not negative; returns fd. */
int drone_timer_destroy(int fd);
/* The monotonic clock in milliseconds. */
int64_t drone_gettime_ms(void);

#ifdef __cplusplus
}
#endif

#endif
