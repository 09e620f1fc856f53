// The server's requests as the peer sends them: what goes back on the air, the events the
// profile hears, and the server state.
#include "server_bench.h"

namespace
{

using namespace obex_server;

using Requests = Profile;

// Raw requests go in from the peer, and the tests compare the bytes that come back, the events the
// profile hears and the slot's server state. Some requests the stack answers alone, without an
// event; others reach the profile and hold the server in a working state until
// BtO_API_SendResponse is called. The profile passes response codes without the high bit, which
// appears on the air: 0x20 leaves as 0xA0. Most cases start from connected(), after which two
// events have been heard, so the event counts they wait for begin at three.
TEST_F(Requests, RequestsTheEngineAnswersAlone)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        // The six-byte Connect declares its true length but is one byte short of the fixed seven,
        // and its refusal still carries version, flags and the stack's packet size 0x1F78. The
        // last row declares 3 bytes while 4 arrive. An Abort with nothing running gets 0xC0.
        const struct {
            const char *name;
            Bytes request;
            Bytes answer;
            const char *logged;
        } cases[] = {
            {"session",
             request(0x87),
             {0xD1, 0x00, 0x03},
             "[00]: Receiving Session Request (with final bit set)"},
            {"unknown opcode",
             request(0x04),
             {0xC0, 0x00, 0x03},
             "Receiving Unknown Command (Sending BADREQ)"},
            {"abort while idle",
             request(0xFF),
             {0xC0, 0x00, 0x03},
             "[00]: Receiving Abort Request"},
            {"connect of six bytes",
             {0x80, 0x00, 0x06, 0x10, 0x00, 0x01},
             {0xC0, 0x00, 0x07, 0x10, 0x00, 0x1F, 0x78},
             "[00]: [Spec Violation] Incorrect packet length"},
            {"length disagreeing",
             {0x82, 0x00, 0x03, 0x49},
             {0xC0, 0x00, 0x03},
             "PUT Unable to extract Default Header"},
        };
        // Comparing this count after the loop proves that none of these requests reached the
        // profile.
        const size_t heard = obex_bench::heard().of(slot).size();
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(exchange(k.request), k.answer);
            EXPECT_TRUE(obex_logged(k.logged));
            EXPECT_EQ(BtOConn[slot].serverState, BTO_SVST_IDLE);
        }
        EXPECT_EQ(obex_bench::heard().of(slot).size(), heard);
        link_lost(slot);
    });
}

TEST_F(Requests, ATargetGivesTheConnectionIdAndTheWho)
{
    testing_board::in_fresh_process([&] {
        const Bytes target(16, 0xF9);
        const uint16_t slot = incoming();
        // The answer is 0x1F = 31 bytes long: 7 fixed, 5 for the connection id header and 3 + 16
        // for the target echoed under 0x4A.
        const Bytes answer = exchange(connect_request(0x0400, byte_sequence(0x46, target), 0x01));
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 7),
                  (Bytes{0xA0, 0x00, 0x1F, 0x10, 0x00, 0x1F, 0x78}));
        // The connection id is the slot number as a four-byte big-endian value.
        EXPECT_EQ(header_payload(answer, 0xCB, 7), (Bytes{0, 0, 0, static_cast<uint8_t>(slot)}));
        EXPECT_EQ(header_payload(answer, 0x4A, 7), target);
        EXPECT_EQ(BtOConn[slot].outMtu, 0x0400);
        // The profile heard the Connect with the peer's flags; the manager was asked first.
        EXPECT_EQ(events(slot, 2)[1],
                  (obex_bench::Event{static_cast<uint16_t>(0x7800 + slot), 2, 0x01}));
        EXPECT_EQ(server_world().accepts, (std::vector<std::string>{"16 1 0"}));
        link_lost(slot);
    });
}

TEST_F(Requests, APutDuringAGetIsAWrongStateRequest)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        // Opcode 0x03 has no final bit, yet the profile hears the Get at once.
        deliver(request(0x03, unicode(0x01, "x")));
        EXPECT_EQ(server_events(slot, 3).back(), 16u);
        EXPECT_EQ(BtO_API_SendResponse(BTO_CONN_ID_BASE + slot, nullptr, 0x10), 1u);
        // answers() reads the air and counts what has come, so the call returns the newest packet
        // instead of waiting for another.
        EXPECT_EQ(answer_after(answers())[0], 0x90);
        // The Put is refused without an event: the fourth event below is already the Abort's. The
        // Get keeps its state.
        EXPECT_EQ(exchange(request(0x82, byte_sequence(0x49, {1}))), (Bytes{0xC0, 0x00, 0x03}));
        EXPECT_TRUE(obex_logged("[00]: Received PUT in wrong state (state: 6)"));
        // The Get goes on.
        EXPECT_EQ(BtOConn[slot].serverState, BTO_SVST_OP_GET);
        // During an operation the Abort goes to the profile, which must answer it, unlike the
        // Abort of an idle server.
        deliver(request(0xFF));
        EXPECT_EQ(server_events(slot, 4).back(), 18u);
        EXPECT_EQ(BtO_API_SendResponse(BTO_CONN_ID_BASE + slot, nullptr, 0x20), 1u);
        EXPECT_EQ(answer_after(answers())[0], 0xA0);
        link_lost(slot);
    });
}

// An answer longer than one RFCOMM frame leaves in several and reaches the peer whole; the bench
// then finds every buffer back, those of the frames after the first too.
TEST_F(Requests, AnAnswerLongerThanAFrameReachesThePeerWhole)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        deliver(request(0x03, unicode(0x01, "x")));
        EXPECT_EQ(server_events(slot, 3).back(), 16u);
        const Bytes body(2500, 0x61);
        // A frame must hold fewer than 1250 bytes, so the 2500 bytes of body alone need at least
        // three frames.
        EXPECT_LT(BtR_API_GetMaxUlDatatosend(rfcomm_index()), body.size() / 2);
        BTO_PACKET *p = nullptr;
        ASSERT_EQ(BtO_API_Packet_Alloc(BTO_CONN_ID_BASE + slot, &p), 1u);
        EXPECT_EQ(BtO_API_Packet_AddBody(p, BTO_HDR_FORM_RAW, body.data(),
                                         static_cast<uint16_t>(body.size())),
                  body.size());
        // The packets are counted before the response is sent, so the wait below is for the whole
        // reassembled answer and not for an earlier one.
        const size_t before = answers();
        EXPECT_EQ(BtO_API_SendResponse(BTO_CONN_ID_BASE + slot, p, 0x10), 1u);
        // The test frees its own packet after the send; the response must still arrive complete.
        BtO_API_Packet_Free(p);
        // The body header's length is 3 + 2500 = 2503 and the packet's 2506, so a lost or repeated
        // frame would show in the comparison.
        EXPECT_EQ(answer_after(before + 1), request(0x90, byte_sequence(0x49, body)));
        link_lost(slot);
    });
}

TEST_F(Requests, RequestsAndTheirEvents)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        // A final Put is told apart by its 0x49 header: empty gives 13, absent 14, with data 12;
        // without the final bit it is 11. For 0x85 the flags byte becomes the parameter, and with
        // flags 0 a name gives 5 but an empty name header 6. For 0x86 the value after 0x94
        // chooses: 0 gives 9, 1 gives 8 and 2 gives 10. The Disconnect comes last because its
        // response starts a timeout.
        const struct {
            const char *name;
            Bytes request;
            uint32_t event;
            uint32_t parameter;
            uint32_t state; // while the profile answers
        } cases[] = {
            {"put, empty end of body",
             request(0x82, unicode(0x01, "a.txt") + byte_sequence(0x49, {})), 13, 0, 5},
            {"put without end of body", request(0x82, unicode(0x01, "a.txt")), 14, 0, 5},
            {"put with data", request(0x82, unicode(0x01, "a.txt") + byte_sequence(0x49, {1, 2})),
             12, 0, 5},
            {"put, not final", request(0x02, unicode(0x01, "a.txt")), 11, 0, 5},
            {"setpath", request(0x85, Bytes{0x02, 0x00} + unicode(0x01, "d")), 4, 2, 7},
            {"makepath", request(0x85, Bytes{0x00, 0x00} + unicode(0x01, "d")), 5, 0, 7},
            {"to the root", request(0x85, Bytes{0x00, 0x00} + byte_sequence(0x01, {})), 6, 0, 7},
            {"up", request(0x85, Bytes{0x03, 0x00}), 7, 3, 7},
            {"move", request(0x86, Bytes{0x94, 0x01} + unicode(0x01, "a")), 8, 0, 8},
            {"copy", request(0x86, Bytes{0x94, 0x00} + unicode(0x01, "a")), 9, 0, 8},
            {"permissions", request(0x86, Bytes{0x94, 0x02} + unicode(0x01, "a")), 10, 0, 8},
            {"disconnect", request(0x81), 3, 0, 4},
        };
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            // All rows share one slot, so the events already heard are counted afresh before each
            // request.
            const size_t heard = obex_bench::heard().of(slot).size();
            deliver(k.request);
            const auto e = events(slot, heard + 1).back();
            EXPECT_EQ(e.event, k.event);
            EXPECT_EQ(e.parameter, k.parameter);
            EXPECT_EQ(BtOConn[slot].serverState, k.state);
            // Code 0x43 leaves as 0xC3 and ends each operation, even the Put that was not final.
            // The return to idle is what lets the next row start on the same connection.
            EXPECT_EQ(BtO_API_SendResponse(BTO_CONN_ID_BASE + slot, nullptr, 0x43), 1u);
            EXPECT_EQ(answer_after(answers())[0], 0xC3);
            EXPECT_EQ(BtOConn[slot].serverState, BTO_SVST_IDLE);
        }
        // The Disconnect response armed the disconnect timeout.
        EXPECT_TRUE(armed_for(slot, 20000));
        // The unsupported action value 7 is answered with 0xD1 by the stack alone, even after the
        // Disconnect, as the link is still open.
        EXPECT_EQ(exchange(request(0x86, Bytes{0x94, 0x07})), (Bytes{0xD1, 0x00, 0x03}));
        EXPECT_TRUE(obex_logged("[00]: ACTION ERROR - Unsupported action type (7)"));
        link_lost(slot);
        // Losing the link must also cancel the timeout armed by the Disconnect response.
        EXPECT_TRUE(no_timer(slot));
    });
}

TEST_F(Requests, ARefusedConnectionIsAnsweredWithoutEvents)
{
    testing_board::in_fresh_process([&] {
        // The flag must change before the link comes in, because the callback reads it while
        // answering the allocation.
        acceptAllocation_ = false;
        const uint16_t slot = incoming();
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_REFUSED);
        // A refused slot still answers by kind of request: Get and Connect get 0xE0 and an Abort
        // 0xA0, while the session and unknown opcodes get the same codes as on an accepted
        // connection.
        const struct {
            const char *name;
            Bytes request;
            uint8_t answer;
        } cases[] = {{"get", request(0x83), 0xE0},
                     {"abort", request(0xFF), 0xA0},
                     {"connect", connect_request(), 0xE0},
                     {"session", request(0x87), 0xD1},
                     {"unknown", request(0x04), 0xC0}};
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(exchange(k.request)[0], k.answer);
        }
        EXPECT_TRUE(obex_logged("[00]: Refusing Abort Request"));
        // The single event is the allocation that the profile refused; none of the five requests
        // added another.
        EXPECT_EQ(obex_bench::heard().of(slot).size(), 1u);
        link_lost(slot);
    });
}

} // namespace
