/*
 * Pushes written data down to storage. A stream is flushed before its fsync, because fsync cannot
 * see bytes still in the stdio buffer.
 */
#include "media_sync.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" {

int MEDIA_Sync_Stream(FILE *file)
{
    if (file == nullptr || fflush(file) != 0)
        return -1;
    return fsync(fileno(file)) == 0 ? 0 : -1;
}

int MEDIA_Sync_Close(FILE *file)
{
    if (file == nullptr)
        return 0;
    int result = MEDIA_Sync_Stream(file);
    // Closed even after a failed sync, so the stream is released either way.
    if (fclose(file) != 0)
        result = -1;
    return result;
}

int MEDIA_Sync_Path(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = fsync(fd) == 0 ? 0 : -1;
    close(fd);
    return result;
}

int MEDIA_Sync_Folder(const char *path)
{
    if (path == nullptr)
        return -1;
    const char *slash = strrchr(path, '/');
    // "a.jpg" gives "."; "/a.jpg" gives an empty folder, synced as "/".
    std::string folder = slash == nullptr ? "." : std::string(path, slash);
    return MEDIA_Sync_Path(folder.empty() ? "/" : folder.c_str());
}

} // extern "C"
