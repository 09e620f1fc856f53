// Sessions and DLCs coming and going, and the timers bounding each wait.
#include "rfcomm_taps.h"

#include "blm_user.h"
#include "blt_pum_pairing.h"

namespace rfcomm_test
{
namespace
{

// Opens, refuses and closes RFCOMM sessions and DLCs against a scripted peer, checking the events
// the upper layer gets, the frames sent and the timers armed. Nothing happens by itself: a case
// plays L2CAP by calling its callbacks, the peer by feeding frames through rx, and elapsed time by
// running a timer callback through fire. Most cases look at session 0 and use the upper layer
// registered in SetUp for outgoing DLCs. Order matters within a case, because take returns only
// frames sent since the last call and events accumulate until cleared.
class Life : public Rfcomm
{
  protected:
    void SetUp() override
    {
        Rfcomm::SetUp();
        ul_ = register_ul(BTR_SCN_NONE);
    }

    // Runs the armed timer matching both callback and parameter, as if its delay had passed. The
    // assertion leaves only this helper when none is armed; the calling case goes on.
    void fire(sup_timer_callback callback, uint32_t param)
    {
        const Timer *t = find_timer(callback, param);
        ASSERT_NE(t, nullptr);
        // Copied first because t points into the list of armed timers, which the clear below
        // changes.
        const uint32_t flags = t->flags;
        // A one-shot is removed before its callback runs, since the callback may arm the same
        // timer again, as the pairing case expects; clearing afterwards would delete the new one.
        if ((flags & SUP_TIMER_PERIODIC) == 0)
            __wrap_sup_clear_timers_by_callback(callback, param);
        callback((flags & SUP_TIMER_PERIODIC) != 0 ? SUP_MSG_TIMER_PERIODIC : SUP_MSG_TIMER_ONESHOT,
                 param);
    }

    uint16_t ul_ = BTR_NONE;
};

TEST_F(Life, OpeningRefusals)
{
    // Channels 0 and 31 and user 7 are refused before any L2CAP request or frame goes out.
    EXPECT_EQ(BtR_API_Open(kUser, 0, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Open(kUser, 31, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtR_API_Open(7, 1, ul_), BTR_CONN_IDX_INVALID);
    EXPECT_EQ(connects(), 0u);
    EXPECT_TRUE(take().empty());
    const BTR_CONN_IDX idx = local_dlc(ul_, 3);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_CFM});
    EXPECT_EQ(BtR_API_Open(kUser, 3, ul_), BTR_CONN_IDX_INVALID);
    // The second open of channel 3 gets no index of its own; the DLC already open there is told
    // instead.
    EXPECT_EQ(events_of(idx).back(), BTR_CM_ALREADY_EXIST);
    EXPECT_EQ(find_timer(BtR_RejConn_onTimeout, idx), nullptr);
}

TEST_F(Life, TwoOpensBeforeTheSessionBothGetTheirPn)
{
    const BTR_CONN_IDX a = BtR_API_Open(kUser, 1, ul_);
    const BTR_CONN_IDX b = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(a, BTR_CONN_IDX_INVALID);
    ASSERT_NE(b, BTR_CONN_IDX_INVALID);
    // Both DLCs share one session, so the second open asks for no further L2CAP channel.
    EXPECT_EQ(connects(), 1u);
    BtR_L2CAP_OpeningResultCB(kChannel, 0, 0);
    std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_SABM);
    peer_ = RfcommPeer(false);
    rx(peer_.ua(0));
    BtR_TxSignalingEngine(0, 0, nullptr);
    out = take();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mccType, BTR_MCC_PN);
    // The DLCI here is twice the channel: 1 gives 2 and 2 gives 4.
    EXPECT_EQ(out[0].mccValues[0], 2);
    EXPECT_EQ(out[1].mccValues[0], 4);
    // The frame size is sent low byte first: 0xF5 and 0x03 make 0x03F5, or 1013.
    EXPECT_EQ(out[0].mccValues[4] | (out[0].mccValues[5] << 8), 1013);
}

TEST_F(Life, CloseDuringSetUpAndOpenWhileClosing)
{
    // Closed while L2CAP is still coming: event 6 and the session goes.
    const BTR_CONN_IDX early = BtR_API_Open(kUser, 1, ul_);
    // Close returns 0 here as the DLC ends at once; further down it returns 1, since the DLC must
    // wait for the peer's UA.
    EXPECT_EQ(BtR_API_Close(early), 0u);
    EXPECT_EQ(events_of(early), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);

    // An open while the session closes waits, and L2CAP's end brings a new L2CAP channel.
    world().events.clear();
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    rx(peer_.ua(2));
    EXPECT_EQ(events_of(idx), (std::vector<uint32_t>{BTR_CM_CONNECT_CFM, BTR_CM_DISCONNECT_CFM}));
    EXPECT_EQ(BtRConn[0].state, BTR_DISCONNECTING);
    const BTR_CONN_IDX again = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(again, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(again)].state, BTR_DLC_WAIT_SESSION);
    // Earlier opens in this case are already counted, so only the increase is checked.
    const uint32_t before = connects();
    BtR_L2CAP_DisconnectCB(kChannel, 0, 0);
    EXPECT_EQ(connects(), before + 1);
    EXPECT_EQ(BtRConn[0].state, BTR_SESSION_CONNECTING);
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_PENDING);
}

// While pairing is asked, an expired opening timer is armed again with the shorter delay of 3000
// instead of failing the open. Once pairing is over, the next expiry reports the failure.
TEST_F(Life, OpeningTimerWaitsForPairingThenGivesUp)
{
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 1, ul_);
    const Timer *t = find_timer(BtR_RejConn_onTimeout, idx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->delay, 30000u);
    BLM_USER_GetRamUser(kUser)->pairingState = BLT_PUM_PAIRING_ASKED;
    for (int i = 0; i < 3; ++i) {
        fire(BtR_RejConn_onTimeout, idx);
        t = find_timer(BtR_RejConn_onTimeout, idx);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->delay, 3000u);
    }
    EXPECT_TRUE(events_of(idx).empty());
    BLM_USER_GetRamUser(kUser)->pairingState = BLT_PUM_PAIRING_NONE;
    fire(BtR_RejConn_onTimeout, idx);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
}

TEST_F(Life, LateUaAfterTheOpeningTimerIsAnsweredWithDisc)
{
    // This DLC keeps the session up when the second one fails, so the late UA still has a session
    // to arrive on.
    const BTR_CONN_IDX keep = local_dlc(ul_, 1);
    ASSERT_NE(keep, BTR_CONN_IDX_INVALID);
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 2, ul_);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    // Drops the frames sent for the opening, so the later count sees only the answer to the UA.
    take();
    fire(BtR_RejConn_onTimeout, idx);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    rx(peer_.ua(4));
    const std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_DISC);
    EXPECT_EQ(out[0].dlci, 4);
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
    // Session timers carry the session number as parameter, here 0, while DLC timers carry the
    // connection index.
    const Timer *last = find_timer(BTR_CheckForDiscTimeout, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->delay, 1000u);
    fire(BTR_CheckForDiscTimeout, 0);
    out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].control, BTR_DISC);
    EXPECT_EQ(out[0].dlci, 0);
    const Timer *release = find_timer(BtR_DisconnectControlChannelTimeoutCb, 0);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(release->delay, 10000u);
    // No UA for DLCI 0 was fed, so this expiry is what closes L2CAP; the session is freed only
    // when L2CAP confirms below.
    fire(BtR_DisconnectControlChannelTimeoutCb, 0);
    EXPECT_EQ(world().disconnects, std::vector<uint8_t>{kChannel});
    BtR_L2CAP_DisconnectCB(kChannel, 0, 0);
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);
}

TEST_F(Life, DmAndL2capFailureEndOpenings)
{
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, 1, ul_);
    // A non-zero result means the channel failed to open, which fails the waiting DLC and frees
    // the session.
    BtR_L2CAP_OpeningResultCB(kChannel, 1, 0);
    EXPECT_EQ(events_of(idx), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    EXPECT_EQ(BtRConn[0].l2capChannel, BTR_L2CAP_FREE);

    world().events.clear();
    const BTR_CONN_IDX keep = local_dlc(ul_, 1);
    const BTR_CONN_IDX refused = BtR_API_Open(kUser, 2, ul_);
    // DM on DLCI 4 hits a DLC still opening, which reports a failed connect; on DLCI 2 it hits an
    // open one, which reports a disconnect.
    rx(peer_.dm(4));
    EXPECT_EQ(events_of(refused), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
    rx(peer_.dm(2));
    EXPECT_EQ(events_of(keep).back(), BTR_CM_DISCONNECT_IND);
    // A response frame size below the minimum ends the opening like a DM.
    world().events.clear();
    const BTR_CONN_IDX small = local_dlc(ul_, 3, 7, 10);
    EXPECT_EQ(events_of(small), std::vector<uint32_t>{BTR_CM_CONNECT_FAILED});
}

TEST_F(Life, ReleaseTimerClosesWithoutUa)
{
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    // Closing again while the UA is awaited gives the same answer and leaves the release timer
    // armed for fire.
    EXPECT_EQ(BtR_API_Close(idx), 1u);
    fire(BtR_DisconnectDLCITimeoutCb, idx);
    EXPECT_EQ(events_of(idx).back(), BTR_CM_DISCONNECT_CFM);
    // Without a DLC left, L2CAP is closed at once, without DISC on DLCI 0.
    EXPECT_EQ(world().disconnects, std::vector<uint8_t>{kChannel});
    EXPECT_EQ(BtR_API_Close(0x0802), 0u);
}

} // namespace
} // namespace rfcomm_test
