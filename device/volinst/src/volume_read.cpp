/*
 * Both helpers take over the descriptor: it is closed after a failed read too, so the caller must
 * not use it again.
 */
#include "volume_read.h"

#include "ozl/ozl_dev.h"

namespace volinst
{

ssize_t read_whole(int fd)
{
    char chunk[256];
    ssize_t got;
    while ((got = ozl_dev_read(fd, chunk, sizeof(chunk))) > 0) {
    }
    ozl_dev_close(fd);
    return got;
}

int read_once(int fd, void *buffer, size_t size)
{
    int ret = static_cast<int>(ozl_dev_read(fd, buffer, size));
    ozl_dev_close(fd);
    return ret;
}

} // namespace volinst
