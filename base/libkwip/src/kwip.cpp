#include "kwip/kwip.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

struct kwip_conn {
    int fd;
};

struct kwip_ctx {
    int epfd = -1;
    int listen_fd = -1;
    /* A client's retry and announcement clock, and the server it connects to. */
    int timer_fd = -1;
    sockaddr_storage server{};
    socklen_t server_len = 0;
    bool announce = false;
    std::vector<kwip_conn *> peers;
    kwip_event_cb cb = nullptr;
    void *userdata = nullptr;
};

struct kwip_msg {
    uint32_t id;
    const uint8_t *data;
    size_t len;
    size_t pos;
};

namespace
{

enum class Field { int8, int32, int64, text, alloc_text, bad };

/* Next conversion of a format, from *p on; Field::bad at the end or on an unknown one. */
Field next_field(const char *&p, bool &end)
{
    while (*p != '\0' && *p != '%')
        p++;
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

kwip_conn *add_peer(kwip_ctx *ctx, int fd)
{
    auto *conn = new kwip_conn{fd};
    ctx->peers.push_back(conn);
    add_fd(ctx, fd);
    return conn;
}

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
    t.it_value.tv_sec = first_ns / 1000000000L;
    t.it_value.tv_nsec = first_ns % 1000000000L;
    t.it_interval.tv_sec = period_ms / 1000;
    t.it_interval.tv_nsec = (period_ms % 1000) * 1000000L;
    timerfd_settime(ctx->timer_fd, 0, &t, nullptr);
}

int new_socket()
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

bool server_missing(int err)
{
    return err == -ECONNREFUSED || err == -ENOENT || err == -EAGAIN;
}

/* One attempt of a client; on success the connection is announced at the next processing. */
int try_connect(kwip_ctx *ctx)
{
    int fd = new_socket();
    if (fd < 0)
        return fd;
    if (connect(fd, reinterpret_cast<sockaddr *>(&ctx->server), ctx->server_len) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    add_peer(ctx, fd);
    ctx->announce = true;
    arm(ctx, 1, 0);
    return 0;
}

void on_timer(kwip_ctx *ctx)
{
    uint64_t expiries;
    if (read(ctx->timer_fd, &expiries, sizeof(expiries)) < 0)
        return;
    if (ctx->peers.empty() && ctx->server_len != 0) {
        try_connect(ctx);
    } else if (ctx->announce) {
        ctx->announce = false;
        emit(ctx, KWIP_EVENT_CONNECTED, ctx->peers.front(), nullptr);
    }
}

void handle(kwip_ctx *ctx, int fd)
{
    if (fd == ctx->timer_fd) {
        on_timer(ctx);
        return;
    }
    if (fd == ctx->listen_fd) {
        int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        emit(ctx, KWIP_EVENT_CONNECTED, add_peer(ctx, peer), nullptr);
        return;
    }
    kwip_conn *conn = nullptr;
    for (kwip_conn *c : ctx->peers)
        if (c->fd == fd)
            conn = c;
    if (conn == nullptr)
        return;
    uint8_t buf[KWIP_MSG_MAX];
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n < static_cast<ssize_t>(sizeof(uint32_t))) {
        /* A client that never announced its connection does not announce its loss either. */
        bool announced = !(ctx->announce && ctx->server_len != 0);
        ctx->announce = false;
        if (announced)
            emit(ctx, KWIP_EVENT_DISCONNECTED, conn, nullptr);
        drop_peer(ctx, conn);
        if (ctx->server_len != 0)
            arm(ctx, KWIP_RETRY_MS * 1000000L, KWIP_RETRY_MS);
        return;
    }
    kwip_msg msg{0, buf, static_cast<size_t>(n), sizeof(uint32_t)};
    memcpy(&msg.id, buf, sizeof(uint32_t));
    emit(ctx, KWIP_EVENT_MSG, conn, &msg);
}

} // namespace

extern "C" {

kwip_ctx *kwip_ctx_new(kwip_event_cb cb, void *userdata)
{
    auto *ctx = new kwip_ctx;
    ctx->epfd = epoll_create1(EPOLL_CLOEXEC);
    ctx->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (ctx->epfd < 0 || ctx->timer_fd < 0 || add_fd(ctx, ctx->timer_fd) != 0) {
        int err = errno;
        if (ctx->epfd >= 0)
            close(ctx->epfd);
        if (ctx->timer_fd >= 0)
            close(ctx->timer_fd);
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
    int fd = new_socket();
    if (fd < 0)
        return fd;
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
    memcpy(&ctx->server, addr, len);
    ctx->server_len = len;
    int ret = try_connect(ctx);
    if (server_missing(ret)) {
        arm(ctx, KWIP_RETRY_MS * 1000000L, KWIP_RETRY_MS);
        return 0;
    }
    if (ret != 0)
        ctx->server_len = 0;
    return ret;
}

void kwip_ctx_stop(kwip_ctx *ctx)
{
    ctx->server_len = 0;
    ctx->announce = false;
    arm(ctx, 0, 0);
    while (!ctx->peers.empty())
        drop_peer(ctx, ctx->peers.back());
    if (ctx->listen_fd >= 0) {
        epoll_ctl(ctx->epfd, EPOLL_CTL_DEL, ctx->listen_fd, nullptr);
        close(ctx->listen_fd);
        ctx->listen_fd = -1;
    }
}

void kwip_ctx_destroy(kwip_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    kwip_ctx_stop(ctx);
    close(ctx->timer_fd);
    close(ctx->epfd);
    delete ctx;
}

int kwip_ctx_get_fd(kwip_ctx *ctx)
{
    return ctx->epfd;
}

int kwip_ctx_process_fd(kwip_ctx *ctx)
{
    epoll_event evs[16];
    int n = epoll_wait(ctx->epfd, evs, 16, 0);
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
    uint8_t buf[KWIP_MSG_MAX];
    size_t len = 0;
    auto put = [&](const void *p, size_t n) {
        if (len + n > sizeof(buf))
            return false;
        memcpy(buf + len, p, n);
        len += n;
        return true;
    };
    put(&id, sizeof(id));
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
            uint8_t v = static_cast<uint8_t>(va_arg(ap, int));
            ok = put(&v, sizeof(v));
        } else if (f == Field::int32) {
            int32_t v = va_arg(ap, int32_t);
            ok = put(&v, sizeof(v));
        } else if (f == Field::int64) {
            int64_t v = va_arg(ap, int64_t);
            ok = put(&v, sizeof(v));
        } else if (f == Field::text) {
            const char *s = va_arg(ap, const char *);
            uint32_t n = s != nullptr ? static_cast<uint32_t>(strlen(s)) : 0;
            ok = put(&n, sizeof(n)) && put(s, n);
        } else {
            ok = false;
        }
        if (!ok)
            break;
    }
    va_end(ap);
    if (!ok)
        return -EINVAL;
    if (ctx->peers.empty())
        return -ENOTCONN;
    for (kwip_conn *conn : ctx->peers)
        if (send(conn->fd, buf, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len))
            return -errno;
    return 0;
}

uint32_t kwip_msg_get_id(const kwip_msg *msg)
{
    return msg->id;
}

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
