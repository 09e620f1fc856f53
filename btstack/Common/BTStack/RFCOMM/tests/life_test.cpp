// Sessions and DLCs coming and going, and the timers bounding each wait.
#include "rfcomm_fixture.h"

#include "blm_user.h"
#include "blt_pum_pairing.h"
#include "blt_pum_user_records.h"
#include "recorded_calls.h"

#include <algorithm>

namespace rfcomm_test
{
namespace
{

class Life : public Rfcomm
{
  protected:
    void SetUp() override
    {
        Rfcomm::SetUp();
        ul_ = register_ul(BTR_SCN_NONE);
    }

    // A timer armed at `armed` for ms: nothing of it 1 ms before its end (checked by quiet),
    // then its end.
    void ends_after(int64_t armed, int64_t ms, const std::function<bool()> &quiet)
    {
        time_to(armed + ms * 1000 - 1000);
        EXPECT_TRUE(quiet()) << "ended before " << ms << " ms";
        time_to(armed + ms * 1000);
    }

    uint16_t ul_ = BTR_NONE;
};

TEST_F(Life, OpeningRefusals)
{
    EXPECT_EQ(BtR_API_Open(kUser, 0, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Open(kUser, 31, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Open(7, 1, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(connects(), 0u);
    EXPECT_TRUE(take().empty());
    const BTR_CONN_IDX idx = local_dlc(ul_, 3);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_CFM});
    EXPECT_EQ(BtR_API_Open(kUser, 3, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_ALREADY_EXIST);
    // The opening timer of the open DLC was stopped.
    time_to(now_us() + BTR_OPEN_TIMEOUT_MS * 1000);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_ALREADY_EXIST);
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(idx)].state, BTR_DLC_OPEN);
}

TEST_F(Life, TwoOpensBeforeTheSessionBothGetTheirPn)
{
    hold_l2cap(true);
    const BTR_CONN_IDX a = BtR_API_Open(kUser, 1, ul_);
    const BTR_CONN_IDX b = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(a, BTR_CONN_IDX_INVALID);
    ASSERT_NE(b, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(connects(), 1u);
    answer_connect(0);
    std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_SABM);
    peer_ = RfcommPeer(false);
    rx(peer_.ua(0));
    BtR_TxSignalingEngine(0, 0, nullptr);
    out = take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mccType, BTR_MCC_PN);
    EXPECT_EQ(out[0].mccValues[0], 2);
    EXPECT_EQ(out[1].mccValues[0], 4);
    EXPECT_EQ(out[0].mccValues[4] | (out[0].mccValues[5] << 8), 1013);
}

TEST_F(Life, CloseDuringSetUpAndOpenWhileClosing)
{
    // Closed while L2CAP is still coming: event 6 and the session goes.
    hold_l2cap(true);
    const BTR_CONN_IDX early = BtR_API_Open(kUser, 1, ul_);
    EXPECT_EQ(BtR_API_Close(early), 0u);
    EXPECT_EQ(events_of(early), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);
    // The L2CAP channel still coming is refused, and L2CAP gives it up.
    refuse_connects(0x0004);
    hold_l2cap(false);

    // An open while the session closes waits, and L2CAP's end brings a new L2CAP channel.
    world().events.clear();
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    hold_l2cap(true);
    rx(peer_.ua(2));
    EXPECT_EQ(events_of(idx), (std::vector<uint32_t>{BTR_CM_CONNECT_CFM, BTR_CM_DISCONNECT_CFM}));
    EXPECT_EQ(BtRConn[0].state, BTR_DISCONNECTING);
    const BTR_CONN_IDX again = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(again, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(again)].state, BTR_DLC_WAIT_SESSION);
    const uint32_t before = connects();
    peer_closes_channel();
    EXPECT_EQ(connects(), before + 1);
    EXPECT_EQ(BtRConn[0].state, BTR_SESSION_CONNECTING);
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_PENDING);
}

TEST_F(Life, AnL2capChannelConnectedAfterItsSessionWentIsClosed)
{
    hold_l2cap(true);
    const BTR_CONN_IDX early = BtR_API_Open(kUser, 1, ul_);
    ASSERT_NE(early, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Close(early), 0u);
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);
    uint16_t cid = 0;
    for (const BTL_COCH &ch : BtLCOCh)
        if (ch.state != BTL_ST_IDLE && ch.psm == 3)
            cid = ch.localCid;
    ASSERT_NE(cid, 0u) << "L2CAP's channel is still coming";
    // The peer connects it all the same: it is closed, no SABM goes out on it.
    answer_connect(0);
    EXPECT_EQ(disconnects(), std::vector<uint16_t>{cid});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);
    answer_disconnect();
    EXPECT_TRUE(wait_for(l2cap_closed)) << "the channel stays";
    EXPECT_EQ(events_of(early), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    // The next open to the peer brings its own session.
    hold_l2cap(false);
    world().events.clear();
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_CFM});
}

TEST_F(Life, OpeningTimerWaitsForPairingThenGivesUp)
{
    // L2CAP's channel stays pending all along.
    hold_l2cap(true);
    int64_t armed = now_us();
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 1, ul_);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    pend_connect();
    const auto quiet = [&] { return events_of(idx).empty(); };
    // While pairing goes on, each end arms the timer again for 3 s; once it is over, the next
    // end fails the opening: 30 s + 3 x 3 s after the open, not a millisecond before.
    BLM_USER_GetRamUser(kUser)->pairingState = BLT_PUM_PAIRING_ASKED;
    ends_after(armed, 30000, quiet);
    armed += 30000 * 1000;
    for (int i = 0; i < 3; ++i) {
        if (i == 2)
            BLM_USER_GetRamUser(kUser)->pairingState = BLT_PUM_PAIRING_NONE;
        ends_after(armed, 3000, quiet);
        armed += 3000 * 1000;
        EXPECT_TRUE(events_of(idx).empty() || i == 2);
    }
    EXPECT_TRUE(wait_for([&] { return !events_of(idx).empty(); }));
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
}

// RFCOMM asks the user manager through its record: the user's address to open a DLC, the
// user of the session's address, and, at the opening timer's end, whether the user pairs. A
// recording record passing the user manager's answers on sees each question in order; with no
// record nobody's address is known and nothing opens.
TEST_F(Life, TheUserManagersAnswersComeThroughItsRecord)
{
    static const BTH_USERS recording = [] {
        BTH_USERS r = *azurn_testing::tested_user_manager().users;
        r.addressOf = [](uint16_t user) {
            azurn_testing::record_call("addressOf %u", user);
            return BLT_PUM_Users()->addressOf(user);
        };
        r.userFromAddress = [](const uint8_t *address) {
            azurn_testing::record_call("userFromAddress %02x", address[0]);
            return BLT_PUM_Users()->userFromAddress(address);
        };
        r.isPairing = [](uint16_t user) {
            azurn_testing::record_call("isPairing %u", user);
            return BLT_PUM_Users()->isPairing(user);
        };
        return r;
    }();
    std::vector<std::string> asked;
    {
        azurn_testing::UserManagerRecords records = azurn_testing::tested_user_manager();
        records.users = &recording;
        const azurn_testing::ScopedUserManager users(records);
        azurn_testing::clear_layer_calls();
        hold_l2cap(true);
        const int64_t armed = now_us();
        const BTR_CONN_IDX idx = BtR_API_Open(kUser, 1, ul_);
        ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
        EXPECT_EQ(BtRConn[BTR_CONN_SESSION(idx)].userHandle, kUser);
        pend_connect();
        time_to(armed + BTR_OPEN_TIMEOUT_MS * 1000);
        EXPECT_TRUE(wait_for([&] { return !events_of(idx).empty(); }));
        EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
        asked = azurn_testing::take_layer_calls();
    }
    // L2CAP and HCI ask the same record their own questions in between.
    const std::vector<std::string> expected = {"addressOf 1", "userFromAddress 11", "isPairing 1"};
    auto next = asked.begin();
    for (const std::string &call : expected) {
        SCOPED_TRACE(call);
        next = std::find(next, asked.end(), call);
        EXPECT_NE(next, asked.end());
    }
    const azurn_testing::ScopedUserManager none(azurn_testing::no_user_manager());
    EXPECT_EQ(BtR_API_Open(kUser, 2, ul_), BTR_CONN_IDX_INVALID);
}

TEST_F(Life, LateUaAfterTheOpeningTimerIsAnsweredWithDisc)
{
    const BTR_CONN_IDX keep = local_dlc(ul_, 1);
    ASSERT_NE(keep, BTR_CONN_IDX_INVALID);
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    take();
    time_to(now_us() + BTR_OPEN_TIMEOUT_MS * 1000);
    EXPECT_TRUE(wait_for([&] { return !events_of(idx).empty(); }));
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    rx(peer_.ua(4));
    const std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_DISC);
    EXPECT_EQ(out[0].dlci, 4);
}

// A DLC closed while its PN is still unanswered stays closed when the answer comes after: no
// SABM follows it, and the peer's DM for the DISC ends the DLC.
TEST_F(Life, APnAnswerAfterTheCloseOpensNothing)
{
    ASSERT_NE(local_dlc(ul_, 1), BTR_CONN_IDX_INVALID);
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mccType, BTR_MCC_PN);
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_DISC);
    EXPECT_EQ(out[0].dlci, 4);
    rx(peer_.pn(false, 4, 0xE0, 1013, 7));
    out = take();
    EXPECT_TRUE(out.empty()) << "the DLC closed was opened again";
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(idx)].state, BTR_DISCONNECTING);
    rx(peer_.dm(4));
    EXPECT_EQ(BtR_dlci2idx(0, 4), BTR_NONE);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_DISCONNECT_IND});
}

TEST_F(Life, PeersDiscOnItsLastDlc)
{
    register_ul(kChannel);
    peer_session();
    const BTR_CONN_IDX idx = peer_dlc(kChannel);
    const uint8_t dlci = BtR_API_GetDLCI(idx);
    rx(peer_.disc(dlci));
    std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_UA);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_DISCONNECT_IND);
    // A second without a DLC: DISC on DLCI 0.
    ends_after(now_us(), BTR_LAST_DLC_TIMEOUT_MS, [this] { return take().empty(); });
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_DISC);
    EXPECT_EQ(out[0].dlci, 0);
    // Ten more seconds without UA: L2CAP's channel is closed.
    const uint16_t cid = l2cap_cid();
    hold_l2cap(true);
    ends_after(now_us(), BTR_RELEASE_TIMEOUT_MS, [this] { return disconnects().empty(); });
    EXPECT_EQ(disconnects(), std::vector<uint16_t>{cid});
    answer_disconnect();
    EXPECT_TRUE(wait_for([] { return BtRConn[0].l2capChannel == BTR_L2CAP_FREE; }));
}

TEST_F(Life, DmAndL2capFailureEndOpenings)
{
    hold_l2cap(true);
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 1, ul_);
    refuse_connects(0x0004);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);

    hold_l2cap(false);
    world().events.clear();
    const BTR_CONN_IDX keep = local_dlc(ul_, 1);
    const BTR_CONN_IDX refused = BtR_API_Open(kUser, 2, ul_);
    rx(peer_.dm(4));
    EXPECT_EQ(events_of(refused), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    rx(peer_.dm(2));
    EXPECT_EQ(events_of(keep).back(), BTR_CM_DISCONNECT_IND);
    // The session left without a DLC ends: DISC on DLCI 0 a second later, the peer's UA, and
    // L2CAP's channel closed.
    time_to(now_us() + BTR_LAST_DLC_TIMEOUT_MS * 1000);
    rx(peer_.ua(0));
    EXPECT_TRUE(wait_for(l2cap_closed)) << "the session's L2CAP channel stays";
    // A response frame size below the minimum ends the opening like a DM.
    world().events.clear();
    const BTR_CONN_IDX small = local_dlc(ul_, 3, 7, 10);
    EXPECT_EQ(events_of(small), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
}

TEST_F(Life, ReleaseTimerClosesWithoutUa)
{
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    const uint16_t cid = l2cap_cid();
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    take();
    time_to(now_us() + BTR_RELEASE_TIMEOUT_MS * 1000);
    EXPECT_TRUE(wait_for([&] { return events_of(idx).back() == BTR_CM_DISCONNECT_CFM; }));
    // Without a DLC left, L2CAP is closed at once, without DISC on DLCI 0.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(disconnects(), std::vector<uint16_t>{cid});
    EXPECT_EQ(BtR_API_Close(0x0802), 0u);
}

} // namespace
} // namespace rfcomm_test
