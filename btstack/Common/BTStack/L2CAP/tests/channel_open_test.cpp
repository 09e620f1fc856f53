// Opening BR/EDR channels: the link's information exchange, outgoing and incoming
// connections, configuration in both orders, and the timers that guard each step.
#include "bredr_bench.h"

#include "bt_hci_security.h"
#include "bt_l2cap_psm_connect.h"
#include "eventually.h"
#include "fake_time_source.h"
#include "ozl/sup_time.h"

#include <algorithm>

namespace
{

using namespace bredr_bench;

// The cases run the stack through k7(), which holds the K7 mutex, feed it the peer's signalling
// with peer(), and read the answers with sent() and last(). Sent frames and recorded events pile
// up until cleared, so a case that loops clears them before it counts. Local CIDs are 0x40 plus
// the channel number: channel 0 is 0x0040.
class ChannelOpen : public BrEdrBench
{
  protected:
    // For a case that sees timers end: the timers armed meanwhile run on the tests' time source,
    // which starts at the platform's time (on a whole millisecond) and moves only when the case
    // moves it.
    struct TestTime {
        TestTime() { time().install(sup_time_current() * 1000); }
        ~TestTime() { time().remove(); }
        // A copy's destructor would remove the time source while the original still counts on it.
        TestTime(const TestTime &) = delete;
        TestTime &operator=(const TestTime &) = delete;
    };
    static testing_board::FakeTimeSource &time()
    {
        return testing_board::FakeTimeSource::instance();
    }
    // When a timer armed now for that delay ends.
    static int64_t ends(uint64_t delay_ms)
    {
        // The source counts microseconds, the delays are milliseconds: 1750 ms end 1750000 after
        // now. The result depends on when it is called, so take it right after the step that arms
        // the timer and before the time moves.
        return time().now() + static_cast<int64_t>(delay_ms) * 1000;
    }
    // The time moved to 1 ms short of end, where the next timer to end is one ending at end.
    static void short_of(int64_t end)
    {
        // Stopping 1000 us early proves two things: a timer armed too short would already have
        // ended, and waits_until finds one that ends exactly at end. A case that then jumps to end
        // sees just that timer expire. The wait is polled because the timer may be armed a little
        // after the call that asks for it.
        time().jump_to(end - 1000);
        EXPECT_TRUE(testing_board::eventually([&] { return time().waits_until(end); }))
            << "no timer ends " << end - time().now() << " us on";
    }
    // Our channel's connection request answered with success; its configuration request sent.
    uint8_t connected_outgoing()
    {
        // Needs a ready link; without one the first frame out would be an information request. The
        // answer must repeat the request's identifier and our CID, so the request is read before
        // peer() makes the stack send its configuration request and last() moves on.
        uint8_t ch = BTL_INVALID_CH;
        k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
        const Frame req = last();
        EXPECT_EQ(req.code, BTL_CC_CONNECT_REQ);
        EXPECT_EQ(req.payload, cat({u16(0x5401), u16(static_cast<uint16_t>(0x40 + ch))}));
        peer(BTL_CC_CONNECT_RSP, req.id,
             cat({u16(kPeerCid), u16(static_cast<uint16_t>(0x40 + ch)), u16(0), u16(0)}));
        return ch;
    }
    // Links whose level HCI decides at once, without pairing again, and accepts, though they
    // fall short of the level 3 the channel's PSM requires.
    struct ShortLink {
        const char *name;
        uint8_t keyLevel;
        bool simplePairing; // then the peer has neither input nor output
    };
    // Both rows end below level 3 for different reasons: the first with no simple pairing, the
    // second with simple pairing against a peer whose IO capabilities allow no authenticated key.
    static constexpr ShortLink kShortLinks[] = {
        {"key level left to the upper layers", BL_SECURITY_BY_UL, false},
        {"unauthenticated key the IO capabilities cannot better", BL_SECURITY_MEDIUM, true},
    };
    // PSM 0x5401 at level 3 on a host that allows no degraded security; the host's settings put
    // back as they were at the end.
    struct ShortLinkHost {
        ShortLinkHost()
        {
            // The saved copies below are member initializers, which run before this body, so they
            // hold the settings from before these changes.
            BtL_PSMsettings[2].securityLevel = 3;
            BtHStartUp.degradedSecurityAllowed = 0;
        }
        ~ShortLinkHost()
        {
            BtHHost.localFeatures[6] = features;
            BtHStartUp = startUp;
        }
        ShortLinkHost(const ShortLinkHost &) = delete;
        ShortLinkHost &operator=(const ShortLinkHost &) = delete;
        // The host's pairing as the link's asks, before the link is made.
        static void pair_as(const ShortLink &l)
        {
            // The feature bit and the wish for simple pairing change together, so the host never
            // wants what its own features deny. Both are covered by what the destructor puts back.
            BtHHost.localFeatures[6] = l.simplePairing ? 0x08 : 0;
            BtHStartUp.simplePairingWanted = l.simplePairing ? 1 : 0;
        }
        const uint8_t features = BtHHost.localFeatures[6];
        const BtH_StartUpHost startUp = BtHStartUp;
    };
    // The link to kPeer as HCI holds it once its key is that link's.
    static void secured_as(const ShortLink &l)
    {
        // The link must already exist, since the record found by address is used at once. The
        // peer's capability is written under the HCI lock, as other threads may read the record.
        link_secured(l.keyLevel);
        BtH_Lock();
        BtH_Find_Link(kPeer, BTH_LINK_ACL)->peerIoCapability = BLT_PUM_NOINPUT_NOOUTPUT;
        BtH_Unlock();
    }
    // Channels in use.
    static int open_channels()
    {
        // Counted in one hold of the mutex, so that no channel changes state halfway through the
        // table.
        int n = 0;
        k7([&] {
            for (const BTL_COCH &ch : BtLCOCh)
                n += ch.state != BTL_ST_IDLE ? 1 : 0;
        });
        return n;
    }
};

// Follows one opening through four steps: ask HCI for a link, ask the peer for its features,
// request the connection, start the configuration. Each step may begin only when the previous
// answer is in, which the growing count of sent frames shows. It stops in configuration, so no
// open event is recorded yet.
TEST_F(ChannelOpen, AnOutgoingChannelWaitsForTheInformationAnswerThenOpensOnce)
{
    const TestTime clock;
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    ASSERT_NE(ch, BTL_INVALID_CH);
    EXPECT_TRUE(sent().empty());
    // Without a link, HCI is asked for one.
    const std::vector<azurn_testing::HciCommand> create = commands(kCreateConnection, 1);
    ASSERT_EQ(create.size(), 1u);
    // Checked first because the next line takes iterators six bytes into the parameters, where the
    // command carries the peer's address.
    ASSERT_GE(create[0].params.size(), 6u);
    EXPECT_EQ(Bytes(create[0].params.begin(), create[0].params.begin() + 6),
              Bytes(kPeer, kPeer + 6));

    // The second argument is the outcome: 1 for a link that is up, 0 for a failed page.
    BtL_LP_ConnectCfm(&hci_link(), 1);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(last().code, BTL_CC_INFO_REQ);
    // Information type 2 asks for the extended features; the peer's answer repeats the type, then
    // gives result 0 and a four-byte mask, lowest byte first, so {0x38, 0, 0, 0} is read as 0x38.
    EXPECT_EQ(last().payload, u16(2));
    // The link's timer of 10 s guards the answer.
    short_of(ends(10000));
    // One millisecond before the link timer ends there is still only the information request: the
    // connection request has not gone ahead of the answer.
    EXPECT_EQ(sent().size(), 1u);
    peer(BTL_CC_INFO_RSP, last().id, cat({u16(2), u16(0), {0x38, 0, 0, 0}}));
    EXPECT_EQ(BtLConn[0].u.bredr.extFeatures, 0x38);
    ASSERT_EQ(sent().size(), 2u);
    const Frame req = last();
    EXPECT_EQ(req.code, BTL_CC_CONNECT_REQ);
    short_of(ends(BTL_RTX_MS));
    // The answer comes in the last millisecond of the RTX timer and must still be taken, with no
    // second request sent before it.
    EXPECT_EQ(sent().size(), 2u);
    peer(BTL_CC_CONNECT_RSP, req.id,
         cat({u16(kPeerCid), u16(static_cast<uint16_t>(0x40 + ch)), u16(0), u16(0)}));
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_CONFIG);
    EXPECT_EQ(last().code, BTL_CC_CONFIG_REQ);
    // Only the peer's CID and zero flags: this request carries no options.
    EXPECT_EQ(last().payload, cat({u16(kPeerCid), u16(0)}));
    EXPECT_TRUE(recorded().empty());
}

// A channel opens only when both directions are configured: our request answered and the peer's
// request accepted. Each pass finishes one half, checks that nothing has been reported, then
// finishes the other and expects exactly one open event.
TEST_F(ChannelOpen, ConfigurationOpensTheChannelInEitherOrder)
{
    for (const bool peerFirst : {true, false}) {
        SCOPED_TRACE(peerFirst ? "peer's request first" : "our answer first");
        events.clear();
        BTL_CONN *c = ready_link();
        const uint8_t ch = connected_outgoing();
        const Frame ours = last();
        ASSERT_EQ(ours.code, BTL_CC_CONFIG_REQ);
        // Destination CID, flags, then one option: type 1 (MTU), length 2, value 672. Our response
        // is expected to return the same option after its result.
        const Bytes theirs = cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(0), {1, 2}, u16(672)});
        const Bytes answer = cat({u16(static_cast<uint16_t>(0x40 + ch)), u16(0), u16(0)});
        if (peerFirst) {
            peer(BTL_CC_CONFIG_REQ, 0x21, theirs);
            EXPECT_EQ(last().code, BTL_CC_CONFIG_RSP);
            EXPECT_EQ(last().id, 0x21);
            EXPECT_EQ(last().payload, cat({u16(kPeerCid), u16(0), u16(0), {1, 2}, u16(672)}));
            EXPECT_TRUE(recorded().empty());
            peer(BTL_CC_CONFIG_RSP, ours.id, answer);
        } else {
            peer(BTL_CC_CONFIG_RSP, ours.id, answer);
            // Our half is settled, but the channel must wait for the peer's request before it
            // opens.
            EXPECT_EQ(BtLCOCh[ch].CfgSt, BTL_CFG_LOC_OK);
            EXPECT_TRUE(recorded().empty());
            peer(BTL_CC_CONFIG_REQ, 0x21, theirs);
        }
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_OPEN);
        EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 0"}));
        EXPECT_EQ(BtLCOCh[ch].waiting.q_max, 3u);
        // The channel goes before its link, as it still refers to the connection. With the
        // connection table and the frames cleared too, the second pass starts like the first.
        k7([&] {
            BtL_Free_CO_Ch(ch);
            BtL_Remove_Conn(c->bdAddr, BTH_CTRLR_TYPE_BREDR);
        });
        BtH_Init_ConnTable();
        bredr_frames::clear_frames();
    }
}

// A peer that never answers the information request must not block the channel: when the link
// timer ends, the connection request goes out anyway and the peer's extended features stay 0.
TEST_F(ChannelOpen, WithoutAnInformationAnswerTheRequestLeavesAtTheLinkTimer)
{
    const TestTime clock;
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    BtL_LP_ConnectCfm(&hci_link(), 1);
    ASSERT_EQ(sent().size(), 1u);
    // Kept in a variable because it is needed twice: once the time has moved, ends(10000) would
    // give a moment 9999 ms later.
    const int64_t end = ends(10000);
    short_of(end);
    EXPECT_EQ(sent().size(), 1u);
    time().jump_to(end);
    // The expiry is handled apart from this thread, so the frame is waited for; the exact count
    // after it then rules out a second one.
    EXPECT_TRUE(testing_board::eventually([] { return sent().size() >= 2; }));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(last().code, BTL_CC_CONNECT_REQ);
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_L2CAP_CONNECT_RSP);
    EXPECT_EQ(BtLConn[0].u.bredr.extFeatures, 0);
    const std::vector<std::string> calls = azurn_testing::layer_calls();
    // The call log holds each call as text, its name followed by its arguments; here the user
    // found for the peer's address and 5000. The search accepts it anywhere in the log, whatever
    // other calls surround it.
    const std::string release = "BLT_PUM_SetReleaseConnOnTimer " +
                                std::to_string(BLM_USER_GetUserFromBDAdd(kPeer)) + " 5000";
    EXPECT_NE(std::find(calls.begin(), calls.end(), release), calls.end());
}

// One request gets two responses with the same identifier: result 1 with status 2, authorization
// pending, then result 0, success. Both name local CID 0x0040, so the channel is allocated before
// the first one leaves.
TEST_F(ChannelOpen, AnIncomingChannelIsAnsweredPendingThenSuccess)
{
    const TestTime clock;
    ready_link();
    peer(BTL_CC_CONNECT_REQ, 9, cat({u16(0x5401), u16(kPeerCid)}));
    const std::vector<Frame> f = sent();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].payload, cat({u16(0x40), u16(kPeerCid), u16(1), u16(2)}));
    EXPECT_EQ(f[1].payload, cat({u16(0x40), u16(kPeerCid), u16(0), u16(0)}));
    EXPECT_EQ(f[1].id, 9);
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_CONFIG);
    EXPECT_EQ(BtLCOCh[0].role, 1);
    // Our request follows at the latest with the configuration timer.
    const int64_t end = ends(BTL_CONFIG_MS);
    short_of(end);
    // Success alone does not send our configuration request; with a silent peer it waits for the
    // timer.
    EXPECT_EQ(sent().size(), 2u);
    time().jump_to(end);
    EXPECT_TRUE(testing_board::eventually([] { return last().code == BTL_CC_CONFIG_REQ; }));
}

// The channels SDP's connect callback was asked for, when a test stands in for SDP.
std::vector<uint8_t> asked_channels;
// Stands in for an upper layer that accepts: it notes the channel, hands back the settings the
// channel is to use, and returns 1. It is a plain function pointer to the stack, hence the global
// list it writes to.
uint32_t record_connect(uint8_t channel, void **settings, void **)
{
    asked_channels.push_back(channel);
    *settings = const_cast<BtL_ULsettings *>(&kSettings);
    return 1;
}

// The callback is looked up when the request arrives, so replacing it changes the next answer.
// Without one the PSM counts as unsupported, result 2, even though its row exists.
TEST_F(ChannelOpen, ABuiltInRowAsksTheConnectCallbackInForce)
{
    const struct Case {
        const char *name;
        BtL_ConnectCB connect;
        std::vector<uint8_t> asked;
        uint16_t result;
    } cases[] = {
        {"a registered callback", record_connect, {0}, 0},
        {"none registered: bad PSM", nullptr, {}, 2},
    };
    ready_link();
    // Registration outlives the case, so the callback found here is put back at the end for
    // whatever runs next.
    const BtL_ConnectCB kept = BtL_PSMConnect(BTL_PSM_SDP);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked_channels.clear();
        // Returns 1 because the PSM has a built-in row, also when the callback is null; the last
        // check shows 0 for a PSM without one.
        ASSERT_EQ(BtL_RegisterPSMConnect(BTL_PSM_SDP, c.connect), 1u);
        bredr_frames::clear_frames();
        peer(BTL_CC_CONNECT_REQ, 9, cat({u16(BTL_PSM_SDP), u16(kPeerCid)}));
        EXPECT_EQ(asked_channels, c.asked);
        const std::vector<Frame> f = sent();
        // The final answer is the last frame, possibly after a pending one, so back() is read once
        // the list is known not to be empty.
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.back().code, BTL_CC_CONNECT_RSP);
        EXPECT_EQ(f.back().payload, cat({u16(0x40), u16(kPeerCid), u16(c.result), u16(0)}));
        // Freeing the accepted channel lets the next row get channel 0 again, on which the
        // expected CID 0x40 depends.
        k7([] {
            for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
                if (BtLCOCh[i].state != BTL_ST_IDLE)
                    BtL_Free_CO_Ch(i);
        });
    }
    BtL_RegisterPSMConnect(BTL_PSM_SDP, kept);
    EXPECT_EQ(BtL_RegisterPSMConnect(0x1001, record_connect), 0u) << "no built-in row";
}

// Security comes first, with result 1 and status 1, authentication pending; authorization follows
// only after HCI confirms, with status 2, then success. The second half repeats the request and
// has HCI refuse it.
TEST_F(ChannelOpen, AnIncomingChannelWaitsForSecurityThenForAuthorization)
{
    // The link is neither authenticated nor encrypted.
    ready_link();
    BtL_PSMsettings[2].securityLevel = 3;
    peer(BTL_CC_CONNECT_REQ, 9, cat({u16(0x5401), u16(kPeerCid)}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(last().payload, cat({u16(0x40), u16(kPeerCid), u16(1), u16(1)}));
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_W4_SECURITY);
    expect_authentication(1, 3);
    // The link's level is raised before the confirmation is delivered, so the channel finds level
    // 3 when it goes on.
    link_secured(3);
    k7([] { BtL_LP_SecurityCfm(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR)->LPConn, 1); });
    const std::vector<Frame> f = sent();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].payload, cat({u16(0x40), u16(kPeerCid), u16(1), u16(2)}));
    EXPECT_EQ(f[2].payload, cat({u16(0x40), u16(kPeerCid), u16(0), u16(0)}));
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_CONFIG);
    // A refused security request is answered with a security block.
    k7([] { BtL_Free_CO_Ch(0); });
    // Back to an unsecured link; at level 3 the new request would not have to wait for security,
    // and the refusal would have nothing to end.
    link_secured(0);
    bredr_frames::clear_frames();
    peer(BTL_CC_CONNECT_REQ, 10, cat({u16(0x5401), u16(kPeerCid)}));
    k7([] { BtL_LP_SecurityCfm(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR)->LPConn, 0); });
    // Result 3 is the security block. The channel is idle again, so a refused peer holds no
    // channel.
    EXPECT_EQ(last().payload, cat({u16(0x40), u16(kPeerCid), u16(3), u16(0)}));
    EXPECT_EQ(BtLCOCh[0].state, BTL_ST_IDLE);
}

// HCI can accept a security request without raising the level, which would tempt the channel
// either to open too weak or to ask again for ever. It must refuse once: pending, then security
// block, then idle.
TEST_F(ChannelOpen, AnIncomingChannelStillShortOfItsLevelWhenHciAcceptsAtOnceIsRefusedOnce)
{
    const ShortLinkHost host;
    ready_link();
    for (const ShortLink &k : kShortLinks) {
        SCOPED_TRACE(k.name);
        ShortLinkHost::pair_as(k);
        secured_as(k);
        events.clear();
        bredr_frames::clear_frames();
        peer(BTL_CC_CONNECT_REQ, 9, cat({u16(0x5401), u16(kPeerCid)}));
        // Authentication pending, then refused for security, once.
        std::vector<Bytes> answers;
        for (const Frame &frame : sent())
            answers.push_back(frame.payload);
        EXPECT_EQ(answers, (std::vector<Bytes>{cat({u16(0x40), u16(kPeerCid), u16(1), u16(1)}),
                                               cat({u16(0x40), u16(kPeerCid), u16(3), u16(0)})}));
        EXPECT_EQ(last().id, 9);
        EXPECT_EQ(BtLCOCh[0].state, BTL_ST_IDLE);
        // The upper layer hears of the failure once, as an open event for channel 0 with result 1.
        EXPECT_EQ(recorded(), (std::vector<std::string>{"open 0 1"}));
    }
    // HCI settled it from the key it already holds; no authentication command reached the
    // controller.
    EXPECT_TRUE(fake().commands(kAuthenticationRequested).empty());
}

TEST_F(ChannelOpen, AnOutgoingChannelStillShortOfItsLevelWhenHciAcceptsAtOnceFailsOnce)
{
    // Security is asked as the channel opens on the ready link, or by the link step once the
    // link asked for is up and its information exchange ended.
    const ShortLinkHost host;
    // Four passes, each key with each moment at which security is asked. All must end alike: one
    // failed open event and nothing sent to the peer.
    for (const ShortLink &k : kShortLinks)
        for (const bool linkAtOpen : {true, false}) {
            SCOPED_TRACE(k.name);
            SCOPED_TRACE(linkAtOpen ? "ready link" : "link step");
            ShortLinkHost::pair_as(k);
            events.clear();
            uint8_t ch = BTL_INVALID_CH;
            const auto open = [&] {
                k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
            };
            // Here the key is in place before the opening, so the whole failure happens inside
            // BtL_SP_Connect. In the other branch the key is set while the information exchange is
            // still pending, and the failure comes with its answer.
            if (linkAtOpen) {
                ready_link();
                secured_as(k);
                open();
            } else {
                BtH_SetBusyState(BTH_BUSY_IDLE);
                open();
                BtL_LP_ConnectCfm(&hci_link(), 1);
                secured_as(k);
                const Frame info = last();
                ASSERT_EQ(info.code, BTL_CC_INFO_REQ);
                // The information request is dropped from the record, so that any frame found
                // later would be a connection request that should not have left.
                bredr_frames::clear_frames();
                peer(BTL_CC_INFO_RSP, info.id, cat({u16(2), u16(0), {0, 0, 0, 0}}));
            }
            // The opening returns its channel number even when it has failed by then; the caller
            // learns of the failure from the event.
            EXPECT_EQ(ch, 0);
            // The opening fails once, with no connection request sent.
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(BtLCOCh[0].state, BTL_ST_IDLE);
            EXPECT_EQ(recorded(), (std::vector<std::string>{"open 0 1"}));
            // The next pass must begin without a link, or its link step would never be taken.
            k7([] { BtL_Remove_Conn(kPeer, BTH_CTRLR_TYPE_BREDR); });
            BtH_Init_ConnTable();
        }
    EXPECT_TRUE(fake().commands(kAuthenticationRequested).empty());
}

// Each row gives the one answer expected, or none. Result 2 is an unsupported PSM, 4 a lack of
// resources, 6 an invalid source CID. Dynamic CIDs start at 0x0040, so 0x0000, 0x0001 and 0x003F
// are refused, the last being just below the limit.
TEST_F(ChannelOpen, IncomingRequestsThatCannotBeServed)
{
    const struct Case {
        const char *name;
        uint16_t psm;
        int busy;
        bool repeated;
        uint32_t stopping;
        Bytes answer; // empty: none
        uint16_t scid = kPeerCid;
    } cases[] = {
        {"no row", 0x1001, 0, false, 0, cat({u16(0x40), u16(kPeerCid), u16(2), u16(0)})},
        {"eight busy", 0x5401, 8, false, 0, cat({u16(0xFFFF), u16(kPeerCid), u16(4), u16(0)})},
        {"repeated source CID", 0x5401, 0, true, 0, {}},
        {"user being stopped", 0x5401, 0, false, 1,
         cat({u16(0xFFFF), u16(kPeerCid), u16(4), u16(0)})},
        {"source CID 0x0000", 0x5401, 0, false, 0, cat({u16(0xFFFF), u16(0x0000), u16(6), u16(0)}),
         0x0000},
        {"source CID of the signalling channel", 0x5401, 0, false, 0,
         cat({u16(0xFFFF), u16(0x0001), u16(6), u16(0)}), 0x0001},
        {"last fixed source CID", 0x5401, 0, false, 0,
         cat({u16(0xFFFF), u16(0x003F), u16(6), u16(0)}), 0x003F},
    };
    BTL_CONN *c = ready_link();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        azurn_testing::L2capNeighbours n;
        // A new set of neighbours for each row, so that a user being stopped in one row is not
        // still stopping in the next.
        n.beingStopped = k.stopping;
        azurn_testing::set_l2cap_neighbours(n);
        k7([&] {
            for (int i = 0; i < k.busy; ++i)
                BtL_Alloc_CO_Ch(kPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr);
            if (k.repeated) {
                // Builds by hand a channel that already holds the peer's CID on this link. The
                // request that repeats it gets no answer, and the existing channel stays.
                const uint8_t i = BtL_Alloc_CO_Ch(kPeer, 0x5401, BTH_CTRLR_TYPE_BREDR, nullptr);
                BtLCOCh[i].Conn = c;
                BtLCOCh[i].remoteCid = kPeerCid;
            }
        });
        bredr_frames::clear_frames();
        // The count must come out unchanged: 8 stays 8 with every channel busy, 1 stays 1 for the
        // repeated CID, 0 stays 0 otherwise.
        const int before = open_channels();
        peer(BTL_CC_CONNECT_REQ, 5, cat({u16(k.psm), u16(k.scid)}));
        if (k.answer.empty()) {
            EXPECT_TRUE(sent().empty());
        } else {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(last().code, BTL_CC_CONNECT_RSP);
            EXPECT_EQ(last().id, 5);
            EXPECT_EQ(last().payload, k.answer);
        }
        EXPECT_EQ(open_channels(), before) << "no channel is left behind";
        k7([] {
            for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
                if (BtLCOCh[i].state != BTL_ST_IDLE)
                    BtL_Free_CO_Ch(i);
        });
    }
}

// The RTX timer guards the request until the peer answers; a pending answer, result 1, replaces it
// with the longer-lived ERTX timer instead of ending the wait. When that one ends too, the opening
// fails once.
TEST_F(ChannelOpen, TimersGuardEachStep)
{
    const TestTime clock;
    ready_link();
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    const Frame req = last();
    short_of(ends(BTL_RTX_MS));
    peer(BTL_CC_CONNECT_RSP, req.id,
         cat({u16(kPeerCid), u16(static_cast<uint16_t>(0x40 + ch)), u16(1), u16(0)}));
    const int64_t end = ends(BTL_ERTX_MS);
    short_of(end);
    EXPECT_EQ(BtLCOCh[ch].timerKind, BTL_TIMER_ERTX);
    // Read under the mutex, since the expiry changes the channel from another thread.
    EXPECT_EQ(k7([&] { return BtLCOCh[ch].state; }), BTL_ST_W4_L2CAP_CONNECT_RSP);
    time().jump_to(end);
    EXPECT_TRUE(testing_board::eventually(
        [&] { return k7([&] { return BtLCOCh[ch].state == BTL_ST_IDLE; }); }));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));
}

// Result 2 with destination CID 0 is a refusal. The channel waits, asks again, and gives up at the
// third refusal: the first request and two retries make three attempts, and only the last one is
// reported.
TEST_F(ChannelOpen, RefusedRequestsAreRetriedTwiceThenFailOnce)
{
    const TestTime clock;
    ready_link();
    const struct Case {
        uint8_t id;
        uint64_t delay;
    } cases[] = {{10, 1750}, {100, 3700}};
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    int attempts = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(int{k.id});
        // The retry's request leaves before the channel takes its identifier and counts it.
        EXPECT_TRUE(testing_board::eventually(
            [&] { return k7([&] { return BtLCOCh[ch].connAttempts == attempts; }); }));
        // The identifier is forced to the row's value, so the refusal matches the request and the
        // retry is due after the row's delay. Doing this before the attempt is counted would let
        // the channel overwrite it.
        k7([&] { BtLCOCh[ch].localSigId = k.id; });
        peer(BTL_CC_CONNECT_RSP, k.id,
             cat({u16(0), u16(static_cast<uint16_t>(0x40 + ch)), u16(2), u16(0)}));
        EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_W4_CONNECT_RETRY);
        const int64_t end = ends(k.delay);
        short_of(end);
        // Drops the earlier request, so the one awaited below can only be the retry's.
        bredr_frames::clear_frames();
        EXPECT_TRUE(sent().empty());
        time().jump_to(end);
        EXPECT_TRUE(testing_board::eventually([] { return last().code == BTL_CC_CONNECT_REQ; }));
        ++attempts;
    }
    // At count 3 the channel has taken the last request's identifier; a refusal sent sooner might
    // not match it.
    EXPECT_TRUE(testing_board::eventually(
        [&] { return k7([&] { return BtLCOCh[ch].connAttempts == 3; }); }));
    peer(BTL_CC_CONNECT_RSP, last().id,
         cat({u16(0), u16(static_cast<uint16_t>(0x40 + ch)), u16(2), u16(0)}));
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));
}

// Other cases deliver the confirmation without the mutex; here the caller holds it. The call must
// still complete, for a link that comes up and for a page that fails, rather than wait for a mutex
// its own caller keeps.
TEST_F(ChannelOpen, ConnectCfmCompletesWithTheK7MutexHeld)
{
    uint8_t ch = BTL_INVALID_CH;
    k7([&] { ch = BtL_SP_Connect(kPeer, 0x5401, &kSettings, nullptr, nullptr); });
    BtHConnRec &l = hci_link();
    k7([&] { BtL_LP_ConnectCfm(&l, 1); });
    EXPECT_EQ(last().code, BTL_CC_INFO_REQ);
    // The channel was waiting without a connection; the confirmation attaches it to the new one.
    EXPECT_EQ(BtLCOCh[ch].Conn, BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR));
    // A failed page closes the waiting channel, also with the mutex held.
    k7([&] { BtL_LP_ConnectCfm(&l, 0); });
    EXPECT_EQ(BtLCOCh[ch].state, BTL_ST_IDLE);
    EXPECT_EQ(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR), nullptr);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"open " + std::to_string(ch) + " 1"}));
}

// One peer can hold a BR/EDR and an LE link at the same address, so the loss of one must be
// matched by type as well as address. The LE channel closes with one event; the BR/EDR channel
// keeps its configuration state and its connection.
TEST_F(ChannelOpen, LeLinkLossClosesOnlyLeChannels)
{
    BTL_CONN *c = ready_link();
    // Static storage starts the record at zero, so the fields not set below have a known value.
    static BtHConnRec leLink;
    memcpy(leLink.bdAddr, kPeer, 6);
    leLink.linkType = BTH_LINK_ACL;
    leLink.type = BTH_CTRLR_TYPE_LE;
    leLink.ConnHnd = 0x0050;
    ASSERT_EQ(BtL_Update_Conn(&leLink), 1u);
    BTL_CONN *le = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_LE);
    const uint8_t bredr = configuring(c);
    uint8_t leCh = BTL_INVALID_CH;
    // The LE channel is put straight into the open state. Its settings are needed too, because the
    // disconnect event is reported through their callbacks.
    k7([&] {
        leCh = BtL_Alloc_CO_Ch(kPeer, 0x0080, BTH_CTRLR_TYPE_LE, nullptr);
        BtL_Set_ULsettings(leCh, &kSettings);
        BtLCOCh[leCh].Conn = le;
        BtLCOCh[leCh].state = BTL_ST_OPEN;
    });
    BtL_LP_DisconnectInd(kPeer, BTH_CTRLR_TYPE_LE);
    EXPECT_EQ(BtLCOCh[leCh].state, BTL_ST_IDLE);
    EXPECT_EQ(BtLCOCh[bredr].state, BTL_ST_CONFIG);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"disc " + std::to_string(leCh) + " 0"}));
    EXPECT_EQ(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_LE), nullptr);
    EXPECT_NE(BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR), nullptr);
}

} // namespace
