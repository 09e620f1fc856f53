/*
 * Moves id-tagged messages between a context and its peers, with sockets, timers and the wake-up
 * descriptor in one epoll set. kwip_ctx_wait_and_process collects ready descriptors, and handle
 * passes them to the retry timer, user timers, listener or receivers, which end in the callback.
 * Outgoing fields are laid out by Builder as next_field reads the format, and send_to_peers writes
 * the bytes. Ids, numbers and lengths travel in the host's byte order, so both ends must share it.
 * Nothing is locked: calls on a context must not overlap between threads, apart from
 * kwip_ctx_wakeup.
 */
#include "kwip/kwip.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ozl/sup_time.h"

// Owned by the context's peers list: add_peer creates it and drop_peer closes and frees it. A
// callback must not keep the pointer past its KWIP_EVENT_DISCONNECTED.
struct kwip_conn {
    int fd;
    bool stream;             // IP: each message behind its 32-bit length
    std::vector<uint8_t> in; // a stream's bytes not yet making a whole message
};

struct kwip_timer {
    kwip_ctx *ctx;
    int fd;
    kwip_timer_cb cb;
    void *userdata;
    int64_t due_us; // on the sup_time_usec clock; 0 when not set
};

struct kwip_ctx {
    int epfd = -1;
    int listen_fd = -1;
    /* A client's retry and announcement clock, and the server it connects to. */
    int timer_fd = -1;
    sockaddr_storage server{};
    // Non-zero marks the context as a client and lets on_timer and lost bring about new attempts;
    // 0 for a server or after kwip_ctx_stop.
    socklen_t server_len = 0;
    bool announce = false;
    int wake_fd = -1;
    int dgram_fd = -1;
    std::vector<kwip_conn *> peers;
    std::vector<kwip_timer *> timers;
    kwip_event_cb cb = nullptr;
    void *userdata = nullptr;
};

/* A received message points into the receive buffer; a built one owns its bytes. */
struct kwip_msg {
    uint32_t id;
    const uint8_t *data;
    size_t len;
    // Offset of the next field to read; starts at 4, past the id, which data and len include.
    size_t pos;
    std::vector<uint8_t> built;
};

namespace
{

enum class Field { int8, int32, int64, text, alloc_text, bad };

/* Next conversion of a format, from *p on; Field::bad at the end or on an unknown one. */
Field next_field(const char *&p, bool &end)
{
    while (*p != '\0' && *p != '%')
        p++;
    // Field::bad comes back both at the end and for an unknown conversion; end tells them apart,
    // so callers test it first.
    end = *p == '\0';
    if (end)
        return Field::bad;
    p++;
    bool alloc = false, wide = false, narrow = false;
    if (*p == 'm') {
        alloc = true;
        p++;
    }
    if (p[0] == 'l' && p[1] == 'l') {
        wide = true;
        p += 2;
    } else if (p[0] == 'h' && p[1] == 'h') {
        narrow = true;
        p += 2;
    }
    char c = *p;
    if (c != '\0')
        p++;
    if (c == 's')
        return alloc ? Field::alloc_text : Field::text;
    if (!alloc && (c == 'd' || c == 'u' || c == 'x'))
        return wide ? Field::int64 : narrow ? Field::int8 : Field::int32;
    return Field::bad;
}

// Level-triggered: a descriptor with unread data is reported again by the next wait, which is why
// the receivers read just once per event.
int add_fd(kwip_ctx *ctx, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(ctx->epfd, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : -errno;
}

void emit(kwip_ctx *ctx, int event, kwip_conn *conn, kwip_msg *msg)
{
    if (ctx->cb != nullptr)
        ctx->cb(ctx, event, conn, msg, ctx->userdata);
}

bool is_stream(int fd)
{
    int type = 0;
    socklen_t len = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

kwip_conn *add_peer(kwip_ctx *ctx, int fd)
{
    auto *conn = new kwip_conn{fd, is_stream(fd), {}};
    ctx->peers.push_back(conn);
    add_fd(ctx, fd);
    return conn;
}

// Frees conn, so callers must not touch it afterwards. EPOLL_CTL_DEL comes before close because it
// needs an open descriptor.
void drop_peer(kwip_ctx *ctx, kwip_conn *conn)
{
    epoll_ctl(ctx->epfd, EPOLL_CTL_DEL, conn->fd, nullptr);
    close(conn->fd);
    ctx->peers.erase(std::remove(ctx->peers.begin(), ctx->peers.end(), conn), ctx->peers.end());
    delete conn;
}

/* Fires after first_ns, then every period_ms (0: once). */
void arm(kwip_ctx *ctx, long first_ns, int period_ms)
{
    itimerspec t{};
    // tv_nsec must stay below one second or timerfd_settime fails: 200 ms gives 0 s and 200000000
    // ns. Zero for first_ns disarms the timer.
    t.it_value.tv_sec = first_ns / 1000000000L;
    t.it_value.tv_nsec = first_ns % 1000000000L;
    t.it_interval.tv_sec = period_ms / 1000;
    t.it_interval.tv_nsec = (period_ms % 1000) * 1000000L;
    timerfd_settime(ctx->timer_fd, 0, &t, nullptr);
}

/* UNIX contexts keep message boundaries in the socket; IP ones frame a stream. */
int new_socket(const sockaddr *addr)
{
    int type = addr->sa_family == AF_UNIX ? SOCK_SEQPACKET : SOCK_STREAM;
    int fd = socket(addr->sa_family, type | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

// Failures that mean nobody serves the address yet, such as a missing socket path or a refused
// connection; kwip_ctx_connect hides them from its caller and retries.
bool server_missing(int err)
{
    return err == -ECONNREFUSED || err == -ENOENT || err == -EAGAIN;
}

/* One attempt of a client; on success the connection is announced at the next processing. */
int try_connect(kwip_ctx *ctx)
{
    int fd = new_socket(reinterpret_cast<sockaddr *>(&ctx->server));
    if (fd < 0)
        return fd;
    if (connect(fd, reinterpret_cast<sockaddr *>(&ctx->server), ctx->server_len) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    add_peer(ctx, fd);
    ctx->announce = true;
    // One nanosecond, because 0 would disarm. It also replaces the periodic retry by a single
    // expiry, and the callback runs from processing rather than inside kwip_ctx_connect.
    arm(ctx, 1, 0);
    return 0;
}

void on_timer(kwip_ctx *ctx)
{
    uint64_t expiries;
    // The descriptor does not block: when the timer was set again after epoll reported it, the
    // read fails and there is nothing to do yet.
    if (read(ctx->timer_fd, &expiries, sizeof(expiries)) < 0)
        return;
    if (ctx->peers.empty() && ctx->server_len != 0) {
        // A failed attempt needs no handling, as the periodic timer brings the next one 200 ms
        // later.
        try_connect(ctx);
    } else if (ctx->announce) {
        ctx->announce = false;
        emit(ctx, KWIP_EVENT_CONNECTED, ctx->peers.front(), nullptr);
    }
}

void lost(kwip_ctx *ctx, kwip_conn *conn)
{
    /* A client that never announced its connection does not announce its loss either. */
    bool announced = !(ctx->announce && ctx->server_len != 0);
    ctx->announce = false;
    if (announced)
        emit(ctx, KWIP_EVENT_DISCONNECTED, conn, nullptr);
    // After the event, so the callback still gets a valid conn.
    drop_peer(ctx, conn);
    if (ctx->server_len != 0)
        arm(ctx, KWIP_RETRY_MS * 1000000L, KWIP_RETRY_MS);
}

/* One message of len bytes (its id first); false when too short to hold an id. */
bool deliver(kwip_ctx *ctx, kwip_conn *conn, const uint8_t *bytes, size_t len)
{
    if (len < sizeof(uint32_t))
        return false;
    // Lives on the stack and points into the caller's bytes: a callback that needs the message
    // later must copy what it reads.
    kwip_msg msg{0, bytes, len, sizeof(uint32_t), {}};
    memcpy(&msg.id, bytes, sizeof(uint32_t));
    emit(ctx, KWIP_EVENT_MSG, conn, &msg);
    return true;
}

/* Whole messages out of a stream's bytes; false when a length cannot be a message's. */
bool drain_stream(kwip_ctx *ctx, kwip_conn *conn)
{
    // Bytes already taken from the front. With 20 bytes held and two messages of length 8, the
    // first uses 12; of the remaining 8, 4 are the length and 4 fall short of 8, so they wait for
    // more data.
    size_t used = 0;
    while (conn->in.size() - used >= sizeof(uint32_t)) {
        uint32_t len;
        memcpy(&len, conn->in.data() + used, sizeof(len));
        // A wrong length leaves no way to find the next message's start, so the caller drops the
        // connection.
        if (len < sizeof(uint32_t) || len > KWIP_MSG_MAX)
            return false;
        if (conn->in.size() - used - sizeof(len) < len)
            break;
        std::vector<uint8_t> one(conn->in.begin() + used + sizeof(len),
                                 conn->in.begin() + used + sizeof(len) + len);
        used += sizeof(len) + len;
        deliver(ctx, conn, one.data(), one.size());
    }
    conn->in.erase(conn->in.begin(), conn->in.begin() + used);
    return true;
}

// Each receive holds its own message buffer: callers run on threads with small stacks, so
// only one such buffer may be on the stack at a time.
__attribute__((noinline)) void receive_datagram(kwip_ctx *ctx)
{
    uint8_t buf[KWIP_MSG_MAX];
    ssize_t n = recv(ctx->dgram_fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0)
        deliver(ctx, nullptr, buf, static_cast<size_t>(n));
}

__attribute__((noinline)) void receive(kwip_ctx *ctx, kwip_conn *conn)
{
    uint8_t buf[KWIP_MSG_MAX];
    // The sockets themselves are blocking; MSG_DONTWAIT keeps the loop from waiting here.
    ssize_t n = recv(conn->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (conn->stream) {
        if (n <= 0) {
            lost(ctx, conn);
            return;
        }
        conn->in.insert(conn->in.end(), buf, buf + n);
        if (!drain_stream(ctx, conn))
            lost(ctx, conn);
        return;
    }
    // A closed packet connection gives n of 0, which deliver refuses as too short for an id, so it
    // ends in lost as well.
    if (n < 0 || !deliver(ctx, conn, buf, static_cast<size_t>(n)))
        lost(ctx, conn);
}

int set_descriptor(int fd, int64_t us)
{
    itimerspec t{};
    // 1500000 microseconds become 1 s and 500000000 ns; 0 disarms.
    t.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    t.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
    return timerfd_settime(fd, 0, &t, nullptr) == 0 ? 0 : -errno;
}

/* The descriptor counts the host's monotonic time, which a time source registered with the
 * platform may lag: a timer it ends before its due time is set again for what is left. With
 * no source the descriptor never ends early. */
bool rearm_if_early(kwip_timer *t)
{
    if (t->due_us == 0)
        return false;
    int64_t left = t->due_us - sup_time_usec();
    // With 10000 microseconds left the timer runs another 10 ms. If it cannot be set again, the
    // callback runs early rather than not at all.
    if (left > 0 && set_descriptor(t->fd, left) == 0)
        return true;
    // Cleared before the callback, which may set the timer again.
    t->due_us = 0;
    return false;
}

void handle(kwip_ctx *ctx, int fd)
{
    if (fd == ctx->timer_fd) {
        on_timer(ctx);
        return;
    }
    if (fd == ctx->wake_fd) {
        uint64_t count;
        // Reading resets the count, so several wake-ups end one wait; left unread, it would keep
        // the context readable.
        ssize_t ignored = read(fd, &count, sizeof(count));
        (void)ignored;
        return;
    }
    if (fd == ctx->dgram_fd) {
        receive_datagram(ctx);
        return;
    }
    for (kwip_timer *t : ctx->timers) {
        if (t->fd != fd)
            continue;
        uint64_t expiries;
        // The read fails when the timer was cleared or set again after epoll reported it, and then
        // the callback is not due.
        if (read(fd, &expiries, sizeof(expiries)) > 0 && !rearm_if_early(t) && t->cb != nullptr)
            t->cb(t, t->userdata);
        // Leaves the loop at once, as the callback may have changed the timers list or destroyed
        // this timer.
        return;
    }
    if (fd == ctx->listen_fd) {
        int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        emit(ctx, KWIP_EVENT_CONNECTED, add_peer(ctx, peer), nullptr);
        return;
    }
    for (kwip_conn *c : ctx->peers) {
        if (c->fd == fd) {
            receive(ctx, c);
            // receive may have erased c from peers, so the iteration must not go on.
            return;
        }
    }
}

/* Appends a message's fields to out, from the format's conversions and next_value. */
class Builder
{
  public:
    explicit Builder(std::vector<uint8_t> &out) : out_(out) {}
    bool put(const void *p, size_t n)
    {
        // The limit counts the id as well, since callers put it into out_ first.
        if (out_.size() + n > KWIP_MSG_MAX)
            return false;
        const auto *b = static_cast<const uint8_t *>(p);
        out_.insert(out_.end(), b, b + n);
        return true;
    }
    bool text(const char *s)
    {
        // Length first, then the characters without a terminating zero: "ready" takes 4 + 5 bytes.
        // A null text is sent as an empty one.
        uint32_t n = s != nullptr ? static_cast<uint32_t>(strlen(s)) : 0;
        return put(&n, sizeof(n)) && put(s, n);
    }

  private:
    std::vector<uint8_t> &out_;
};

int send_bytes(kwip_conn *conn, const std::vector<uint8_t> &bytes)
{
    if (conn->stream) {
        // The length does not count itself: an id and one 32-bit field give 8, and 12 bytes go out
        // in a single send.
        uint32_t len = static_cast<uint32_t>(bytes.size());
        std::vector<uint8_t> framed(sizeof(len) + bytes.size());
        memcpy(framed.data(), &len, sizeof(len));
        memcpy(framed.data() + sizeof(len), bytes.data(), bytes.size());
        if (send(conn->fd, framed.data(), framed.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(framed.size()))
            return -errno;
        return 0;
    }
    if (send(conn->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
        return -errno;
    return 0;
}

// With only given, the other peers are skipped; otherwise the peers get the bytes in turn until a
// send fails, and that error is returned.
int send_to_peers(kwip_ctx *ctx, kwip_conn *only, const std::vector<uint8_t> &bytes)
{
    if (ctx->peers.empty())
        return -ENOTCONN;
    for (kwip_conn *conn : ctx->peers) {
        if (only != nullptr && conn != only)
            continue;
        int ret = send_bytes(conn, bytes);
        if (ret != 0)
            return ret;
    }
    return 0;
}

/* A text of argv as the field f: false when it does not convert. */
bool put_converted(Builder &b, Field f, const char *text)
{
    if (f == Field::text)
        return b.text(text);
    char *end = nullptr;
    errno = 0;
    bool negative = text[0] == '-';
    // Non-negative texts go through strtoull to reach the full unsigned range: 0xffffffffffffffff
    // keeps its 64 bits as -1, where strtoll would report overflow. Base 0 also reads 0x10 as 16
    // and 010 as 8.
    unsigned long long u = negative ? 0 : strtoull(text, &end, 0);
    long long v = negative ? strtoll(text, &end, 0) : static_cast<long long>(u);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    if (f == Field::int8) {
        uint8_t x = static_cast<uint8_t>(v);
        return b.put(&x, sizeof(x));
    }
    if (f == Field::int32) {
        int32_t x = static_cast<int32_t>(v);
        return b.put(&x, sizeof(x));
    }
    if (f == Field::int64) {
        int64_t x = static_cast<int64_t>(v);
        return b.put(&x, sizeof(x));
    }
    return false;
}

int parse_ip(const char *rest, int family, sockaddr *addr, socklen_t *len)
{
    // The last colon starts the port, as an IPv6 address has colons itself: [::1]:5000 gives
    // [::1], then ::1 without brackets, and 5000.
    const char *colon = strrchr(rest, ':');
    if (colon == nullptr || colon == rest || colon[1] == '\0')
        return -EINVAL;
    std::string host(rest, static_cast<size_t>(colon - rest));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char *end = nullptr;
    unsigned long port = strtoul(colon + 1, &end, 10);
    if (*end != '\0' || port > 65535)
        return -EINVAL;
    // Both records hold their family and port in the same place; the address differs.
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
    const bool v4 = family == AF_INET;
    const socklen_t size = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    const size_t address = v4 ? offsetof(sockaddr_in, sin_addr) : offsetof(sockaddr_in6, sin6_addr);
    auto *bytes = reinterpret_cast<char *>(addr);
    memset(bytes, 0, size);
    addr->sa_family = static_cast<sa_family_t>(family);
    uint16_t net_port = htons(static_cast<uint16_t>(port));
    memcpy(bytes + offsetof(sockaddr_in, sin_port), &net_port, sizeof(net_port));
    // Takes numeric addresses only; a host name gives -EINVAL.
    if (inet_pton(family, host.c_str(), bytes + address) != 1)
        return -EINVAL;
    *len = size;
    return 0;
}

} // namespace

extern "C" {

kwip_ctx *kwip_ctx_new(kwip_event_cb cb, void *userdata)
{
    auto *ctx = new kwip_ctx;
    ctx->epfd = epoll_create1(EPOLL_CLOEXEC);
    ctx->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    ctx->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ctx->epfd < 0 || ctx->timer_fd < 0 || ctx->wake_fd < 0 || add_fd(ctx, ctx->timer_fd) != 0 ||
        add_fd(ctx, ctx->wake_fd) != 0) {
        // Kept across the closes, which may change errno.
        int err = errno;
        for (int fd : {ctx->epfd, ctx->timer_fd, ctx->wake_fd})
            if (fd >= 0)
                close(fd);
        delete ctx;
        errno = err;
        return nullptr;
    }
    ctx->cb = cb;
    ctx->userdata = userdata;
    return ctx;
}

int kwip_ctx_listen(kwip_ctx *ctx, const sockaddr *addr, socklen_t len)
{
    int fd = new_socket(addr);
    if (fd < 0)
        return fd;
    int on = 1;
    // Lets a restarted server take its port while old connections are still in TIME_WAIT. A UNIX
    // path has no such help: bind fails if the path already exists.
    if (addr->sa_family != AF_UNIX)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, addr, len) != 0 || listen(fd, 8) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    ctx->listen_fd = fd;
    return add_fd(ctx, fd);
}

int kwip_ctx_connect(kwip_ctx *ctx, const sockaddr *addr, socklen_t len)
{
    if (len > sizeof(ctx->server) || !ctx->peers.empty() || ctx->server_len != 0)
        return -EINVAL;
    // Copied because retries need it after the caller's address may be gone.
    memcpy(&ctx->server, addr, len);
    ctx->server_len = len;
    int ret = try_connect(ctx);
    if (server_missing(ret)) {
        arm(ctx, KWIP_RETRY_MS * 1000000L, KWIP_RETRY_MS);
        return 0;
    }
    // No longer a client, so the caller may try kwip_ctx_connect again.
    if (ret != 0)
        ctx->server_len = 0;
    return ret;
}

void kwip_ctx_stop(kwip_ctx *ctx)
{
    // Turned off before the peers go, so nothing starts a new attempt. drop_peer emits no event,
    // so a stop is silent.
    ctx->server_len = 0;
    ctx->announce = false;
    arm(ctx, 0, 0);
    while (!ctx->peers.empty())
        drop_peer(ctx, ctx->peers.back());
    for (int *fd : {&ctx->listen_fd, &ctx->dgram_fd}) {
        if (*fd < 0)
            continue;
        epoll_ctl(ctx->epfd, EPOLL_CTL_DEL, *fd, nullptr);
        close(*fd);
        *fd = -1;
    }
}

void kwip_ctx_destroy(kwip_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    kwip_ctx_stop(ctx);
    // User timers go before epfd is closed, as kwip_timer_destroy removes them from it; the
    // caller's pointers to them end here.
    while (!ctx->timers.empty())
        kwip_timer_destroy(ctx->timers.back());
    close(ctx->timer_fd);
    close(ctx->wake_fd);
    close(ctx->epfd);
    delete ctx;
}

int kwip_ctx_get_fd(kwip_ctx *ctx)
{
    // An epoll descriptor can itself be polled: it is readable while a descriptor in its set is
    // ready.
    return ctx->epfd;
}

int kwip_ctx_process_fd(kwip_ctx *ctx)
{
    return kwip_ctx_wait_and_process(ctx, 0);
}

void kwip_ctx_wakeup(kwip_ctx *ctx)
{
    uint64_t one = 1;
    ssize_t ignored = write(ctx->wake_fd, &one, sizeof(one));
    (void)ignored;
}

int kwip_ctx_wait_and_process(kwip_ctx *ctx, int timeout_ms)
{
    // Ready descriptors beyond 16 are not lost; the next call reports them.
    epoll_event evs[16];
    int n = epoll_wait(ctx->epfd, evs, 16, timeout_ms);
    // A signal ends the wait with 0 instead of starting it again, so the caller gets to run.
    if (n < 0 && errno == EINTR)
        return 0;
    if (n < 0)
        return -errno;
    if (n == 0)
        return -ETIMEDOUT;
    for (int i = 0; i < n; i++)
        handle(ctx, evs[i].data.fd);
    return 0;
}

int kwip_ctx_send(kwip_ctx *ctx, uint32_t id, const char *format, ...)
{
    std::vector<uint8_t> bytes;
    Builder b(bytes);
    b.put(&id, sizeof(id));
    va_list ap;
    va_start(ap, format);
    bool ok = true;
    const char *p = format;
    for (;;) {
        bool end;
        Field f = next_field(p, end);
        if (end)
            break;
        if (f == Field::int8) {
            // A variadic call promotes small integers to int, so they must be taken as int.
            uint8_t v = static_cast<uint8_t>(va_arg(ap, int));
            ok = b.put(&v, sizeof(v));
        } else if (f == Field::int32) {
            int32_t v = va_arg(ap, int32_t);
            ok = b.put(&v, sizeof(v));
        } else if (f == Field::int64) {
            int64_t v = va_arg(ap, int64_t);
            ok = b.put(&v, sizeof(v));
        } else if (f == Field::text) {
            ok = b.text(va_arg(ap, const char *));
        } else {
            ok = false;
        }
        if (!ok)
            break;
    }
    va_end(ap);
    if (!ok)
        return -EINVAL;
    return send_to_peers(ctx, nullptr, bytes);
}

int kwip_addr_parse(const char *text, sockaddr *addr, socklen_t *len)
{
    if (text == nullptr || addr == nullptr || len == nullptr)
        return -EINVAL;
    if (strncmp(text, "inet:", 5) == 0)
        return parse_ip(text + 5, AF_INET, addr, len);
    if (strncmp(text, "inet6:", 6) == 0)
        return parse_ip(text + 6, AF_INET6, addr, len);
    if (strncmp(text, "unix:", 5) != 0)
        return -EINVAL;
    const char *path = text + 5;
    auto *un = reinterpret_cast<sockaddr_un *>(addr);
    *un = sockaddr_un{};
    un->sun_family = AF_UNIX;
    bool abstract = path[0] == '@';
    size_t n = strlen(path);
    // Refuses an empty path, a lone '@' and a path that leaves no room for a terminating zero.
    if (n == 0 || (abstract && n == 1) || n >= sizeof(un->sun_path))
        return -EINVAL;
    memcpy(un->sun_path, path, n);
    // A leading zero byte puts the name into Linux's abstract namespace, with no file behind it.
    if (abstract)
        un->sun_path[0] = '\0';
    // Abstract names are the whole zero-padded address, as every context of the board names them.
    *len = sizeof(sockaddr_un);
    return 0;
}

int kwip_ctx_bind(kwip_ctx *ctx, const sockaddr *addr, socklen_t len)
{
    if (ctx->dgram_fd >= 0)
        return -EINVAL;
    int fd = socket(addr->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    if (bind(fd, addr, len) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    ctx->dgram_fd = fd;
    return add_fd(ctx, fd);
}

kwip_timer *kwip_timer_new(kwip_ctx *ctx, kwip_timer_cb cb, void *userdata)
{
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (add_fd(ctx, fd) != 0) {
        close(fd);
        return nullptr;
    }
    auto *t = new kwip_timer{ctx, fd, cb, userdata, 0};
    ctx->timers.push_back(t);
    return t;
}

int kwip_timer_set(kwip_timer *timer, uint32_t ms)
{
    // Widened before multiplying: 5000000 ms is 5000000000 microseconds, more than 32 bits hold.
    timer->due_us = ms != 0 ? sup_time_usec() + int64_t(ms) * 1000 : 0;
    return set_descriptor(timer->fd, int64_t(ms) * 1000);
}

void kwip_timer_clear(kwip_timer *timer)
{
    if (timer != nullptr)
        kwip_timer_set(timer, 0);
}

// May run inside the timer's own callback, since handle does not touch the timer after that.
void kwip_timer_destroy(kwip_timer *timer)
{
    if (timer == nullptr)
        return;
    kwip_ctx *ctx = timer->ctx;
    epoll_ctl(ctx->epfd, EPOLL_CTL_DEL, timer->fd, nullptr);
    close(timer->fd);
    ctx->timers.erase(std::remove(ctx->timers.begin(), ctx->timers.end(), timer),
                      ctx->timers.end());
    delete timer;
}

kwip_msg *kwip_msg_new(uint32_t id)
{
    auto *msg = new kwip_msg{id, nullptr, 0, sizeof(id), {}};
    msg->built.resize(sizeof(id));
    memcpy(msg->built.data(), &id, sizeof(id));
    msg->data = msg->built.data();
    msg->len = msg->built.size();
    return msg;
}

int kwip_msg_write_argv(kwip_msg *msg, const char *format, int argc, char *const argv[])
{
    // Work on a copy: any failure below leaves the message as it was.
    std::vector<uint8_t> bytes = msg->built;
    Builder b(bytes);
    int used = 0;
    const char *p = format;
    for (;;) {
        bool end;
        Field f = next_field(p, end);
        if (end)
            break;
        if (f == Field::bad || f == Field::alloc_text || used >= argc ||
            !put_converted(b, f, argv[used]))
            return -EINVAL;
        used++;
    }
    if (used != argc)
        return -EINVAL;
    msg->built = std::move(bytes);
    // The move replaced the buffer, so data must point to the new one. On a new message, "%d %s"
    // with 7 and up gives 4 + 4 + 4 + 2 = 14 bytes.
    msg->data = msg->built.data();
    msg->len = msg->built.size();
    return 0;
}

void kwip_msg_destroy(kwip_msg *msg)
{
    delete msg;
}

int kwip_ctx_send_msg(kwip_ctx *ctx, kwip_conn *conn, const kwip_msg *msg)
{
    return send_to_peers(ctx, conn, std::vector<uint8_t>(msg->data, msg->data + msg->len));
}

int kwip_ctx_send_msg_to(kwip_ctx *ctx, const kwip_msg *msg, const sockaddr *addr, socklen_t len)
{
    if (ctx->dgram_fd < 0)
        return -ENOTCONN;
    if (sendto(ctx->dgram_fd, msg->data, msg->len, MSG_NOSIGNAL, addr, len) !=
        static_cast<ssize_t>(msg->len))
        return -errno;
    return 0;
}

int kwip_msg_adump(const kwip_msg *msg, char **text)
{
    // The length leaves out the id's 4 bytes: id 5 with an 8-bit field of 10 gives "id=5 len=1
    // data=0a".
    std::string out =
        "id=" + std::to_string(msg->id) + " len=" + std::to_string(msg->len - sizeof(uint32_t));
    if (msg->len > sizeof(uint32_t))
        out += " data=";
    for (size_t i = sizeof(uint32_t); i < msg->len; i++) {
        char hex[4];
        snprintf(hex, sizeof hex, i == sizeof(uint32_t) ? "%02x" : " %02x", msg->data[i]);
        out += hex;
    }
    *text = strdup(out.c_str());
    return *text != nullptr ? 0 : -ENOMEM;
}

uint32_t kwip_msg_get_id(const kwip_msg *msg)
{
    return msg->id;
}

// pos stays in the message between calls, so a second call goes on with the next field. Fields
// left unread are no error. On -EINVAL the earlier outputs stay filled, and the texts among them
// are still the caller's to free.
int kwip_msg_read(kwip_msg *msg, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = 0;
    auto take = [&](void *out, size_t n) {
        if (msg->pos + n > msg->len)
            return false;
        memcpy(out, msg->data + msg->pos, n);
        msg->pos += n;
        return true;
    };
    const char *p = format;
    for (;;) {
        bool end;
        Field f = next_field(p, end);
        if (end)
            break;
        bool ok = false;
        if (f == Field::int8) {
            ok = take(va_arg(ap, uint8_t *), sizeof(uint8_t));
        } else if (f == Field::int32) {
            ok = take(va_arg(ap, int32_t *), sizeof(int32_t));
        } else if (f == Field::int64) {
            ok = take(va_arg(ap, int64_t *), sizeof(int64_t));
        } else if (f == Field::alloc_text) {
            char **out = va_arg(ap, char **);
            uint32_t n;
            // The length is checked against the bytes left before it sizes an allocation.
            if (take(&n, sizeof(n)) && msg->pos + n <= msg->len) {
                *out = static_cast<char *>(malloc(n + 1));
                ok = *out != nullptr && take(*out, n);
                if (ok)
                    (*out)[n] = '\0';
            }
        }
        if (!ok) {
            ret = -EINVAL;
            break;
        }
    }
    va_end(ap);
    return ret;
}

const char *kwip_event_str(int event)
{
    switch (event) {
    case KWIP_EVENT_CONNECTED:
        return "connected";
    case KWIP_EVENT_DISCONNECTED:
        return "disconnected";
    case KWIP_EVENT_MSG:
        return "message";
    default:
        return "unknown";
    }
}

} // extern "C"
