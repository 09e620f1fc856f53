// What the socket back-ends of the serial lines share: the family locks that guard their
// descriptor changes, the stop flag, stop-aware pauses and UNIX addresses.
#pragma once

#include "ozl/sup_mutex.h"
#include "ozl/sup_uart.h"

#include <sys/socket.h>
#include <sys/un.h>

// One error-checking lock per back-end family, created by the family's first open.
class UartFamilyLock
{
  public:
    // 0 or the creation error (kept for later opens).
    int create();
    void lock() { sup_mutex_lock(&mutex_); }
    void unlock() { sup_mutex_unlock(&mutex_); }

  private:
    sup_mutex mutex_{};
    int created_ = -1;
};

class UartFamilyGuard
{
  public:
    explicit UartFamilyGuard(UartFamilyLock &lock) : lock_(lock) { lock_.lock(); }
    ~UartFamilyGuard() { lock_.unlock(); }
    UartFamilyGuard(const UartFamilyGuard &) = delete;
    UartFamilyGuard &operator=(const UartFamilyGuard &) = delete;

  private:
    UartFamilyLock &lock_;
};

inline bool uart_stopped(const sup_uart *uart)
{
    return (__atomic_load_n(&uart->kind, __ATOMIC_SEQ_CST) & SUP_UART_KIND_STOPPED) != 0;
}

inline int uart_fd(const sup_uart *uart)
{
    return __atomic_load_n(&uart->fd, __ATOMIC_SEQ_CST);
}

inline void uart_set_fd(sup_uart *uart, int fd)
{
    __atomic_store_n(&uart->fd, fd, __ATOMIC_SEQ_CST);
}

// One read's or send's own descriptor of the line's peer, taken with the family lock held.
// Another thread may drop the peer meanwhile and close the line's descriptor: the loan keeps
// the socket, so its number cannot reach a file that reused it, and a stop's shutdown still
// wakes the call.
class UartPeerLoan
{
  public:
    // With the family lock held.
    explicit UartPeerLoan(const sup_uart *uart);
    // Takes the family lock for the loan.
    UartPeerLoan(const sup_uart *uart, UartFamilyLock &lock);
    ~UartPeerLoan();
    UartPeerLoan(const UartPeerLoan &) = delete;
    UartPeerLoan &operator=(const UartPeerLoan &) = delete;

    // The line's descriptor when the loan was taken: what a drop compares. -1 without a peer.
    int line() const { return line_; }
    // The descriptor to read or send on; -1 when the loan could not be made.
    int fd() const { return own_; }

  private:
    int line_;
    int own_;
};

// Sleeps ms, waking early when the line is stopped; false when it was.
bool uart_pause(const sup_uart *uart, unsigned ms);

// A UNIX stream peer: a path, or after '@' a name in the abstract namespace.
struct UartUnixPeer {
    sockaddr_un addr;
    socklen_t len;
};
void uart_unix_peer(UartUnixPeer *peer, const char *path);
