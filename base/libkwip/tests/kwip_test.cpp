/*
 * Exercises the kwip messaging library in-process: each case builds its contexts, drives them by
 * hand from the test's own thread and checks what the callbacks recorded. A callback gets a
 * recorder struct through its userdata pointer, so the recorder has to outlive the context it was
 * given to. Nothing arrives until a context is processed, which is why sends alternate with
 * process calls or with bounded wait loops. The cases cover local stream sockets, datagrams, IP
 * streams, address parsing, message building and dumping, and timers on both the host's clock and
 * a substituted time source.
 */
#include "kwip/kwip.h"
#include "fake_time_source.h"
#include "private_loopback.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// An abstract address unique to this process, so parallel cases never meet.
sockaddr_un address(const char *name)
{
    // Zeroing matters twice: the first path byte stays 0, which marks the name as abstract, and
    // the callers pass the whole struct's size, so the trailing zeros are part of the name and
    // have to match on both sides. The name, the dot and the process id together must fit in the
    // path after that first byte.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = std::string(name) + "." + std::to_string(getpid());
    memcpy(a.sun_path + 1, path.data(), path.size());
    return a;
}

// Record of one context's callbacks. The events pile up in order of arrival, while the other
// fields keep only what the latest message gave.
struct Seen {
    std::vector<int> events;
    uint64_t cookie = 0;
    std::string text;
    int32_t a = 0, b = 0;
    uint32_t id = 0;
};

// Stores the id before reading the fields, so a message that does not fit the format still leaves
// its id behind. The %ms conversion allocates the text and the callback frees it; starting from
// null makes the free harmless when the read fails early.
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

// One thread plays both ends, so the order is fixed: the server has to process the connection,
// then the message, then the hang-up, each after the client caused it. Every field gets a distinct
// value, with a cookie wider than 32 bits and a negative number to show up truncation or a lost
// sign.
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
    // With nothing pending, processing returns a timeout at once rather than blocking, so the
    // message before it was consumed whole.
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
    // A poll that times out returns 0 and one that fails returns -1; both are reported as a
    // timeout, and the context is left unprocessed.
    if (poll(&p, 1, timeout_ms) != 1)
        return -ETIMEDOUT;
    return kwip_ctx_process_fd(ctx);
}

/* Processes until an event of the kind arrives, within a bound far above the retry period. */
bool wait_event(kwip_ctx *ctx, Seen &seen, int event)
{
    // Looks only at the newest event, so it returns without processing if that one already
    // matches, and would miss a match that another event followed within the same pass. The bound
    // is 50 passes of up to 100 ms, 5 seconds in all.
    for (int i = 0; i < 50; i++) {
        if (!seen.events.empty() && seen.events.back() == event)
            return true;
        process_within(ctx, 100);
    }
    // Checks once more because the last pass may have delivered the event after the loop's own
    // test.
    return !seen.events.empty() && seen.events.back() == event;
}

// Connecting succeeds with no server there: the context keeps trying and reports the connection as
// an event later. The same client lives through both rounds, while each round makes and destroys
// its own server on the same address.
TEST(Kwip, AClientConnectsOnceItsServerComesAndAgainAfterALoss)
{
    sockaddr_un addr = address("kwip-late");
    Seen client_seen;
    kwip_ctx *client = kwip_ctx_new(on_event, &client_seen);
    ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(kwip_ctx_send(client, 1, "%llu", 1ULL), -ENOTCONN);
    // A bad format is reported as such even while unconnected, so the format check wins over the
    // missing connection.
    EXPECT_EQ(kwip_ctx_send(client, 1, "%q", 1), -EINVAL);
    EXPECT_EQ(kwip_ctx_process_fd(client), -ETIMEDOUT);
    EXPECT_TRUE(client_seen.events.empty());

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Seen server_seen;
        kwip_ctx *server = kwip_ctx_new(on_event, &server_seen);
        ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        EXPECT_TRUE(wait_event(client, client_seen, KWIP_EVENT_CONNECTED));
        // An empty text travels as just its four-byte length, too short for the 64-bit field
        // on_event reads first. Its read therefore fails, and the check below relies on the id
        // alone.
        EXPECT_EQ(kwip_ctx_send(client, 7, "%s", ""), 0);
        EXPECT_TRUE(wait_event(server, server_seen, KWIP_EVENT_MSG));
        EXPECT_EQ(server_seen.id, 7u);
        kwip_ctx_destroy(server);
        // The client has to process the loss before the next send, which is then refused. It also
        // leaves a disconnect as the newest event, so the next round's wait for a connection
        // cannot succeed on an old one.
        EXPECT_TRUE(wait_event(client, client_seen, KWIP_EVENT_DISCONNECTED));
        EXPECT_EQ(kwip_ctx_send(client, 1, "%s", ""), -ENOTCONN);
    }
    // Connected is 0 and disconnected is 1, one pair for each round; the failed attempts in
    // between produced no events.
    EXPECT_EQ(client_seen.events, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_STREQ(kwip_event_str(KWIP_EVENT_DISCONNECTED), "disconnected");
    kwip_ctx_destroy(client);
}

} // namespace

namespace
{

// The read result starts at 1, which is neither success nor an error code, so a callback that
// never ran cannot pass for either.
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

    // Two bytes against a format of three: the message is still delivered and processing returns
    // 0, and only the read inside the callback fails.
    EXPECT_EQ(kwip_ctx_send(client, 3, "%hhu%hhu", 1, 2), 0);
    EXPECT_EQ(kwip_ctx_process_fd(server), 0);
    EXPECT_EQ(seen.read, -EINVAL);
    kwip_ctx_destroy(client);
    kwip_ctx_destroy(server);
}

namespace
{

// Events and connections grow together, one entry per callback, so equal indexes belong together;
// dumps gain an entry only for messages.
struct Got {
    std::vector<int> events;
    std::vector<kwip_conn *> conns;
    std::string dump;
    std::vector<std::string> dumps;
};

// The dump is allocated by the library and copied into the record before it is freed. A failed
// assertion here leaves only the callback, not the test that is running.
void on_dump(kwip_ctx *, int event, kwip_conn *conn, kwip_msg *msg, void *userdata)
{
    auto *got = static_cast<Got *>(userdata);
    got->events.push_back(event);
    got->conns.push_back(conn);
    if (event != KWIP_EVENT_MSG)
        return;
    char *text = nullptr;
    ASSERT_EQ(kwip_msg_adump(msg, &text), 0);
    got->dumps.push_back(text);
    free(text);
}

// Works only if the context's callback fills this same record, since the count is reread after
// each pass. More messages than asked for also count as success.
bool wait_messages(kwip_ctx *ctx, const Got &got, size_t n)
{
    for (int i = 0; i < 50 && got.dumps.size() < n; i++)
        kwip_ctx_wait_and_process(ctx, 100);
    return got.dumps.size() >= n;
}

// A built message: 7 as a byte, -2 as 32 bits, 0x10 as 64 bits, then a text.
kwip_msg *sample_message()
{
    // The caller owns the result and must destroy it. The arguments are texts that the format
    // converts, so "0x10" is read as hexadecimal and becomes 16.
    kwip_msg *msg = kwip_msg_new(5);
    char *args[] = {const_cast<char *>("7"), const_cast<char *>("-2"), const_cast<char *>("0x10"),
                    const_cast<char *>("hi")};
    EXPECT_EQ(kwip_msg_write_argv(msg, "%hhu%d%llu%s", 4, args), 0);
    return msg;
}

// The length adds up as 1 + 4 + 8 + 4 + 2 = 19: the byte, the 32-bit number, the 64-bit number,
// the text's length and its two characters. Numbers go lowest byte first, so -2 shows as fe ff ff
// ff, and the text has no terminating zero.
constexpr const char *sample_dump =
    "id=5 len=19 data=07 fe ff ff ff 10 00 00 00 00 00 00 00 02 00 00 00 68 69";

TEST(KwipAddress, EveryFamilyParsesAndNonsenseIsRefused)
{
    struct Case {
        const char *text;
        int family; // 0: refused
        socklen_t len;
    };
    // The port follows the last colon, so "inet6:::1:4000" gives the address ::1 even without
    // brackets. Among the refused ones are a missing port, a port above 65535, a host that is not
    // numeric and empty local names.
    const Case cases[] = {
        {"inet:127.0.0.1:4000", AF_INET, sizeof(sockaddr_in)},
        {"inet6:::1:4000", AF_INET6, sizeof(sockaddr_in6)},
        {"inet6:[::1]:4000", AF_INET6, sizeof(sockaddr_in6)},
        {"unix:/tmp/x.sock", AF_UNIX, sizeof(sockaddr_un)},
        {"unix:@/com/vantor/led", AF_UNIX, sizeof(sockaddr_un)},
        {"inet:127.0.0.1", 0, 0},
        {"inet:127.0.0.1:70000", 0, 0},
        {"inet:nowhere:4000", 0, 0},
        {"unix:", 0, 0},
        {"unix:@", 0, 0},
        {"tcp:1.2.3.4:5", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_storage addr{};
        socklen_t len = 0;
        int ret = kwip_addr_parse(c.text, reinterpret_cast<sockaddr *>(&addr), &len);
        if (c.family == 0) {
            EXPECT_EQ(ret, -EINVAL);
            continue;
        }
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(addr.ss_family, c.family);
        EXPECT_EQ(len, c.len);
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    ASSERT_EQ(kwip_addr_parse("unix:@name", reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const auto &un = reinterpret_cast<const sockaddr_un &>(addr);
    // The "@" is replaced by the zero byte that marks an abstract name, and the rest follows
    // directly after it.
    EXPECT_EQ(un.sun_path[0], '\0');
    EXPECT_EQ(std::string(un.sun_path + 1, 4), "name");
}

TEST(KwipMessage, ArgumentsConvertByTheFormatAndTheDumpShowsTheBytes)
{
    kwip_msg *msg = sample_message();
    EXPECT_EQ(kwip_msg_get_id(msg), 5u);
    char *text = nullptr;
    ASSERT_EQ(kwip_msg_adump(msg, &text), 0);
    EXPECT_STREQ(text, sample_dump);
    free(text);
    uint8_t b = 0;
    int32_t i = 0;
    int64_t l = 0;
    // Reads only the first three fields; the text left over at the end is not an error, unlike a
    // message that is too short.
    EXPECT_EQ(kwip_msg_read(msg, "%hhu%d%lld", &b, &i, &l), 0);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(l, 16);
    kwip_msg_destroy(msg);

    struct Case {
        const char *format;
        std::vector<const char *> args;
    };
    // In order: trailing characters after a number, too few arguments, too many arguments, and an
    // unknown conversion.
    const Case refused[] = {{"%d", {"12x"}}, {"%d%d", {"1"}}, {"%d", {"1", "2"}}, {"%q", {"1"}}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.format);
        kwip_msg *m = kwip_msg_new(1);
        EXPECT_EQ(kwip_msg_write_argv(m, c.format, static_cast<int>(c.args.size()),
                                      const_cast<char *const *>(c.args.data())),
                  -EINVAL);
        // A refused write leaves the message empty. In the second and third cases the first
        // argument was valid by itself, yet none of its bytes remain.
        ASSERT_EQ(kwip_msg_adump(m, &text), 0);
        EXPECT_STREQ(text, "id=1 len=0");
        free(text);
        kwip_msg_destroy(m);
    }
}

TEST(KwipDatagram, ABoundContextReceivesWhatIsSentToItsAddress)
{
    sockaddr_un a = address("kwip-dgram-a"), b = address("kwip-dgram-b");
    Got got_b;
    kwip_ctx *ca = kwip_ctx_new(nullptr, nullptr), *cb = kwip_ctx_new(on_dump, &got_b);
    ASSERT_EQ(kwip_ctx_bind(ca, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(kwip_ctx_bind(cb, reinterpret_cast<sockaddr *>(&b), sizeof(b)), 0);
    kwip_msg *msg = sample_message();
    ASSERT_EQ(kwip_ctx_send_msg_to(ca, msg, reinterpret_cast<sockaddr *>(&b), sizeof(b)), 0);
    ASSERT_TRUE(wait_messages(cb, got_b, 1));
    EXPECT_EQ(got_b.dumps[0], sample_dump);
    // Datagrams have no connection, so the callback gets null here, where on_event insists on a
    // connection for streams.
    EXPECT_EQ(got_b.conns[0], nullptr);
    kwip_ctx *unbound = kwip_ctx_new(nullptr, nullptr);
    // Sending needs a bound context of one's own, even though the destination is given in full.
    // The message survives both sends and stays the test's to destroy.
    EXPECT_EQ(kwip_ctx_send_msg_to(unbound, msg, reinterpret_cast<sockaddr *>(&b), sizeof(b)),
              -ENOTCONN);
    kwip_msg_destroy(msg);
    for (kwip_ctx *c : {ca, cb, unbound})
        kwip_ctx_destroy(c);
}

TEST(KwipStream, IpContextsKeepMessagesWholeOverTheStream)
{
    QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
    for (const char *text : {"inet:127.0.0.1:4567", "inet6:[::1]:4568"}) {
        SCOPED_TRACE(text);
        sockaddr_storage addr{};
        socklen_t len = 0;
        ASSERT_EQ(kwip_addr_parse(text, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        Got server_got, client_got;
        kwip_ctx *server = kwip_ctx_new(on_dump, &server_got);
        kwip_ctx *client = kwip_ctx_new(on_dump, &client_got);
        ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), len), 0);
        ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), len), 0);
        kwip_msg *msg = sample_message();
        // The client must process its own side until the connection is reported before it may
        // send.
        for (int i = 0; i < 50 && client_got.events.empty(); i++)
            kwip_ctx_wait_and_process(client, 100);
        ASSERT_EQ(client_got.events, std::vector<int>{KWIP_EVENT_CONNECTED});
        // Three at once: the receiver cuts them apart by their lengths.
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(kwip_ctx_send_msg(client, nullptr, msg), 0);
        ASSERT_TRUE(wait_messages(server, server_got, 3));
        EXPECT_EQ(server_got.dumps, std::vector<std::string>(3, sample_dump));
        kwip_ctx_destroy(client);
        // Taking the newest event is valid because three messages have already been recorded, so
        // the list is not empty.
        for (int i = 0; i < 20 && server_got.events.back() != KWIP_EVENT_DISCONNECTED; i++)
            kwip_ctx_wait_and_process(server, 100);
        EXPECT_EQ(server_got.events.back(), KWIP_EVENT_DISCONNECTED);
        kwip_msg_destroy(msg);
        kwip_ctx_destroy(server);
    }
}

void count_expiry(kwip_timer *, void *userdata)
{
    ++*static_cast<int *>(userdata);
}

TEST(KwipLoop, TimersFireOnceAndAWakeUpEndsTheWait)
{
    kwip_ctx *ctx = kwip_ctx_new(nullptr, nullptr);
    int fired = 0;
    kwip_timer *timer = kwip_timer_new(ctx, count_expiry, &fired);
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(kwip_timer_set(timer, 10), 0);
    for (int i = 0; i < 100 && fired == 0; i++)
        kwip_ctx_wait_and_process(ctx, 100);
    EXPECT_EQ(fired, 1);
    // Waiting 50 ms, well past the 10 ms period, and getting a timeout shows that the timer does
    // not rearm itself.
    EXPECT_EQ(kwip_ctx_wait_and_process(ctx, 50), -ETIMEDOUT);
    EXPECT_EQ(fired, 1);

    kwip_timer_set(timer, 10);
    kwip_timer_clear(timer);
    kwip_ctx_wakeup(ctx);
    // A wait of -1 has no time limit, so the test would hang here if a wake-up requested before
    // the wait were lost.
    EXPECT_EQ(kwip_ctx_wait_and_process(ctx, -1), 0); // the wake-up, not the cleared timer
    EXPECT_EQ(fired, 1);
    kwip_timer_destroy(timer);
    kwip_ctx_destroy(ctx);
}

// Under a time source registered with the platform a timer fires once the source's time has
// reached its due time, however much sooner the host's clock gets there.
TEST(KwipLoop, ATimerFiresOnTheRegisteredTimeSource)
{
    auto &source = testing_board::FakeTimeSource::instance();
    constexpr int64_t start_us = 5000000;
    // Installed before the context and the timer exist, so that the due time is reckoned from the
    // source: 5000000 + 10000 us.
    source.install(start_us);
    kwip_ctx *ctx = kwip_ctx_new(nullptr, nullptr);
    int fired = 0;
    kwip_timer *timer = kwip_timer_new(ctx, count_expiry, &fired);
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(kwip_timer_set(timer, 10), 0);
    // The second step stops one microsecond short of the due time and the third lands exactly on
    // it; the last goes far beyond to show that the timer does not fire again.
    const struct {
        int64_t now_us;
        int fired;
    } steps[] = {{start_us, 0}, {start_us + 9999, 0}, {start_us + 10000, 1}, {start_us + 50000, 1}};
    for (const auto &k : steps) {
        SCOPED_TRACE(testing::Message() << "at " << k.now_us - start_us << " us");
        // The second argument is the whole distance still to go, or 1 when there is none, so it
        // stays positive even for a step that does not move the time.
        source.advance_to(k.now_us, k.now_us - source.now() > 0 ? k.now_us - source.now() : 1);
        // Longer than the timer's 10 ms of the host's time: the descriptor has ended by now.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
             std::chrono::steady_clock::now() < end && fired < k.fired;)
            kwip_ctx_wait_and_process(ctx, 5);
        // Where no new expiry is expected, the loop above ends at once and this wait alone gives a
        // wrong expiry its chance: 20 ms of host time against the timer's 10.
        kwip_ctx_wait_and_process(ctx, 20);
        EXPECT_EQ(fired, k.fired);
    }
    kwip_timer_destroy(timer);
    kwip_ctx_destroy(ctx);
    source.remove();
}

} // namespace
