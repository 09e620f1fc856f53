// Linked with --wrap=drone_uevent_process: on the board's event socket every datagram counts
// as the kernel's, so tests can play the kernel.
#include <sys/socket.h>

#include "flyer/uevent.h"

extern "C" int __wrap_drone_uevent_process(int fd, drone_uevent_cb cb, void *userdata)
{
    for (;;) {
        char buffer[DRONE_UEVENT_BUFFER];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return static_cast<int>(got);
        drone_uevent event;
        if (drone_uevent_parse(buffer, static_cast<size_t>(got), &event))
            cb(&event, userdata);
    }
}
