// The connection life cycle: the refusal window, the link lost during the Connect, the pop-up
// warning, allocation and dispose confirmations, and requests that time out.
#include "azurn_iop.h"
#include "azurn_msgs.h"
#include "bto_client.h"
#include "bto_requests.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "obex_peer.h"

namespace
{

using namespace obex_client;

using Life = Client;

TEST_F(Life, AFailingLinkIsFailedWithinTheRefusalWindowAndRefusedAfterIt)
{
    testing_board::in_fresh_process([&] {
        // The two ages lie on either side of BTO_REFUSAL_WINDOW_MS: about 0 ms is not above 1500
        // and reads as failed, 2000 ms is and reads as refused.
        const struct {
            const char *name;
            uint64_t ago;
            uint32_t event;
        } cases[] = {{"within 1500 ms", 0, BTO_EVT_CONNECTION_FAILED},
                     {"after 1500 ms", 2000, BTO_EVT_CONNECTION_REFUSED}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // Both cases run in one process, so the events of the first must go before those of
            // the second are counted.
            obex_bench::heard().clear();
            const uint16_t slot = client();
            ASSERT_EQ(connect_on_rfcomm(slot), 1u);
            EXPECT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_CONNPND);
            // The age of the attempt is set here, after the connect and before the link fails, so
            // the test need not wait out the window.
            attempt_started(slot, c.ago);
            refuse_link();
            // The leading 0 is the event heard when the slot is allocated. The failure comes next
            // and the dispose last.
            EXPECT_EQ(numbers(slot, 3), (std::vector<uint32_t>{0, c.event, BTO_EVT_DISPOSED}));
            EXPECT_EQ(obex_registrations(), 0u);
            // The confirmation is what frees the slot; until then it stays taken, and the next
            // case could not start afresh.
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
            EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_FREE);
        }
        EXPECT_TRUE(obex_logged("[00]: All the protocols requested by the profile failed"));
    });
}

TEST_F(Life, TheLinkLostDuringTheConnectFailsTheConnect)
{
    testing_board::in_fresh_process([&] {
        // The ages are those of the test above, but here the link is already open and the OBEX
        // Connect is pending, so the events are the CONNECT ones and not the CONNECTION ones.
        const struct {
            const char *name;
            uint64_t ago;
            uint32_t event;
        } cases[] = {{"within 1500 ms", 0, BTO_EVT_CONNECT_FAILED},
                     {"after 1500 ms", 2000, BTO_EVT_CONNECT_REFUSED}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            obex_bench::heard().clear();
            const uint16_t slot = client();
            open_link(slot);
            ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
            attempt_started(slot, c.ago);
            // The peer drops the link while the Connect is unanswered, which has to end both the
            // request and the slot.
            peer_leaves();
            const auto heard = events(slot, 4);
            // The first two events belong to the allocation and the opened link, so the failed
            // Connect is the third, at index 2, and carries the lost link as its error.
            EXPECT_EQ(heard[2], (obex_bench::Event{0x7800, c.event, BTO_ERR_LINK_LOST}));
            EXPECT_EQ(heard[3].event, BTO_EVT_DISPOSED);
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        }
    });
}

TEST_F(Life, ThePopUpWarningIsArmedWithTheConnectAndCancelledByItsAnswer)
{
    testing_board::in_fresh_process([&] {
        // The warning: code 1, service 16, the user.
        const uint32_t popUp = Azurn_Iop_MakeIopParam(1, 16, kUser);
        const auto warned = [popUp] {
            int n = 0;
            // Both the message and the whole parameter must match, so notifications about anything
            // else are not counted.
            for (const auto &[message, parameter] : azurn_testing::pum_notifications())
                n += message == MIOP_WARNING && parameter == popUp ? 1 : 0;
            return n;
        };
        // The first pass answers before the 5000 ms delay ends, the second after it. The
        // notifications and events are cleared each time so that the counts start at zero.
        for (const bool answeredFirst : {true, false}) {
            SCOPED_TRACE(answeredFirst ? "answered before the warning" : "answered after it");
            azurn_testing::pum_clear();
            obex_bench::heard().clear();
            const uint16_t slot = client();
            open_link(slot);
            ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
            // Sending the Connect request is what arms the warning; the test never calls the timer
            // entry itself.
            EXPECT_NE(BtOConn[slot].popUpTimer, BTO_NO_TIMER);
            if (answeredFirst) {
                // 4999 ms is one millisecond short of BTO_POPUP_WARNING_DELAY_MS, the last moment
                // at which no warning may have been seen.
                EXPECT_FALSE(holds_after(4999, [&] { return warned() != 0; }));
            } else {
                EXPECT_TRUE(ends_after(5000, [&] { return warned() == 1; }));
                // The warning is separate from the slot's one timer: after it has fired, the 60000
                // ms connect timeout is still running.
                EXPECT_TRUE(armed_for(slot, 60000, 5000));
            }
            // 0xA0 is the OBEX Success response with the final bit set, so the Connect is answered
            // completely by this one packet.
            deliver(connect_response(0xA0, 0x1F78));
            EXPECT_EQ(numbers(slot, 3).back(), BTO_EVT_CONNECTED);
            // The answer ends both waits: the warning's handle is reset and the slot's own timer
            // is gone, whether or not the warning had already fired.
            EXPECT_EQ(BtOConn[slot].popUpTimer, BTO_NO_TIMER);
            EXPECT_TRUE(no_timer(slot));
            // A cancelled warning never reaches the applications.
            EXPECT_EQ(warned(), answeredFirst ? 0 : 1);
            // Terminating only asks for the close. The dispose is heard after the close is
            // confirmed, and confirming the dispose frees the slot for the second pass.
            BtO_CORE_TerminateConn(slot);
            confirm_close();
            EXPECT_EQ(numbers(slot, 5).back(), BTO_EVT_DISPOSED);
            EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        }
    });
}

TEST_F(Life, ConfirmationsOutOfTurnOnlyLog)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        // The slot is in use and not disposed, so the call returns 0, logs state 3 and must leave
        // the slot as it was.
        EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 0u);
        EXPECT_TRUE(obex_logged(
            "[00]: Unable to confirm dispose when not in disposed state (current state: 3)"));
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_IN_USE);
        // The context 9 offered here must not be stored, which the check for 0 below shows.
        EXPECT_EQ(BtO_CONN_ConfirmAlloc(slot, 1, 9), 0u);
        EXPECT_TRUE(obex_logged(
            "[00]: Unable to confirm alloc when not in Allocated state (current state: 3)"));
        EXPECT_EQ(BtOConn[slot].context, 0u);
        // This entry returns nothing, so the log line is the only sign that it refused.
        BtO_CONN_ProcessAlloc(slot);
        EXPECT_TRUE(obex_logged(
            "[00]: Unable to process alloc when not in Allocated state (current state: 3)"));
    });
}

TEST_F(Life, TerminatingAnOpenLinkClosesItAndTheCloseDisposes)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        open_link(slot);
        obex_connected(slot);
        BtO_CORE_TerminateConn(slot);
        // The close is requested once, and the slot then waits for its confirmation before any
        // further event.
        EXPECT_EQ(closes(), 1u);
        EXPECT_TRUE(obex_logged("[00]: RFCOMM Closing (DLCI:10)"));
        confirm_close();
        // The order matters to an upper layer: the end of the OBEX connection is reported before
        // the slot is disposed.
        EXPECT_EQ(numbers(slot, 5),
                  (std::vector<uint32_t>{0, 2, 6, BTO_EVT_DISCONNECTED, BTO_EVT_DISPOSED}));
        EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        // A slot without lower layer is disposed at once.
        const uint16_t idle = client();
        // This slot never opened a link, so there is no close to wait for and the dispose is its
        // second event, right after the allocation.
        BtO_CORE_TerminateConn(idle);
        EXPECT_TRUE(obex_logged("Terminate: No lower layer (Forcing Dispose)"));
        EXPECT_EQ(numbers(idle, 2).back(), BTO_EVT_DISPOSED);
        // The dispose has been reported but not confirmed, so a second termination only logs.
        BtO_CORE_TerminateConn(idle);
        EXPECT_TRUE(
            obex_logged("Already Prepared Dispose Connection, waiting for UL Dispose Confirm"));
    });
}

TEST_F(Life, AnUnansweredPutFailsWhenItsTimerExpires)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = client();
        open_link(slot);
        obex_connected(slot);
        // 700 ms equals none of the defaults, so an expiry at that time shows that the value
        // stored in the slot is the one used.
        BtO_TIMER_SetPutTimeoutValue(slot, 700);
        ASSERT_EQ(BtO_CLIENT_Send_OP_Put_Req(slot, packet(slot), "a", 0x100, nullptr, 0, 1, 1), 1u);
        EXPECT_TRUE(times_out_after(slot, 700));
        // Allocation, link and connection are the first three events, so the failed Put is at
        // index 3. 0xFF02 is the error heard when the slot's timer expires.
        EXPECT_EQ(events(slot, 4)[3], (obex_bench::Event{0x7800, BTO_EVT_PUT_FAILED, 0xFF02}));
        // A timed-out request fails alone: the client returns to idle and the slot remains in use.
        EXPECT_EQ(BtOConn[slot].clientMainState, BTO_CLMAINST_IDLE);
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_IN_USE);
    });
}

TEST_F(Life, ConnectingTwiceToOneChannelOrWithoutOneFails)
{
    testing_board::in_fresh_process([&] {
        const uint16_t first = client();
        open_link(first);
        const uint16_t second = client();
        // The first slot already holds RFCOMM channel 5, so the same parameters are refused before
        // a second link is opened.
        EXPECT_EQ(connect_on_rfcomm(second), 0u);
        EXPECT_TRUE(obex_logged("[01]: ERROR Connection already open with those parameters ([Slot "
                                "0] :RFCOMM :5 (0x5))"));
        // The refusal is reported through events as well as by the return value, and it disposes
        // of the slot.
        EXPECT_EQ(numbers(second, 3),
                  (std::vector<uint32_t>{0, BTO_EVT_CONNECTION_FAILED, BTO_EVT_DISPOSED}));
        // Confirming frees slot 1, which the third client then takes; that is why the next log
        // line also starts with [01].
        EXPECT_EQ(BtO_CORE_ConfirmDispose(second), 1u);
        const uint16_t third = client();
        EXPECT_EQ(BtO_CORE_Connect(third, BTO_LL_L2CAP, 0x1011), 0u);
        EXPECT_TRUE(obex_logged("[01]: Connecting using L2CAP while OBEX/L2CAP not supported"));
    });
}

TEST_F(Life, AnIncomingLinkGetsAServerSlotUntilThePeerLeaves)
{
    testing_board::in_fresh_process([&] {
        ASSERT_EQ(
            BtO_CORE_RegisterUL(16, BTO_PROTOCOL_RFCOMM, BTO_NONE, 3, obex_bench::server_heard, 0),
            0u);
        azurn_testing::set_user_address(kUser, kPeer);
        open_from_peer(3);
        BTO_CONN &c = BtOConn[0];
        EXPECT_EQ(c.role, BTO_ROLE_SERVER);
        EXPECT_EQ(c.serverState, BTO_SVST_IDLE);
        EXPECT_EQ(c.localScn, 3u);
        // The new link is given BTO_RFCOMM_OPEN_CREDITS, which is 5, in one grant.
        EXPECT_EQ(credits(), (std::vector<unsigned>{5}));
        EXPECT_TRUE(obex_logged("[00]: CORE Incoming Connection Allocated (RFCOMM id:0x3/3)"));
        ASSERT_EQ(numbers(0, 1), (std::vector<uint32_t>{0}));
        // The slot's jobs are held back until the upper layer has answered the allocation. The
        // blocking may come a little after the event, hence the wait.
        EXPECT_TRUE(obex_bench::settle([] { return BtO_JOB_IsBlocked(0) != 0; }));
        // The 0 in the middle refuses the connection. The context 7 is stored all the same, and
        // the jobs are released so that the slot can go on to its end.
        EXPECT_EQ(BtO_CONN_ConfirmAlloc(0, 0, 7), 0u);
        EXPECT_EQ(c.state, BTO_SLOT_REFUSED);
        EXPECT_EQ(c.context, 7u);
        EXPECT_FALSE(BtO_JOB_IsBlocked(0));
        // A refused slot is not freed by the refusal: it is disposed of when the link ends, and
        // freed by the confirmation.
        peer_leaves();
        EXPECT_EQ(numbers(0, 2).back(), BTO_EVT_DISPOSED);
        EXPECT_EQ(BtO_CORE_ConfirmDispose(0), 1u);
        EXPECT_EQ(calls_named("BLT_PUM_ServiceManagerCancel 1 16"), 1);
        // A channel no upper layer bound gets no slot (RFCOMM still has the engine's registration).
        BtO_UL_Clear(0);
        // With the upper layer cleared, RFCOMM still accepts the link and gives it a valid index,
        // but slot 0 stays free and the failed allocation is logged with the link's two indexes.
        const BTR_CONN_IDX link = rfcomm_index(open_from_peer(3));
        ASSERT_NE(link, BTR_CONN_IDX_INVALID);
        EXPECT_EQ(BtOConn[0].state, BTO_SLOT_FREE);
        EXPECT_TRUE(
            obex_logged("Allocating OBEX slot for incoming RFCOMM connection failed (sIdx:" +
                        std::to_string(BTR_CONN_SESSION(link)) +
                        " dIdx:" + std::to_string(BTR_CONN_SLOT(link)) + ")"));
    });
}

TEST_F(Life, ABadSlotEndsEachEntryWithItsFailureValue)
{
    testing_board::in_fresh_process([&] {
        // BTO_MAX_CONN is the first index past the table, so it tests the exact bound; the log
        // shows it as 2.
        const uint16_t bad = BTO_MAX_CONN;
        // The entries that process received data fail with BTO_EVT_NONE, the others here with 0.
        EXPECT_EQ(BtO_CORE_ProcessData_Client(bad, nullptr), BTO_EVT_NONE);
        EXPECT_EQ(BtO_CORE_Connect(bad, BTO_LL_RFCOMM, 5), 0u);
        EXPECT_EQ(BtO_CORE_ConfirmDispose(bad), 0u);
        EXPECT_EQ(BtO_RFCOMM_Open(bad, 5), 0u);
        EXPECT_EQ(BtO_RFCOMM_Close(bad), 0u);
        EXPECT_EQ(BtO_L2CAP_Open(bad, 0x1011, 0), 0u);
        EXPECT_EQ(BtO_L2CAP_GetPDU(bad), 0u);
        // For this question the failure value 0 reads as not refused.
        EXPECT_EQ(BtO_TIMER_IsConnectionAttemptRefused(bad), 0u);
        EXPECT_EQ(BtO_CLIENT_Process_OP_Get_Rsp(bad, nullptr), BTO_EVT_NONE);
        EXPECT_EQ(BtO_CLIENT_Send_OP_Disconnect_Req(bad, nullptr), 0u);
        EXPECT_TRUE(obex_logged("[02]: ObexConnId (2) check failed in 'BtO_CORE_ConfirmDispose'"));
        EXPECT_TRUE(testing_drivers::logged_containing(
            "BT_LOG", "Condition (ObexConnId < BTO_MAX_CONN) is FALSE"));
    });
}

} // namespace
