/*
 * Wraps inotify, timerfd and the monotonic clock in a C interface. The create functions hand out a
 * plain descriptor, which the caller passes to the processing or arming function and finally to
 * the matching destroy function. Nothing is kept between calls except what the kernel holds behind
 * that descriptor.
 */
#include "flyer/watch.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "close_fd.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"

extern "C" {

int drone_inotify_create(const char *path, uint32_t mask)
{
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "inotify_init1: %s\n", strerror(errno));
        return -1;
    }
    char host[768];
    // The kernel is given the translated host path, while the log below names the board path the
    // caller asked for.
    if (ozl_board_path(path, host, sizeof(host)) == nullptr ||
        inotify_add_watch(fd, host, mask) < 0) {
        FLYER_LOG(FLYER_LOG_ERR, "inotify_add_watch(%s): %s\n", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int drone_inotify_process_fd(int fd, drone_inotify_cb cb, void *userdata)
{
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) < 0 || pending <= 0)
        return pending < 0 ? -1 : 0;
    alignas(inotify_event) char local[512];
    char *buffer = static_cast<size_t>(pending) <= sizeof(local)
                       ? local
                       : static_cast<char *>(malloc(static_cast<size_t>(pending)));
    if (buffer == nullptr)
        return -1;
    // Events that arrive after the FIONREAD query stay queued for the next call.
    ssize_t got = read(fd, buffer, static_cast<size_t>(pending));
    if (got == pending) {
        // Each record: the header and its name, walked while a whole header remains.
        for (size_t at = 0; static_cast<size_t>(got) - at >= sizeof(inotify_event);) {
            inotify_event event;
            memcpy(&event, buffer + at, sizeof(event));
            if (event.len > static_cast<size_t>(got) - at - sizeof(event))
                break;
            // The callback gets a pointer into the buffer, so the event and its name are valid
            // only during the call.
            cb(reinterpret_cast<const inotify_event *>(buffer + at), userdata);
            at += sizeof(event) + event.len;
        }
    }
    if (buffer != local)
        free(buffer);
    return got == pending ? 0 : -1;
}

int drone_inotify_destroy(int fd)
{
    return flyer_close_fd(fd);
}

int drone_timer_create(void)
{
    // Non-blocking, so that the draining loop in drone_timer_arm ends once no expiration is
    // pending.
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        FLYER_LOG(FLYER_LOG_ERR, "timerfd_create: %s\n", strerror(errno));
    return fd;
}

int drone_timer_arm(int fd, uint32_t ms)
{
    // Drained before arming: drained after, a short delay could expire first and be lost.
    uint64_t expirations;
    while (read(fd, &expirations, sizeof(expirations)) > 0) {
    }
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    // For example, 1500 ms becomes 1 s and 500000000 ns. With 0 ms both fields are zero, which
    // disarms the timer.
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return timerfd_settime(fd, 0, &spec, nullptr) < 0 ? -1 : 0;
}

int drone_timer_destroy(int fd)
{
    return flyer_close_fd(fd);
}

int64_t drone_gettime_ms(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // extern "C"
