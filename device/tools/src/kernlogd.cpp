/*
 * Forwards kernel messages to qlog one line at a time until a read fails or returns nothing. Each
 * read lands behind the unfinished line kept from the one before; complete lines are logged and
 * the remainder moves to the front of the buffer.
 */
#include "kernlogd.h"

#include <fcntl.h>
#include <sys/klog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ozl/ozl_board.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(kernlogd);

namespace
{

enum { log_info = 6 };
constexpr int klog_read = 2; // blocks until the log holds messages, consumes what it returns
constexpr size_t buffer_size = 16384;
constexpr const char *board_kmsg = "/proc/kmsg";

int board_log = -1;

} // namespace

extern "C" ssize_t kernlogd_read(char *buffer, size_t len)
{
    const char *root = ozl_board_root();
    if (root == nullptr || root[0] == '\0')
        return klogctl(klog_read, buffer, static_cast<int>(len));
    if (board_log < 0)
        board_log = open(ozl::board_path(board_kmsg).c_str(), O_RDONLY | O_CLOEXEC);
    if (board_log < 0)
        return -1;
    ssize_t n = read(board_log, buffer, len);
    if (n == 0) {
        // A read of 0 bytes sets no errno, and kernlogd_main prints errno when it stops.
        errno = EPIPE; // every writer of the board's log has gone
        return -1;
    }
    return n;
}

extern "C" int kernlogd_main(int argc, char **argv)
{
    if (argc > 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 1;
    }
    static char buffer[buffer_size];
    size_t kept = 0;
    // After a line too long for the buffer, the rest of it up to its newline is dropped too.
    bool dropping = false;
    for (;;) {
        // kept is below 16383 here, because a full buffer is emptied at the end of the loop, so
        // the length is at least 1.
        ssize_t n = kernlogd_read(buffer + kept, buffer_size - 1 - kept);
        if (n <= 0) {
            fprintf(stderr, "klogctl(2): %s\n", strerror(errno));
            break;
        }
        size_t end = kept + static_cast<size_t>(n);
        size_t start = 0;
        // Bytes before kept were searched in an earlier round and hold no newline.
        for (size_t i = kept; i < end; i++) {
            if (buffer[i] != '\n')
                continue;
            buffer[i] = '\0';
            if (!dropping)
                qlog_log(log_info, &__qlog_cookie_kernlogd, "%s", buffer + start);
            dropping = false;
            start = i + 1;
        }
        kept = end - start;
        memmove(buffer, buffer + start, kept);
        // Only a single unfinished line can fill the buffer; it is discarded unlogged.
        if (kept == buffer_size - 1) {
            kept = 0;
            dropping = true;
        }
    }
    if (board_log >= 0) {
        close(board_log);
        board_log = -1;
    }
    return 0;
}
