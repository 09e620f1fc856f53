// The SDP lookup of a client slot: what is asked, what the answers lead to, late answers and
// the lookup's timeout.
#include "azurn_msgs.h"
#include "bto_lifecycle.h"
#include "bto_sdp.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "obex_peer.h"

namespace
{

using namespace obex_client;

// A record's ProtocolDescriptorList of L2CAP and RFCOMM channel scn.
Bytes channel_list(uint8_t scn)
{
    // 0x35 opens a sequence and the next byte is its length. The outer 0x11 is 17 bytes: 3 for
    // attribute 0x0004, 2 for the inner header and 12 for its content, which is 5 for L2CAP
    // (0x0100) and 7 for RFCOMM (0x0003) with the channel as last byte. Adding an element means
    // correcting both lengths.
    return {0x35, 0x11, 0x09, 0x00, 0x04, 0x35, 0x0C, 0x35, 0x03, 0x19,
            0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, scn};
}

Bytes features_list(uint32_t features)
{
    // The length 8 covers 3 bytes for attribute 0x0317 and 5 for a 32-bit unsigned value. SDP
    // sends the high byte first, so 0x1F ends the list as 00 00 00 1F.
    return {0x35,
            0x08,
            0x09,
            0x03,
            0x17,
            0x0A,
            static_cast<uint8_t>(features >> 24),
            static_cast<uint8_t>(features >> 16),
            static_cast<uint8_t>(features >> 8),
            static_cast<uint8_t>(features)};
}

class Lookup : public Client
{
  protected:
    // What the SDP client hands for requests other than the lookup's, or once it is over:
    // straight to the lookup's callback.
    void hand(uint16_t slot, uint32_t message, const Bytes &data = {})
    {
        // Empty data is handed over as a null pointer with length 0. The slot travels as the
        // context word, from which the callback finds the slot again.
        BtO_SDP_ResponseCB(kUser, message, data.empty() ? nullptr : data.data(),
                           static_cast<uint16_t>(data.size()), slot);
    }
};

TEST_F(Lookup, TheChannelIsAskedAndTheLinkOpenedWithIt)
{
    testing_board::in_fresh_process([&] {
        // Both services need the protocol descriptor list, 0x0004; for 0x1104 the service class
        // list, 0x0001, is asked as well, in the same request.
        const struct {
            uint16_t uuid;
            std::vector<uint16_t> attributes;
        } cases[] = {{0x1105, {0x0004}}, {0x1104, {0x0004, 0x0001}}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.uuid);
            // The requests of the former case are dropped, or the count of one below would not
            // hold in the second round.
            world().sdp.clear();
            forget();
            const uint16_t slot = client(c.uuid);
            BtO_SDP_RequestConnInfo(slot);
            const auto sent = sdp_requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].attributes, c.attributes);
            EXPECT_EQ(sent[0].uuid, c.uuid);
            // The context sent with the request is the slot index, which comes back with the
            // answer.
            EXPECT_EQ(sent[0].context, slot);
            EXPECT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_SDPPND);
            // While the answer is awaited, the slot's timer runs with BTO_TIMEOUT_SDP_DEFAULT_MS.
            EXPECT_TRUE(armed_for(slot, 30000));
            // The user pairs meanwhile: RFCOMM renews its own wait for the DLC, 30 s, and the
            // slot's timer decides.
            world().pairing = true;
            // The answer moves the slot on in one go: channel 9 is stored, the state changes from
            // lookup to connection, and the 30000 ms timer gives way to one of 60000 ms.
            sdp_answer({channel_list(9)});
            EXPECT_EQ(BtOConn[slot].remoteScn, 9u);
            EXPECT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_CONNPND);
            EXPECT_TRUE(opened_for(slot, 9));
            EXPECT_TRUE(armed_for(slot, 60000));
            world().pairing = false;
            // The peer refuses the DLC; the slot is disposed of.
            refuse_link();
            EXPECT_EQ(numbers(slot, 3).back(), BTO_EVT_DISPOSED);
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        }
    });
}

TEST_F(Lookup, SupportedFeaturesAreAskedBeforeAnyConnection)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client(0x1105, BTO_OPTION_FEATURES);
        BtO_SDP_RequestConnInfo(slot);
        sdp_answer({channel_list(9)});
        const auto sent = sdp_requests();
        // The channel is known after the first answer, but the features option adds a second
        // request, and no link may be opened until that one is answered.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].attributes, (std::vector<uint16_t>{0x0317}));
        EXPECT_FALSE(dlc_toward(9));
        EXPECT_EQ(BtOConn[slot].sdpStep, BTO_SDP_STEP_FEATURES);
        // This answer ends the last step: the features are stored and the link is opened with the
        // channel kept from the first answer.
        sdp_answer({features_list(0x0000001F)});
        EXPECT_EQ(BtOConn[slot].remoteFeatures, 0x1Fu);
        EXPECT_TRUE(opened_for(slot, 9));
    });
}

TEST_F(Lookup, ANotFoundAnswerFailsTheSlotAtOnce)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        BtO_SDP_RequestConnInfo(slot);
        // An empty answer means that no record was found. RFCOMM is struck from the slot's
        // protocols, and as none is left the slot fails without waiting for its timer.
        sdp_answer({});
        EXPECT_TRUE(obex_logged("[00]: SDP Failed - responded with NotFound"));
        EXPECT_EQ(BtOConn[slot].protocolMask & BTO_PROTOCOL_RFCOMM, 0u);
        EXPECT_TRUE(obex_logged("[00]: All the protocols requested by the profile failed"));
        EXPECT_EQ(numbers(slot, 3),
                  (std::vector<uint32_t>{0, BTO_EVT_CONNECTION_FAILED, BTO_EVT_DISPOSED}));
        // The lookup's timer must be gone too, or it would later expire on a slot already disposed
        // of.
        EXPECT_TRUE(no_timer(slot));
    });
}

TEST_F(Lookup, TerminationDuringTheLookupWaitsForItsAnswer)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        BtO_SDP_RequestConnInfo(slot);
        // The SDP request is still out and its answer will name this slot, so the slot stays in
        // the terminating state instead of being disposed of at once.
        BtO_CORE_TerminateConn(slot);
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_TERMINATING);
        EXPECT_TRUE(
            obex_logged("OBEX SDP In progress. Waiting for SDP response before terminating."));
        BtO_CORE_TerminateConn(slot);
        EXPECT_TRUE(obex_logged("Already Terminating Connection, waiting for LL or SDP."));
        // The answer holds a usable channel, but on a terminating slot it only lets the dispose
        // continue: channel 9 is not opened and no connection failure is reported.
        sdp_answer({channel_list(9)});
        EXPECT_TRUE(obex_logged("[00]: SDP response, continue disposing"));
        EXPECT_EQ(numbers(slot, 2), (std::vector<uint32_t>{0, BTO_EVT_DISPOSED}));
        EXPECT_FALSE(dlc_toward(9));
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_DISPOSED);
    });
}

TEST_F(Lookup, LateAndIgnoredAnswers)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        BtO_SDP_RequestConnInfo(slot);
        hand(slot, MKNLEVT_INIT_OK);
        // The channel opens: the SDP client tells the lookup.
        ASSERT_EQ(sdp_requests().size(), 1u);
        // Neither this message nor the one before carries a record, so the lookup must still be
        // pending afterwards.
        hand(slot, MSDEVT_SSR_OK);
        EXPECT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_SDPPND);
        sdp_answer({channel_list(9)});
        ASSERT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_CONNPND);
        // An answer once the lookup is over changes nothing.
        hand(slot, MSDEVT_SSAR_OK, channel_list(11));
        // Channel 9 from the real answer stays; the late answer with channel 11 neither replaces
        // it nor opens a second link.
        EXPECT_EQ(BtOConn[slot].remoteScn, 9u);
        EXPECT_TRUE(opened_for(slot, 9));
        EXPECT_FALSE(dlc_toward(11));
        // 2 equals BTO_MAX_CONN and so names no slot; the answer is dropped with a log line.
        hand(2, MSDEVT_SSAR_OK, channel_list(11));
        EXPECT_TRUE(obex_logged("[02]: Incorrect BLOB"));
    });
}

TEST_F(Lookup, TheLookupTimingOutFailsTheSlot)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        BtO_SDP_RequestConnInfo(slot);
        // No answer is given, so the default lookup timeout of 30000 ms runs out.
        EXPECT_TRUE(times_out_after(slot, 30000));
        // The log shows the lookup state because the callback writes it before it reports the
        // error.
        EXPECT_TRUE(obex_logged(
            "[00]: Timeout Callback CLIENT in state [BTO_CLMAINST_SDPPND:BTO_CLSUBST_IDLE]"));
        const auto heard = events(slot, 3);
        // The failure follows the allocation event, carries the timeout error 0xFF02, and is
        // itself followed by the dispose.
        EXPECT_EQ(heard[1], (obex_bench::Event{0x7800, BTO_EVT_CONNECTION_FAILED, 0xFF02}));
        EXPECT_EQ(heard[2].event, BTO_EVT_DISPOSED);
    });
}

} // namespace
