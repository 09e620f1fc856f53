/*
 * Reads, writes, searches and scans at board paths, resolving each through ozl::board_path() while
 * log lines keep the path the caller gave. The functions share no state, and each closes what it
 * opened before returning.
 */
#include "flyer/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "flyer_log.h"
#include "ozl/ozl_board.h"

extern "C" {

int drone_read_line(const char *path, char *buffer, size_t size)
{
    int fd = open(ozl::board_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "open(%s) for reading: %s\n", path, strerror(errno));
        return -1;
    }
    // One byte is held back for the terminator. With size 0 nothing is read, the buffer stays
    // untouched and the result is 0.
    ssize_t n = size > 0 ? read(fd, buffer, size - 1) : 0;
    if (n < 0)
        FLYER_LOG(FLYER_LOG_ERR, "read(%s): %s\n", path, strerror(errno));
    close(fd);
    if (n < 0 || size == 0)
        return n < 0 ? -1 : 0;
    buffer[n] = '\0';
    buffer[strcspn(buffer, "\n")] = '\0';
    return 0;
}

int drone_write_line(const char *path, const char *text)
{
    int fd = open(ozl::board_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "open(%s) for writing: %s\n", path, strerror(errno));
        return -1;
    }
    size_t len = strlen(text);
    ssize_t n = write(fd, text, len);
    if (n != static_cast<ssize_t>(len))
        FLYER_LOG(FLYER_LOG_ERR, "write(%s): %s\n", path, strerror(errno));
    close(fd);
    // A short write counts as a failure, though the file is already truncated by then.
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

int drone_grep_key(const char *path, const char *key, char *buffer, size_t size)
{
    FILE *f = fopen(ozl::board_path(path).c_str(), "re");
    if (f == nullptr || size == 0) {
        if (f != nullptr)
            fclose(f);
        return -1;
    }
    const std::string wanted = std::string(key) + "=";
    char line[256];
    int ret = -1;
    while (ret != 0 && fgets(line, sizeof(line), f) != nullptr) {
        // The key may stand anywhere in the line: "rev" finds "5" in "board rev=5".
        const char *at = strstr(line, wanted.c_str());
        if (at == nullptr)
            continue;
        // A value too long for the buffer is cut but still terminated.
        snprintf(buffer, size, "%s", at + wanted.size());
        buffer[strcspn(buffer, "\n")] = '\0';
        ret = 0;
    }
    fclose(f);
    return ret;
}

int drone_scan_dir(const char *path, void (*cb)(const char *, const char *, void *), void *userdata)
{
    DIR *dir = opendir(ozl::board_path(path).c_str());
    if (dir == nullptr) {
        FLYER_LOG(FLYER_LOG_ERR, "opendir(%s): %s\n", path, strerror(errno));
        return -1;
    }
    // The name belongs to the directory stream and may be overwritten by the next readdir(), so a
    // callback must copy what it keeps.
    while (const dirent *entry = readdir(dir))
        cb(path, entry->d_name, userdata);
    closedir(dir);
    return 0;
}

} // extern "C"
