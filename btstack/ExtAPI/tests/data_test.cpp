// The data path: the receive ring, credit flow, reads and writes with their time-outs, aborts
// and closes from other threads.
#include "api_bench.h"

#include "azurn_init.h"
#include "azurn_msgs.h"
#include "bt_hci_security.h"
#include "ozl/supervis.h"
#include "ozl/sup_time.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace api_bench
{
namespace
{

Bytes pattern(size_t n, size_t from = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((from + i) * 7);
    return b;
}

TEST_F(Api, RingKeepsOneByteFreeAndWraps)
{
    BLT_API_CBUF ring;
    BLT_API_CBuf_Init(&ring);
    const Bytes big = pattern(BLT_API_CBUF_SIZE);
    EXPECT_EQ(BLT_API_CBuf_PutData(&ring, big.data(), BLT_API_CBUF_SIZE), BLT_API_CBUF_SIZE - 1);
    uint8_t out[100];
    EXPECT_EQ(BLT_API_CBuf_GetData(&ring, out, 100), 100);
    EXPECT_EQ(BLT_API_CBuf_PutData(&ring, big.data(), 50), 50);
    int32_t run = 0;
    BLT_API_CBuf_GetContinuousBuffer(&ring, &run);
    EXPECT_EQ(run, BLT_API_CBUF_SIZE - 100) << "up to the end of the array";
    BLT_API_CBuf_DropData(&ring, BLT_API_CBUF_SIZE);
    EXPECT_EQ(BLT_API_CBuf_IsEmpty(&ring), 1u);
}

TEST_F(Api, ReadsTakeWhatIsAskedOrWhatIsThere)
{
    const int32_t h = incoming();
    data(pattern(10));
    uint8_t buffer[100];
    uint32_t length = 3;
    EXPECT_EQ(BLT_API_Read(h, buffer, &length, 1000), BLT_API_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(BLT_API_CBuf_GetSize(&BLMAPIConnections[h].ring), 7);
    {
        SCOPED_TRACE("a partial read returns on the first byte");
        length = 7;
        EXPECT_EQ(BLT_API_Read(h, buffer, &length, 1000), BLT_API_OK);
        length = 100;
        auto reader = std::async(std::launch::async, [&] {
            return BLT_API_ReadPartialTimeout(h, buffer, &length, 60000);
        });
        data({0x42});
        EXPECT_EQ(ended(reader), BLT_API_OK);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(buffer[0], 0x42);
    }
    {
        SCOPED_TRACE("time-out 0 on an empty ring");
        length = 5;
        const int64_t start = sup_time_current();
        EXPECT_EQ(BLT_API_Read(h, buffer, &length, 0), BLT_API_TIMEOUT);
        EXPECT_LT(sup_time_current() - start, 1000);
        EXPECT_EQ(length, 0u);
    }
    {
        SCOPED_TRACE("a frame whose check fails");
        Bytes broken = peer_.uih(kDlci, {1});
        broken.back() ^= 0xFF;
        rx(broken);
        EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "RFCOMM CRC ERROR (unhandled)"));
    }
    {
        SCOPED_TRACE("data on a DLC the API was not told about");
        // A DLC on another channel waits for the link's security, which RFCOMM has asked HCI
        // for: the peer's data on it reaches the API, which has no entry for it.
        ASSERT_GE(BLT_APIv2_RegisterService(9, BLT_compatAPI_notify, nullptr), 0);
        link_secured(BL_SECURITY_MEDIUM);
        rx(peer_.pn(true, 19, 0xF0, 1013, 7));
        rx(peer_.sabm(19));
        ASSERT_TRUE(wait_for([] { return security_requests() == 1; }));
        rx(peer_.uih(19, {1}));
        EXPECT_TRUE(
            testing_drivers::logged_containing("rt_post", "Unable to find conn by btrconn"));
    }
    EXPECT_EQ(BLT_API_CBuf_GetSize(&BLMAPIConnections[h].ring), 0) << "nothing of either kept";
}

TEST_F(Api, APeerSendingAsCreditsAllowNeverOverflowsTheRing)
{
    const int32_t h = incoming();
    // The peer holds what RFCOMM granted it (PN's credit and the API's), and sends a frame of the
    // largest size the DLC carries for each credit it holds.
    const size_t frame = dlc().most();
    ASSERT_GT(frame, 0u);
    uint32_t used = 0;
    {
        SCOPED_TRACE("a read's credits wait for the stack's task");
        // The data path gives the first frame's credit back at once; the second stays in the
        // ring until a read.
        for (size_t i = 0; i < 2; ++i, ++used)
            data(pattern(frame, i * frame));
        read();
        const uint32_t granted = dlc().granted;
        // The case holds the K7 mutex: the read's grant waits with module BAPI, and no credit
        // reaches the peer before the stack's task has run.
        Bytes buffer(2 * frame);
        uint32_t length = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(BLT_API_Read(h, buffer.data(), &length, 0), BLT_API_OK);
        EXPECT_EQ(sup_peek_message_count_id(BAPI, MBAPI_CMD_SENDCREDITS), 1);
        for (const RfcommFrame &f : arrived())
            EXPECT_FALSE(f.dlci == kDlci && f.hasCredits) << "a credit sent off the stack's task";
        // The task takes the K7 mutex for each message to the end of its handler.
        EXPECT_TRUE(
            wait_for([] { return sup_peek_message_count_id(BAPI, MBAPI_CMD_SENDCREDITS) == 0; }));
        read();
        EXPECT_EQ(dlc().granted, granted + 1);
    }
    constexpr size_t kTotal = 40 * BLT_API_FRAME_SIZE;
    std::atomic<bool> done{false};
    Bytes got;
    std::thread reader([&] {
        uint8_t buffer[700];
        while (got.size() < kTotal) {
            uint32_t length = sizeof buffer;
            if (BLT_API_ReadPartialTimeout(h, buffer, &length, 10000) != BLT_API_OK)
                break;
            got.insert(got.end(), buffer, buffer + length);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done = true;
    });
    uint32_t maxOutstanding = 0;
    size_t sent = 0;
    auto lastCredit = std::chrono::steady_clock::now();
    while (sent < kTotal && !done) {
        read();
        const uint32_t held = dlc().granted - used;
        maxOutstanding = std::max(maxOutstanding, held);
        if (held == 0) {
            if (std::chrono::steady_clock::now() - lastCredit > std::chrono::seconds(10)) {
                ADD_FAILURE() << "no credit came back after " << sent << " bytes";
                break;
            }
            released([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
            continue;
        }
        lastCredit = std::chrono::steady_clock::now();
        ++used;
        const size_t n = std::min(frame, kTotal - sent);
        data(pattern(n, sent));
        EXPECT_LE(
            entry_locked(h, [](const BLT_API_CONN &c) { return BLT_API_CBuf_GetSize(&c.ring); }),
            BLT_API_CBUF_SIZE - 1);
        sent += n;
    }
    released([&] {
        while (!done) {
            BLT_API_AbortRead(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reader.join();
    });
    EXPECT_EQ(got, pattern(kTotal)) << "nothing lost, nothing out of order";
    EXPECT_LE(maxOutstanding, BLT_API_MAX_CREDITS);
}

TEST_F(Api, WritesGoInChunksOfTheChannel)
{
    // The peer's PN sets the DLC's frame size to 105: frames of 100 bytes of data.
    const int32_t h = incoming(true, 7, 105);
    const Bytes out = pattern(250);
    read();
    const size_t before = dlc().received.size();
    uint32_t length = 250;
    EXPECT_EQ(app([&] { return BLT_API_Write(h, out.data(), &length, 5000); }), BLT_API_OK);
    EXPECT_EQ(length, 250u);
    std::vector<size_t> sizes;
    for (const RfcommFrame &f : read())
        if (f.dlci == kDlci && f.control == BTR_UIH && !f.payload.empty())
            sizes.push_back(f.payload.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(Bytes(dlc().received.begin() + static_cast<long>(before), dlc().received.end()), out);
    BLMAPIConnections[h].pendingWrite = 5;
    length = 10;
    EXPECT_EQ(BLT_API_Write(h, out.data(), &length, 5000), BLT_API_FAILED);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "BLT API Write ignored in 0"));
    BLMAPIConnections[h].pendingWrite = 0;
}

TEST_F(Api, AnAbortOrACloseFromAnotherThreadEndsAWaitingCall)
{
    const struct Case {
        const char *name;
        bool write;
        bool abort; // else the peer closes
        uint32_t result;
    } cases[] = {
        {"reader aborted", false, true, BLT_API_TIMEOUT},
        {"reader closed", false, false, BLT_API_CLOSED},
        {"writer aborted", true, true, BLT_API_TIMEOUT},
        {"writer closed", true, false, BLT_API_CLOSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The peer gives this side no credit: what the API writes stays with RFCOMM.
        const int32_t h = incoming(true, 0);
        const Bytes out = pattern(10);
        uint8_t buffer[10];
        uint32_t length = 10;
        auto call = std::async(std::launch::async, [&] {
            return c.write ? BLT_API_Write(h, out.data(), &length, -1)
                           : BLT_API_Read(h, buffer, &length, -1);
        });
        if (c.write)
            EXPECT_TRUE(wait_for([] {
                return testing_drivers::logged_containing("BT_RFCOMM", "** waiting for credits");
            }));
        else
            released([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        if (c.abort) {
            // A call clears its abort mark as it starts: on a loaded machine the reader may start
            // after the first abort, so the abort is repeated until the call ends.
            released([&] {
                EXPECT_TRUE(testing_board::eventually(
                    [&] {
                        c.write ? BLT_API_AbortWrite(h) : BLT_API_AbortRead(h);
                        return !running(call);
                    },
                    30000));
            });
        } else {
            rx(peer_.disc(kDlci));
        }
        EXPECT_EQ(ended(call), c.result);
        EXPECT_EQ(length, 0u);
        TearDown();
    }
}

TEST_F(Api, ACloserThreadEndsAReaderWithClosed)
{
    const int32_t h = incoming();
    uint8_t buffer[10];
    uint32_t length = 10;
    auto reader =
        std::async(std::launch::async, [&] { return BLT_API_Read(h, buffer, &length, -1); });
    released([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    auto closer = std::async(std::launch::async, [h] { return BLT_API_Close(h); });
    EXPECT_TRUE(reads(BTR_DISC, kDlci));
    rx(peer_.ua(kDlci));
    EXPECT_EQ(ended(reader), BLT_API_CLOSED);
    EXPECT_EQ(ended(closer), 0u);
    EXPECT_EQ(status_of(h), BLT_API_CNX_FREE);
}

} // namespace
} // namespace api_bench
