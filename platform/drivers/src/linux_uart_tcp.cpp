// TCP lines. fd is the connected peer, -1 while there is none and -2 while the reader is
// accepting or connecting; writes made without a peer are dropped, never queued.
#include "ozl/sup_uart_backends.h"

#include "ozl/ozl_assert.h"
#include "ozl/sup_system.h"
#include "uart_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int kAccepting = -2;
constexpr unsigned kConnectRetryMs = 5000;
constexpr char kDefaultListenAddress[] = "127.0.0.1";

// One lock serves server and client lines alike. It must not be held across a reader's wait for a
// peer, or writes on the other TCP lines would wait too.
UartFamilyLock tcp_lock;

// A waiting client's socket, or -1; without blocking only tests for one.
int pos_tcp_accept(sup_uart *UART_infos, bool blocking)
{
    struct pollfd pfd = {UART_infos->fd_listen, POLLIN, 0};
    int ret;
    OZL_CALL_ERRNO(POS, ret, poll(&pfd, 1, blocking ? -1 : 0));
    // The stop flag is tested after the poll because pos_stop_tcp wakes a blocking poll by
    // shutting the listener down; without the test that wake-up could be taken for a client.
    if (ret <= 0 || !(pfd.revents & POLLIN) || uart_stopped(UART_infos))
        return -1;
    int fd;
    OZL_CALL_ERRNO(POS, fd, accept(UART_infos->fd_listen, nullptr, nullptr));
    return fd;
}

// Drops the peer fd unless another thread replaced it meanwhile.
void tcp_drop_peer(sup_uart *uart, int fd, bool close_it)
{
    UartFamilyGuard guard(tcp_lock);
    // Reader and writer may both see the same loss. If the reader's loan was of 7 and the writer
    // has already dropped it, fd is now -1, not 7, and nothing is closed twice.
    if (uart_fd(uart) == fd) {
        if (close_it)
            close(fd);
        uart_set_fd(uart, -1);
    }
}

// Reads from the peer, waiting for one with find_peer (accept or connect) first.
template <typename FindPeer>
ssize_t tcp_read(sup_uart *UART_infos, void *buffer, size_t length, bool close_lost,
                 FindPeer find_peer)
{
    for (;;) {
        // Only one thread at a time may read a line: a second one arriving during the search for a
        // peer trips this check.
        OZL_ASSERT_TEXT(uart_fd(UART_infos) != kAccepting, "UART_infos->fd != -2");
        if (uart_stopped(UART_infos))
            return 0;
        tcp_lock.lock();
        if (uart_fd(UART_infos) == -1) {
            // Reserving the search under the lock keeps writers from starting their own; the lock
            // is then released because find_peer may block without limit.
            uart_set_fd(UART_infos, kAccepting);
            tcp_lock.unlock();
            int peer = find_peer(UART_infos);
            tcp_lock.lock();
            // A peer accepted while the line was being stopped is closed here, as nothing would
            // read it. A client line's peer is fd_listen itself and is left open, since
            // pos_close_tcp_client closes that descriptor.
            if (uart_stopped(UART_infos) && peer >= 0 && peer != UART_infos->fd_listen) {
                close(peer);
                peer = -1;
            }
            uart_set_fd(UART_infos, peer);
        }
        const UartPeerLoan peer(UART_infos);
        tcp_lock.unlock();
        if (peer.line() < 0)
            continue;
        ssize_t n = peer.fd() >= 0 ? read(peer.fd(), buffer, length) : -1;
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream, a read error and a failed loan all count as a lost peer; the loop then
        // waits for the next one, so the caller sees none of them.
        tcp_drop_peer(UART_infos, peer.line(), close_lost);
    }
}

// Sends to the peer, after at most one attempt to find one. A missing or lost peer is reported as
// a full write, so the caller goes on as if the data had left. A short send returns its own count.
template <typename FindPeer>
ssize_t tcp_write(sup_uart *uart, const void *buffer, size_t length, bool close_lost,
                  FindPeer find_peer)
{
    std::optional<UartPeerLoan> peer;
    {
        UartFamilyGuard guard(tcp_lock);
        // find_peer runs with tcp_lock held here, so it must not take the lock itself. The test
        // for -1 also passes over the reader's -2.
        if (uart_fd(uart) == -1 && !uart_stopped(uart))
            uart_set_fd(uart, find_peer(uart));
        peer.emplace(uart);
    }
    if (peer->line() < 0)
        return static_cast<ssize_t>(length);
    // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = peer->fd() >= 0 ? send(peer->fd(), buffer, length, MSG_NOSIGNAL) : -1;
    if (n > 0)
        return n;
    tcp_drop_peer(uart, peer->line(), close_lost);
    return static_cast<ssize_t>(length);
}

ssize_t pos_read_tcp(sup_uart *uart, void *buffer, size_t length)
{
    return tcp_read(uart, buffer, length, true,
                    [](sup_uart *u) { return pos_tcp_accept(u, true); });
}

ssize_t pos_write_tcp(sup_uart *uart, const void *buffer, size_t length)
{
    return tcp_write(uart, buffer, length, true,
                     [](sup_uart *u) { return pos_tcp_accept(u, false); });
}

int pos_stop_tcp(sup_uart *uart)
{
    UartFamilyGuard guard(tcp_lock);
    // A blocked accept or read wakes up and finds the line stopped.
    if (uart->fd_listen >= 0)
        shutdown(uart->fd_listen, SHUT_RDWR);
    if (uart_fd(uart) >= 0)
        shutdown(uart_fd(uart), SHUT_RDWR);
    return 0;
}

int pos_close_tcp(sup_uart *uart)
{
    UartFamilyGuard guard(tcp_lock);
    if (uart_fd(uart) >= 0)
        close(uart_fd(uart));
    uart_set_fd(uart, -1);
    int ret = close(uart->fd_listen) < 0 ? errno : 0;
    uart->fd_listen = -1;
    return ret;
}

// The address a listener binds to: loopback unless the setting names another one.
int listen_address(struct in_addr *addr)
{
    const char *text = getenv(POS_TCP_LISTEN_ADDRESS_ENV);
    if (text == nullptr || text[0] == '\0')
        text = kDefaultListenAddress;
    if (inet_pton(AF_INET, text, addr) == 1)
        return 0;
    OZL_LOG(POS, 1, "invalid %s address '%s'\n", POS_TCP_LISTEN_ADDRESS_ENV, text);
    return EINVAL;
}

// Client lines: the peer address is kept in priv; fd_listen is the socket being connected.
int tcp_client_socket(sup_uart *UART_infos)
{
    OZL_CALL_ERRNO(POS, UART_infos->fd_listen, socket(2, SOCK_STREAM, 0));
    return UART_infos->fd_listen;
}

// Makes one attempt. On success it returns fd_listen itself, so a connected client line has the
// same number in fd and fd_listen and must close it only once.
int tcp_client_connect(sup_uart *UART_infos)
{
    const auto *peer = static_cast<const sockaddr_in *>(UART_infos->priv);
    if (UART_infos->fd_listen < 0 && tcp_client_socket(UART_infos) < 0)
        return -1;
    if (connect(UART_infos->fd_listen, reinterpret_cast<const sockaddr *>(peer), sizeof *peer) == 0)
        return UART_infos->fd_listen;
    // A failed connection attempt leaves the socket unusable: start again with a fresh one.
    int err = errno;
    close(UART_infos->fd_listen);
    UART_infos->fd_listen = -1;
    errno = err;
    return -1;
}

int tcp_client_wait_connect(sup_uart *uart)
{
    for (;;) {
        int fd = tcp_client_connect(uart);
        if (fd >= 0 || !uart_pause(uart, kConnectRetryMs))
            return fd;
    }
}

// A lost client connection cannot be connected again: its socket is replaced.
void tcp_client_lost(sup_uart *uart)
{
    UartFamilyGuard guard(tcp_lock);
    // The reader calls this with fd at -2, so a descriptor still in fd_listen belongs to the old
    // connection.
    if (uart_fd(uart) < 0 && uart->fd_listen >= 0) {
        close(uart->fd_listen);
        uart->fd_listen = -1;
    }
}

// close_lost is false because fd and fd_listen are the same socket: the drop only clears fd, and
// tcp_client_lost closes the descriptor before the next connection.
ssize_t pos_read_tcp_client(sup_uart *uart, void *buffer, size_t length)
{
    return tcp_read(uart, buffer, length, false, [](sup_uart *u) {
        tcp_client_lost(u);
        return tcp_client_wait_connect(u);
    });
}

ssize_t pos_write_tcp_client(sup_uart *uart, const void *buffer, size_t length)
{
    return tcp_write(uart, buffer, length, false, [](sup_uart *u) {
        // This repeats the work of tcp_client_lost, which cannot be called here: tcp_write already
        // holds the lock that it takes.
        if (u->fd_listen >= 0) {
            close(u->fd_listen);
            u->fd_listen = -1;
        }
        return tcp_client_connect(u);
    });
}

int pos_stop_tcp_client(sup_uart *uart)
{
    UartFamilyGuard guard(tcp_lock);
    if (uart->fd_listen >= 0)
        shutdown(uart->fd_listen, SHUT_RDWR);
    return 0;
}

} // namespace

extern "C" int pos_open_tcp(sup_uart *UART_infos, const char *device_name, uint32_t flags)
{
    const int port = atoi(device_name + 4);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int ret = listen_address(&addr.sin_addr);
    if (ret != 0)
        return ret;
    OZL_CALL_ERRNO(POS, UART_infos->fd_listen, socket(2, SOCK_STREAM, 0));
    if (UART_infos->fd_listen < 0)
        return errno;
    const int one = 1;
    OZL_CALL_ERRNO(POS, ret,
                   setsockopt(UART_infos->fd_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    // After the first failure ret stays non-zero and the later steps are skipped, so they cannot
    // overwrite the errno read below.
    if (ret == 0)
        OZL_CALL_ERRNO(POS, ret,
                       bind(UART_infos->fd_listen, (struct sockaddr *)&addr, sizeof(addr)));
    if (ret == 0)
        OZL_CALL_ERRNO(POS, ret, listen(UART_infos->fd_listen, 1));
    ret = ret == 0 ? tcp_lock.create() : errno;
    if (ret != 0) {
        close(UART_infos->fd_listen);
        UART_infos->fd_listen = -1;
        return ret;
    }
    UART_infos->fd = -1;
    UART_infos->kind |= SUP_UART_KIND_SOCKET;
    UART_infos->read = pos_read_tcp;
    UART_infos->write = pos_write_tcp;
    UART_infos->close = pos_close_tcp;
    UART_infos->stop = pos_stop_tcp;
    // With this flag the open itself waits for the first client; without it the first read or
    // write looks for one. A failed wait leaves fd at -1 and the open still succeeds.
    if (flags & SUP_UART_FLAG_RTSCTS) {
        sup_system_diag("Waiting connection on tcp port %d\n", port);
        UART_infos->fd = pos_tcp_accept(UART_infos, true);
    }
    return 0;
}

extern "C" int pos_open_tcp_client(sup_uart *UART_infos, const char *device_name, uint32_t flags)
{
    char host[64];
    int port;
    if (sscanf(device_name, "tcpout:%63[^:]:%d", host, &port) != 2)
        return EINVAL;
    // The address must outlive this call, since each reconnection reads it from priv;
    // pos_close_tcp_client frees it.
    auto *peer = static_cast<sockaddr_in *>(calloc(1, sizeof(sockaddr_in)));
    if (peer == nullptr)
        return ENOMEM;
    peer->sin_family = AF_INET;
    peer->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &peer->sin_addr) != 1) {
        free(peer);
        return EINVAL;
    }
    int ret = tcp_lock.create();
    if (ret != 0) {
        free(peer);
        return ret;
    }
    UART_infos->priv = peer;
    UART_infos->fd_listen = -1;
    if (tcp_client_socket(UART_infos) < 0) {
        ret = errno;
        free(peer);
        UART_infos->priv = nullptr;
        return ret;
    }
    UART_infos->fd = -1;
    UART_infos->kind |= SUP_UART_KIND_SOCKET;
    UART_infos->read = pos_read_tcp_client;
    UART_infos->write = pos_write_tcp_client;
    UART_infos->close = pos_close_tcp_client;
    UART_infos->stop = pos_stop_tcp_client;
    sup_system_diag("Try to connect to %s:%d\n", host, port);
    // With the flag the open retries, pausing 5000 ms between attempts; without it a single failed
    // attempt makes the open fail.
    int fd = (flags & SUP_UART_FLAG_RTSCTS) ? tcp_client_wait_connect(UART_infos)
                                            : tcp_client_connect(UART_infos);
    if (fd < 0) {
        ret = errno;
        pos_close_tcp_client(UART_infos);
        return ret;
    }
    UART_infos->fd = fd;
    UART_infos->magic = SUP_UART_MAGIC; // opened directly, not through sup_uart_Init2
    return 0;
}

// fd is only cleared, not closed: on a connected line it is the same descriptor as fd_listen.
extern "C" int pos_close_tcp_client(sup_uart *uart)
{
    if (uart->fd_listen >= 0)
        close(uart->fd_listen);
    uart->fd_listen = -1;
    uart->fd = -1;
    free(uart->priv);
    uart->priv = nullptr;
    return 0;
}
