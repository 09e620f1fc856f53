// The trace server thread "TQMX SERVER": one thread serves every local client, turning each
// line into a coloured text frame.
#include "tqmx/tqmx_server.h"

#include "ozl/ozl_assert.h"
#include "ozl/sup_thread.h"
#include "tqmx/trace_link.h"
#include "tqmx_log.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include "ozl/ozl_dev.h"
#include "ozl/sup_time.h"

namespace
{

// Accepts loopback TCP clients in one thread and polls them together with the listener. Received
// bytes are cut into lines in each client's context; a finished line has its leading "{{{ ... }}}"
// headers parsed, and the remaining text is posted as a frame in the chosen colour. A line is
// finished by a line end, a full buffer, the client's departure or half a second without new data.
// The contexts form a linked list, and "persist" in a header writes settings back to the context
// for later lines.
constexpr int kWaitMs = 50;
// Checked after each poll, which waits at most 50 ms, so an unfinished line goes out soon after
// 500 ms of silence even when no client sends anything.
constexpr int64_t kFlushUs = 500000;
constexpr uint32_t kServerStack = 8192;
constexpr int kBacklog = 10;

// The values index keywords, so both lists must keep the same order; kNone has no entry there and
// stays outside the search.
enum Keyword { kPersist, kColor, kTag, kOpen, kClose, kNone };

const char *const keywords[] = {"persist", "color", "tag", "{{{", "}}}"};

struct NamedColour {
    const char *name;
    uint8_t bytes[3];
};

const NamedColour colour_names[] = {
    {"white", {255, 255, 255}}, {"red", {255, 0, 0}},       {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},      {"magenta", {255, 0, 255}}, {"orange", {255, 165, 0}},
    {"navy", {0, 0, 128}},      {"yellow", {255, 255, 0}},  {"gray", {128, 128, 128}},
};

TqmxServerContext *contexts;

int64_t now_us()
{
    return sup_time_usec();
}

int64_t to_us(const timeval &tv)
{
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// The keyword at p and, through end, the position after it and its blanks.
Keyword keyword_at(const char *p, const char **end)
{
    p = skip_blanks(p);
    for (int k = kPersist; k <= kClose; ++k) {
        const size_t n = std::strlen(keywords[k]);
        // Compares only the keyword's own length and ignores case, so "COLOR255" is read as color
        // followed by 255.
        if (strncasecmp(p, keywords[k], n) == 0) {
            *end = skip_blanks(p + n);
            return static_cast<Keyword>(k);
        }
    }
    *end = p;
    return kNone;
}

// A word of at most 15 characters, up to a blank or the end; the position after its blanks.
const char *read_word(const char *p, char *word)
{
    // Only a blank or the end of the line stops the word, so a closing "}}}" needs a blank before
    // it: "net}}}" is one word. Characters past the limit are skipped, not left for the next item.
    size_t n = 0;
    while (*p != '\0' && !is_blank(*p) && n < TQMX_SERVER_TAG_MAX)
        word[n++] = *p++;
    word[n] = '\0';
    while (*p != '\0' && !is_blank(*p))
        ++p;
    return skip_blanks(p);
}

// "color" and its numbers or name; false for a missing or unknown name.
bool read_colour(const char *&p, uint8_t *colour)
{
    // One to three numbers are accepted, and missing ones repeat the last: "10 20" gives 10, 20,
    // 20. Without a leading digit the item is looked up as a name.
    int count = 0;
    while (count < 3 && std::isdigit(static_cast<unsigned char>(*p))) {
        // Only the low eight bits count, so the value is kept modulo 256.
        uint32_t value = 0;
        // Masking at each digit keeps the value from overflowing however many digits follow: 300
        // goes 3, 30, 44.
        while (std::isdigit(static_cast<unsigned char>(*p)))
            value = (value * 10 + static_cast<uint32_t>(*p++ - '0')) & 0xFFu;
        colour[count++] = static_cast<uint8_t>(value);
        p = skip_blanks(p);
    }
    if (count != 0) {
        for (int i = count; i < 3; ++i)
            colour[i] = colour[i - 1];
        return true;
    }
    char name[TQMX_SERVER_TAG_MAX + 1];
    p = read_word(p, name);
    for (const NamedColour &c : colour_names) {
        if (strcasecmp(name, c.name) == 0) {
            std::memcpy(colour, c.bytes, 3);
            return true;
        }
    }
    return false;
}

// The settings one line is sent with, and the client's own when "persist" was given.
struct LineSettings {
    uint8_t colour[3];
    char tag[TQMX_SERVER_TAG_MAX + 1];
};

// Reads the items of one header up to "}}}"; false when the line is to be dropped.
bool read_header(const char *&p, LineSettings &line, TqmxServerContext *ctx)
{
    // Takes effect only for the items after it: in "color red persist tag net" the tag is kept in
    // the context and the colour holds for this line alone. What was stored stays stored even if a
    // later item drops the line.
    bool persist = false;
    for (;;) {
        const char *next;
        const Keyword k = keyword_at(p, &next);
        p = next;
        if (k == kClose)
            return true;
        if (k == kPersist) {
            persist = true;
        } else if (k == kColor) {
            if (!read_colour(p, line.colour))
                return false;
            if (persist)
                std::memcpy(ctx->colour, line.colour, 3);
        } else if (k == kTag) {
            p = read_word(p, line.tag);
            if (persist)
                std::memcpy(ctx->tag, line.tag, sizeof ctx->tag);
        } else {
            return false;
        }
    }
}

void tqmx_server_process_line(TqmxServerContext *ctx)
{
    ctx->line[ctx->line_length] = '\0';
    ctx->has_line = 0;
    ctx->line_length = 0;
    LineSettings line;
    std::memcpy(line.colour, ctx->colour, 3);
    std::memcpy(line.tag, ctx->tag, sizeof line.tag);
    const char *p = ctx->line;
    for (;;) {
        const char *next;
        // Several headers may stand in a row, later ones overriding earlier ones. Text is sent
        // from p, not next, so leading blanks survive in a line without a header; a line holding
        // only headers sends nothing. "{{{ color red }}} hello" posts "hello" with 255, 0, 0.
        if (keyword_at(p, &next) != kOpen) {
            // Passing the line as the argument of "%s" keeps percent signs in it from being read
            // as conversions.
            if (*p != '\0')
                rt_post_str_extended(nullptr, line.colour, p, "%s");
            return;
        }
        p = next;
        if (!read_header(p, line, ctx))
            return;
    }
}

// Appends one piece of a line; the excess beyond the longest line is dropped.
void append_piece(TqmxServerContext *ctx, const char *piece, size_t n)
{
    const size_t room = TQMX_SERVER_LINE_MAX - ctx->line_length;
    const size_t taken = n < room ? n : room;
    std::memcpy(ctx->line + ctx->line_length, piece, taken);
    ctx->line_length = static_cast<uint16_t>(ctx->line_length + taken);
    ctx->has_line = 1;
    const int64_t t = now_us();
    ctx->last_data.tv_sec = static_cast<time_t>(t / 1000000);
    ctx->last_data.tv_usec = static_cast<suseconds_t>(t % 1000000);
}

// Text without a line end stays in the context: "ab", a line end and "cd" send "ab" and keep "cd",
// to which the next data is appended. Empty lines send nothing.
void split_lines(TqmxServerContext *ctx, const char *data, size_t n)
{
    if (n != 0 && is_line_end(data[0]) && ctx->has_line)
        tqmx_server_process_line(ctx);
    size_t i = 0;
    while (i < n) {
        if (is_line_end(data[i])) {
            ctx->discarding = 0;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < n && !is_line_end(data[i]))
            ++i;
        if (ctx->discarding)
            continue;
        append_piece(ctx, data + start, i - start);
        if (ctx->line_length == TQMX_SERVER_LINE_MAX) {
            // If the piece reached the end of the received data, the rest of the overlong line may
            // still come and is dropped up to the next line end; if a line end follows at i,
            // nothing is left to drop.
            ctx->discarding = i == n ? 1 : 0;
            tqmx_server_process_line(ctx);
        } else if (i < n) {
            tqmx_server_process_line(ctx);
        }
    }
}

void remove_context(TqmxServerContext *ctx)
{
    for (TqmxServerContext **link = &contexts; *link != nullptr; link = &(*link)->next) {
        if (*link == ctx) {
            *link = ctx->next;
            return;
        }
    }
}

int highest_socket(int listener)
{
    int highest = listener;
    for (TqmxServerContext *c = contexts; c != nullptr; c = c->next)
        if (c->socket > highest)
            highest = c->socket;
    return highest;
}

int open_listener(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "Failed to create socket");
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "Failed to bind the forwarder socket");
        close(fd);
        return -1;
    }
    if (listen(fd, kBacklog) != 0) {
        OZL_LOG(POS, SUP_LOG_ERR, "Failed to listen on forwarder socket");
        close(fd);
        return -1;
    }
    OZL_LOG(POS, SUP_LOG_INFO, "TQMX forwarder listen on port %d", port);
    return fd;
}

// One readable client: its data, or its departure.
void serve_client(TqmxServerContext *ctx, int listener, int &fdmax)
{
    char buffer[TQMX_SERVER_LINE_MAX + 1];
    const ssize_t n = recv(ctx->socket, buffer, TQMX_SERVER_LINE_MAX, 0);
    if (n > 0) {
        split_lines(ctx, buffer, static_cast<size_t>(n));
        return;
    }
    // Both an orderly close and a receive error lead here. The descriptor is copied because the
    // context is freed before the log line; an unfinished last line is still sent, which has to
    // happen before the free.
    const int fd = ctx->socket;
    close(fd);
    remove_context(ctx);
    if (ctx->has_line)
        tqmx_server_process_line(ctx);
    std::free(ctx);
    if (fd == fdmax)
        fdmax = highest_socket(listener);
    OZL_LOG(POS, SUP_LOG_INFO, "TQMX client disconnected : %d / fdmax : %d\n", fd, fdmax);
}

void server_thread(void *arg)
{
    const auto port = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg));
    const int listener = open_listener(port);
    if (listener < 0)
        return;
    int fdmax = listener;
    std::vector<pollfd> watched;
    std::vector<TqmxServerContext *> clients;
    for (;;) {
        watched.assign(1, pollfd{listener, POLLIN, 0});
        clients.clear();
        // clients[i] belongs to watched[i + 1], as slot 0 is the listener. The snapshot keeps this
        // pairing while initContext puts a new context at the head of the list and serve_client
        // frees departed ones; a new client is first polled in the next round.
        for (TqmxServerContext *c = contexts; c != nullptr; c = c->next) {
            watched.push_back(pollfd{c->socket, POLLIN, 0});
            clients.push_back(c);
        }
        if (ozl_dev_poll(watched.data(), watched.size(), kWaitMs) < 0) {
            OZL_LOG(POS, SUP_LOG_ERR, "select : failed\n");
            return;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) {
                OZL_LOG(POS, SUP_LOG_ERR, "accept : failed\n");
                continue;
            }
            initContext(fd);
            if (fd > fdmax)
                fdmax = fd;
            OZL_LOG(POS, SUP_LOG_INFO, "TQMX Client connected : %d / fdmax : %d\n", fd, fdmax);
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            TqmxServerContext *ctx = clients[i];
            if ((watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                serve_client(ctx, listener, fdmax);
            else if (ctx->has_line && now_us() - to_us(ctx->last_data) > kFlushUs)
                tqmx_server_process_line(ctx);
        }
    }
}

} // namespace

extern "C" {

TQMX_API TqmxServerContext *initContext(int socket)
{
    for (TqmxServerContext *c = contexts; c != nullptr; c = c->next)
        if (c->socket == socket)
            return c;
    // Zeroed memory gives an empty line with nothing pending or being discarded; the tag and a
    // grey of 160, 160, 160 are the defaults until a header persists others.
    auto *ctx = static_cast<TqmxServerContext *>(std::calloc(1, sizeof(TqmxServerContext)));
    if (ctx == nullptr)
        ozl_assert("ctx != ((void *)0)", __FILE__, __LINE__, __func__);
    ctx->socket = socket;
    std::strcpy(ctx->tag, "INFO");
    std::memset(ctx->colour, 0xA0, sizeof ctx->colour);
    ctx->next = contexts;
    contexts = ctx;
    return ctx;
}

TQMX_API void start_tqmx_server(uint16_t port)
{
    // One record per server started; a server thread runs for the life of the process.
    auto *record = new sup_thread;
    sup_thread_handle handle;
    // The port travels in the argument pointer itself, so no memory has to carry it past this
    // call; server_thread casts it back to 16 bits.
    if (sup_thread_create(&handle, record, SUP_PRIO_LOWEST, server_thread,
                          reinterpret_cast<void *>(static_cast<uintptr_t>(port)), kServerStack,
                          "TQMX SERVER") == 0)
        sup_thread_resume(handle);
}

} // extern "C"
