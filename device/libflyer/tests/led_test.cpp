#include "flyer/led.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kwip/kwip.h"
#include "qlog/qlog.h"

namespace
{

bool logged_prefix(const std::string &prefix)
{
    qlog_record r;
    // The log is read by index until no record is left; rfind with position 0 matches only at the
    // start of the text.
    for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
        if (std::string(r.text).rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The LED daemon's socket name is fixed: each case gets a network namespace of its own so
// that its abstract socket meets no other test's.
void private_socket_namespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "needs a private network namespace";
}

struct Request {
    uint64_t cookie;
    std::string pattern;
    int32_t priority;
    int32_t timeout;
};

// A stand-in LED daemon listening on the LED socket.
struct LedDaemon {
    LedDaemon()
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which puts the name in Linux's abstract
        // namespace. Since the full sizeof(addr) is passed, the zeros after the name belong to it
        // too, and a client has to use the same length.
        strcpy(addr.sun_path + 1, &DRONE_LED_SOCKET[1]);
        ctx = kwip_ctx_new(on_event, this);
        EXPECT_EQ(kwip_ctx_listen(ctx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    }
    ~LedDaemon() { kwip_ctx_destroy(ctx); }

    static void on_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *userdata)
    {
        // Connection events and other message ids arrive here as well and are ignored.
        if (event != KWIP_EVENT_MSG || kwip_msg_get_id(msg) != DRONE_LED_MSG_ID_START)
            return;
        Request r{};
        char *pattern = nullptr;
        if (kwip_msg_read(msg, "%llu%ms%d%d", &r.cookie, &pattern, &r.priority, &r.timeout) == 0)
            r.pattern = pattern;
        // The %ms conversion allocates the pattern, which has been copied into the request by now.
        // If reading failed before that, the pointer is still null and free() does nothing.
        free(pattern);
        static_cast<LedDaemon *>(userdata)->requests.push_back(r);
    }

    void pump()
    {
        // Runs until a call reports something other than success, so whatever is already pending
        // is handled before the requests are inspected.
        while (kwip_ctx_process_fd(ctx) == 0) {
        }
    }

    kwip_ctx *ctx;
    std::vector<Request> requests;
};

TEST(Led, AClientMadeBeforeTheDaemonReachesItOnceItComes)
{
    private_socket_namespace();
    qlog_record_clear();
    drone_led *led = drone_led_create();
    ASSERT_NE(led, nullptr);
    // Without a connection a start returns 0, which is never a valid cookie, and the failed send
    // is logged.
    EXPECT_EQ(drone_led_start(led, "_GG_", 6, -1), 0u);
    EXPECT_TRUE(logged_prefix("kwip_ctx_send: "));
    LedDaemon daemon;
    uint64_t cookie = 0;
    // The client connects again from within its event processing, so each turn waits up to 100 ms,
    // processes, and tries another start. The first nonzero cookie ends the loop.
    for (int i = 0; i < 50 && cookie == 0; i++) {
        pollfd p{drone_led_get_fd(led), POLLIN, 0};
        if (poll(&p, 1, 100) == 1)
            drone_led_process_fd(led);
        cookie = drone_led_start(led, "_GG_", 6, -1);
    }
    EXPECT_NE(cookie, 0u);
    daemon.pump();
    // Exactly one request shows that the starts that returned 0 were not queued for later
    // delivery.
    ASSERT_EQ(daemon.requests.size(), 1u);
    EXPECT_EQ(daemon.requests[0].cookie, cookie);
    drone_led_destroy(led);
    EXPECT_EQ(drone_led_get_fd(nullptr), -1);
    EXPECT_EQ(drone_led_process_fd(nullptr), 0);
    EXPECT_EQ(drone_led_start(nullptr, "_GG_", 6, -1), 0u);
    drone_led_destroy(nullptr);
}

TEST(Led, StartsReachTheDaemonWithCookiesCountingInTheTopBits)
{
    private_socket_namespace();
    LedDaemon daemon;
    drone_led *led = drone_led_create();
    ASSERT_NE(led, nullptr);
    EXPECT_GE(drone_led_get_fd(led), 0);

    uint64_t first = drone_led_start(led, "_GG_:250/_OO_:250", 6, -1);
    uint64_t second = drone_led_start(led, "_RR_:50/_GG_:50", 6, 20000);
    // The top 16 bits count the starts and the lower 48 stay the same for one client, with the
    // process id in the lowest 16. For pid 0x1234 the first cookie begins with 0001 and ends with
    // 1234 in hex.
    EXPECT_EQ(first >> 48, 1u);
    EXPECT_EQ(second >> 48, 2u);
    EXPECT_EQ(first & 0xffffffffffffULL, second & 0xffffffffffffULL);
    EXPECT_EQ(first & 0xffff, static_cast<uint64_t>(getpid() & 0xffff));

    daemon.pump();
    ASSERT_EQ(daemon.requests.size(), 2u);
    EXPECT_EQ(daemon.requests[0].cookie, first);
    EXPECT_EQ(daemon.requests[0].pattern, "_GG_:250/_OO_:250");
    EXPECT_EQ(daemon.requests[0].priority, 6);
    EXPECT_EQ(daemon.requests[0].timeout, -1);
    EXPECT_EQ(daemon.requests[1].timeout, 20000);
    /* The connection is announced once, then nothing is pending. */
    EXPECT_EQ(drone_led_process_fd(led), 0);
    EXPECT_EQ(drone_led_process_fd(led), -ETIMEDOUT);
    drone_led_destroy(led);
}

struct Served {
    uint64_t cookie;
    std::string pattern; // "" for a stop
    int priority;
    int timeout;
};

TEST(Led, ServerRecordServesStartsAndStops)
{
    private_socket_namespace();
    std::vector<Served> served;
    drone_led *server = drone_led_server_create(
        [](uint64_t cookie, const char *pattern, int priority, int timeout, void *u) {
            // A stop reaches the callback with a null pattern, which must not be given to
            // std::string, so it is stored as "".
            static_cast<std::vector<Served> *>(u)->push_back(
                {cookie, pattern != nullptr ? pattern : "", priority, timeout});
        },
        &served);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(drone_led_server_create(nullptr, nullptr), nullptr);
    // A server record cannot start patterns itself and answers 0, as an unconnected client does.
    EXPECT_EQ(drone_led_start(server, "_GG_", 1, -1), 0u);

    drone_led *client = drone_led_create();
    ASSERT_NE(client, nullptr);
    uint64_t cookie = 0;
    for (int i = 0; i < 50 && cookie == 0; i++) {
        // Both ends have to be processed in turn, because accepting and completing the connection
        // happen in this same thread.
        drone_led_process_fd(server);
        drone_led_process_fd(client);
        cookie = drone_led_start(client, "_RR_:50", 4, 3000);
        if (cookie == 0)
            usleep(20000);
    }
    ASSERT_NE(cookie, 0u);
    // Of these three stops only the middle one may arrive: cookie 0 stands for no pattern, and a
    // server record sends no stops.
    drone_led_stop(client, 0);
    drone_led_stop(client, cookie);
    drone_led_stop(server, cookie);
    for (int i = 0; i < 100 && served.size() < 2; i++) {
        pollfd p{drone_led_get_fd(server), POLLIN, 0};
        if (poll(&p, 1, 50) == 1)
            drone_led_process_fd(server);
    }
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0].cookie, cookie);
    EXPECT_EQ(served[0].pattern, "_RR_:50");
    EXPECT_EQ(served[0].priority, 4);
    EXPECT_EQ(served[0].timeout, 3000);
    EXPECT_EQ(served[1].cookie, cookie);
    EXPECT_EQ(served[1].pattern, "");
    EXPECT_EQ(served[1].priority, 0);
    // Nothing else arrives: the stop of cookie 0 was never sent.
    drone_led_process_fd(server);
    EXPECT_EQ(served.size(), 2u);
    drone_led_destroy(client);
    drone_led_destroy(server);
}

} // namespace
