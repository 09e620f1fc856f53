/*
 * Receives kernel device events and hands them, parsed, to a callback. Opening gives a
 * non-blocking socket: netlink normally, or a Unix datagram socket when a board root is set.
 * drone_uevent_process then drains it, checking the sender of a datagram before parsing it.
 * Parsing works in place, so an event only points into the receive buffer.
 */
#include "flyer/uevent.h"

#include <errno.h>
#include <stddef.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include "close_fd.h"
#include "flyer_log.h"
#include "ozl/ozl_board.h"

namespace
{

struct Action {
    const char *name;
    int code;
};

constexpr Action actions[] = {{"add", DRONE_UEVENT_ADD},
                              {"remove", DRONE_UEVENT_REMOVE},
                              {"change", DRONE_UEVENT_CHANGE},
                              {"move", DRONE_UEVENT_MOVE}};

int action_code(const char *text)
{
    for (const Action &a : actions)
        if (strcmp(a.name, text) == 0)
            return a.code;
    return DRONE_UEVENT_OTHER;
}

int fail(int fd, const char *what)
{
    FLYER_LOG(FLYER_LOG_ERR, what, strerror(errno));
    if (fd >= 0)
        close(fd);
    return -1;
}

// The board's own event socket: a datagram socket at the board path, credentials on.
int open_board_socket(int rcvbuf_size)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(fd, "socket: %s\n");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (ozl_board_path(DRONE_UEVENT_BOARD_SOCKET, addr.sun_path, sizeof(addr.sun_path)) == nullptr)
        return fail(fd, "bind(PF_NETLINK): %s\n");
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(addr.sun_path);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf_size, sizeof(rcvbuf_size)) < 0)
        return fail(fd, "setsockopt(SO_RCVBUFFORCE): %s\n");
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) < 0)
        return fail(fd, "setsockopt(SO_PASSCRED): %s\n");
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0)
        return fail(fd, "bind(PF_NETLINK): %s\n");
    return fd;
}

// Under a board root, a datagram from the simulated kernel's own socket.
bool from_board_kernel(const sockaddr_storage &from, socklen_t length)
{
    if (ozl_board_root()[0] == '\0' || from.ss_family != AF_UNIX)
        return false;
    char kernel[sizeof(sockaddr_un::sun_path)];
    if (ozl_board_path(DRONE_UEVENT_BOARD_KERNEL, kernel, sizeof kernel) == nullptr)
        return false;
    const auto &address = reinterpret_cast<const sockaddr_un &>(from);
    const size_t path_length = length - offsetof(sockaddr_un, sun_path);
    // The length test must come first: an unnamed sender's address holds only the family, so there
    // is no path to read. sun_path may lack a terminator, hence the bounded calls, and comparing
    // lengths keeps a mere prefix from matching.
    return length > offsetof(sockaddr_un, sun_path) &&
           strnlen(address.sun_path, path_length) == strlen(kernel) &&
           strncmp(address.sun_path, kernel, path_length) == 0;
}

} // namespace

extern "C" {

int drone_uevent_open(int rcvbuf_size)
{
    if (ozl_board_root()[0] != '\0')
        return open_board_socket(rcvbuf_size);
    int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return fail(fd, "socket: %s\n");
    int on = 1;
    // The FORCE variant can exceed the system's receive buffer limit but needs CAP_NET_ADMIN.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf_size, sizeof(rcvbuf_size)) < 0)
        return fail(fd, "setsockopt(SO_RCVBUFFORCE): %s\n");
    // Without the attached credentials drone_uevent_process would reject every netlink datagram.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) < 0)
        return fail(fd, "setsockopt(SO_PASSCRED): %s\n");
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // A netlink port must be unique, so a process can bind only one uevent socket at a time with
    // its pid.
    addr.nl_pid = static_cast<uint32_t>(getpid());
    // This is a bit mask: bit 0 joins multicast group 1, where the kernel sends its uevents.
    addr.nl_groups = 1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0)
        return fail(fd, "bind(PF_NETLINK): %s\n");
    return fd;
}

// Splits the null-terminated NAME=value strings by overwriting the first = of each with a
// terminator; the event points into message, which must outlive it. ACTION=add,
// DEVPATH=/devices/x, SUBSYSTEM=block and DEVNAME=sda give three named fields and one property. A
// repeated named key is kept as a property, and properties past the maximum are dropped. Returns 1
// only if all three named fields were found.
int drone_uevent_parse(char *message, size_t len, drone_uevent *event)
{
    memset(event, 0, sizeof(*event));
    // The summary line ("add@/devices/...") has no "=" and is passed over as any such text.
    for (size_t at = 0; at < len;) {
        char *text = message + at;
        size_t n = strnlen(text, len - at);
        if (n == len - at)
            break; // not terminated: the rest is dropped
        at += n + 1;
        char *equals = strchr(text, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        const char *value = equals + 1;
        if (strcmp(text, "ACTION") == 0 && event->action_str == nullptr) {
            event->action_str = value;
            event->action = action_code(value);
        } else if (strcmp(text, "DEVPATH") == 0 && event->devpath == nullptr) {
            event->devpath = value;
        } else if (strcmp(text, "SUBSYSTEM") == 0 && event->subsystem == nullptr) {
            event->subsystem = value;
        } else if (event->nprops < DRONE_UEVENT_MAX_PROPS) {
            event->prop_names[event->nprops] = text;
            event->prop_values[event->nprops] = value;
            event->nprops++;
        }
    }
    return event->action_str != nullptr && event->devpath != nullptr && event->subsystem != nullptr;
}

int drone_uevent_sender_is_kernel(const struct ucred *cred, uint32_t sender_port)
{
    return cred != nullptr && cred->uid == 0 && cred->pid == 0 && sender_port == 0;
}

int drone_uevent_process(int fd, drone_uevent_cb cb, void *userdata)
{
    for (;;) {
        char buffer[DRONE_UEVENT_BUFFER];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        sockaddr_storage from{};
        iovec iov = {buffer, sizeof(buffer)};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        // The socket does not block, so once it is empty this gives -1 with EAGAIN, the usual way
        // out of the loop.
        ssize_t got = recvmsg(fd, &msg, 0);
        if (got <= 0)
            return static_cast<int>(got);
        const ucred *cred = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
        // A netlink sender is the kernel only with port 0; any other family has no port.
        uint32_t port = from.ss_family == AF_NETLINK
                            ? reinterpret_cast<const sockaddr_nl *>(&from)->nl_pid
                            : UINT32_MAX;
        // A sender that is neither the kernel nor the board's kernel socket ends the call. Only
        // here is the result positive, with errno set to EIO.
        if (!drone_uevent_sender_is_kernel(cred, port) &&
            !from_board_kernel(from, msg.msg_namelen)) {
            errno = EIO;
            return static_cast<int>(got);
        }
        // A datagram that fills the buffer or was cut is dropped, as its last property may be
        // incomplete.
        if (got >= DRONE_UEVENT_BUFFER || (msg.msg_flags & MSG_TRUNC) != 0)
            continue;
        drone_uevent event;
        // The event and its strings are valid only during the callback, because the buffer is
        // reused for the next datagram.
        if (drone_uevent_parse(buffer, static_cast<size_t>(got), &event))
            cb(&event, userdata);
    }
}

// ACTION, DEVPATH and SUBSYSTEM have their own fields and are not found here unless the message
// repeated them. The returned text lies in the message buffer and must not be freed.
const char *drone_uevent_property_get(const drone_uevent *event, const char *name)
{
    for (int i = 0; i < event->nprops; i++)
        if (strcmp(event->prop_names[i], name) == 0)
            return event->prop_values[i];
    return nullptr;
}

int drone_uevent_close(int fd)
{
    return flyer_close_fd(fd);
}

} // extern "C"
