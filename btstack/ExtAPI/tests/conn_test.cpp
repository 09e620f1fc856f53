// Connections of the API: registration, waiting, connecting, closing, both interfaces' events,
// the hidden server channel.
#include "api_bench.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_pairing.h"
#include "bt_rfcomm_int.h"
#include "bt_sdp_hidden_channel.h"

#include <future>

namespace api_bench
{
namespace
{

constexpr uint8_t kConnectReq = 0x02;
constexpr uint16_t kSdpPsm = 0x0001, kPsmNotSupported = 0x0002;

// Filled from whichever thread runs the callback and read by the case, hence the lock. The second
// value of a pair tells whether the entry was already freed when its callback ran.
struct Heard {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> events; // status, entry status seen after
};

// One list for the whole program, because v2_callback gets no pointer to the fixture. It outlives
// a case, so Conn::SetUp() has to empty it.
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

// RFCOMM's registration of the entry's upper layer.
const BtR_UpperLayer &registration(int32_t handle)
{
    return BtRRegisteredUl[BLMAPIConnections[handle].ulId];
}

// Whether RFCOMM has the DLC of that DLCI on session 0.
bool has_dlc(uint8_t dlci)
{
    return BtR_dlci2idx(0, dlci) != BTR_NONE;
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
    // The fake clock is not moved here, so the -1 comes from the refused channel and not from the
    // 10 ms running out.
    EXPECT_EQ(BLT_API_WaitConnection(8, 10), -1);
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(status_of(h), BLT_API_CNX_WAITCNX);
    {
        // The plain registration asks for level 3 with all requirement bits set, the insecure one
        // below for level 2 with none. A mix-up of the two would weaken a service without any call
        // failing.
        const BtR_UpperLayer &r = registration(h);
        EXPECT_EQ(r.channel, 21);
        EXPECT_EQ(r.secLevel, 3u);
        EXPECT_EQ(r.authRequirements, 0xFFu);
        EXPECT_EQ(r.service, BLT_API_SERVICE);
    }
    const int32_t insecure = BLT_APIv2_RegisterInsecureService(7, v2_callback, nullptr);
    ASSERT_GE(insecure, 0);
    EXPECT_EQ(registration(insecure).channel, 7);
    EXPECT_EQ(registration(insecure).secLevel, 2u);
    EXPECT_EQ(registration(insecure).authRequirements, 0u);
    // RFCOMM refuses a channel it has already.
    EXPECT_EQ(BLT_APIv2_RegisterInsecureService(7, v2_callback, nullptr), -1);
    EXPECT_TRUE(azurn_testing::logged("BT_RFCOMM", "RFCOMM: SCN Already in use (SCN: 7)"));
    int free = 0;
    for (const BLT_API_CONN &c : BLMAPIConnections)
        free += c.status == BLT_API_CNX_FREE ? 1 : 0;
    // Of the four entries, channels 21 and 7 hold one each, which leaves 2. An entry lost by the
    // refused call would leave 1.
    EXPECT_EQ(free, 2) << "the refused registration gave its entry back";
}

// The hidden channel is 21 and has one holder at a time. While it is reserved, a second
// reservation gives 0 and an allocation 0xFFFF. An allocation takes the reservation itself, which
// is why the last release gives 1 again.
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
    // Comparing the function pointers shows that SDP reserves and releases through the same three
    // functions as the case above, so both see one state of the channel.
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
    // The time may move only once the waiter sleeps on start + 100; a waiter starting later would
    // compute a later deadline and never end here.
    ASSERT_TRUE(waits_until(start + 100));
    EXPECT_NE(BtR_Find_SCN_Ul(21), BTR_NONE) << "registered with RFCOMM while it waits";
    // Both sides of the limit are tried: at 99 ms the waiter must still sleep, at 100 ms it must
    // return.
    time_to((start + 99) * 1000);
    EXPECT_TRUE(running(waiter)) << "the wait ended before its time-out";
    time_to((start + 100) * 1000);
    EXPECT_EQ(ended(waiter), -1);
    EXPECT_GE(now_ms() - start, 100);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    EXPECT_EQ(BtR_Find_SCN_Ul(21), BTR_NONE) << "its upper layer is unregistered";
}

TEST_F(Conn, APeerConnectingWakesTheWaiterAndTheAcceptMakesItReady)
{
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 10000); });
    // A peer opening before the entry waits would find channel 21 not registered yet.
    ASSERT_TRUE(wait_for([] { return status_of(0) == BLT_API_CNX_WAITCNX; }));
    peer_opens();
    // The 0 is the handle of the first entry, not a result code.
    EXPECT_EQ(ended(waiter), 0);
    EXPECT_EQ(status_of(0), BLT_API_CNX_INCOMINGCNX);
    // `granted` counts the PN's first credits too, so they are taken off to leave what the API
    // gave by itself.
    EXPECT_EQ(dlc().granted - dlc().grantedByPn, 4u) << "the API grants 4 credits";
    BLT_API_AcceptConnection(0);
    EXPECT_EQ(BLT_API_IsValidConn(0), 1u);
    EXPECT_EQ(BLT_API_GetUserHandle(0), kUser) << "the user of the peer's address";
}

// The time-out strikes after RFCOMM has answered the SABM but before the API has marked entry 0.
// The wait must then return the handle: giving up would free the entry of a DLC the peer already
// sees as open.
TEST_F(Conn, APeerConnectingAtTheDeadlineIsReturnedNotFreed)
{
    const int64_t deadline = now_ms() + 5000;
    auto waiter = std::async(std::launch::async, [] { return BLT_API_WaitConnection(21, 5000); });
    ASSERT_TRUE(waits_until(deadline));
    // Done ahead, so that the SABM is the one frame left to handle at the deadline.
    peer_negotiates();
    // No entry has the DLC yet: the search goes through all four, the last one's lock included.
    handled_at_deadline(
        deadline, peer_.sabm(kDlci), BLT_API_MAX_CONN - 1,
        [](const RfcommFrame &f) { return f.dlci == kDlci && f.control == BTR_UA; });
    EXPECT_EQ(ended(waiter), 0);
    EXPECT_EQ(status_of(0), BLT_API_CNX_INCOMINGCNX);
    // A DISC would show that the time-out closed the DLC although the wait returned it.
    for (const RfcommFrame &f : read())
        EXPECT_NE(f.control, BTR_DISC) << "DLCI " << int{f.dlci};
    EXPECT_TRUE(has_dlc(kDlci));
}

// RFCOMM's opening timer fails a DLC not open 30 s after the open, and arms itself again for 3 s
// while the user pairs: only an opening through a pairing outlasts a connect's 60 s.
TEST_F(Conn, AConnectAnsweredAtTheDeadlineIsUpAndOneNotAnsweredLeavesNoDlc)
{
    BLM_USER_GetRamUser(kUser)->pairingState = BLT_PUM_PAIRING_ASKED;
    // Entry 0 waits for a peer on another channel; the connects take the next ones.
    ASSERT_EQ(BLT_APIv2_RegisterService(7, v2_callback, nullptr), 0);
    {
        SCOPED_TRACE("answered at the deadline");
        const int64_t deadline = now_ms() + 60000;
        int32_t h = -1;
        auto connect = std::async(std::launch::async,
                                  [&h] { return BLT_API_ConnectNoQoS(kUser, 9, 60000, &h); });
        ASSERT_TRUE(waits_until(deadline));
        // After this only the peer's MSC command is missing, and that is the frame delivered at
        // the deadline.
        peer_answers_open(9);
        // The opening timer's last end before the deadline.
        time_to((deadline - 1000) * 1000);
        // Entry 0 belongs to the registration on channel 7. Its lock stops the task's search
        // before it reaches entry 1, the connecting one. The frame counts as handled once the MSC
        // response, not a command, goes out.
        handled_at_deadline(deadline, msc_command(), 0, [](const RfcommFrame &f) {
            return f.dlci == 0 && f.mccType == BTR_MCC_MSC && !f.mccCommand;
        });
        EXPECT_EQ(ended(connect), 0u);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(status_of(1), BLT_API_CNX_READY);
        for (const RfcommFrame &f : read())
            EXPECT_NE(f.control, BTR_DISC) << "DLCI " << int{f.dlci};
        EXPECT_TRUE(has_dlc(18));
    }
    {
        SCOPED_TRACE("never answered: 30 s become 60 s");
        // The call asks for 30000 ms, but the deadline is expected at 60000: a shorter time-out is
        // raised to the minimum.
        const int64_t deadline = now_ms() + 60000;
        // Starts at a value the call would not give, so that the -1 below proves it was written.
        int32_t h = 5;
        auto connect = std::async(std::launch::async,
                                  [&h] { return BLT_API_ConnectInternal(kUser, 10, 30000, &h); });
        EXPECT_TRUE(waits_until(deadline));
        time_to((deadline - 1000) * 1000);
        time_to(deadline * 1000);
        EXPECT_EQ(ended(connect), BLT_API_TIMEOUT);
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(testing_drivers::logged_containing(
            "rt_post",
            "Connection timeout cannot be less than 60 seconds.Timeout will be 60 seconds"));
        // Entries 0 and 1 are still in use from above, so this connect had entry 2.
        EXPECT_EQ(status_of(2), BLT_API_CNX_FREE);
        // Channel 10 gives DLCI 20.
        EXPECT_TRUE(reads(BTR_DISC, 20)) << "the DLC being opened is closed with its entry";
        // The peer's late answers open nothing: its PN response, then its DM for the DLC it
        // never opened, which ends it.
        rx(peer_.pn(false, 20, 0xE0, 1013, 7));
        rx(peer_.dm(20));
        for (const RfcommFrame &f : read())
            EXPECT_NE(f.dlci, 20) << "a frame for the closed DLC";
        EXPECT_FALSE(has_dlc(20));
    }
}

TEST_F(Conn, AFailedConnectIsOneAndAnInvalidDlcSeven)
{
    const int64_t deadline = now_ms() + 60000;
    int32_t h = 7;
    auto connect = std::async(std::launch::async,
                              [&h] { return BLT_API_ConnectInternal(kUser, 9, 60000, &h); });
    ASSERT_TRUE(waits_until(deadline));
    EXPECT_TRUE(wait_for([] {
        const uint8_t ch = l2cap_channel();
        return ch < BTL_MAX_CO_CH && BtLCOCh[ch].state == BTL_ST_OPEN;
    }));
    // The peer's answers are sent one by one, as peer_answers_open() would accept the DLC with a
    // UA.
    peer_ = azurn_testing::RfcommPeer(false);
    take();
    rx(peer_.ua(0));
    rx(peer_.pn(false, 18, 0xE0, 1013, 7));
    // The DM below has to answer this SABM; sent earlier, it would not be the refusal of an
    // opening DLC.
    EXPECT_TRUE(reads(BTR_SABM, 18));
    // The peer refuses the DLC.
    rx(peer_.dm(18));
    // The clock stands still, so the connect can end only by the refusal and not by its 60 s.
    EXPECT_EQ(ended(connect), BLT_API_FAILED);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    // The error of the last connection stays readable in the freed entry.
    EXPECT_EQ(BLMAPIConnections[0].lastError, MRFCOMMEVT_CONN_ERROR);
    // A user without a RAM record has no address: RFCOMM opens nothing.
    EXPECT_EQ(BLT_API_ConnectInternal(3, 9, 0, &h), BLT_API_NO_ENTRY);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "invalid btrconn"));
    // The entry taken for the attempt is given back even though RFCOMM never had a DLC for it.
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
}

TEST_F(Conn, AnIncomingDlcIsAnsweredOnceTheAcceptServiceManagerDecides)
{
    // A peer not known before: its Device ID is read over SDP before the DLC is answered.
    BltUser &user = *BLM_USER_GetRamUser(kUser);
    // Undoes the marks of Api::SetUp(), which would otherwise let the DLC be answered without a
    // query.
    user.sdpStatus = 0;
    user.servicesDiscovered = 0;
    user.partialDone[20] = 0;
    user.partialDone[BLT_API_SERVICE] = 0;
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    ASSERT_GE(h, 0);
    // Leaves the SDP connect request unanswered, so the case can look at the state in between
    // before it refuses the request.
    hold_l2cap(true);
    peer_negotiates();
    rx(peer_.sabm(kDlci));
    // Neither acceptance nor refusal may go out yet; other frames, such as the PN response, are
    // fine.
    for (const RfcommFrame &f : read())
        EXPECT_FALSE(f.dlci == kDlci && (f.control == BTR_UA || f.control == BTR_DM))
            << "the DLC was answered before the manager decided";
    EXPECT_EQ(registration(h).ackNeeded, 1)
        << "RFCOMM waits for the manager's answer before it answers the peer";
    const std::vector<Bytes> asked = commands_received(kConnectReq);
    ASSERT_FALSE(asked.empty());
    // The request starts with the PSM, low byte first: 0x01, 0x00 is 0x0001.
    EXPECT_EQ(asked.back()[0] | asked.back()[1] << 8, kSdpPsm) << "the manager's SDP to the peer";
    // The API hears of the DLC only after the decision, so the entry still waits.
    EXPECT_EQ(status_of(h), BLT_API_CNX_WAITCNX);
    // The peer serves no SDP (L2CAP's tries again refused as well): the manager accepts the DLC
    // without.
    refuse_connects(kPsmNotSupported);
    EXPECT_TRUE(reads(BTR_UA, kDlci));
    EXPECT_EQ(status_of(h), BLT_API_CNX_INCOMINGCNX);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_USERMNGT", "Exception : SDP failed but accepting connection for SERVICE 12"));
}

TEST_F(Conn, CloseByStatus)
{
    const int32_t waiting = BLT_APIv2_RegisterService(21, BLT_compatAPI_notify, nullptr);
    // The first interface's close leaves a waiting entry as it is and returns 1; the second
    // interface's close frees it.
    EXPECT_EQ(BLT_API_Close(waiting), 1u);
    EXPECT_EQ(status_of(waiting), BLT_API_CNX_WAITCNX);
    EXPECT_EQ(BLT_APIv2_Close(waiting), 0u) << "a waiting entry is freed";
    EXPECT_EQ(status_of(waiting), BLT_API_CNX_FREE);
    const int32_t h = incoming();
    // Runs on its own thread because the close blocks until the peer's UA, which this thread has
    // to send.
    auto closing = std::async(std::launch::async, [h] { return BLT_API_Close(h); });
    EXPECT_TRUE(reads(BTR_DISC, kDlci));
    rx(peer_.ua(kDlci));
    EXPECT_EQ(ended(closing), 0u) << "closed by RFCOMM's answer";
    EXPECT_EQ(status_of(h), BLT_API_CNX_FREE);
    // 0 is also the result of a finished close, so it does not prove that a connection was there.
    EXPECT_EQ(BLT_API_Close(9), 0u) << "an invalid handle";
}

TEST_F(Conn, TheSecondInterfaceHearsEachEventAndItsEntryIsFreedAfterTheLast)
{
    const int32_t h = BLT_APIv2_RegisterService(21, v2_callback, nullptr);
    // The peer gives this side no credit at first.
    peer_opens(0);
    BLT_API_AcceptConnection(h);
    // A write aborted while its chunk waits for a credit: RFCOMM sends it once the credit
    // comes, and tells so after the write ended.
    const uint8_t bytes[3] = {1, 2, 3};
    uint32_t length = sizeof bytes;
    auto writer =
        std::async(std::launch::async, [&] { return BLT_API_Write(h, bytes, &length, -1); });
    // Aborting before the chunk has reached RFCOMM would leave nothing to be sent late, and the
    // late report below would not come.
    EXPECT_TRUE(wait_for(
        [] { return testing_drivers::logged_containing("BT_RFCOMM", "** waiting for credits"); }));
    // Repeated until the write ends, as a write that starts late clears an earlier abort.
    released([&] {
        EXPECT_TRUE(testing_board::eventually(
            [&] {
                BLT_API_AbortWrite(h);
                return !running(writer);
            },
            30000));
    });
    EXPECT_EQ(ended(writer), BLT_API_TIMEOUT);
    // An empty frame carrying one credit: it frees the 3 bytes RFCOMM still holds, though their
    // write has already returned a time-out.
    rx(peer_.uih(kDlci, {}, 1));
    EXPECT_TRUE(reads(BTR_UIH, kDlci));
    EXPECT_TRUE(wait_for([] {
        return testing_drivers::logged_containing("rt_post",
                                                  "SentOK not expected. Write() was aborted ?");
    }));
    rx(peer_.disc(kDlci));
    // Taken only now, as v2_callback needs the same lock: held during the DISC it would block the
    // callback.
    std::lock_guard<std::mutex> guard(heard().lock);
    // The aborted write and its late report add no event. CLOSED is seen with the entry still
    // CLOSED, so a callback may still look at its connection.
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
    ASSERT_TRUE(wait_for([] { return status_of(0) == BLT_API_CNX_WAITCNX; }));
    const int32_t v2 = BLT_APIv2_RegisterService(9, v2_callback, nullptr);
    // One call ends both kinds: the blocked waiter returns -1, and the callback entry hears
    // ABORTED.
    BLT_API_AbortWaitingConnections();
    EXPECT_EQ(ended(waiter), -1);
    EXPECT_EQ(status_of(0), BLT_API_CNX_FREE);
    EXPECT_EQ(status_of(v2), BLT_API_CNX_FREE);
    std::lock_guard<std::mutex> guard(heard().lock);
    // The single event belongs to the entry on channel 9; the waiter has no callback. Unlike
    // CLOSED, ABORTED finds the entry already FREE, so a callback must not rely on its contents.
    EXPECT_EQ(heard().events,
              (std::vector<std::pair<uint32_t, uint32_t>>{{BLT_API_CNX_ABORTED, BLT_API_CNX_FREE}}))
        << "the second interface's entry is freed before its callback";
}

TEST_F(Conn, NeutralAnswersForBadHandles)
{
    // Handles run from 0 to 3, so 4 is the first one past the table and -1 the one before it.
    EXPECT_EQ(BLT_API_GetUserHandle(4), BLM_USER_INVALID_HANDLE);
    EXPECT_EQ(BLT_API_GetUserHandle(0), BLM_USER_INVALID_HANDLE) << "a free entry";
    EXPECT_EQ(BLT_API_IsValidConn(-1), 0u);
    uint8_t buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(BLT_API_Read(-1, buffer, &length, 0), BLT_API_BAD_ARGUMENT);
    EXPECT_EQ(BLT_API_Write(4, buffer, &length, 0), BLT_API_BAD_ARGUMENT);
    EXPECT_EQ(BLT_API_Read(0, nullptr, &length, 0), BLT_API_BAD_ARGUMENT);
    // Closing a free entry returns 0 just like a real close; only the log line tells them apart.
    EXPECT_EQ(BLT_APIv2_Close(0), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "rt_post", "BLT_APIv2_Close called on a freed connection!"));
}

} // namespace
} // namespace api_bench
