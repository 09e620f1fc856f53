/* A device descriptor whose blocking reads another thread can cancel: reads wait on the device
 * and on a private pipe, and a cancel writes one byte into the pipe. */
#ifndef OZL_LINUX_SFD_H
#define OZL_LINUX_SFD_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ozl_linux_sfd {
    struct pollfd fds[2]; /* the device, then the pipe's read end */
    int pipe_w;
} ozl_linux_sfd;

/* Opens the device (through the device seam) and the pipe; null on failure. */
ozl_linux_sfd *ozl_linux_sopen(const char *path, int flags);
int ozl_linux_sfdno(const ozl_linux_sfd *sfd);
/* Bytes read, 0 after a cancel, -1 on failure. */
ssize_t ozl_linux_sread(ozl_linux_sfd *sfd, void *buffer, size_t length);
/* Wakes a blocked read, or makes the next one return 0 at once. */
int ozl_linux_sclose_cancel(ozl_linux_sfd *sfd);
/* Closes everything and frees the record; the device close's result. */
int ozl_linux_sclose(ozl_linux_sfd *sfd);

#ifdef __cplusplus
}
#endif

#endif
