// Reading a boot volume, shared by both back-ends.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace volinst
{

// Reads fd to its end in 256-byte reads, then closes it: 0 at the end, or the failed read's
// result.
ssize_t read_whole(int fd);
// One read of fd, then closes it: the read's result.
int read_once(int fd, void *buffer, size_t size);

} // namespace volinst
