#include "kwip/kwip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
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

void on_event(kwip_ctx *, int event, kwip_msg *msg, void *userdata)
{
    auto *seen = static_cast<Seen *>(userdata);
    seen->events.push_back(event);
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

TEST(Kwip, ConnectingWithoutAServerAndBadFormatsFail)
{
    sockaddr_un addr = address("kwip-nobody");
    kwip_ctx *client = kwip_ctx_new(nullptr, nullptr);
    EXPECT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)),
              -ECONNREFUSED);
    EXPECT_EQ(kwip_ctx_send(client, 1, "%llu", 1ULL), -ENOTCONN);
    EXPECT_EQ(kwip_ctx_send(client, 1, "%q", 1), -EINVAL);
    EXPECT_STREQ(kwip_event_str(KWIP_EVENT_DISCONNECTED), "disconnected");
    kwip_ctx_destroy(client);
}

} // namespace
