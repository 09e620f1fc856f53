// The data path: the receive ring, credit flow, reads and writes with their time-outs, aborts
// and closes from other threads.
#include "api_bench.h"

#include <atomic>
#include <future>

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
    data(kDlc, pattern(10));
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
        data(kDlc, {0x42});
        EXPECT_EQ(reader.get(), BLT_API_OK);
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
    data(kDlc, {});
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "RFCOMM CRC ERROR (unhandled)"));
    data(BTR_CONN_IDX_MAKE(1, 7), {1});
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Unable to find conn by btrconn"));
}

TEST_F(Api, APeerSendingAsCreditsAllowNeverOverflowsTheRing)
{
    const int32_t h = incoming();
    rfcomm().creditsSent = 0;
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
    // The peer starts with the 5 credits the entry counts as given and sends a full frame
    // for each one it holds.
    uint32_t peerCredits = BLT_API_MAX_CREDITS, seenGranted = 0, maxOutstanding = 0;
    size_t sent = 0;
    while (sent < kTotal && !done) {
        {
            std::lock_guard<std::mutex> guard(rfcomm().lock);
            peerCredits += rfcomm().creditsSent - seenGranted;
            seenGranted = rfcomm().creditsSent;
        }
        maxOutstanding = std::max(maxOutstanding, peerCredits);
        if (peerCredits == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        --peerCredits;
        data(kDlc, pattern(BLT_API_FRAME_SIZE, sent));
        EXPECT_LE(
            entry_locked(h, [](const BLT_API_CONN &c) { return BLT_API_CBuf_GetSize(&c.ring); }),
            BLT_API_CBUF_SIZE - 1);
        sent += BLT_API_FRAME_SIZE;
    }
    reader.join();
    EXPECT_EQ(got, pattern(kTotal)) << "nothing lost, nothing out of order";
    EXPECT_LE(maxOutstanding, BLT_API_MAX_CREDITS);
    EXPECT_FALSE(rfcomm().creditsOffStack) << "credits are sent from the stack task only";
}

TEST_F(Api, WritesGoInChunksOfTheChannel)
{
    const int32_t h = incoming();
    rfcomm().maxData = 100;
    const Bytes out = pattern(250);
    uint32_t length = 250;
    EXPECT_EQ(BLT_API_Write(h, out.data(), &length, 5000), BLT_API_OK);
    EXPECT_EQ(length, 250u);
    EXPECT_EQ(rfcomm().written, out);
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
        const int32_t h = incoming();
        rfcomm().txReady = false;
        const Bytes out = pattern(10);
        uint8_t buffer[10];
        uint32_t length = 10;
        auto call = std::async(std::launch::async, [&] {
            return c.write ? BLT_API_Write(h, out.data(), &length, -1)
                           : BLT_API_Read(h, buffer, &length, -1);
        });
        if (c.write)
            ASSERT_TRUE(testing_board::eventually(
                [] { return scripted([](const Rfcomm &r) { return r.written.size() == 10; }); }));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.abort) {
            // A call clears its abort mark as it starts: on a loaded machine the reader may start
            // after the first abort, so the abort is repeated until the call ends.
            ASSERT_TRUE(testing_board::eventually(
                [&] {
                    c.write ? BLT_API_AbortWrite(h) : BLT_API_AbortRead(h);
                    return call.wait_for(std::chrono::milliseconds(10)) ==
                           std::future_status::ready;
                },
                30000));
        } else {
            event(kDlc, BTR_CM_DISCONNECT_IND);
        }
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(call.get(), c.result);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto closer = std::async(std::launch::async, [h] { return BLT_API_Close(h); });
    EXPECT_EQ(reader.get(), BLT_API_CLOSED);
    EXPECT_EQ(closer.get(), 0u);
    EXPECT_EQ(status_of(h), BLT_API_CNX_FREE);
}

} // namespace
} // namespace api_bench
