// The destroy functions' contract: a negative descriptor is accepted and every one returned.
#pragma once

#include <unistd.h>

inline int flyer_close_fd(int fd)
{
    if (fd >= 0)
        close(fd);
    return fd;
}
