/*
 * Client side of the daemon's socket: link_connect opens a connection, link_request sends one
 * packet on it and blocks for the one-byte answer, and link_watch joins the two and hands the
 * caller the open descriptor, on which later packets are events. The caller closes the descriptor
 * it gets.
 */
#include "prop_link.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace kutils
{

const char *daemon_socket_path()
{
    // Owns the text behind the returned pointer, which the next call on the same thread replaces.
    static thread_local std::string path;
    path = ozl::board_path(SYS_PROP_DAEMON_SOCKET);
    return path.c_str();
}

int link_connect()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char *path = daemon_socket_path();
    if (strlen(path) >= sizeof address.sun_path)
        return -1;
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool link_request(int fd, char code, const char *name, const char *value)
{
    std::string packet(1, code);
    packet += name;
    if (value != nullptr)
        packet.append("\n").append(value);
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
        return false;
    // Stays a failure unless a byte arrives; a closed connection gives n of 0 and so false.
    char reply = REPLY_FAILED;
    ssize_t n;
    do
        n = recv(fd, &reply, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 1 && reply == REPLY_OK;
}

int link_watch(const char *name)
{
    int fd = link_connect();
    if (fd >= 0 && !link_request(fd, REQUEST_WATCH, name, nullptr)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace kutils
