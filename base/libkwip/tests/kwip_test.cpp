#include "kwip/kwip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// An abstract address unique to this process, so parallel cases never meet.
sockaddr_un address(const char *name)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = std::string(name) + "." + std::to_string(getpid());
    memcpy(a.sun_path + 1, path.data(), path.size());
    return a;
}

struct Seen {
    std::vector<int> events;
    uint64_t cookie = 0;
    std::string text;
    int32_t a = 0, b = 0;
    uint32_t id = 0;
};

void on_event(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *userdata)
{
    auto *seen = static_cast<Seen *>(userdata);
    seen->events.push_back(event);
    EXPECT_NE(conn, nullptr);
    if (event != KWIP_EVENT_MSG)
        return;
    seen->id = kwip_msg_get_id(msg);
    char *text = nullptr;
    if (kwip_msg_read(msg, "%llu%ms%d%d", &seen->cookie, &text, &seen->a, &seen->b) == 0)
        seen->text = text;
    free(text);
}

TEST(Kwip, AClientMessageReachesTheServerFieldByField)
{
    sockaddr_un addr = address("kwip-test");
    Seen server_seen;
    kwip_ctx *server = kwip_ctx_new(on_event, &server_seen);
    ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    kwip_ctx *client = kwip_ctx_new(nullptr, nullptr);
    ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    ASSERT_EQ(server_seen.events, std::vector<int>{KWIP_EVENT_CONNECTED});
    EXPECT_EQ(kwip_ctx_send(client, 1, "%llu%s%d%d", 0x0001123456780042ULL, "_RR_", 6, -1), 0);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    EXPECT_EQ(server_seen.id, 1u);
    EXPECT_EQ(server_seen.cookie, 0x0001123456780042ULL);
    EXPECT_EQ(server_seen.text, "_RR_");
    EXPECT_EQ(server_seen.a, 6);
    EXPECT_EQ(server_seen.b, -1);
    EXPECT_EQ(kwip_ctx_process_fd(server), -ETIMEDOUT);

    kwip_ctx_destroy(client);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    EXPECT_EQ(server_seen.events.back(), KWIP_EVENT_DISCONNECTED);
    kwip_ctx_destroy(server);
}

/* Waits for the context's descriptor, then handles what is pending. */
int process_within(kwip_ctx *ctx, int timeout_ms)
{
    pollfd p{kwip_ctx_get_fd(ctx), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return -ETIMEDOUT;
    return kwip_ctx_process_fd(ctx);
}

/* Processes until an event of the kind arrives, within a bound far above the retry period. */
bool wait_event(kwip_ctx *ctx, Seen &seen, int event)
{
    for (int i = 0; i < 50; i++) {
        if (!seen.events.empty() && seen.events.back() == event)
            return true;
        process_within(ctx, 100);
    }
    return !seen.events.empty() && seen.events.back() == event;
}

TEST(Kwip, AClientConnectsOnceItsServerComesAndAgainAfterALoss)
{
    sockaddr_un addr = address("kwip-late");
    Seen client_seen;
    kwip_ctx *client = kwip_ctx_new(on_event, &client_seen);
    ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(kwip_ctx_send(client, 1, "%llu", 1ULL), -ENOTCONN);
    EXPECT_EQ(kwip_ctx_send(client, 1, "%q", 1), -EINVAL);
    EXPECT_EQ(kwip_ctx_process_fd(client), -ETIMEDOUT);
    EXPECT_TRUE(client_seen.events.empty());

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Seen server_seen;
        kwip_ctx *server = kwip_ctx_new(on_event, &server_seen);
        ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_TRUE(wait_event(client, client_seen, KWIP_EVENT_CONNECTED));
        EXPECT_EQ(kwip_ctx_send(client, 7, "%s", ""), 0);
        EXPECT_TRUE(wait_event(server, server_seen, KWIP_EVENT_MSG));
        EXPECT_EQ(server_seen.id, 7u);
        kwip_ctx_destroy(server);
        EXPECT_TRUE(wait_event(client, client_seen, KWIP_EVENT_DISCONNECTED));
        EXPECT_EQ(kwip_ctx_send(client, 1, "%s", ""), -ENOTCONN);
    }
    EXPECT_EQ(client_seen.events, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_STREQ(kwip_event_str(KWIP_EVENT_DISCONNECTED), "disconnected");
    kwip_ctx_destroy(client);
}

} // namespace

namespace
{

struct Bytes {
    uint8_t b[3] = {};
    int read = 1;
};

void on_bytes(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *userdata)
{
    auto *seen = static_cast<Bytes *>(userdata);
    if (event == KWIP_EVENT_MSG)
        seen->read = kwip_msg_read(msg, "%hhu%hhu%hhu", &seen->b[0], &seen->b[1], &seen->b[2]);
}

} // namespace

// Byte fields travel as one byte each; a message too short for its format reads as an error.
TEST(Kwip, ByteFieldsTakeOneByteEachAndAShortMessageIsRefused)
{
    sockaddr_un addr = address("kwip-bytes");
    Bytes seen;
    kwip_ctx *server = kwip_ctx_new(on_bytes, &seen);
    ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    kwip_ctx *client = kwip_ctx_new(nullptr, nullptr);
    ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);

    EXPECT_EQ(kwip_ctx_send(client, 3, "%hhu%hhu%hhu", 255, 0, 0x17), 0);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    EXPECT_EQ(seen.read, 0);
    EXPECT_EQ(seen.b[0], 255);
    EXPECT_EQ(seen.b[1], 0);
    EXPECT_EQ(seen.b[2], 0x17);

    EXPECT_EQ(kwip_ctx_send(client, 3, "%hhu%hhu", 1, 2), 0);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    EXPECT_EQ(seen.read, -EINVAL);
    kwip_ctx_destroy(client);
    kwip_ctx_destroy(server);
}
