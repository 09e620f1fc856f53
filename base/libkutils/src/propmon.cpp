/*
 * Wraps one daemon connection as a monitor that the caller polls and reads without blocking.
 * Filters are watch requests on that connection, so the daemon does the matching and
 * propmon_receive just takes the next packet as a name. propmon_new allocates the monitor and
 * propmon_destroy closes and frees it.
 */
#include "kutils/propmon.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kutils/sys_prop.h"
#include "prop_link.h"
#include "prop_store.h"

struct propmon {
    int fd;
};

extern "C" {

struct propmon *propmon_new(void)
{
    int fd = kutils::link_connect();
    if (fd < 0)
        return nullptr;
    auto *monitor = static_cast<propmon *>(malloc(sizeof(propmon)));
    if (monitor == nullptr) {
        close(fd);
        return nullptr;
    }
    monitor->fd = fd;
    return monitor;
}

int propmon_add_filter_match(struct propmon *monitor, const char *name)
{
    if (monitor == nullptr || !kutils::valid_name(name))
        return -EINVAL;
    return kutils::link_request(monitor->fd, kutils::REQUEST_WATCH, name, nullptr) ? 0 : -EPIPE;
}

int propmon_start(struct propmon *monitor)
{
    // Nothing to switch on: a watch takes effect as soon as propmon_add_filter_match succeeds.
    return monitor == nullptr ? -EINVAL : 0;
}

int propmon_get_fd(struct propmon *monitor)
{
    return monitor == nullptr ? -EINVAL : monitor->fd;
}

int propmon_receive(struct propmon *monitor, char *name)
{
    if (monitor == nullptr || name == nullptr)
        return -EINVAL;
    char event[kutils::PACKET_MAX];
    ssize_t n = recv(monitor->fd, event, sizeof event, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? -EAGAIN : -errno;
    // 0 bytes means the daemon closed the connection; 64 or more would leave no room for the
    // terminating zero.
    if (n == 0 || n >= SYS_PROP_NAME_MAX)
        return -EPIPE;
    memcpy(name, event, static_cast<size_t>(n));
    name[n] = '\0';
    return 0;
}

void propmon_destroy(struct propmon *monitor)
{
    if (monitor == nullptr)
        return;
    close(monitor->fd);
    free(monitor);
}

} // extern "C"
