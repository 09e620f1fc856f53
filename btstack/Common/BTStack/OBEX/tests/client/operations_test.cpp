// The client's requests as the peer reads them, and what each answer gives the profile.
#include "azurn_iop.h"
#include "azurn_msgs.h"
#include "bto_auth.h"
#include "bto_client.h"
#include "bto_job.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "obex_peer.h"

#include <atomic>

namespace
{

using namespace obex_client;

// Each test sends one client request on a slot whose link SetUp has opened, compares the bytes the
// peer read with a literal packet, then delivers an answer and checks the event the profile hears.
// last() gives the request side and answer() the reply side, both for the slot in slot_. Events
// add up over a test: allocation and link opening give the first two, so later checks count from
// there. Some tests write BtOConn directly to put the slot into a state without playing the whole
// exchange. The test bodies run inside in_fresh_process.
class Operations : public Client
{
  protected:
    void SetUp() override
    {
        Client::SetUp();
        // Where alone() does not hold, only the base is set up: no slot is allocated and slot_
        // keeps 0.
        if (!alone())
            return;
        slot_ = client();
        open_link(slot_);
    }

    // The last request the peer read.
    Bytes last()
    {
        const std::vector<Bytes> requests = written();
        return requests.empty() ? Bytes{} : requests.back();
    }

    // The peer answers; the event the profile hears for it.
    obex_bench::Event answer(const Bytes &bytes)
    {
        // The count is taken before delivering. Taken afterwards, it could already include the
        // answer's event, and the call would then wait for one more that never comes.
        const size_t before = obex_bench::heard().of(slot_).size();
        deliver(bytes);
        return events(slot_, before + 1).back();
    }

    uint16_t slot_ = 0;
};

TEST_F(Operations, AConnectionIdGivenByTheConnectGoesWithLaterRequests)
{
    testing_board::in_fresh_process([&] {
        BtOConn[slot_].auth.pending = 1;
        ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot_, packet(slot_)), 1u);
        // Length 7 is the bare Connect: opcode, two length bytes, version 0x10, flags 0 and the
        // own MTU 0x1F78, which is 8056.
        EXPECT_EQ(last(), (Bytes{0x80, 0x00, 0x07, 0x10, 0x00, 0x1F, 0x78}));
        EXPECT_EQ(BtOConn[slot_].clientMainState, BTO_CLMAINST_OP_CONNECT);
        // The event's last field is the response code without its final bit: 0xA0 becomes 0x20.
        EXPECT_EQ(answer(connect_response(0xA0, 0x2000, connection_id(1))),
                  (obex_bench::Event{0x7800, 6, 0x20}));
        EXPECT_EQ(BtOConn[slot_].connectionId, 1u);
        // The peer offered 0x2000, which is 8192; the slot keeps the smaller 8056.
        EXPECT_EQ(BtOConn[slot_].outMtu, 8056u);
        EXPECT_EQ(BtOConn[slot_].auth.pending, 0u);
        ASSERT_EQ(BtO_CLIENT_Send_OP_Disconnect_Req(slot_, packet(slot_)), 1u);
        // Length 8 is the 3-byte prefix plus the 5-byte ConnectionId header (0xCB and four bytes),
        // carrying the id 1 from the connect answer.
        EXPECT_EQ(last(), (Bytes{0x81, 0x00, 0x08, 0xCB, 0x00, 0x00, 0x00, 0x01}));
        EXPECT_EQ(answer(response(0xA0)).event, BTO_EVT_DISCONNECT_OK);
    });
}

TEST_F(Operations, ConnectRequestHeaders)
{
    testing_board::in_fresh_process([&] {
        static const uint8_t target[16] = {0xF9, 0xEC, 0x7B, 0xC4};
        BTO_CONN &c = BtOConn[slot_];
        c.target = target;
        c.targetEncoding = 0x400;
        c.localFeatures = 0x01020304;
        ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot_, packet(slot_)), 1u);
        // 0x23 is 35 bytes: 7 for the bare Connect, 19 for the Target header (3 plus 16 raw bytes)
        // and 9 for the features. The features header holds tag 0x10, length 4 and the value with
        // its high byte first.
        Bytes expected = {0x80, 0x00, 0x23, 0x10, 0x00, 0x1F, 0x78, 0x46, 0x00, 0x13};
        expected.insert(expected.end(), target, target + 16);
        const Bytes features = {0x4C, 0x00, 0x09, 0x10, 0x04, 0x01, 0x02, 0x03, 0x04};
        expected.insert(expected.end(), features.begin(), features.end());
        EXPECT_EQ(last(), expected);
    });
}

TEST_F(Operations, ConnectAnswersThatFail)
{
    testing_board::in_fresh_process([&] {
        // The age of the attempt picks the event: the same six-byte answer gives 7 at once and 8
        // after 2000. A forbidden answer gives 8 even without delay. A usable connect answer has
        // at least seven bytes, so response() with three bytes of body is one short.
        const struct {
            const char *name;
            Bytes answer;
            uint64_t ago;
            uint32_t event;
            const char *logged;
        } cases[] = {
            {"six bytes", response(0xA0, {0x10, 0x00, 0x20}), 0, 7,
             "[00]: [Spec Violation] Incorrect connect packet length (6)"},
            {"six bytes, late", response(0xA0, {0x10, 0x00, 0x20}), 2000, 8,
             "Incorrect connect packet length (6)"},
            {"forbidden", connect_response(0xC3, 0x1F78), 0, 8,
             "[00]: FORBIDDEN response. User refused conn?"},
            {"unauthorized without challenge", connect_response(0xC1, 0x1F78), 0, 7,
             "[00]: UNAUTH response but no Digest Challenge"},
            {"not found, late", connect_response(0xC4, 0x1F78), 2000, 8, "Connect Response"},
            {"length disagreeing",
             {0xA0, 0x00, 0x03, 0x10, 0x00},
             0,
             7,
             "[00]: Unable to extract Default Header"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            azurn_testing::pum_clear();
            ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot_, packet(slot_)), 1u);
            // The age is set after the request is out and before the answer arrives, so it is in
            // place when the failure is judged.
            attempt_started(slot_, c.ago);
            EXPECT_EQ(answer(c.answer).event, c.event);
            EXPECT_TRUE(obex_logged(c.logged));
            // The slot must be idle again after each failure, because the next case sends its
            // Connect on the same slot and link.
            EXPECT_EQ(BtOConn[slot_].clientMainState, BTO_CLMAINST_IDLE);
            const bool forbidden = c.answer[0] == 0xC3;
            // The applications hear the warning (code 2, service 16, the user) with the refusal.
            std::vector<uint32_t> warnings;
            for (const auto &[message, parameter] : azurn_testing::pum_notifications())
                if (message == MIOP_WARNING)
                    warnings.push_back(parameter);
            EXPECT_EQ(warnings, forbidden
                                    ? std::vector<uint32_t>{Azurn_Iop_MakeIopParam(2, 16, kUser)}
                                    : std::vector<uint32_t>{});
        }
    });
}

TEST_F(Operations, AnUnauthorizedAnswerAfterADigestResponseFailsTheConnect)
{
    testing_board::in_fresh_process([&] {
        // A waiting digest response of 18 bytes goes out with the next Connect. Its header 0x4E
        // stands at index 7, straight after the bare Connect, and the length drops to 0 so that a
        // later Connect does not carry it again.
        BtOConn[slot_].auth.responseLength = 18;
        BtOConn[slot_].auth.pending = 1;
        ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot_, packet(slot_)), 1u);
        EXPECT_EQ(BtOConn[slot_].clientSubState, BTO_CLSUBST_AUTH);
        EXPECT_EQ(last()[7], 0x4E);
        EXPECT_EQ(BtOConn[slot_].auth.responseLength, 0u);
        // The sub-state BTO_CLSUBST_AUTH changes how 0xC1 is read: here it means the digest was
        // turned down, whereas without a digest sent it is logged as a missing challenge.
        EXPECT_EQ(answer(connect_response(0xC1, 0x1F78)).event, 7u);
        EXPECT_TRUE(obex_logged("[00]: Authentication failed. (Wrong password?)"));
        EXPECT_EQ(BtOConn[slot_].auth.pending, 0u);
        // A challenge handed to an upper layer that answers later raises nothing yet.
        static std::atomic<int> challenged{0};
        // The counter is static because the callback is a lambda without captures, and atomic so
        // that it can be raised outside the test's own thread.
        challenged = 0;
        BtO_AUTH_SetCustomObexAuthentication(
            0, [](uint16_t, uint32_t, uint32_t, const char *) { challenged++; }, nullptr, nullptr,
            nullptr);
        ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot_, packet(slot_)), 1u);
        // The challenge header is 0x15, or 21 bytes: 3 for the header prefix, tag 0 with length
        // 0x10, and 16 nonce bytes.
        Bytes challenge = {0x4D, 0x00, 0x15, 0x00, 0x10};
        challenge.resize(challenge.size() + 16, 0x42);
        deliver(connect_response(0xC1, 0x1F78, challenge));
        EXPECT_TRUE(obex_bench::settle([] { return challenged == 1; }));
        // The job has to be over before the events are counted, or one raised late would be
        // missed. The three are allocation, link opening and the failed first Connect.
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot_); }));
        EXPECT_EQ(obex_bench::heard().of(slot_).size(), 3u);
        BtO_AUTH_SetDefaultObexAuthentication();
    });
}

TEST_F(Operations, AGetContinueHoldsTheSlotUntilTheNextGet)
{
    testing_board::in_fresh_process([&] {
        obex_connected(slot_, connect_response(0xA0, 0x1F78, connection_id(1)));
        ASSERT_EQ(BtO_CLIENT_Send_OP_Get_Req(slot_, packet(slot_), "x", 0x100, nullptr, 0, 1), 1u);
        // Length 15 is 3 plus 5 for the ConnectionId plus 7 for the Name. The name "x" takes two
        // bytes per character, high byte first, and a two-byte terminator.
        EXPECT_EQ(last(), (Bytes{0x83, 0x00, 0x0F, 0xCB, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x07,
                                 0x00, 'x', 0x00, 0x00}));
        EXPECT_TRUE(armed_for(slot_, 20000));
        EXPECT_EQ(answer(response(0x90, {0x48, 0x00, 0x04, 0x55})),
                  (obex_bench::Event{0x7800, 15, 0x10}));
        EXPECT_TRUE(BtO_JOB_IsBlocked(slot_));
        // Nothing of the slot runs until the next Get.
        BtOConn[slot_].clientMainState = BTO_CLMAINST_OP_GET;
        deliver(response(0xA0));
        EXPECT_EQ(obex_bench::heard().of(slot_).size(), 4u);
        BtOConn[slot_].clientMainState = BTO_CLMAINST_IDLE;
        ASSERT_EQ(BtO_CLIENT_Send_OP_Get_Req(slot_, packet(slot_), nullptr, 0, nullptr, 0, 0), 1u);
        EXPECT_EQ(last(), (Bytes{0x83, 0x00, 0x03}));
        // No new answer is delivered here: the 0xA0 that arrived during the block is handled once
        // the Get releases the slot, and gives the fifth event.
        EXPECT_EQ(events(slot_, 5).back().event, 14u);
        EXPECT_FALSE(BtO_JOB_IsBlocked(slot_));
    });
}

TEST_F(Operations, PutSetPathAndActionRequests)
{
    testing_board::in_fresh_process([&] {
        obex_connected(slot_, connect_response(0xA0, 0x1F78, connection_id(1)));
        // A Put that is not the first carries no ConnectionId; not final: 0x02.
        ASSERT_EQ(BtO_CLIENT_Send_OP_Put_Req(slot_, packet(slot_), nullptr, 0, "t", 0x201, 0, 0),
                  1u);
        EXPECT_EQ(last(), (Bytes{0x02, 0x00, 0x08, 0x42, 0x00, 0x05, 't', 0x00}));
        EXPECT_EQ(answer(response(0x90)).event, 12u);
        EXPECT_TRUE(BtO_JOB_IsBlocked(slot_));
        ASSERT_EQ(BtO_CLIENT_Send_OP_Put_Req(slot_, packet(slot_), nullptr, 0, nullptr, 0, 1, 0),
                  1u);
        // The final Put sets the top bit, 0x82 instead of 0x02, and is a bare prefix since it has
        // neither type nor ConnectionId.
        EXPECT_EQ(last(), (Bytes{0x82, 0x00, 0x03}));
        EXPECT_EQ(answer(response(0xC3)).event, 13u);
        // SetPath backing up with a name sends no Name.
        ASSERT_EQ(BtO_CLIENT_Send_OP_SetPath_Req(slot_, packet(slot_), "d", 0x100, 0x01), 1u);
        // Length 10 is the prefix, the flags byte 0x01, a zero byte and the 5-byte ConnectionId.
        EXPECT_EQ(last(), (Bytes{0x85, 0x00, 0x0A, 0x01, 0x00, 0xCB, 0x00, 0x00, 0x00, 0x01}));
        EXPECT_EQ(answer(response(0xA0)).event, 17u);
        // Without a name and without backing up: 0xFF04.
        BtO_CLIENT_Send_OP_SetPath_Req(slot_, packet(slot_), nullptr, 0, 0x02);
        EXPECT_TRUE(obex_logged("[00]: Name is mandatory for Backup Folder feature"));
        // Nothing is sent, so there is no response code; 0xFF04 takes its place in the failure
        // event. It is the seventh: three from connecting, two Puts, one SetPath and this one.
        EXPECT_EQ(events(slot_, 7).back(), (obex_bench::Event{0x7800, 18, 0xFF04}));
        // Move with both names; permissions with low bits set go out without the header.
        ASSERT_EQ(
            BtO_CLIENT_Send_OP_Action_Req(slot_, packet(slot_), 1, "a", 0x100, "b", 0x100, 0xFFFF),
            1u);
        // 0x18 is 24 bytes: prefix 3, ConnectionId 5, action 2 (0x94 and the action number), and 7
        // for each of the two names.
        EXPECT_EQ(last(),
                  (Bytes{0x86, 0x00, 0x18, 0xCB, 0x00, 0x00, 0x00, 0x01, 0x94, 0x01, 0x01, 0x00,
                         0x07, 0x00, 'a',  0x00, 0x00, 0x15, 0x00, 0x07, 0x00, 'b',  0x00, 0x00}));
        EXPECT_EQ(answer(response(0xA0)).event, 19u);
        ASSERT_EQ(
            BtO_CLIENT_Send_OP_Action_Req(slot_, packet(slot_), 2, "a", 0x100, nullptr, 0, 0x101),
            1u);
        EXPECT_TRUE(obex_logged("[00]: Invalid Permission bits set"));
        // 17 is 3 + 5 + 2 + 7, prefix, ConnectionId, action and one name, which leaves no bytes
        // for a permission header.
        EXPECT_EQ(last().size(), 17u);
        EXPECT_EQ(answer(response(0xC0)).event, 20u);
    });
}

TEST_F(Operations, AbortAnswers)
{
    testing_board::in_fresh_process([&] {
        obex_connected(slot_);
        // The state is set by hand to stand for a Put in progress, without sending one.
        BtOConn[slot_].clientMainState = BTO_CLMAINST_OP_PUT;
        ASSERT_EQ(BtO_CLIENT_Send_OP_Abort_Req(slot_, packet(slot_)), 1u);
        EXPECT_EQ(last(), (Bytes{0xFF, 0x00, 0x03}));
        EXPECT_TRUE(armed_for(slot_, 20000));
        // A Continue does not end an Abort: the slot stays in BTO_CLMAINST_OP_ABORT and the
        // profile hears nothing, so the count stays at three.
        deliver(response(0x90));
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot_); }));
        EXPECT_EQ(BtOConn[slot_].clientMainState, BTO_CLMAINST_OP_ABORT);
        EXPECT_EQ(obex_bench::heard().of(slot_).size(), 3u);
        // Four bytes arrive while the prefix says three; the Abort fails with 22 and the slot
        // still returns to idle. The next Abort goes out from idle and succeeds with 21.
        EXPECT_EQ(answer({0xA0, 0x00, 0x03, 0x00}).event, 22u);
        EXPECT_EQ(BtOConn[slot_].clientMainState, BTO_CLMAINST_IDLE);
        ASSERT_EQ(BtO_CLIENT_Send_OP_Abort_Req(slot_, packet(slot_)), 1u);
        EXPECT_EQ(answer(response(0xA0)).event, 21u);
    });
}

TEST_F(Operations, RequestsWithoutPacketFailAsTheirOperation)
{
    testing_board::in_fresh_process([&] {
        obex_connected(slot_);
        // The return value is 1 even though nothing was sent. The failure reaches the profile as
        // the operation's own event, with 0xFF01 where a response code would stand.
        EXPECT_EQ(BtO_CLIENT_Send_OP_Disconnect_Req(slot_, nullptr), 1u);
        EXPECT_TRUE(obex_logged("[00]: Sending Disconnect Packet Failed (missing packet)"));
        EXPECT_EQ(events(slot_, 4).back(), (obex_bench::Event{0x7800, 10, 0xFF01}));
        EXPECT_EQ(BtOConn[slot_].clientMainState, BTO_CLMAINST_IDLE);
        // Data while nothing is outstanding is dropped.
        deliver(response(0xA0));
        EXPECT_TRUE(obex_bench::settle(
            [] { return obex_logged("(discarding data & keeping connection alive)"); }));
    });
}

} // namespace
