// UNIX stream lines: connect to the peer whenever it is there, drop writes while it is not.
#include "ozl/sup_uart_backends.h"

#include "ozl/ozl_assert.h"
#include "uart_socket.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr unsigned kUnixReconnectMs = 500;

UartFamilyLock unix_lock;

int unix_socket(const UartUnixPeer *peer)
{
    int fd, ret;
    OZL_CALL_ERRNO(POS, fd, socket(1, SOCK_STREAM, 0));
    if (fd < 0)
        return -1;
    const int one = 1;
    OZL_CALL_ERRNO(POS, ret, setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    if (ret < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&peer->addr), peer->len) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Returns 0 only for a connection made by this call; a line already connected or stopped gives -1.
// The lock is held through the connect, so reader and writer cannot both connect and leave one
// socket without an owner.
int pos_unix_reconnect(sup_uart *uart)
{
    UartFamilyGuard guard(unix_lock);
    if (uart_fd(uart) >= 0 || uart_stopped(uart))
        return -1;
    int fd = unix_socket(static_cast<const UartUnixPeer *>(uart->priv));
    uart_set_fd(uart, fd);
    return fd >= 0 ? 0 : -1;
}

void unix_drop_peer(sup_uart *uart, int fd)
{
    UartFamilyGuard guard(unix_lock);
    if (uart_fd(uart) == fd) {
        close(fd);
        uart_set_fd(uart, -1);
    }
}

// Returns data, or 0 once the line is stopped. End of stream and errors are not passed on: the
// peer is dropped and the loop tries to connect again.
ssize_t pos_read_unix(sup_uart *uart, void *buffer, size_t length)
{
    for (;;) {
        if (uart_stopped(uart))
            return 0;
        const UartPeerLoan peer(uart, unix_lock);
        if (peer.line() >= 0) {
            ssize_t n = peer.fd() >= 0 ? read(peer.fd(), buffer, length) : -1;
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
            unix_drop_peer(uart, peer.line());
        }
        // After a failed attempt the reader pauses 500 ms before the next; uart_pause returns
        // false when a stop ends the wait.
        if (pos_unix_reconnect(uart) != 0 && !uart_pause(uart, kUnixReconnectMs))
            return 0;
    }
}

ssize_t pos_write_unix(sup_uart *uart, const void *buffer, size_t length)
{
    // This test without the lock only saves a call; pos_unix_reconnect decides again with the lock
    // held. One attempt is made, then the data is dropped if there is still no peer.
    if (uart_fd(uart) == -1)
        pos_unix_reconnect(uart);
    const UartPeerLoan peer(uart, unix_lock);
    if (peer.line() < 0)
        return static_cast<ssize_t>(length);
    ssize_t n = peer.fd() >= 0 ? send(peer.fd(), buffer, length, MSG_NOSIGNAL) : -1;
    if (n > 0)
        return n;
    unix_drop_peer(uart, peer.line());
    return static_cast<ssize_t>(length);
}

int pos_stop_unix(sup_uart *uart)
{
    UartFamilyGuard guard(unix_lock);
    // Wakes a read that is blocked on its loan, since a shutdown acts on the socket behind both
    // descriptors; a reader that is pausing notices the stop flag instead.
    if (uart_fd(uart) >= 0)
        shutdown(uart_fd(uart), SHUT_RDWR);
    return 0;
}

int pos_close_unix(sup_uart *uart)
{
    UartFamilyGuard guard(unix_lock);
    int ret = 0;
    if (uart_fd(uart) >= 0 && close(uart_fd(uart)) < 0)
        ret = errno;
    uart_set_fd(uart, -1);
    // Reconnecting reads the address from priv, so no reader or writer may still be running when
    // it is freed.
    free(uart->priv);
    uart->priv = nullptr;
    return ret;
}

} // namespace

extern "C" int pos_open_unix(sup_uart *UART_infos, const char *device_name, uint32_t)
{
    UartUnixPeer peer;
    uart_unix_peer(&peer, device_name + 5);
    int ret;
    OZL_CALL_ERRNO(POS, UART_infos->fd, socket(1, SOCK_STREAM, 0));
    if (UART_infos->fd < 0)
        return errno;
    const int one = 1;
    OZL_CALL_ERRNO(POS, ret,
                   setsockopt(UART_infos->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    if (ret == 0) {
        // A peer that is not there yet is reached later by the reader or the writer.
        if (connect(UART_infos->fd, reinterpret_cast<const sockaddr *>(&peer.addr), peer.len) < 0) {
            close(UART_infos->fd);
            UART_infos->fd = -1;
        }
        ret = unix_lock.create();
    } else {
        ret = errno;
    }
    if (ret == 0) {
        // peer lives on the stack, and later reconnections need the address, so the line keeps its
        // own copy.
        UART_infos->priv = malloc(sizeof peer);
        if (UART_infos->priv == nullptr)
            ret = errno;
    }
    if (ret != 0) {
        if (UART_infos->fd >= 0)
            close(UART_infos->fd);
        UART_infos->fd = -1;
        return ret;
    }
    *static_cast<UartUnixPeer *>(UART_infos->priv) = peer;
    UART_infos->kind |= SUP_UART_KIND_SOCKET;
    UART_infos->read = pos_read_unix;
    UART_infos->write = pos_write_unix;
    UART_infos->close = pos_close_unix;
    UART_infos->stop = pos_stop_unix;
    return 0;
}
