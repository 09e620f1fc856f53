/*
 * Replaces a file in one step: the parts are written in order to a temporary file, flushed, and
 * renamed over the target, so an opener finds either the old content or the new. Any failure up to
 * the rename removes the temporary and returns -1 with the errno of the failed step.
 */
#include "ozl/ozl_file_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

bool write_all(int fd, const ozl_file_part &part)
{
    const char *p = static_cast<const char *>(part.data);
    size_t left = part.size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The rename reaches the disk with its folder.
void sync_folder(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // "a/b" gives "a/", "/b" gives "/" and a bare "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace

extern "C" int ozl_file_replace(const char *path, const char *temporary, const ozl_file_part *parts,
                                size_t count, mode_t mode)
{
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i)
        ok = write_all(fd, parts[i]);
    // The data must be on disk before the rename, or a crash could leave the new name on
    // incomplete content.
    ok = ok && fsync(fd) == 0;
    if (!ok) {
        // close and unlink may overwrite errno.
        const int err = errno;
        close(fd);
        unlink(temporary);
        errno = err;
        return -1;
    }
    if (close(fd) != 0 || rename(temporary, path) != 0) {
        const int err = errno;
        unlink(temporary);
        errno = err;
        return -1;
    }
    sync_folder(path);
    return 0;
}
