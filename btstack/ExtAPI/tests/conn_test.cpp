// Connections of the API: registration, waiting, connecting, closing, both interfaces' events,
// the hidden server channel.
#include "api_bench.h"
#include "bt_rfcomm_int.h"
#include "k7_locked.h"
#include "bt_sdp_hidden_channel.h"

#include <atomic>
#include <future>

namespace api_bench
{
namespace
{

struct Heard {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> events; // status, entry status seen after
};

Heard &heard()
{
    static Heard h;
    return h;
}

void v2_callback(int32_t handle, uint32_t status, void *)
{
    std::lock_guard<std::mutex> guard(heard().lock);
    heard().events.emplace_back(status, BLMAPIConnections[handle].status);
}

class Conn : public Api
{
  protected:
    void SetUp() override
    {
        Api::SetUp();
        std::lock_guard<std::mutex> guard(heard().lock);
        heard().events.clear();
    }
};

TEST_F(Conn, OnlyTheListedChannelsRegister)
{
    EXPECT_EQ(BLT_APIv2_RegisterService(8, v2_callback, nullptr), -1);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "SCN not valid"));
    EXPECT_EQ(BLT_API_WaitConnection(8, 10), -1);
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(status_of(h), BLT_API_CNX_WAITCNX);
    EXPECT_TRUE(called("register 21 3"));
    rfcomm().refuseRegister = true;
    EXPECT_EQ(BLT_APIv2_RegisterInsecureService(7, v2_callback, nullptr), -1);
    EXPECT_TRUE(called("register 7 2"));
    int free = 0;
    for (const BLT_API_CONN &c : BLMAPIConnections)
        free += c.status == BLT_API_CNX_FREE ? 1 : 0;
    EXPECT_EQ(free, 3) << "the refused registration gave its entry back";
}

TEST_F(Conn, HiddenChannelIsReservedOnce)
{
    EXPECT_EQ(BLT_API_ReserveHiddenSCN(21), 1u);
    EXPECT_EQ(BLT_API_ReserveHiddenSCN(21), 0u);
    EXPECT_EQ(BLT_API_AllocHiddenServiceChannelNumber(), 0xFFFF);
    EXPECT_EQ(BLT_API_ReserveHiddenSCN(12), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Invalid SCN"));
    EXPECT_EQ(BLT_API_FreeHiddenSCN(17), 0u);
    EXPECT_EQ(BLT_API_FreeHiddenSCN(21), 1u);
    EXPECT_EQ(BLT_API_AllocHiddenServiceChannelNumber(), 21);
    EXPECT_EQ(BLT_API_FreeHiddenSCN(21), 1u);
}

// The init registers the hidden channel with SDP, whose dynamic RFCOMM record reserves it.
TEST_F(Conn, TheInitRegistersTheHiddenChannelWithSdp)
{
    const BTS_HIDDEN_CHANNEL *hidden = BtS_HiddenChannel();
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->reserve, BLT_API_ReserveHiddenSCN);
    EXPECT_EQ(hidden->release, BLT_API_FreeHiddenSCN);
    EXPECT_EQ(hidden->allocate, BLT_API_AllocHiddenServiceChannelNumber);
}

TEST_F(Conn, AWaitWithoutPeerEndsAfterItsTimeOutWithTheEntryFree)
{
    const int64_t start = now_ms();
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 100); });
    ASSERT_TRUE(waits_until(start + 100));
    time_to(start + 99);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the wait ended before its time-out";
    time_to(start + 100);
    EXPECT_EQ(waiter.get(), -1);
    EXPECT_GE(now_ms() - start, 100);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    EXPECT_TRUE(called("unregister 0"));
}

TEST_F(Conn, APeerConnectingWakesTheWaiterAndTheAcceptMakesItReady)
{
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 10000); });
    ASSERT_TRUE(testing_board::eventually([] { return status_of(0) == BLT_API_CNX_WAITCNX; }));
    rfcomm().ulOfConn = BLMAPIConnections[0].ulId;
    event(kDlc, BTR_CM_CONNECT_IND);
    ASSERT_EQ(waiter.get(), 0);
    EXPECT_EQ(status_of(0), BLT_API_CNX_INCOMINGCNX);
    EXPECT_EQ(rfcomm().creditsSent, 4u);
    BLT_API_AcceptConnection(0);
    EXPECT_EQ(BLT_API_IsValidConn(0), 1u);
    EXPECT_EQ(BLT_API_GetUserHandle(0), BLM_USER_INVALID_HANDLE)
        << "the peer is no user of the table";
}

TEST_F(Conn, APeerConnectingAtTheDeadlineIsReturnedNotFreed)
{
    const int64_t deadline = now_ms() + 5000;
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 5000); });
    ASSERT_TRUE(waits_until(deadline));
    rfcomm().ulOfConn = BLMAPIConnections[0].ulId;
    event_at_deadline(deadline, kDlc, BTR_CM_CONNECT_IND);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(status_of(0), BLT_API_CNX_INCOMINGCNX);
    EXPECT_FALSE(called("close 0x0100"));
}

TEST_F(Conn, AConnectAnsweredAtTheDeadlineIsUpAndOneNotAnsweredLeavesNoDlc)
{
    sup_k7mutex_lock();
    azurn_testing::load_ram_user(2);
    sup_k7mutex_unlock();
    {
        SCOPED_TRACE("answered at the deadline");
        const int64_t deadline = now_ms() + 60000;
        int32_t h = -1;
        auto connect =
            std::async(std::launch::async, [&h] { return BLT_API_ConnectNoQoS(2, 9, 60000, &h); });
        ASSERT_TRUE(waits_until(deadline));
        event_at_deadline(deadline, kDlc, BTR_CM_CONNECT_CFM);
        EXPECT_EQ(connect.get(), 0u);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(status_of(0), BLT_API_CNX_READY);
        EXPECT_FALSE(called("close 0x0100"));
    }
    {
        SCOPED_TRACE("never answered: 30 s become 60 s");
        rfcomm().openAnswer = BTR_CONN_IDX_MAKE(1, 2);
        const int64_t deadline = now_ms() + 60000;
        int32_t h = 5;
        auto connect = std::async(std::launch::async,
                                  [&h] { return BLT_API_ConnectInternal(2, 9, 30000, &h); });
        EXPECT_TRUE(waits_until(deadline));
        time_to(deadline);
        EXPECT_EQ(connect.get(), BLT_API_TIMEOUT);
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(testing_drivers::logged_containing(
            "rt_post",
            "Connection timeout cannot be less than 60 seconds.Timeout will be 60 seconds"));
        EXPECT_EQ(status_of(1), BLT_API_CNX_FREE);
        EXPECT_TRUE(called("close 0x0201")) << "the DLC being opened is closed with its entry";
        // Its late answer finds no owner: the DLC is closed, not left open.
        rfcomm().answerClose = false;
        std::lock_guard<std::mutex> guard(rfcomm().lock);
        rfcomm().calls.clear();
    }
    event(BTR_CONN_IDX_MAKE(1, 2), BTR_CM_CONNECT_CFM);
    EXPECT_TRUE(called("close 0x0201"));
}

TEST_F(Conn, AFailedConnectIsOneAndAnInvalidDlcSeven)
{
    const int64_t deadline = now_ms() + 60000;
    int32_t h = 7;
    auto connect =
        std::async(std::launch::async, [&h] { return BLT_API_ConnectInternal(3, 9, 60000, &h); });
    ASSERT_TRUE(waits_until(deadline));
    event(kDlc, BTR_CM_CONNECT_FAILED);
    EXPECT_EQ(connect.get(), BLT_API_FAILED);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    EXPECT_EQ(BLMAPIConnections[0].lastError, MRFCOMMEVT_CONN_ERROR);
    rfcomm().openAnswer = BTR_CONN_IDX_INVALID;
    EXPECT_EQ(BLT_API_ConnectInternal(3, 9, 0, &h), BLT_API_NO_ENTRY);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "invalid btrconn"));
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
}

TEST_F(Conn, AnIncomingDlcIsAnsweredOnceTheAcceptServiceManagerDecides)
{
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    ASSERT_GE(h, 0);
    const uint16_t ul = BLMAPIConnections[h].ulId;
    ASSERT_LT(ul, BTR_MAX_UL);
    azurn_testing::k7_locked([ul] { BtRRegisteredUl[ul].ackNeeded = 0; });
    uint32_t answer = 0;
    stack().run([&] { answer = BLT_API_RfCommAcceptCb(ul, kDlc); });
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(azurn_testing::k7_locked([ul] { return BtRRegisteredUl[ul].ackNeeded; }), 1)
        << "RFCOMM waits for the manager's answer before it answers the peer";
}

TEST_F(Conn, CloseByStatus)
{
    const int32_t waiting = BLT_APIv2_RegisterService(21, BLT_compatAPI_notify, nullptr);
    EXPECT_EQ(BLT_API_Close(waiting), 1u);
    EXPECT_EQ(status_of(waiting), BLT_API_CNX_WAITCNX);
    EXPECT_EQ(BLT_APIv2_Close(waiting), 0u) << "a waiting entry is freed";
    EXPECT_EQ(status_of(waiting), BLT_API_CNX_FREE);
    const int32_t h = incoming();
    EXPECT_EQ(BLT_API_Close(h), 0u) << "closed by RFCOMM's answer";
    EXPECT_TRUE(called("close 0x0100"));
    EXPECT_EQ(status_of(h), BLT_API_CNX_FREE);
    EXPECT_EQ(BLT_API_Close(9), 0u) << "an invalid handle";
}

TEST_F(Conn, TheSecondInterfaceHearsEachEventAndItsEntryIsFreedAfterTheLast)
{
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    rfcomm().ulOfConn = BLMAPIConnections[h].ulId;
    event(kDlc, BTR_CM_CONNECT_IND);
    BLT_API_AcceptConnection(h);
    event(kDlc, BTR_CM_TX_READY);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "SentOK not expected. Write() was aborted ?"));
    event(kDlc, BTR_CM_DISCONNECT_IND);
    std::lock_guard<std::mutex> guard(heard().lock);
    EXPECT_EQ(heard().events, (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {BLT_API_CNX_INCOMINGCNX, BLT_API_CNX_INCOMINGCNX},
                                  {BLT_API_CNX_READY, BLT_API_CNX_READY},
                                  {BLT_API_CNX_CLOSED, BLT_API_CNX_CLOSED}}))
        << "the callback runs before the entry is freed";
    EXPECT_EQ(status_of(h), BLT_API_CNX_FREE);
}

TEST_F(Conn, UnregisteringAbortsAWaitOfEitherInterface)
{
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 10000); });
    ASSERT_TRUE(testing_board::eventually([] { return status_of(0) == BLT_API_CNX_WAITCNX; }));
    const int32_t v2 = BLT_APIv2_RegisterService(9, v2_callback, nullptr);
    BLT_API_AbortWaitingConnections();
    EXPECT_EQ(waiter.get(), -1);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    EXPECT_EQ(status_of(v2), BLT_API_CNX_FREE);
    std::lock_guard<std::mutex> guard(heard().lock);
    EXPECT_EQ(heard().events,
              (std::vector<std::pair<uint32_t, uint32_t>>{{BLT_API_CNX_ABORTED, BLT_API_CNX_FREE}}))
        << "the second interface's entry is freed before its callback";
}

TEST_F(Conn, NeutralAnswersForBadHandles)
{
    EXPECT_EQ(BLT_API_GetUserHandle(4), BLM_USER_INVALID_HANDLE);
    EXPECT_EQ(BLT_API_GetUserHandle(0), BLM_USER_INVALID_HANDLE) << "a free entry";
    EXPECT_EQ(BLT_API_IsValidConn(-1), 0u);
    uint8_t buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(BLT_API_Read(-1, buffer, &length, 0), BLT_API_BAD_ARGUMENT);
    EXPECT_EQ(BLT_API_Write(4, buffer, &length, 0), BLT_API_BAD_ARGUMENT);
    EXPECT_EQ(BLT_API_Read(0, nullptr, &length, 0), BLT_API_BAD_ARGUMENT);
    EXPECT_EQ(BLT_APIv2_Close(0), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "BLT_APIv2_Close called on a freed connection!"));
}

} // namespace
} // namespace api_bench
