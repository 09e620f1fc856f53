#include <errno.h>
#include <string.h>

#include "context.h"
#include "ozl/ozl_dev.h"

int poll_retrying(struct pollfd *fds, int count, int timeout_ms)
{
    for (;;) {
        int n = ozl_dev_poll(fds, static_cast<nfds_t>(count), timeout_ms);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            MLOG(LOG_ERR, "poll: %s\n", strerror(errno));
            return -1;
        }
    }
}
