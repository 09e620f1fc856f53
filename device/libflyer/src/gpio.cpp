/*
 * Reads and writes the GPIO value and edge files in two ways. Calls that take a name open the
 * file, transfer and close it again; calls that take a descriptor reuse one the caller holds and
 * rewind it each time. Both get their files from open_file(), which builds the sysfs path and
 * resolves it for the board.
 */
#include "flyer/gpio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "close_fd.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"

namespace
{

// Opens "<root>/<name>/<file>" with flags; -1 (logged with what) on failure.
int open_file(const char *name, const char *file, int flags, const char *what)
{
    char path[256];
    snprintf(path, sizeof(path), "%s/%s/%s", DRONE_GPIO_ROOT, name, file);
    char host[768];
    int fd =
        ozl_board_path(path, host, sizeof(host)) != nullptr ? open(host, flags | O_CLOEXEC) : -1;
    // The what text is a format that must take two strings, the path and then the error.
    if (fd < 0)
        FLYER_LOG(FLYER_LOG_ERR, what, path, strerror(errno));
    return fd;
}

int write_text(int fd, const char *text, const char *name)
{
    size_t len = strlen(text);
    if (write(fd, text, len) != static_cast<ssize_t>(len)) {
        FLYER_LOG(FLYER_LOG_ERR, "write(%s): %s\n", name, strerror(errno));
        return -1;
    }
    return 0;
}

int write_file(const char *name, const char *file, const char *text)
{
    // Without O_CREAT a missing GPIO is an error and no stray file appears.
    int fd = open_file(name, file, O_WRONLY, "open(%s) for writing: %s\n");
    if (fd < 0)
        return -1;
    int ret = write_text(fd, text, name);
    close(fd);
    return ret;
}

} // namespace

extern "C" {

int drone_gpio_out(const char *name, int value)
{
    return write_file(name, "value", value ? "1\n" : "0\n");
}

int drone_gpio_in(const char *name)
{
    int fd = open_file(name, "value", O_RDONLY, "open(%s) for reading: %s\n");
    if (fd < 0)
        return -1;
    char text[3];
    ssize_t n = read(fd, text, sizeof(text));
    if (n < 0)
        FLYER_LOG(FLYER_LOG_ERR, "read(%s): %s\n", name, strerror(errno));
    close(fd);
    // An empty read gives 0, the same as a low value.
    return n < 0 ? -1 : (n > 0 && text[0] == '1');
}

int drone_gpio_open_out(const char *name)
{
    return open_file(name, "value", O_WRONLY, "open(%s) for writing: %s\n");
}

int drone_gpio_set_value(int fd, int value)
{
    // The descriptor is tested first, so a negative one reaches no system call; errno is then
    // unset, hence the explicit EBADF.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0 || write(fd, value ? "1\n" : "0\n", 2) != 2) {
        FLYER_LOG(FLYER_LOG_ERR, "write: %s\n", strerror(fd < 0 ? EBADF : errno));
        return -1;
    }
    return 0;
}

int drone_gpio_get_value(int fd)
{
    char text[2];
    // Each read leaves the offset past the value, so it must go back to the start. A sysfs poll
    // also needs this fresh read before it can wait for the next edge.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof(text));
    return n < 0 ? -1 : (n > 0 && text[0] == '1');
}

int drone_gpio_close(int fd)
{
    return flyer_close_fd(fd);
}

int drone_gpio_edge_set(const char *name, const char *edge)
{
    return write_file(name, "edge", edge);
}

int drone_gpio_monitor_create(const char *name, drone_gpio_monitor *monitor)
{
    monitor->fd = open_file(name, "value", O_RDONLY, "open(%s) for reading: %s\n");
    monitor->events = DRONE_GPIO_POLL_EVENTS;
    return monitor->fd < 0 ? -1 : 0;
}

void drone_gpio_monitor_destroy(drone_gpio_monitor *monitor)
{
    drone_gpio_close(monitor->fd);
    // With the descriptor at -1, a second destroy closes nothing.
    monitor->fd = -1;
}

} // extern "C"
