/*
 * Supplies the parts shared by the socket lines: lock creation, borrowed peer descriptors, pauses
 * that end early and UNIX addresses. A loan duplicates the line's descriptor under the family
 * lock, so the later read or send can run unlocked. Its destructor closes only the duplicate.
 */
#include "uart_socket.h"

#include "ozl/sup_time.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <unistd.h>

int UartFamilyLock::create()
{
    static std::mutex creation;
    std::lock_guard<std::mutex> guard(creation);
    // A failed creation is tried again by the next open; a successful one is not repeated.
    if (created_ != 0)
        created_ = sup_mutex_init(&mutex_, 0);
    return created_;
}

UartPeerLoan::UartPeerLoan(const sup_uart *uart)
    : line_(uart_fd(uart)), own_(line_ >= 0 ? dup(line_) : -1)
{
}

UartPeerLoan::UartPeerLoan(const sup_uart *uart, UartFamilyLock &lock) : line_(-1), own_(-1)
{
    UartFamilyGuard guard(lock);
    line_ = uart_fd(uart);
    own_ = line_ >= 0 ? dup(line_) : -1;
}

UartPeerLoan::~UartPeerLoan()
{
    if (own_ >= 0)
        close(own_);
}

bool uart_pause(const sup_uart *uart, unsigned ms)
{
    constexpr unsigned kSlice = 20;
    // For 50 ms the delays are 20, 20 and 10, so a stop is noticed within about 20 ms.
    for (unsigned slept = 0; slept < ms; slept += kSlice) {
        if (uart_stopped(uart))
            return false;
        sup_thread_delay(ms - slept < kSlice ? ms - slept : kSlice);
    }
    return !uart_stopped(uart);
}

void uart_unix_peer(UartUnixPeer *peer, const char *path)
{
    memset(peer, 0, sizeof *peer);
    peer->addr.sun_family = AF_UNIX;
    const size_t n = strnlen(path, sizeof peer->addr.sun_path);
    memcpy(peer->addr.sun_path, path, n);
    if (path[0] == '@') {
        // The abstract name is exactly the rest of the path, without trailing NULs.
        peer->addr.sun_path[0] = '\0';
        // For "@abc" n is 4, counting the leading NUL that replaces the @.
        peer->len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
    } else {
        peer->len = sizeof peer->addr;
    }
}
