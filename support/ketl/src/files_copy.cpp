/*
 * Copies one file to another name through raw descriptors, with optional overwriting and optional
 * removal of the source. Both names are made absolute on the heap and compared, and the
 * destination is opened only after that comparison and the overwrite test have passed. The source
 * is deleted only once both descriptors have closed without error.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_path.h"
#include "ketl/ketl_files.h"
#include "ketl_log.h"

namespace
{
constexpr size_t kBlock = 512;

// A write may accept only part of the data, so pointer and length advance by what was taken: 200
// of 512 bytes leaves 312 for the next round. A call interrupted by a signal is repeated.
bool write_all(int fd, const uint8_t *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= (size_t)n;
    }
    return true;
}

ssize_t read_block(int fd, uint8_t *block)
{
    ssize_t n;
    do
        n = read(fd, block, kBlock);
    while (n < 0 && errno == EINTR);
    return n;
}

// Blocks of 512 bytes until a short or empty read.
uint32_t copy_blocks(int from, int to)
{
    uint8_t block[kBlock];
    for (;;) {
        ssize_t n = read_block(from, block);
        if (n < 0 || !write_all(to, block, (size_t)n))
            return KETL_RETURN_FAILED;
        if ((size_t)n < kBlock)
            return KETL_RETURN_OK;
    }
}

// Two names for one file: the same text, or the same inode under another spelling.
bool same_file(const char *a, const char *b)
{
    if (strcmp(a, b) == 0)
        return true;
    struct stat sa;
    struct stat sb;
    // Inode numbers are unique only within one file system, so the device must match too. A
    // destination that does not exist yet fails stat and counts as different.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
} // namespace

extern "C" uint32_t KETL_FileCopyFile(const char *source, const char *destination,
                                      uint8_t same_path, uint8_t overwrite, uint8_t delete_source)
{
    if (source == NULL || destination == NULL || source[0] == 0 || destination[0] == 0)
        return KETL_RETURN_FAILED;
    ketl::HeapPath from(ketl::absolute_path(source));
    ketl::HeapPath to(ketl::absolute_path(destination));
    if (from.path == NULL || to.path == NULL)
        return KETL_RETURN_NO_MEMORY;
    if (same_file(from.path, to.path)) {
        // Opening the destination would truncate the source before it is read.
        return same_path ? KETL_RETURN_OK : KETL_RETURN_FAILED;
    }
    if (!overwrite && access(to.path, F_OK) == 0)
        return KETL_RETURN_FAILED;

    int in = open(from.path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        KETL_LOG(SUP_LOG_ERR, "Source file %s not found.", from.path);
        return KETL_RETURN_FAILED;
    }
    int out = open(to.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ketl::kFileMode);
    if (out < 0) {
        close(in);
        return KETL_RETURN_FAILED;
    }
    KETL_LOG(SUP_LOG_INFO, "Copying file %s to %s...", from.path, to.path);
    uint32_t ret = copy_blocks(in, out);
    bool closed = close(in) == 0;
    closed = close(out) == 0 && closed;
    // A copy error is kept as it is; a close error is reported only after a good copy, and it also
    // keeps the source from being deleted.
    if (ret == KETL_RETURN_OK && !closed)
        ret = KETL_RETURN_CLOSE_FAILED;
    if (ret == KETL_RETURN_OK && delete_source)
        ret = KETL_FileDeleteFile(from.path);
    return ret;
}
