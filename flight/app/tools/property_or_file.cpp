/*
 * Fills a buffer with a setting taken from a system property or a file, and falls back to a
 * default when the source is empty, absent or unreadable.
 */
#include "property_or_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace
{

/* Length of the value read into buffer (size - 1 bytes at most), or -5. */
long read_property(const char *name, size_t size, char *buffer)
{
    char value[SYS_PROP_VALUE_MAX];
    size_t n = static_cast<size_t>(sys_prop_get(name, value, nullptr));
    // One byte stays free for the terminator: with size 8, a 20-byte value keeps 7.
    n = std::min(n, size - 1);
    memcpy(buffer, value, n);
    return static_cast<long>(n);
}

// A file that cannot be opened counts as empty (0), while a failed read gives -EIO. The bytes are
// kept as read, a trailing newline included.
long read_file(const char *path, size_t size, char *buffer)
{
    int fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n;
    do
        n = read(fd, buffer, size - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n < 0 ? -EIO : n;
}

} // namespace

extern "C" int SYS_PROP_Read_Or_File(const char *name, const char *path, const char *default_value,
                                     size_t size, char *buffer)
{
    if (name == nullptr || path == nullptr || buffer == nullptr || size < 2)
        return -EINVAL;
    long n = getenv("SYS_PROP_FD") != nullptr ? read_property(name, size, buffer)
                                              : read_file(path, size, buffer);
    // Taken before the default replaces n, so a read error is still returned although buffer then
    // holds the default.
    int result = n < 0 ? static_cast<int>(n) : 0;
    if (n <= 0 && default_value != nullptr) {
        n = static_cast<long>(std::min(strlen(default_value), size - 1));
        memcpy(buffer, default_value, static_cast<size_t>(n));
    }
    buffer[n < 0 ? 0 : n] = '\0';
    return result;
}
