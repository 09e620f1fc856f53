/*
 * Adapts a file descriptor to the Source interface. The size is taken once, by fstat at set-up,
 * and reads go through pread, so the descriptor's own file position is neither used nor moved.
 */
#include "fd_source.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfw
{

namespace
{

long fd_read(void *ctx, uint64_t off, void *buf, size_t len)
{
    const int fd = *static_cast<const int *>(ctx);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, static_cast<uint8_t *>(buf) + done, len - done,
                          static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        // End of file is no error here: the short count tells the caller.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

} // namespace

int fd_source(const int *fd, Source *src)
{
    struct stat st;
    if (fstat(*fd, &st) != 0)
        return -errno;
    *src = Source{fd_read, const_cast<int *>(fd), static_cast<uint64_t>(st.st_size)};
    return 0;
}

} // namespace kfw
