// The listing of an area's directory: one line per entry into the area's list file, sent to
// the phone as a download without checkpoints.
#include "app_ftp_area.h"

#include "relay_log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ozl/ozl_board.h"

namespace
{

void failed(AppFtpArea *area, uint16_t userHandle)
{
    BLS_FTP_Server_SendString(area->service, userHandle, "error");
    area->path[0] = '\0';
    area->end(userHandle, 0);
}

// The list file, created afresh without following a link.
FILE *create_list(const char *path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "w");
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

extern "C" void processListCmd(AppFtpArea *area, uint16_t userHandle)
{
    const char *function = "processListCmd";
    if (ozl_board_path(area->listFile, area->path, sizeof area->path) == nullptr)
        return failed(area, userHandle);
    DIR *dir = opendir(area->directory);
    if (dir == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Cannot open list directory: %s: %s", function, 261,
                  area->directory, strerror(errno));
        return failed(area, userHandle);
    }
    FILE *list = create_list(area->path);
    if (list == nullptr) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Cannot open list file: %s: %s", function, 271, area->path,
                  strerror(errno));
        closedir(dir);
        return failed(area, userHandle);
    }
    for (const dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char name[512];
        // Skipped rather than cut: a cut name would list another file.
        if (snprintf(name, sizeof name, "%s/%s", area->directory, entry->d_name) >=
            static_cast<int>(sizeof name))
            continue;
        struct stat st;
        // The entry itself: a link is listed, not followed.
        if (lstat(name, &st) != 0) {
            RELAY_LOG(RELAY_LOG_WARNING, "%s:%d Cannot retrive information from file: %s: %s",
                      function, 287, name, strerror(errno));
            fclose(list);
            closedir(dir);
            return failed(area, userHandle);
        }
        struct tm when;
        localtime_r(&st.st_mtime, &when);
        if (fprintf(list, "%crwxr-xr-x  %ld root     root           %u %d  %d %d %s\n",
                    S_ISDIR(st.st_mode) ? 'd' : '-', static_cast<long>(st.st_ino),
                    static_cast<unsigned>(st.st_size), when.tm_mon, when.tm_mday, when.tm_year,
                    entry->d_name) < 0)
            break;
    }
    closedir(dir);
    // A full disk fails a line, the flush or the close: a cut listing is never sent as whole.
    const bool whole = !ferror(list) && fflush(list) == 0;
    if (fclose(list) != 0 || !whole) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s: Cannot write list file: %s: %s", function, area->path,
                  strerror(errno));
        unlink(area->path);
        return failed(area, userHandle);
    }
    BLS_FTP_Server_SendFile(area->service, userHandle, area->path, 1, area->end);
}
