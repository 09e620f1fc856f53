/*
 * Plays both neighbours of the SDP client: the user, who asks through the BtS_API calls, and the
 * L2CAP layer, which answers through callbacks. A typical test issues a request, reports the
 * channel open, compares the bytes written, delivers a response and checks the notices that came
 * back. Written bytes and notices pile up in the shared bench, so a test interested in a later
 * request first has to take() or clear the earlier ones. Timeouts are driven by hand with fire():
 * 30000 for a missing answer, 3000 for an idle channel and 500 for the new attempt after a close.
 */
#include "bt_sdp_trace.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "sdp_bench.h"

namespace
{

using namespace sdp_bench;

// Two different UUIDs are needed because a user's second search for the UUID already being
// searched is refused, while a search for another one is queued.
const BtS_UUID_DESC kSpp = {BTS_UUID16, {0x1101}};
const BtS_UUID_DESC kPnp = {BTS_UUID16, {0x1200}};

class Client : public Bench
{
  protected:
    // A search for uuid by user, its channel opened; the record index.
    uint32_t open_with(uint16_t user, const BtS_UUID_DESC &uuid)
    {
        // The bench numbers channels in ascending order, so the counter's value before the request
        // is the number the new channel gets.
        const uint8_t before = l().nextChannel;
        BtS_API_ServSearch_Req(user, &uuid, notice, 77);
        EXPECT_EQ(l().nextChannel, before + 1) << "a channel was asked for";
        channel = before;
        // Read only after the request, which is what sets it. Later callbacks have to pass this
        // index together with the channel.
        const uint32_t index = l().lastIndex;
        BtS_L2CAP_OpeningResultCB(channel, 0, index);
        return index;
    }
    // The total is what the peer announces for the whole search; the second count covers this
    // response alone, so the two differ in a segmented answer. The total is not checked against
    // the handles, which lets a test announce something untrue. The default continuation state is
    // a single zero length byte, meaning that nothing follows.
    static Bytes ssr_rsp(uint16_t tid, uint16_t total, const std::vector<uint32_t> &handles,
                         const Bytes &cont = {0})
    {
        Bytes p;
        put16(p, total);
        put16(p, handles.size());
        for (uint32_t h : handles) {
            // The high half goes first, since SDP is big-endian: 0xDECEA5ED becomes DE CE A5 ED.
            put16(p, h >> 16);
            put16(p, h);
        }
        return pdu(0x03, tid, cat({p, cont}));
    }
    // Keeps the order of arrival, so one comparison checks the outcomes, their sequence and that
    // no extra notice came.
    std::vector<uint32_t> messages() const
    {
        std::vector<uint32_t> m;
        for (const Notice &n : notices())
            m.push_back(n.message);
        return m;
    }
    // Set by open_with. Tests that issue their request directly give the callbacks a channel
    // number of their own.
    uint8_t channel = 0;
};

TEST_F(Client, ASearchOpensTheChannelAndIsAnswered)
{
    const uint32_t index = open_with(1, kSpp);
    EXPECT_TRUE(called("connect 2 0x0001"));
    EXPECT_TRUE(called("sniff 2 0 0x00100000"));
    // The parameters are a sequence with a 16-bit length of 3 holding UUID 0x1101, a maximum of
    // 0x0100 records and an empty continuation state.
    EXPECT_EQ(take(), pdu(0x02, 0x0100, {0x36, 0x00, 0x03, 0x19, 0x11, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(armed(30000).size(), 1u);
    deliver(channel, index, ssr_rsp(0x0100, 2, {0xDECEA5ED, 0x66666666}));
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_OK, MSDEVT_SSR_OK}));
    // The notice carries the response parameters without the continuation state: total 2, count 2,
    // then the two handles.
    EXPECT_EQ(notices()[1].data,
              (Bytes{0, 2, 0, 2, 0xDE, 0xCE, 0xA5, 0xED, 0x66, 0x66, 0x66, 0x66}));
    EXPECT_EQ(notices()[1].context, 77u);
    // The answer has to stop the 30000 timer and start the idle one; otherwise a search already
    // answered would later be reported as failed.
    EXPECT_TRUE(armed(30000).empty());
    EXPECT_EQ(armed(3000).size(), 1u) << "idle timer";
}

// The request sent and the response received go to the trace in force, in order: the PDU id,
// the parameters' and continuation state's lengths, the attribute ids asked for. Without a
// trace the search is answered all the same.
TEST_F(Client, TheRequestAndItsResponseAreTraced)
{
    static const BTS_TRACE recording = {
        [](uint8_t direction, uint8_t pduId, const uint8_t *, uint16_t length, const uint8_t *,
           uint16_t continuation) {
            azurn_testing::record_call("request %u 0x%02x %u %u", direction, pduId, length,
                                       continuation);
        },
        [](uint8_t direction, uint8_t pduId, const uint16_t *, uint16_t count, uint16_t length) {
            azurn_testing::record_call("response %u 0x%02x %u %u", direction, pduId, count, length);
        },
    };
    azurn_testing::clear_layer_calls();
    {
        const azurn_testing::ScopedRecord<BTS_TRACE> trace(BtS_RegisterTrace, BtS_Trace,
                                                           &recording);
        const uint32_t index = open_with(1, kSpp);
        EXPECT_FALSE(take().empty());
        deliver(channel, index, ssr_rsp(0x0100, 2, {0xDECEA5ED, 0x66666666}));
    }
    // The request's 8 are 3 header bytes, 3 UUID bytes and 2 for the record maximum, with the
    // continuation length byte left out. The response's 13 are 4 count bytes, 8 handle bytes and
    // the continuation byte; its attribute count is 0 as a search names no attributes.
    EXPECT_EQ(azurn_testing::take_layer_calls(),
              (std::vector<std::string>{"request 0 0x02 8 0", "response 0 0x03 0 13"}));
    const azurn_testing::ScopedRecord<BTS_TRACE> none(BtS_RegisterTrace, BtS_Trace, nullptr);
    // The first search has been answered and its channel is still open, so this one is written at
    // once without another opening.
    BtS_API_ServSearch_Req(1, &kPnp, notice, 78);
    EXPECT_FALSE(take().empty());
    EXPECT_TRUE(azurn_testing::layer_calls().empty());
}

TEST_F(Client, DuplicateSearchFailsAndAnotherIsQueued)
{
    const uint32_t index = open_with(1, kSpp);
    take();
    // Same user and same UUID while the first search is unanswered, so it fails immediately and is
    // not queued.
    BtS_API_ServSearch_Req(1, &kSpp, notice, 1);
    EXPECT_EQ(notices().back().message, MSDEVT_SSR_ERROR);
    BtS_API_ServSearch_Req(1, &kPnp, notice, 2);
    EXPECT_TRUE(l().written.empty()) << "queued behind the first";
    // A well-formed answer with no handles ends as NOTFOUND, not as an error, and frees the
    // channel for the queued search.
    deliver(channel, index, ssr_rsp(0x0100, 0, {}));
    EXPECT_EQ(notices().back().message, MSDEVT_SSR_NOTFOUND);
    // The queued search goes out on the same channel, again with transaction id 0x0100.
    EXPECT_EQ(take(), pdu(0x02, 0x0100, {0x36, 0x00, 0x03, 0x19, 0x12, 0x00, 0x01, 0x00, 0x00}));
}

TEST_F(Client, TheSeventhQueuedRequestFailsAtOnce)
{
    open_with(1, kSpp);
    for (uint16_t i = 0; i < 6; ++i) {
        // The UUIDs run from 0x1200 to 0x1205, all different, so that none of the six is refused
        // as a duplicate before the queue is full.
        const BtS_UUID_DESC u = {BTS_UUID16, {0x1200u + i}};
        BtS_API_ServSearch_Req(1, &u, notice, i);
    }
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_OK}));
    const uint16_t ids[1] = {0x0100};
    // An attribute request shows that the limit holds across request kinds and that the error is
    // of the refused request's own kind. The context 9 ties the notice to this request and not to
    // a queued one.
    BtS_API_ServAttr_Req(1, 0x10000, ids, 1, notice, 9);
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_OK, MSDEVT_SAR_ERROR}));
    EXPECT_EQ(notices().back().context, 9u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "SDP request dropped"));
}

TEST_F(Client, ASeventhUserCannotOpen)
{
    // No opening result is delivered, so all six users stay pending and get no notice; a pending
    // opening already occupies a place.
    for (uint16_t user = 0; user < 6; ++user)
        BtS_API_ServSearch_Req(user, &kSpp, notice, user);
    EXPECT_TRUE(notices().empty());
    BtS_API_ServSearch_Req(6, &kSpp, notice, 6);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].message, MSDEVT_SOPEN_ERROR);
    EXPECT_EQ(notices()[0].user, 6);
}

TEST_F(Client, NoAnswerFailsClosesAndSendsTheQueuedRequestOnANewChannel)
{
    const uint32_t index = open_with(1, kSpp);
    take();
    BtS_API_ServSearch_Req(1, &kPnp, notice, 2);
    // The missing answer fails only the current request. The channel is then closed, and the
    // queued request has to survive that close.
    fire(30000);
    EXPECT_EQ(notices().back().message, MSDEVT_SSR_ERROR);
    EXPECT_TRUE(called("disconnect 0"));
    // The second argument is 1 where the client itself asked for the close, and 0 in the test
    // where the peer closes.
    BtS_L2CAP_DisconnectCB(channel, 1, index);
    EXPECT_EQ(notices().back().message, MSDEVT_SSR_ERROR) << "the queued request waits";
    // The new attempt starts from this timer, not from the disconnect callback, so the channel
    // counter reaches 2 only now.
    fire(500);
    EXPECT_EQ(l().nextChannel, 2) << "a new channel";
    BtS_L2CAP_OpeningResultCB(1, 0, l().lastIndex);
    EXPECT_EQ(take(), pdu(0x02, 0x0100, {0x36, 0x00, 0x03, 0x19, 0x12, 0x00, 0x01, 0x00, 0x00}));
}

TEST_F(Client, ARequestWhileDisconnectingGoesOnANewChannel)
{
    const uint32_t index = open_with(1, kSpp);
    deliver(channel, index, ssr_rsp(0x0100, 0, {}));
    // The answered search left the channel idle, so this timer starts the close. The next request
    // therefore arrives between the disconnect call and its confirmation.
    fire(3000);
    EXPECT_TRUE(called("disconnect 0"));
    BtS_API_ServSearch_Req(1, &kPnp, notice, 2);
    // The first search's bytes were never taken, so they are dropped here to leave only the second
    // request for the comparison.
    l().written.clear();
    BtS_L2CAP_DisconnectCB(channel, 1, index);
    fire(500);
    BtS_L2CAP_OpeningResultCB(1, 0, l().lastIndex);
    EXPECT_EQ(take(), pdu(0x02, 0x0100, {0x36, 0x00, 0x03, 0x19, 0x12, 0x00, 0x01, 0x00, 0x00}));
}

TEST_F(Client, AnotherTransactionIdIsIgnored)
{
    const uint32_t index = open_with(1, kSpp);
    take();
    // The id is one too high, 0x0101 against 0x0100. The response must neither end the request nor
    // stop its timer, so the right answer can still arrive.
    deliver(channel, index, ssr_rsp(0x0101, 1, {0xDECEA5ED}));
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_OK}));
    EXPECT_EQ(armed(30000).size(), 1u);
    EXPECT_TRUE(azurn_testing::logged(
        "rt_post", "Invalid transaction ID (received 257, expecting 256). Ignoring response."));
}

TEST_F(Client, ASegmentedSearchIsDeliveredOnce)
{
    const uint32_t index = open_with(1, kSpp);
    take();
    // Two of the three handles come first, with a 4-byte continuation state, 00 08 00 04. The
    // client has to repeat the request with exactly that state at its end, and gives no notice
    // yet.
    deliver(channel, index, ssr_rsp(0x0100, 3, {0x11, 0x22}, {4, 0, 8, 0, 4}));
    EXPECT_EQ(take(),
              pdu(0x02, 0x0100,
                  {0x36, 0x00, 0x03, 0x19, 0x11, 0x01, 0x01, 0x00, 0x04, 0x00, 0x08, 0x00, 0x04}));
    // A lying peer sends more than announced: only what was announced is kept.
    deliver(channel, index, ssr_rsp(0x0100, 3, {0x33, 0x44}));
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_OK, MSDEVT_SSR_OK}));
    // Both counts are those of the first response, 3 and 2, although three handles follow: 0x11,
    // 0x22 and 0x33. The 0x44 lies beyond the announced total.
    EXPECT_EQ(notices()[1].data, (Bytes{0, 3, 0, 2, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33}));
}

TEST_F(Client, BrokenAnswersEndTheRequestWithItsError)
{
    // The kind picks the API call that issues the request, so it has to fit the answer's PDU id,
    // except for the error response, PDU 0x01.
    struct Case {
        const char *name;
        uint16_t kind;
        Bytes answer;
        uint32_t message;
    };
    // The byte count is 0x64, or 100. The list header 36 02 55 declares 0x255 = 597 bytes of
    // content, 600 with its own 3 bytes, so the list reaches far past what was sent.
    Bytes declared600 = {0x00, 0x64, 0x36, 0x02, 0x55};
    declared600.resize(2 + 100, 0x08);
    declared600.push_back(0);
    const Case cases[] = {
        {"attribute list declaring 600 bytes, 100 sent", BTS_REQ_SAR, pdu(0x05, 0x100, declared600),
         MSDEVT_SAR_ERROR},
        {"byte count past the parameters", BTS_REQ_SAR,
         pdu(0x05, 0x100, {0x00, 0x09, 0x35, 0x00, 0x00}), MSDEVT_SAR_ERROR},
        {"empty attribute list", BTS_REQ_SAR, pdu(0x05, 0x100, {0x00, 0x02, 0x35, 0x00, 0x00}),
         MSDEVT_SAR_NOTFOUND},
        {"attribute list", BTS_REQ_SAR,
         pdu(0x05, 0x100, {0x00, 0x05, 0x35, 0x03, 0x09, 0x00, 0x01, 0x00}), MSDEVT_SAR_OK},
        {"first list not a sequence", BTS_REQ_SSAR,
         pdu(0x07, 0x100, {0x00, 0x05, 0x35, 0x03, 0x09, 0x00, 0x01, 0x00}), MSDEVT_SSAR_NOTFOUND},
        {"lists", BTS_REQ_SSAR, pdu(0x07, 0x100, {0x00, 0x05, 0x35, 0x03, 0x35, 0x01, 0x08, 0x00}),
         MSDEVT_SSAR_OK},
        {"first list past the outer one", BTS_REQ_SSAR,
         pdu(0x07, 0x100, {0x00, 0x04, 0x35, 0x02, 0x35, 0x05, 0x00}), MSDEVT_SSAR_ERROR},
        {"handles past the parameters", BTS_REQ_SSR,
         pdu(0x03, 0x100, {0x00, 0x09, 0x00, 0x09, 0x00}), MSDEVT_SSR_ERROR},
        {"more handles than fit", BTS_REQ_SSR, pdu(0x03, 0x100, {0x00, 0xA8, 0x00, 0x00, 0x00}),
         MSDEVT_SSR_ERROR},
        {"continuation state of 17 bytes", BTS_REQ_SSR,
         pdu(0x03, 0x100, cat({{0x00, 0x02, 0x00, 0x01, 0, 0, 0, 1, 17}, Bytes(17, 0)})),
         MSDEVT_SSR_ERROR},
        {"error response", BTS_REQ_SSR, pdu(0x01, 0x100, {0x00, 0x02, 0x00}), MSDEVT_SSR_ERROR},
    };
    uint16_t user = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case afresh, so that user 0 can ask again whatever state the case before
        // left behind.
        BtS_Init();
        notices().clear();
        const uint16_t ids[1] = {0x0001};
        if (c.kind == BTS_REQ_SSR)
            BtS_API_ServSearch_Req(user, &kSpp, notice, 0);
        else if (c.kind == BTS_REQ_SAR)
            BtS_API_ServAttr_Req(user, 0x10000, ids, 1, notice, 0);
        else
            BtS_API_ServSearchAttr_Req(user, &kSpp, ids, 1, notice, 0);
        // The request has just advanced the counter, so the number before it is the channel opened
        // for this case.
        const uint8_t ch = static_cast<uint8_t>(l().nextChannel - 1);
        const uint32_t index = l().lastIndex;
        BtS_L2CAP_OpeningResultCB(ch, 0, index);
        deliver(ch, index, c.answer);
        // One notice for the opening and one for the outcome; a broken answer must not be reported
        // twice.
        ASSERT_EQ(notices().size(), 2u);
        EXPECT_EQ(notices()[1].message, c.message);
        if (c.message == MSDEVT_SAR_OK || c.message == MSDEVT_SSAR_OK) {
            // Skips the 5-byte PDU header and the 2-byte byte count, and leaves off the closing
            // continuation byte, so the user gets the bare list.
            EXPECT_EQ(notices()[1].data, Bytes(c.answer.begin() + 7, c.answer.end() - 1));
        }
    }
}

TEST_F(Client, AnAttributeAnswerIsReassembled)
{
    const uint16_t ids[2] = {0x0000, 0x0100};
    BtS_API_ServAttr_Req(1, 0x10000, ids, 2, notice, 0);
    const uint32_t index = l().lastIndex;
    BtS_L2CAP_OpeningResultCB(0, 0, index);
    EXPECT_EQ(take(), pdu(0x04, 0x0100,
                          {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x36, 0x00, 0x06, 0x09, 0x00, 0x00,
                           0x09, 0x01, 0x00, 0x00}));
    // The cut falls inside an attribute identifier, 09 00 | 04, so neither part can be parsed
    // alone. The list declares 5 bytes, which only the joined parts 09 00 04 08 01 supply.
    deliver(0, index, pdu(0x05, 0x100, {0x00, 0x04, 0x35, 0x05, 0x09, 0x00, 0x01, 0xAA}));
    EXPECT_EQ(take(), pdu(0x04, 0x0100,
                          {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x36, 0x00, 0x06, 0x09, 0x00, 0x00,
                           0x09, 0x01, 0x00, 0x01, 0xAA}));
    deliver(0, index, pdu(0x05, 0x100, {0x00, 0x03, 0x04, 0x08, 0x01, 0x00}));
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_EQ(notices()[1].message, MSDEVT_SAR_OK);
    EXPECT_EQ(notices()[1].data, (Bytes{0x35, 0x05, 0x09, 0x00, 0x04, 0x08, 0x01}));
}

TEST_F(Client, IdleChannelClosesAfterThreeSecondsButNotWhilePairing)
{
    const uint32_t index = open_with(1, kSpp);
    deliver(channel, index, ssr_rsp(0x0100, 0, {}));
    // While pairing runs, the expired idle timer has to be armed again instead of closing; the
    // second fire(3000) relies on that.
    l().pairing = 1;
    fire(3000);
    EXPECT_FALSE(called("disconnect 0"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BtS_Disconn_OnTimer RESCHEDULED"));
    l().pairing = 0;
    fire(3000);
    EXPECT_TRUE(called("disconnect 0"));
    BtS_L2CAP_DisconnectCB(channel, 1, index);
    EXPECT_EQ(BtS_API_PendingOrConnected(1), 0u);
    // Opening the channel made the sniff call with 0; once the channel is gone its counterpart
    // with 1 follows.
    EXPECT_TRUE(called("sniff 2 1 0x00100000"));
}

TEST_F(Client, PeerCloseFailsTheCurrentAndQueuedRequests)
{
    const uint32_t index = open_with(1, kSpp);
    BtS_API_ServSearch_Req(1, &kPnp, notice, 2);
    // With 0 the close comes from the peer. The queued search is then failed along with the
    // current one, not kept for a new channel as after the client's own close.
    BtS_L2CAP_DisconnectCB(channel, 0, index);
    EXPECT_EQ(messages(),
              (std::vector<uint32_t>{MSDEVT_SOPEN_OK, MSDEVT_SCLOSE_IND, MSDEVT_SCLOSE_IND}));
    EXPECT_EQ(BtS_API_PendingOrConnected(1), 0u);
}

TEST_F(Client, OpeningFailureAndCancelledRetry)
{
    BtS_API_ServSearch_Req(1, &kSpp, notice, 1);
    BtS_API_ServSearch_Req(1, &kPnp, notice, 2);
    // A non-zero result is a failed opening, and every request waiting for that channel gets the
    // error, not just the first.
    BtS_L2CAP_OpeningResultCB(0, 1, l().lastIndex);
    EXPECT_EQ(messages(), (std::vector<uint32_t>{MSDEVT_SOPEN_ERROR, MSDEVT_SOPEN_ERROR}));
    notices().clear();
    const uint32_t index = open_with(2, kSpp);
    take();
    BtS_API_ServSearch_Req(2, &kPnp, notice, 2);
    fire(30000);
    BtS_L2CAP_DisconnectCB(channel, 1, index);
    // The queued search is waiting for the 500 timer at this point. Disconnecting has to fail it
    // and cancel the timer, or a channel would be opened for a request already reported as ended.
    BtS_API_Disconnect(2);
    EXPECT_EQ(messages(),
              (std::vector<uint32_t>{MSDEVT_SOPEN_OK, MSDEVT_SSR_ERROR, MSDEVT_SCLOSE_ERROR}));
    EXPECT_TRUE(armed(500).empty());
}

TEST_F(Client, ClientAndServerChannelsOfOneUserLiveApart)
{
    // The peer's channel 5 counts only in the RemoteToLocal calls. Closing it by that side's own
    // call must leave the same user's client channel connected.
    const uint32_t server = peer_opens(1, 5);
    EXPECT_EQ(BtS_API_RemoteToLocalConnected(1), 1u);
    EXPECT_EQ(BtS_API_Connected(1), 0u);
    const uint32_t client = open_with(1, kSpp);
    EXPECT_NE(server, client);
    EXPECT_EQ(BtS_API_Connected(1), 1u);
    EXPECT_EQ(BtS_API_DisconnectRemoteToLocal(1), 1u);
    EXPECT_TRUE(called("disconnect 5"));
    BtS_L2CAP_DisconnectCB(5, 1, server);
    EXPECT_EQ(BtS_API_RemoteToLocalPendingConnected(1), 0u);
    EXPECT_EQ(BtS_API_Connected(1), 1u);
}

} // namespace
