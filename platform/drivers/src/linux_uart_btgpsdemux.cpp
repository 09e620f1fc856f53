// The demultiplexer line: a UNIX stream socket that reconnects on every failure and tells the
// line's user about each connection and loss.
#include "ozl/sup_uart_backends.h"

#include "ozl/ozl_assert.h"
#include "ozl/sup_mutex.h"
#include "uart_socket.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr unsigned kReconnectMs = 500;

struct DemuxConnection {
    sup_mutex lock;
    UartUnixPeer peer;
    int first; // 1 until the first connection
};

DemuxConnection *connection(sup_uart *uart)
{
    return static_cast<DemuxConnection *>(uart->priv);
}

bool demux_connect_once(sup_uart *uart)
{
    DemuxConnection *c = connection(uart);
    int fd;
    OZL_CALL_ERRNO(POS, fd, socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&c->peer.addr), c->peer.len) != 0) {
        close(fd);
        return false;
    }
    uart_set_fd(uart, fd);
    c->first = 0;
    if (uart->status.connected != nullptr)
        uart->status.connected(uart, uart->status.context);
    return true;
}

// Under the connection lock: replaces the connection, retrying until it works; -1 once the
// line is stopped.
int btgpsdemux_reconnect(sup_uart *uart)
{
    DemuxConnection *c = connection(uart);
    if (uart_fd(uart) >= 0) {
        close(uart_fd(uart));
        uart_set_fd(uart, -1);
    }
    if (c->first == 0 && uart->status.disconnected != nullptr)
        uart->status.disconnected(uart, uart->status.context);
    while (!uart_stopped(uart)) {
        if (demux_connect_once(uart))
            return 0;
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            return -errno;
        uart_pause(uart, kReconnectMs);
    }
    return -1;
}

// Runs one transfer; a transfer that fails or finds the end reconnects and tries again.
template <typename Transfer> ssize_t demux_transfer(sup_uart *uart, Transfer transfer)
{
    DemuxConnection *c = connection(uart);
    for (;;) {
        if (uart_stopped(uart))
            return 0;
        const int fd = uart_fd(uart);
        if (fd >= 0) {
            ssize_t n = transfer(fd);
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
        }
        sup_mutex_lock(&c->lock);
        int ret = uart_fd(uart) == fd ? btgpsdemux_reconnect(uart) : 0;
        sup_mutex_unlock(&c->lock);
        if (ret < 0)
            return uart_stopped(uart) ? 0 : ret;
    }
}

ssize_t pos_read_btgpsdemux(sup_uart *uart, void *buffer, size_t length)
{
    return demux_transfer(uart, [&](int fd) { return read(fd, buffer, length); });
}

ssize_t pos_write_btgpsdemux(sup_uart *uart, const void *buffer, size_t length)
{
    return demux_transfer(uart, [&](int fd) { return send(fd, buffer, length, MSG_NOSIGNAL); });
}

int pos_stop_btgpsdemux(sup_uart *uart)
{
    const int fd = uart_fd(uart);
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    return 0;
}

int pos_close_btgpsdemux(sup_uart *uart)
{
    DemuxConnection *c = connection(uart);
    sup_mutex_destroy(&c->lock);
    free(c);
    uart->priv = nullptr;
    if (uart_fd(uart) >= 0)
        close(uart_fd(uart));
    uart_set_fd(uart, -1);
    return 0;
}

} // namespace

extern "C" int pos_btgpsdemux_open(sup_uart *uart, const char *path)
{
    if (uart == nullptr || path == nullptr)
        return -EINVAL;
    auto *c = static_cast<DemuxConnection *>(calloc(1, sizeof(DemuxConnection)));
    if (c == nullptr)
        return ENOMEM;
    int ret = sup_mutex_init(&c->lock, 0);
    if (ret != 0) {
        free(c);
        return ret;
    }
    c->first = 1;
    uart_unix_peer(&c->peer, path);
    uart->priv = c;
    uart->fd = -1;
    uart->kind |= SUP_UART_KIND_SOCKET;
    uart->read = pos_read_btgpsdemux;
    uart->write = pos_write_btgpsdemux;
    uart->close = pos_close_btgpsdemux;
    uart->stop = pos_stop_btgpsdemux;
    // Without a peer yet, the first read or write connects.
    demux_connect_once(uart);
    uart->magic = SUP_UART_MAGIC; // opened directly, not through sup_uart_Init2
    return 0;
}
