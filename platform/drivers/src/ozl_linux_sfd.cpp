/*
 * Pairs a device descriptor with a pipe so that another thread can end a blocked read. The read
 * polls both; a byte written to the pipe by ozl_linux_sclose_cancel makes it return 0. The
 * structure owns all three descriptors until ozl_linux_sclose, which must come after the last
 * read.
 */
#include "ozl/ozl_linux_sfd.h"

#include "ozl/ozl_dev.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" ozl_linux_sfd *ozl_linux_sopen(const char *path, int flags)
{
    int fd = ozl_dev_open(path, flags);
    if (fd < 0)
        return nullptr;
    auto *sfd = static_cast<ozl_linux_sfd *>(calloc(1, sizeof(ozl_linux_sfd)));
    int pipefd[2];
    if (sfd == nullptr || pipe2(pipefd, O_CLOEXEC) != 0) {
        int err = errno;
        free(sfd);
        ozl_dev_close(fd);
        errno = err;
        return nullptr;
    }
    sfd->fds[0] = {fd, POLLIN, 0};
    sfd->fds[1] = {pipefd[0], POLLIN, 0};
    sfd->pipe_w = pipefd[1];
    return sfd;
}

extern "C" int ozl_linux_sfdno(const ozl_linux_sfd *sfd)
{
    return sfd->fds[0].fd;
}

extern "C" ssize_t ozl_linux_sread(ozl_linux_sfd *sfd, void *buffer, size_t length)
{
    if (ozl_dev_poll(sfd->fds, 2, -1) <= 0)
        return -1;
    // A hung-up or failed device counts as readable: its read reports what happened.
    if (sfd->fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        return ozl_dev_read(sfd->fds[0].fd, buffer, length);
    // Device data goes first; a cancel byte stays in the pipe until a read finds the device idle,
    // and each byte ends one read.
    if (sfd->fds[1].revents & POLLIN) {
        char byte;
        return read(sfd->fds[1].fd, &byte, 1) == 1 ? 0 : -1;
    }
    return -1;
}

extern "C" int ozl_linux_sclose_cancel(ozl_linux_sfd *sfd)
{
    const char zero = 0;
    return write(sfd->pipe_w, &zero, 1) == 1 ? 0 : -1;
}

extern "C" int ozl_linux_sclose(ozl_linux_sfd *sfd)
{
    close(sfd->pipe_w);
    close(sfd->fds[1].fd);
    int ret = ozl_dev_close(sfd->fds[0].fd);
    free(sfd);
    return ret;
}
