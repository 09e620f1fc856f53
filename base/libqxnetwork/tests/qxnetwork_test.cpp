/*
 * Runs the network manager against a UDP peer on the loopback and checks both directions byte by
 * byte: storing, acks, pings, drops, retries, cancelling and disconnection. The fixture binds the
 * peer first and starts the manager with its two threads only when a test asks, so that a test can
 * choose its own buffer table and time-out. A test then plays the peer with send and next, and the
 * program with read and QXNETWORK_Manager_SendData. Callback statuses and log lines arrive on the
 * link's threads and are collected under mutexes. The tests of the Manager suite start no threads,
 * which makes queue contents and, with a fake clock, the periods of the summaries exact.
 */
#include "qxnetwork/qxnetwork.h"
#include "qxsal/qxsal.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_time_source.h"
#include "loopback_link.h"
#include "private_loopback.h"
#include "program_buffers.h"
#include "udp_peer.h"

namespace
{

using qxnetwork_testing::Bytes;
using qxnetwork_testing::frame;

// Named from the program's side: it sends to 4000, where the peer is bound, and receives on 6000.
constexpr int kToPeer = 4000;
constexpr int kFromPeer = 6000;

using qxnetwork_testing::kInputs;
using qxnetwork_testing::kOutputs;

// Joins frames into one datagram; a is taken by value, so the operands stay as they were.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Filled by callbacks on the sending thread while the test reads, hence the mutex and the copy
// that get returns. A test's local one must have seen its last status before it goes out of scope,
// as the fixture stops the threads only in TearDown.
struct Statuses {
    std::mutex mutex;
    std::vector<int> seen;
    int answer = QXNETWORK_CALLBACK_RETURN_DROP;

    std::vector<int> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

// The answer matters only for a time-out; for the other statuses the manager ignores it.
int record_status(int32_t, uint8_t *, void *custom, eQXNETWORK_CALLBACK_STATUS status)
{
    auto *s = static_cast<Statuses *>(custom);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->seen.push_back(status);
    return s->answer;
}

class Link : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Comes first, as the fixed ports may only be bound in a namespace of the test's own; a
        // skip here also skips the test's body.
        QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
        peer_ = std::make_unique<qxnetwork_testing::UdpPeer>(kToPeer, kFromPeer);
        ASSERT_TRUE(peer_->bound());
        link_ = std::make_unique<qxnetwork_testing::LoopbackLink>(kToPeer, kFromPeer);
        ASSERT_NE(link_->link, nullptr);
    }

    // Joins the threads while the other members still exist: on_disconnect counts in
    // disconnections_, which is declared last and would otherwise be destroyed first.
    void TearDown() override { link_.reset(); }

    void start(const QXNETWORK_IOBufferParam_t *outputs = kOutputs, int32_t disconnect_ms = -1)
    {
        eQXNETWORK_ERROR error;
        manager_ = link_->start(outputs, disconnect_ms, on_disconnect, this, &error);
        ASSERT_EQ(error, QXNETWORK_OK);
        ASSERT_NE(manager_, nullptr);
    }

    // Runs on the receiving thread, which is why the counter is atomic.
    static void on_disconnect(QXNETWORK_Manager_t *, QXNETWORKAL_Manager_t *, void *custom)
    {
        static_cast<Link *>(custom)->disconnections_++;
    }

    void send(const Bytes &datagram) { peer_->send(datagram); }

    /* The next datagram the program sends, its pings skipped; nothing within timeout_ms. */
    std::optional<Bytes> next(int timeout_ms = qxnetwork_testing::kFrameWaitMs,
                              bool skip_pings = true)
    {
        return peer_->next(timeout_ms, skip_pings);
    }

    /* Waits for the "data received" event, then reads one frame of a buffer. */
    std::optional<Bytes> read(int32_t id, bool wait = true)
    {
        // The event is shared by all buffers, so a wake-up may come from another one. Tests that
        // have already taken it, or expect nothing, pass wait as false. If no event comes within 2
        // s the read is tried anyway and gives nullopt on an empty buffer.
        int fd = -1;
        EXPECT_EQ(QXNETWORK_Manager_GetInputDataEventFd(manager_, &fd), QXNETWORK_OK);
        pollfd p{fd, POLLIN, 0};
        if (wait && poll(&p, 1, 2000) == 1) {
            uint64_t count;
            EXPECT_EQ(::read(fd, &count, sizeof(count)), 8);
        }
        uint8_t area[512];
        int32_t length = 0;
        if (QXNETWORK_Manager_TryReadData(manager_, id, area, sizeof(area), &length) !=
            QXNETWORK_OK)
            return std::nullopt;
        return Bytes(area, area + length);
    }

    /* Sends a frame that the program acks and waits for its ack. */
    void expect_acked(const Bytes &datagram, uint8_t id, uint8_t seq)
    {
        // As the manager acks after storing, the frame can be read as soon as this returns, unless
        // it was a duplicate.
        send(datagram);
        EXPECT_EQ(next(), frame(1, id, seq, {seq}));
    }

    std::unique_ptr<qxnetwork_testing::UdpPeer> peer_;
    std::unique_ptr<qxnetwork_testing::LoopbackLink> link_;
    QXNETWORK_Manager_t *manager_ = nullptr;
    std::atomic<int> disconnections_{0};
};

const Bytes kTakeOff = {0x02, 0x04};

// Literal bytes, so that the format is checked apart from the frame helper. The first has size
// 0x12, 18 bytes: 7 of header and 11 of command, for buffer 10 without ack. The second is type 4
// on buffer 11 and gets an 8-byte ack whose payload is its seq, 0.
TEST_F(Link, ReceivedVectorsReachTheirBuffersAndAreAcked)
{
    start();
    send({0x02, 0x0A, 0x05, 0x12, 0x00, 0x00, 0x00, 0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8,
          0x03, 0x00, 0x00});
    EXPECT_EQ(read(10), (Bytes{0x02, 0x03, 0x01, 0x0A, 0xEC, 0x00, 0x32, 0xE8, 0x03, 0x00, 0x00}));
    send({0x04, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x04});
    EXPECT_EQ(next(), (Bytes{0x01, 0x0B, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(read(11), kTakeOff);
    EXPECT_EQ(read(11, false), std::nullopt);
}

TEST_F(Link, APingIsAnsweredOnBufferOneWithItsSeqAndPayload)
{
    start();
    send(
        {0x02, 0x00, 0x07, 0x0F, 0x00, 0x00, 0x00, 0x15, 0xCD, 0x5B, 0x07, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(next(), (Bytes{0x02, 0x01, 0x07, 0x0F, 0x00, 0x00, 0x00, 0x15, 0xCD, 0x5B, 0x07, 0x00,
                             0x00, 0x00, 0x00}));
    uint8_t area[32];
    int32_t length;
    // Buffers 0 and 1 are handled before the lookup of input buffers, so a ping leaves nothing to
    // read.
    EXPECT_EQ(QXNETWORK_Manager_TryReadData(manager_, 0, area, sizeof(area), &length),
              QXNETWORK_ERROR_ID_UNKNOWN);
    EXPECT_EQ(QXNETWORK_Manager_TryReadData(manager_, 1, area, sizeof(area), &length),
              QXNETWORK_ERROR_ID_UNKNOWN);
}

TEST_F(Link, TheProgramPingsWithItsMonotonicTime)
{
    start();
    // The first ping is due as soon as the sending thread runs; the false keeps next from skipping
    // it. It has seq 0 and size 15: the header and 8 bytes of time.
    std::optional<Bytes> ping = next(2000, false);
    ASSERT_TRUE(ping.has_value());
    ASSERT_EQ(ping->size(), 15u);
    EXPECT_EQ(Bytes(ping->begin(), ping->begin() + 7), (Bytes{0x02, 0x00, 0x00, 0x0F, 0, 0, 0}));
    int64_t sent = 0;
    // Puts the little-endian time together again, the reverse of send_ping.
    for (int i = 0; i < 8; i++)
        sent |= static_cast<int64_t>((*ping)[7 + i]) << (8 * i);
    timespec ts;
    // Read after the ping has arrived, so it is an upper bound for the time inside it.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t now = ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
    EXPECT_GT(sent, 0);
    EXPECT_LE(sent, now);
}

// Buffer 10 has one cell and overwrites. All three frames travel in one datagram, which is handled
// under one lock, so no read can fall between them.
TEST_F(Link, TheOverwritingBufferKeepsTheNewestOfThree)
{
    start();
    send(frame(2, 10, 1, {0x02, 0x03, 1, 1, 0, 0, 0, 0, 0, 0, 0}) +
         frame(2, 10, 2, {0x02, 0x03, 1, 2, 0, 0, 0, 0, 0, 0, 0}) +
         frame(2, 10, 3, {0x02, 0x03, 1, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read(10), (Bytes{0x02, 0x03, 1, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(read(10, false), std::nullopt);
}

// Both frames have seq 0, which is no duplicate since each buffer keeps its own last seq. The acks
// come in the order of the frames; after both, the two commands are stored and the second read
// need not wait.
TEST_F(Link, TwoFramesOfOneDatagramAreBothRead)
{
    start();
    send(frame(4, 11, 0, kTakeOff) + frame(4, 12, 0, {0x02, 0x02}));
    EXPECT_EQ(next(), frame(1, 11, 0, {0}));
    EXPECT_EQ(next(), frame(1, 12, 0, {0}));
    EXPECT_EQ(read(12), (Bytes{0x02, 0x02}));
    EXPECT_EQ(read(11, false), kTakeOff);
}

// Buffer 12 has one cell and does not overwrite. Seq 1 finds it full and gets no ack within 200
// ms; as a dropped frame is not remembered, the same seq is stored and acked once the cell has
// been read.
TEST_F(Link, AFullQueueDropsWithoutAckAndTakesTheResend)
{
    start();
    expect_acked(frame(4, 12, 0, {0x02, 0x02}), 12, 0);
    send(frame(4, 12, 1, {0x02, 0x06}));
    EXPECT_EQ(next(200), std::nullopt);
    EXPECT_EQ(read(12), (Bytes{0x02, 0x02}));
    expect_acked(frame(4, 12, 1, {0x02, 0x06}), 12, 1);
    EXPECT_EQ(read(12), (Bytes{0x02, 0x06}));
}

// The second seq 5 is acked but not stored, though the queue is empty by then. Seq 6 carries the
// same command and is stored: the seq decides, not the content.
TEST_F(Link, ADuplicateWithinTwoSecondsIsAckedNotStored)
{
    start();
    expect_acked(frame(4, 11, 5, kTakeOff), 11, 5);
    EXPECT_EQ(read(11), kTakeOff);
    expect_acked(frame(4, 11, 5, kTakeOff), 11, 5);
    EXPECT_EQ(read(11, false), std::nullopt);
    expect_acked(frame(4, 11, 6, kTakeOff), 11, 6);
    EXPECT_EQ(read(11), kTakeOff);
}

TEST_F(Link, MalformedFramesAreDroppedAndTheNextOneIsRead)
{
    start();
    const Bytes good = frame(4, 11, 0, kTakeOff);
    // One byte more than the 512 that a datagram may have.
    Bytes oversize = good;
    oversize.resize(513);
    struct Case {
        const char *name;
        Bytes datagram;
        bool rest_read; /* the good frame in the same datagram is still read */
    };
    // With a sound size only the bad frame is lost; without one the rest of the datagram goes too.
    // The six bytes are joined with the good frame's first byte, 4, so the size reads as
    // 0x04000009, far more than is left.
    const Case cases[] = {
        {"payload over 18", frame(4, 11, 9, Bytes(19, 1)), true},
        {"type 0", frame(0, 11, 9, kTakeOff), true},
        {"type 5", frame(5, 11, 9, kTakeOff), true},
        {"data on no receiving buffer", frame(4, 13, 9, kTakeOff), true},
        {"data on a sending buffer", frame(4, 14, 9, kTakeOff), true},
        {"ack on a receiving buffer", frame(1, 11, 9, {9}), true},
        {"size below 7", Bytes{4, 11, 9, 6, 0, 0, 0, 1, 2}, false},
        {"size past the end", Bytes{4, 11, 9, 30, 0, 0, 0, 1, 2}, false},
        {"six bytes", Bytes{4, 11, 9, 9, 0, 0}, false},
        {"over 512 bytes", oversize, false},
    };
    // Each case has a seq of its own, or its good frame would be taken as a duplicate of the
    // previous one and not be stored.
    uint8_t seq = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes next_good = frame(4, 11, seq, kTakeOff);
        send(c.datagram + next_good);
        if (c.rest_read) {
            EXPECT_EQ(next(), frame(1, 11, seq, {seq}));
            EXPECT_EQ(read(11), kTakeOff);
        } else {
            // The good frame was lost with the bad one, so it is sent again by itself, with the
            // same seq.
            expect_acked(next_good, 11, seq);
            EXPECT_EQ(read(11), kTakeOff);
        }
        EXPECT_EQ(read(11, false), std::nullopt);
        seq++;
    }
    // No ack may be left over: it would mean that a bad frame was acked, or a good one taken
    // twice.
    EXPECT_EQ(next(100), std::nullopt);
}

// Global because the print callback is given no pointer of the test's; the mutex is needed as the
// link's threads print.
std::mutex printed_lock;
std::vector<std::string> printed_lines;

int print_line(int, const char *, const char *format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(printed_lock);
    printed_lines.emplace_back(line);
    return 0;
}

// Counts whole lines that are equal, not lines that contain the text.
size_t printed(const std::string &line)
{
    std::lock_guard<std::mutex> lock(printed_lock);
    return static_cast<size_t>(std::count(printed_lines.begin(), printed_lines.end(), line));
}

void clear_printed()
{
    std::lock_guard<std::mutex> lock(printed_lock);
    printed_lines.clear();
}

TEST_F(Link, OnlyThePeersAddressAndPortAreHeard)
{
    QXSAL_Print_SetCallback(print_line);
    start();
    struct Source {
        const char *name;
        const char *address;
        int port;
    };
    const Source strangers[] = {
        {"the peer's address, another port", "127.0.0.1", 40123},
        {"another address, the peer's port", "127.0.0.2", kToPeer},
        {"another address and port", "127.0.0.3", 40124},
    };
    const Bytes other = {0x02, 0x05};
    uint8_t seq = 20;
    // Each round uses two numbers, the stranger's and then the peer's: 20 and 21, 22 and 23, and
    // so on. An ack of the stranger's frame would come first and fail the comparison in
    // expect_acked.
    for (const Source &s : strangers) {
        SCOPED_TRACE(s.name);
        qxnetwork_testing::UdpPeer stranger(s.port, kFromPeer, s.address);
        ASSERT_TRUE(stranger.bound());
        // Two rounds per stranger, to show that its second datagram logs no further line.
        for (int round = 0; round < 2; round++) {
            // The stranger's command, then the peer's: only the peer's is stored and acked.
            stranger.send(frame(4, 11, seq, other));
            expect_acked(frame(4, 11, static_cast<uint8_t>(seq + 1), kTakeOff), 11,
                         static_cast<uint8_t>(seq + 1));
            EXPECT_EQ(read(11), kTakeOff);
            EXPECT_EQ(read(11, false), std::nullopt);
            seq = static_cast<uint8_t>(seq + 2);
        }
        EXPECT_EQ(printed(std::string("datagrams from ") + s.address + ":" +
                          std::to_string(s.port) + ", not the peer, dropped"),
                  1u);
    }
    QXSAL_Print_SetCallback(nullptr);
}

TEST_F(Link, DropsAreLoggedOnceByKindAndSummedUpWhenTheLinkStops)
{
    clear_printed();
    QXSAL_Print_SetCallback(print_line);
    start();
    struct Kind {
        Bytes datagram;
        int datagrams;
        const char *first; /* the one line of its kind */
        const char *sum;   /* null: seen once, its first line says it all */
    };
    Bytes unknown, unbuffered;
    // 50 frames of 9 bytes make 450 bytes, which fit one datagram. Sent 20 times they are 1000
    // unknown types, and 10 times 500 frames without a buffer; the first one logged has seq 0.
    for (int i = 0; i < 50; i++) {
        unknown = unknown + frame(5, 11, static_cast<uint8_t>(i), kTakeOff);
        unbuffered = unbuffered + frame(2, 13, static_cast<uint8_t>(i), kTakeOff);
    }
    const Kind kinds[] = {
        {unknown, 20, "frame type 5 on buffer 11 seq 0 dropped: unknown type",
         "unknown type: 1000 dropped in all"},
        {unbuffered, 10, "frame type 2 on buffer 13 seq 0 dropped: no receiving buffer",
         "no receiving buffer: 500 dropped in all"},
        {Bytes{4, 11, 9, 30, 0, 0, 0, 1, 2}, 100, "frame size 30 of 9 bytes left: rest dropped",
         "frame size out of the datagram: 100 dropped in all"},
        {Bytes(513, 4), 1, "datagram of 513 bytes dropped", nullptr},
    };
    for (const Kind &k : kinds)
        for (int i = 0; i < k.datagrams; i++)
            send(k.datagram);
    // Read in order: once this is acked, every drop above has been counted.
    expect_acked(frame(4, 11, 7, kTakeOff), 11, 7);
    // While the link runs there is one line for each kind; the "in all" lines belong to the end of
    // the receiving thread.
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.first);
        EXPECT_EQ(printed(k.first), 1u);
        if (k.sum != nullptr) {
            EXPECT_EQ(printed(k.sum), 0u);
        }
    }
    // Joins the receiving thread, which prints the sums as it ends, so the callback may be removed
    // only after this.
    link_.reset();
    QXSAL_Print_SetCallback(nullptr);
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.first);
        if (k.sum != nullptr) {
            EXPECT_EQ(printed(k.sum), 1u);
        }
    }
    EXPECT_EQ(printed("datagram too large: 1 dropped in all"), 0u);
    // The first lines and the sums; the counts of a run slower than the summaries' period too.
    std::lock_guard<std::mutex> lock(printed_lock);
    // Four first lines and three sums, as the single oversize datagram gets none.
    EXPECT_EQ(std::count_if(printed_lines.begin(), printed_lines.end(),
                            [](const std::string &line) {
                                return line.find("dropped so far") == std::string::npos;
                            }),
              7);
}

// A kill or a power cut leaves no sum at the end: while drops go on, their counts are logged
// once in each period of 10 s that has some.
TEST(Manager, DropsThatGoOnAreSummedUpOnceAPeriod)
{
    auto &time = testing_board::FakeTimeSource::instance();
    const int64_t t0 = 1000 * 1000 * 1000;
    // The periods are measured on a clock that the test moves, so 100 s pass at once.
    time.install(t0);
    QXNETWORKAL_Manager_t *link = QXNETWORKAL_Manager_New(nullptr);
    ASSERT_NE(link, nullptr);
    QXNETWORK_Manager_t *m =
        QXNETWORK_Manager_New(link, 2, kOutputs, 3, kInputs, -1, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    clear_printed();
    QXSAL_Print_SetCallback(print_line);
    const Bytes unknown = frame(5, 11, 0, kTakeOff), oversize(513, 4);
    const auto receive = [&](const Bytes &datagram) {
        QXNETWORK_Manager_ReceiveDatagram(m, datagram.data(), datagram.size());
    };
    // The counts run on from period to period. Five at 0 s start the first one; those at 9 s and
    // 10 s make 6 and 7, reported at 10 s. The drop at 15 s starts the next, and 24 s and 25 s
    // bring 9 and 10, reported at 25 s. The one at 100 s is the eleventh and starts a period that
    // only the end closes.
    const struct Step {
        int64_t at_s;
        const Bytes *datagram;
        int times;
        const char *said; /* null: nothing new */
    } steps[] = {
        {0, &unknown, 5, "frame type 5 on buffer 11 seq 0 dropped: unknown type"},
        {0, &oversize, 1, "datagram of 513 bytes dropped"},
        {9, &unknown, 1, nullptr},
        {10, &unknown, 1, "unknown type: 7 dropped so far"},
        // The next period begins with the next drop.
        {15, &unknown, 1, nullptr},
        {24, &unknown, 1, nullptr},
        {25, &unknown, 1, "unknown type: 10 dropped so far"},
        {100, &unknown, 1, nullptr},
    };
    size_t lines = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at_s);
        time.jump_to(t0 + s.at_s * 1000 * 1000);
        for (int i = 0; i < s.times; i++)
            receive(*s.datagram);
        if (s.said != nullptr) {
            EXPECT_EQ(printed(s.said), 1u);
            lines++;
        }
        std::lock_guard<std::mutex> lock(printed_lock);
        // The total is compared too, so that an unexpected line of another wording fails the step.
        EXPECT_EQ(printed_lines.size(), lines);
    }
    // The end sums up every kind seen more than once.
    QXNETWORK_Manager_Stop(m);
    // Called on the test's own thread: stopping is already set, so it leaves its loop at once and
    // prints the sums. One line is added, as the oversize datagram was seen only once.
    QXNETWORK_Manager_ReceivingThreadRun(m);
    QXSAL_Print_SetCallback(nullptr);
    EXPECT_EQ(printed("unknown type: 11 dropped in all"), 1u);
    {
        std::lock_guard<std::mutex> lock(printed_lock);
        EXPECT_EQ(printed_lines.size(), lines + 1);
    }
    QXNETWORK_Manager_Delete(&m);
    QXNETWORKAL_Manager_Delete(&link);
    time.remove();
}

TEST_F(Link, SentVectorsCarryTheirBufferAndSeq)
{
    start();
    Statuses statuses;
    const Bytes flying = {0x02, 0x29, 0x02, 0x00, 0x00, 0x00};
    // Each frame is acked before the next is expected, since buffer 14 sends nothing more while
    // one is in flight. The seq counts up from 0.
    for (uint8_t seq = 0; seq < 4; seq++) {
        ASSERT_EQ(
            QXNETWORK_Manager_SendData(manager_, 14, flying.data(), 6, &statuses, record_status, 1),
            QXNETWORK_OK);
        std::optional<Bytes> sent = next();
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ((*sent)[2], seq);
        send(frame(1, 14, seq, {seq}));
    }
    // The last ack is read on the link's own thread: its status may trail the next send.
    EXPECT_TRUE(testing_board::eventually([&] { return statuses.get().size() == 8; }));
    // Compares the frame helper with bytes written out, as the other tests rely on it.
    EXPECT_EQ(frame(4, 14, 3, flying), (Bytes{0x04, 0x0E, 0x03, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x29,
                                              0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(frame(1, 14, 3, {3}), (Bytes{0x01, 0x0E, 0x03, 0x08, 0x00, 0x00, 0x00, 0x03}));
    const Bytes battery = {0x01, 0x1F, 0x39};
    // Buffer 15 needs no ack and holds 20, so all ten can be queued at once. They get seq 0 to 9,
    // and the last has size 0x0A: 7 and 3.
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(QXNETWORK_Manager_SendData(manager_, 15, battery.data(), 3, &statuses,
                                             record_status, 1),
                  QXNETWORK_OK);
    std::optional<Bytes> last;
    for (int i = 0; i < 10; i++)
        last = next();
    EXPECT_EQ(last, (Bytes{0x02, 0x0F, 0x09, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x39}));
    // Four pairs of "sent with ack" (4) and "ack received" (1), then ten times "sent" (0), which
    // the resize fills in: 8 and 10 make 18.
    std::vector<int> expected = {4, 1, 4, 1, 4, 1, 4, 1};
    expected.resize(18, 0);
    testing_board::eventually([&] { return statuses.get().size() >= expected.size(); });
    EXPECT_EQ(statuses.get(), expected);
}

TEST_F(Link, AnUnackedFrameTimesOutAndIsResentWhileRetriesRemain)
{
    QXNETWORK_IOBufferParam_t quick[] = {kOutputs[0], kOutputs[1]};
    // Shortened from the table's 500 ms, so that four time-outs in a row do not slow the test.
    quick[1].ack_timeout_ms = 30;
    start(quick);
    struct Case {
        const char *name;
        int answer;
        std::vector<int> statuses;
        int sends;
    };
    // Status 4 is a send that awaits its ack, 2 the time-out and 3 the cancelling. A callback that
    // drops ends after one send and is not called again. One that retries gets the first send and
    // 3 more, and its fourth time-out is followed by the cancelling.
    const Case cases[] = {
        {"no retry", QXNETWORK_CALLBACK_RETURN_DROP, {4, 2}, 1},
        {"retries spent", QXNETWORK_CALLBACK_RETURN_RETRY, {4, 2, 4, 2, 4, 2, 4, 2, 3}, 4},
    };
    // Goes up per case, not per send: a resend must carry the seq of the first send.
    uint8_t seq = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Statuses statuses;
        statuses.answer = c.answer;
        ASSERT_EQ(QXNETWORK_Manager_SendData(manager_, 14, kTakeOff.data(), 2, &statuses,
                                             record_status, 1),
                  QXNETWORK_OK);
        for (int i = 0; i < c.sends; i++)
            EXPECT_EQ(next(), frame(4, 14, seq, kTakeOff));
        // The last statuses follow the last frame by a time-out or more, so they are awaited, for
        // up to 200 times 10 ms.
        EXPECT_TRUE([&] {
            for (int i = 0; i < 200 && statuses.get().size() < c.statuses.size(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return statuses.get() == c.statuses;
        }());
        seq++;
    }
}

TEST_F(Link, SilenceAfterTrafficDisconnectsOnceAndNoTrafficNever)
{
    start(kOutputs, 150);
    // More than twice the time-out of 150 ms, but nothing has been received yet, so there is no
    // connection to lose.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(disconnections_, 0);
    // A ping from the peer: traffic of any known type starts the watch on silence.
    send(frame(2, 0, 0, Bytes(8, 0)));
    for (int i = 0; i < 300 && disconnections_ == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(disconnections_, 1);
    // The silence goes on well past another time-out, and still there is one report; only a new
    // frame would allow a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(disconnections_, 1);
}

// Without a sending thread nothing leaves the queue, so the 20 cells of buffer 15 fill up exactly
// and the 21st frame is refused.
TEST(Manager, AFullSendQueueFailsAndHeldFramesAreCancelledAtDelete)
{
    QXNETWORKAL_Manager_t *link = QXNETWORKAL_Manager_New(nullptr);
    ASSERT_NE(link, nullptr);
    QXNETWORK_Manager_t *m =
        QXNETWORK_Manager_New(link, 2, kOutputs, 3, kInputs, -1, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    Statuses statuses;
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(
            QXNETWORK_Manager_SendData(m, 15, kTakeOff.data(), 2, &statuses, record_status, 1),
            QXNETWORK_OK);
    EXPECT_EQ(QXNETWORK_Manager_SendData(m, 15, kTakeOff.data(), 2, &statuses, record_status, 1),
              QXNETWORK_ERROR_BUFFER_FULL);
    // Buffer 11 exists, but only for receiving, so it is unknown to a send.
    EXPECT_EQ(QXNETWORK_Manager_SendData(m, 11, kTakeOff.data(), 2, nullptr, nullptr, 1),
              QXNETWORK_ERROR_ID_UNKNOWN);
    EXPECT_EQ(QXNETWORK_Manager_SendData(m, 14, Bytes(19, 0).data(), 19, nullptr, nullptr, 1),
              QXNETWORK_ERROR_BUFFER_SIZE);
    QXNETWORK_Manager_Delete(&m);
    EXPECT_EQ(m, nullptr);
    // Deleting the manager reports each held frame as cancelled (3) before it returns; the refused
    // one had no callback to come.
    EXPECT_EQ(statuses.get(), std::vector<int>(20, 3));
    EXPECT_STREQ(QXNETWORK_Error_ToString(QXNETWORK_ERROR_BUFFER_FULL), "Buffer full");
    QXNETWORKAL_Manager_Delete(&link);
}

// Refused are an id used twice, id 0, which the pings use, and id 32, the first one outside a link
// with 32 ids (0 to 31).
TEST(Manager, BadBufferTablesAreRefused)
{
    QXNETWORKAL_Manager_t *link = QXNETWORKAL_Manager_New(nullptr);
    ASSERT_NE(link, nullptr);
    link->buffer_id_count = 32;
    QXNETWORK_IOBufferParam_t twice[] = {kOutputs[0], kOutputs[0]};
    QXNETWORK_IOBufferParam_t ping_id[] = {kOutputs[0]};
    ping_id[0].id = 0;
    QXNETWORK_IOBufferParam_t too_high[] = {kOutputs[0]};
    too_high[0].id = 32;
    for (const QXNETWORK_IOBufferParam_t *table : {twice, ping_id, too_high}) {
        // Set to success beforehand, so that the check below shows that the refusal wrote its
        // code.
        eQXNETWORK_ERROR error = QXNETWORK_OK;
        // The loop sees only pointers, so the table is recognised by its address; twice is the one
        // with two entries.
        int32_t count = table == twice ? 2 : 1;
        EXPECT_EQ(
            QXNETWORK_Manager_New(link, count, table, 0, nullptr, -1, nullptr, nullptr, &error),
            nullptr);
        EXPECT_EQ(error, QXNETWORK_ERROR_BAD_PARAMETER);
    }
    QXNETWORKAL_Manager_Delete(&link);
}

} // namespace
