/* The device seam: the one way drivers reach board device nodes. Each call behaves like the
 * system call of the same name (-1 with errno on failure). Paths are board paths, resolved
 * through the board root. A test or the simulated board can register an in-process handler
 * for a device path; every later open of that exact path is then served by the handler, and
 * every call on the descriptor it returns goes to the handler too. */
#ifndef OZL_DEV_H
#define OZL_DEV_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A simulated device. Operations return a count or 0 on success and a negative errno value
 * on failure; a null operation fails with -ENOSYS (-ENOTTY for ioctl). */
typedef struct ozl_dev_ops {
    /* Opens one file of the device; *file is handed back to every later call on it. */
    int (*open)(void *ctx, const char *path, int flags, void **file);
    void (*close)(void *ctx, void *file);
    ssize_t (*read)(void *ctx, void *file, void *buf, size_t len);
    ssize_t (*write)(void *ctx, void *file, const void *buf, size_t len);
    int (*ioctl)(void *ctx, void *file, unsigned long request, void *arg);
    /* The subset of events (POLLIN, POLLOUT, POLLPRI, ...) that is ready now. */
    short (*poll)(void *ctx, void *file, short events);
    /* Returns the mapping, or NULL with *err set to a negative errno value. */
    void *(*mmap)(void *ctx, void *file, size_t len, int prot, int flags, off_t offset, int *err);
    int (*munmap)(void *ctx, void *file, void *addr, size_t len);
} ozl_dev_ops;

/* Serves every later open of path by ops (ctx is passed back to each operation). Returns 0,
 * or EEXIST when path already has a handler, EINVAL for a null argument. */
int ozl_dev_register(const char *path, const ozl_dev_ops *ops, void *ctx);
/* Removes the handler of path; files already open on it stay served until closed. Returns 0
 * or ENOENT. */
int ozl_dev_unregister(const char *path);
/* Tells pollers of every file open on path that its readiness may have changed. */
void ozl_dev_wake(const char *path);

int ozl_dev_open(const char *path, int flags, ...);
int ozl_dev_close(int fd);
ssize_t ozl_dev_read(int fd, void *buf, size_t len);
ssize_t ozl_dev_write(int fd, const void *buf, size_t len);
int ozl_dev_ioctl(int fd, unsigned long request, ...);
int ozl_dev_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);
void *ozl_dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
int ozl_dev_munmap(void *addr, size_t len);

#ifdef __cplusplus
}
#endif

#endif
