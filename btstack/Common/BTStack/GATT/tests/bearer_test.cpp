/*
 * Runs the ATT bearer through its life: opening, MTU exchange, sending, the transaction timer and
 * closing, first on the bench's LE link and then on a BR/EDR channel built by hand. Each case
 * hands PDUs in or calls a send function, then compares the calls recorded at the GATT server and
 * client, the PDUs the scripted peer received and the bearer's own record. Reading calls(), sent()
 * or frames() uses up what it returns, so a check covers just the steps since the previous look
 * and moving one changes what the next sees. The GATT messages are not used up, so their expected
 * lists start with the opening done in set-up. Index 6 stands for a bearer that does not exist.
 */
#include "att_bench.h"
#include "bt_hci_interface.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "l2cap_capture.h"
#include "ram_users.h"
#include "user_manager_records.h"

#include "ozl/supervis.h"
#include "ozl/sup_timer.h"

namespace
{

using att_bench::Bytes;
using att_bench::kLe;
using Messages = std::vector<std::pair<uint32_t, uint32_t>>;

class AttBearer : public att_bench::AttBench
{
  protected:
    // The constructor runs before SetUp, which reads this flag once to install the recording
    // server and client; setting it in a test body would be too late.
    AttBearer() { recorded_gatt_ = true; }
    uint16_t mtu() const { return Bt_ATT_GetMTU(conn_); }
};

TEST_F(AttBearer, AnExchangeAsServerTakesTheSmallerMtuWithin23)
{
    // The peer offers 10, below the ATT minimum. The smaller of 10 and 23 is 10, which is then
    // raised to 23.
    deliver({0x02, 10, 0});
    // The server is told the raw 10 and the stack's own 23, while the client hears the settled
    // value.
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Server_ExchangeMTURequest 0 10 23",
                                                 "BLP_GATT_Client_newMTUNegotiated 0 23"}));
    EXPECT_EQ(mtu(), 23);
    EXPECT_EQ(gatt_messages_when(2),
              (Messages{{MATT_CONNECTION_COMPLETE, 40}, {MATT_NEW_MTU_NEGOTIATED, 40}}));
    // A second request on the bearer.
    deliver({0x02, 0x00, 0x02});
    // The repeat is answered by ATT itself with Unlikely Error on handle 0xFFFF, and the server is
    // not asked. The recording server sends nothing, so this error is the one PDU found by sent().
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(sent(), std::vector<Bytes>{error_response(0x02, 0xFFFF, 0x0E)});
    EXPECT_EQ(mtu(), 23);
}

TEST_F(AttBearer, AnExchangeAsServerIsBoundedByTheDefaultMtu)
{
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(517), 0u);
    // 0x0258 is 600, over the default of 517, so the bearer settles on 517.
    deliver({0x02, 0x58, 0x02}); // 600
    EXPECT_EQ(calls()[0], "BLP_GATT_Server_ExchangeMTURequest 0 600 517");
    EXPECT_EQ(mtu(), 517);
}

TEST_F(AttBearer, AnExchangeTheServerRefusedLeavesTheBearerUnchanged)
{
    // The recording server refuses while its answer is 1. The answer is put back right after the
    // PDU, so that it applies to this exchange alone.
    azurn_testing::set_exchange_mtu_answer(1);
    deliver({0x02, 0x00, 0x01});
    azurn_testing::set_exchange_mtu_answer(0);
    // The client gets no newMTUNegotiated call, since nothing was negotiated.
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Server_ExchangeMTURequest 0 256 23"});
    EXPECT_EQ(mtu(), 23);
    EXPECT_EQ(bearer(conn_).mtuNegotiated, 0);
}

TEST_F(AttBearer, WithoutAServerRequestsGoUnansweredAndNoExchangeStands)
{
    // Registers a null server for the scope of the case; the previous one comes back when the
    // object is destroyed.
    azurn_testing::ScopedRecord<BT_ATT_GATT_SERVER> none{Bt_ATT_RegisterGattServer,
                                                         Bt_ATT_GattServer, nullptr};
    deliver({0x02, 0x00, 0x01});
    deliver({0x0A, 0x03, 0x00});
    EXPECT_TRUE(calls().empty());
    // Not even an Error Response goes out. sent() still works, because the Write Response it uses
    // as an end mark needs no server.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mtu(), 23);
    EXPECT_EQ(bearer(conn_).mtuNegotiated, 0);
    // The client still hears what arrives for it.
    deliver({0x1B, 0x05, 0x00, 0xAA});
    EXPECT_EQ(calls(),
              std::vector<std::string>{"BLP_GATT_Client_HandleValueNotification 0 0x0005 1 aa"});
}

TEST_F(AttBearer, WithoutAClientItsEventsAreDropped)
{
    azurn_testing::ScopedRecord<BT_ATT_GATT_CLIENT> none{Bt_ATT_RegisterGattClient,
                                                         Bt_ATT_GattClient, nullptr};
    deliver({0x1B, 0x05, 0x00, 0xAA});
    deliver({0x02, 10, 0});
    // The exchange goes through with the server alone: the notification and the client's
    // newMTUNegotiated call leave no trace.
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Server_ExchangeMTURequest 0 10 23"});
    EXPECT_EQ(mtu(), 23);
}

TEST_F(AttBearer, AnExchangeAsClientTakesTheServersSmallerMtuOnce)
{
    // 517 goes out as 0x05, 0x02. The server's 185 is smaller and becomes the MTU of the bearer.
    ASSERT_EQ(Bt_ATT_SendExchangeMTURequest(conn_, 517, nullptr), BT_ATT_OK);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x02, 0x05, 0x02}}));
    EXPECT_TRUE(timer_running(conn_));
    deliver({0x03, 185, 0});
    EXPECT_FALSE(timer_running(conn_));
    EXPECT_EQ(mtu(), 185);
    // The server side hears of the new MTU before the client gets its response.
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Server_newMTUNegotiated 0 185",
                                                 "BLP_GATT_Client_ExchangeMTUResponse 0 185"}));
    EXPECT_EQ(gatt_messages_when(2),
              (Messages{{MATT_CONNECTION_COMPLETE, 40}, {MATT_NEW_MTU_NEGOTIATED, 40}}));
    // A second response is still passed to the client, but the MTU stays at 185. A further request
    // is turned down with BT_ATT_NOT_NECESSARY, as the exchange is done once per bearer.
    deliver({0x03, 247, 0});
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Client_ExchangeMTUResponse 0 247"});
    EXPECT_EQ(mtu(), 185);
    EXPECT_EQ(Bt_ATT_SendExchangeMTURequest(conn_, 100, nullptr), BT_ATT_NOT_NECESSARY);
}

TEST_F(AttBearer, AResponseNeverTakesTheMtuBelow23NorUnasked)
{
    // No request of ours: nothing changes, whatever the server says.
    deliver({0x03, 100, 0});
    EXPECT_EQ(mtu(), 23);
    EXPECT_EQ(bearer(conn_).mtuNegotiated, 0);
    deliver({0x03, 10, 0});
    // The floor of 23 applies to the reported value too: the server's 10 reaches the client as 23,
    // while 100 passes as it is.
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Client_ExchangeMTUResponse 0 100",
                                                 "BLP_GATT_Client_ExchangeMTUResponse 0 23"}));
    // A server MTU of 10 to our request of 100.
    ASSERT_EQ(Bt_ATT_SendExchangeMTURequest(conn_, 100, nullptr), BT_ATT_OK);
    // This time the response was asked for. The smaller of 100 and 10 is raised to 23 and the
    // exchange counts as done, even though the MTU is the same as before.
    deliver({0x03, 10, 0});
    EXPECT_EQ(mtu(), 23);
    EXPECT_EQ(bearer(conn_).mtuNegotiated, 1);
    EXPECT_EQ(Bt_ATT_SendExchangeMTURequest(conn_, 23, nullptr), BT_ATT_NOT_NECESSARY);
    EXPECT_EQ(Bt_ATT_SendExchangeMTURequest(6, 100, nullptr), BT_ATT_BAD_PARAMETERS);
}

TEST_F(AttBearer, AnExchangeOverTheControllerAsThePeerDoesIt)
{
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    // Unlike deliver, this goes through the fake controller and the stack's receive task, so the
    // result has to be waited for. The peer offers 0x00F7, 247, and the default of 100 wins.
    peer_.send(4, {0x02, 0xF7, 0x00}, 27);
    ASSERT_TRUE(testing_board::eventually([&] { return mtu() == 100; }));
    EXPECT_EQ(calls()[0], "BLP_GATT_Server_ExchangeMTURequest 0 247 100");
}

TEST_F(AttBearer, EventsArePostedOncePerOpeningAndClosing)
{
    // Closing tells the server first and the client second; opening below goes the other way
    // round.
    Bt_ATT_DisconnectionCb(conn_);
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Server_DisconnectCb 0",
                                                 "BLP_GATT_Client_DisconnectCb 0"}));
    // The second closing finds the bearer already closed: it is logged, with no call and no
    // message.
    Bt_ATT_DisconnectionCb(conn_);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "Bt_ATT_DisconnectionCb : already disconnected (connIdx 0)"));
    // The same index is opened again for another user, which shows that the closed record can be
    // reused.
    Bt_ATT_ConnectionCb(41, kLe, conn_, BT_ATT_LE_CHANNEL);
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Client_ConnectCb 0 41 3 23",
                                                 "BLP_GATT_Server_ConnectCb 0 41 3 23"}));
    // An invalid user or an index without a bearer opens nothing, and so adds neither a call nor a
    // message.
    Bt_ATT_ConnectionCb(0xFFFF, kLe, conn_, BT_ATT_LE_CHANNEL);
    Bt_ATT_ConnectionCb(41, kLe, 6, BT_ATT_LE_CHANNEL);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(gatt_messages_when(3), (Messages{{MATT_CONNECTION_COMPLETE, 40},
                                               {MATT_DISCONNECTION_COMPLETE, 40},
                                               {MATT_CONNECTION_COMPLETE, 41}}));
    // Messages arrive from other tasks, so the absence of a fourth one is checked by waiting a
    // while for it and expecting the wait to fail.
    EXPECT_FALSE(testing_board::eventually([] { return gatt_messages().size() > 3; }, 100));
}

using Send = BT_ATT_STATUS (*)(uint16_t conn);
// Its content does not matter; its address does. A bearer holding &kNone proves that the handlers
// passed with the request were stored, which a null argument could not show.
const BtAttClientHandlers kNone{};
const uint8_t kValue[] = {1, 2};
BLP_ATT_UUID uuid16()
{
    BLP_ATT_UUID u;
    BLP_ATT_CreateUUID16(&u, 0x2800);
    return u;
}

// One row per send function, each checked for its bytes on the link and for whether it starts the
// timer. In this ATT an indication does not start it, although the peer owes a confirmation.
TEST_F(AttBearer, OnlyRequestsStartTheTransactionTimer)
{
    // The lambdas capture nothing, so they convert to the plain function pointer Send, and the
    // connection is a parameter so that each row also runs on the missing bearer. Multi-byte
    // fields are expected low byte first, such as handle 0x0105 as 5, 1.
    const struct Case {
        const char *name;
        Send send;
        bool timer;
        Bytes pdu;
    } cases[] = {
        {"exchange MTU",
         [](uint16_t c) { return Bt_ATT_SendExchangeMTURequest(c, 100, &kNone); },
         true,
         {0x02, 100, 0}},
        {"find information",
         [](uint16_t c) { return Bt_ATT_SendFindInformationRequest(c, 1, 0xFFFF, &kNone); },
         true,
         {0x04, 1, 0, 0xFF, 0xFF}},
        {"find by type value",
         [](uint16_t c) {
             return Bt_ATT_SendFindByTypeValueRequest(c, 1, 0xFFFF, 0x2800, kValue, 2, &kNone);
         },
         true,
         {0x06, 1, 0, 0xFF, 0xFF, 0, 0x28, 1, 2}},
        {"read by type",
         [](uint16_t c) { return Bt_ATT_SendReadByTypeRequest(c, 1, 5, uuid16(), &kNone); },
         true,
         {0x08, 1, 0, 5, 0, 0, 0x28}},
        {"read",
         [](uint16_t c) { return Bt_ATT_SendReadRequest(c, 3, &kNone); },
         true,
         {0x0A, 3, 0}},
        {"read blob",
         [](uint16_t c) { return Bt_ATT_SendReadBlobRequest(c, 3, 22, &kNone); },
         true,
         {0x0C, 3, 0, 22, 0}},
        {"read multiple",
         [](uint16_t c) {
             const uint16_t handles[] = {3, 0x0105};
             return Bt_ATT_SendReadMultipleRequest(c, handles, 2, &kNone);
         },
         true,
         {0x0E, 3, 0, 5, 1}},
        {"read by group type",
         [](uint16_t c) { return Bt_ATT_SendReadByGroupTypeRequest(c, 1, 5, uuid16(), &kNone); },
         true,
         {0x10, 1, 0, 5, 0, 0, 0x28}},
        {"write",
         [](uint16_t c) { return Bt_ATT_SendWriteRequest(c, 3, kValue, 2, &kNone); },
         true,
         {0x12, 3, 0, 1, 2}},
        {"prepare write",
         [](uint16_t c) { return Bt_ATT_SendPrepareWriteRequest(c, 3, 1, kValue, 2, &kNone); },
         true,
         {0x16, 3, 0, 1, 0, 1, 2}},
        {"execute write",
         [](uint16_t c) { return Bt_ATT_SendExecuteWriteRequest(c, 1, &kNone); },
         true,
         {0x18, 1}},
        {"write command",
         [](uint16_t c) { return Bt_ATT_SendWriteCommand(c, 3, kValue, 2); },
         false,
         {0x52, 3, 0, 1, 2}},
        {"confirmation",
         [](uint16_t c) { return Bt_ATT_SendHandleValueConfirmation(c); },
         false,
         {0x1E}},
        {"error response",
         [](uint16_t c) { return Bt_ATT_SendErrorResponse(40, c, 0x0A, 3, 0x0A); },
         false,
         {0x01, 0x0A, 3, 0, 0x0A}},
        {"exchange MTU response",
         [](uint16_t c) { return Bt_ATT_SendExchangeMTUResponse(c, 100); },
         false,
         {0x03, 100, 0}},
        {"find information response",
         [](uint16_t c) { return Bt_ATT_SendFindInformationResponse(c, 1, kValue, 2); },
         false,
         {0x05, 1, 1, 2}},
        {"find by type value response",
         [](uint16_t c) { return Bt_ATT_SendFindByTypeValueResponse(c, kValue, 2); },
         false,
         {0x07, 1, 2}},
        {"read by type response",
         [](uint16_t c) { return Bt_ATT_SendReadByTypeResponse(c, 2, kValue, 2); },
         false,
         {0x09, 2, 1, 2}},
        {"read response",
         [](uint16_t c) { return Bt_ATT_SendReadResponse(c, kValue, 2); },
         false,
         {0x0B, 1, 2}},
        {"read blob response",
         [](uint16_t c) { return Bt_ATT_SendReadBlobResponse(c, kValue, 2); },
         false,
         {0x0D, 1, 2}},
        {"read multiple response",
         [](uint16_t c) { return Bt_ATT_SendReadMultipleResponse(c, kValue, 2); },
         false,
         {0x0F, 1, 2}},
        {"read by group type response",
         [](uint16_t c) { return Bt_ATT_SendReadByGroupTypeResponse(c, 2, kValue, 2); },
         false,
         {0x11, 2, 1, 2}},
        {"prepare write response",
         [](uint16_t c) { return Bt_ATT_SendPrepareWriteResponse(c, 3, 1, kValue, 2); },
         false,
         {0x17, 3, 0, 1, 0, 1, 2}},
        {"execute write response",
         [](uint16_t c) { return Bt_ATT_SendExecuteWriteResponse(c); },
         false,
         {0x19}},
        {"notification",
         [](uint16_t c) { return Bt_ATT_SendHandleValueNotification(c, 3, kValue, 2); },
         false,
         {0x1B, 3, 0, 1, 2}},
        {"indication",
         [](uint16_t c) { return Bt_ATT_SendHandleValueIndication(c, 3, kValue, 2); },
         false,
         {0x1D, 3, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(conn_), BT_ATT_OK);
        // The timer and the handlers are read before sent(), which itself sends a Write Response
        // on this bearer.
        EXPECT_EQ(timer_running(conn_), c.timer);
        // The request rows come first in the table, so the later rows also show that no handlers
        // of an earlier request are left on the bearer.
        EXPECT_EQ(bearer(conn_).handlers, c.timer ? &kNone : nullptr);
        EXPECT_EQ(sent(), std::vector<Bytes>{c.pdu});
        EXPECT_EQ(c.send(6), BT_ATT_BAD_PARAMETERS);
        // The peer answers none of these requests, so the timer is stopped by hand; otherwise it
        // would still run in the next row. The bearer's lock is held because the timer field is
        // shared with the stack's tasks.
        sup_mutex_lock(&bearer(conn_).lock);
        bt_att_stop_timer(bearer(conn_));
        sup_mutex_unlock(&bearer(conn_).lock);
    }
}

TEST_F(AttBearer, TheTimerEndsTheRequestAndOnlyItsResponseStopsIt)
{
    ASSERT_EQ(Bt_ATT_SendReadRequest(conn_, 3, nullptr), BT_ATT_OK);
    // A notification, a request of the peer and a write command arrive while the read is pending.
    // None of them answers it, so the timer runs on until the Read Response, 0x0B.
    deliver({0x1B, 3, 0, 1});
    deliver({0x0A, 4, 0});
    deliver({0x52, 4, 0, 1});
    EXPECT_TRUE(timer_running(conn_));
    deliver({0x0B, 1});
    EXPECT_FALSE(timer_running(conn_));
    // An Error Response ends it too.
    ASSERT_EQ(Bt_ATT_SendReadRequest(conn_, 3, nullptr), BT_ATT_OK);
    deliver(error_response(0x0A, 3, 0x0A));
    EXPECT_FALSE(timer_running(conn_));
    // Drops the calls recorded so far, so that the check after the expiry sees the expiry alone.
    calls();
    // Expiry: the client's handler gets 9; a stopped timer has nothing to report.
    ASSERT_EQ(Bt_ATT_SendReadRequest(conn_, 3, nullptr), BT_ATT_OK);
    // The expiry is simulated by calling the callback directly, so the case need not wait for the
    // real time-out.
    Bt_ATT_TransactionTimerCb(SUP_MSG_TIMER_ONESHOT, conn_);
    EXPECT_FALSE(timer_running(conn_));
    // The first call already ended the transaction. This one stands for an expiry that arrives
    // late, and it must not report a second error.
    Bt_ATT_TransactionTimerCb(SUP_MSG_TIMER_ONESHOT, conn_);
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Client_AttLevelError 0 9"});
    // Closing the bearer stops it.
    ASSERT_EQ(Bt_ATT_SendReadRequest(conn_, 3, nullptr), BT_ATT_OK);
    Bt_ATT_DisconnectionCb(conn_);
    EXPECT_FALSE(timer_running(conn_));
}

TEST_F(AttBearer, AFullLeQueueRefusesTheFrameAndStopsTheTimer)
{
    // The stack's tasks may give the link's set-up buffers back after the case began.
    ASSERT_TRUE(
        testing_board::eventually([&] { return azurn_testing::free_buffer_nodes() == free_; }));
    // With no controller buffers, nothing leaves the host and each frame stays in the queue.
    azurn_testing::controller_buffers(0, 0);
    // Sixteen frames fill the queue, so the read request below is the seventeenth and is refused.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(Bt_ATT_SendHandleValueNotification(conn_, 3, kValue, 2), BT_ATT_OK);
    // The count is taken with the queue already full, so an equal count afterwards shows that the
    // refused frame's buffers went back to the pools.
    const uint32_t before = azurn_testing::free_buffer_nodes();
    EXPECT_EQ(Bt_ATT_SendReadRequest(conn_, 3, nullptr), BT_ATT_QUEUE_FULL);
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), before);
    // A request that never left can get no response, so its timer must not keep running.
    EXPECT_FALSE(timer_running(conn_));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "btAttWriteBuf : can't send packet (no space left in Tx queue)"));
    // The buffers return and the sender is woken, so that the sixteen waiting frames go out.
    // TearDown expects all buffers back in the pools.
    azurn_testing::controller_buffers(0, 60);
    BtL_Sender_SetSenderEvent(0);
    EXPECT_TRUE(peer_.wait_pdus(16, std::chrono::seconds(5)));
}

TEST_F(AttBearer, ErrorResponsesCarryOnlyCodesTheStandardGives)
{
    // 0x13 is the first code past the accepted low range, and 0x7F the last one before the
    // application codes that begin at 0x80.
    for (const uint8_t code : {0x00, 0x13, 0x7F})
        EXPECT_EQ(Bt_ATT_SendErrorResponse(40, conn_, 0x0A, 3, code), BT_ATT_BAD_PARAMETERS)
            << int{code};
    EXPECT_EQ(Bt_ATT_SendErrorResponse(40, 6, 0x0A, 3, 0x01), BT_ATT_BAD_PARAMETERS);
    // 0x12 is sent although kErrors has no text for it: whether a code is accepted does not depend
    // on the table of names.
    for (const uint8_t code : {0x12, 0x80})
        EXPECT_EQ(Bt_ATT_SendErrorResponse(40, conn_, 0x0A, 3, code), BT_ATT_OK) << int{code};
    EXPECT_EQ(sent(),
              (std::vector<Bytes>{error_response(0x0A, 3, 0x12), error_response(0x0A, 3, 0x80)}));
    // The log gives the refused code in decimal: 19 is 0x13.
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_ATT", "40 - Tx ERROR_RESPONSE bad error code 19"));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "40 - Tx ERROR_RESPONSE  (op 0x0A, hnd 0x0003, code 0x80:Application Error)"));
}

TEST_F(AttBearer, ASignedWriteCarriesTheSignatureTheSecurityManagerWrote)
{
    // Both directions share one key, so the PDU the stack signs can be handed back to it further
    // down as if the peer had signed it.
    bond_signing_keys();
    const uint8_t value[] = {0x11, 0x22, 0x33};
    ASSERT_EQ(Bt_ATT_SendSignedWriteCommand(conn_, 0x0010, value, 3), BT_ATT_OK);
    EXPECT_TRUE(calls().empty());
    const std::vector<Bytes> pdus = sent();
    ASSERT_EQ(pdus.size(), 1u);
    // ATT's image, then the Security Manager's signature: its first counter and a MAC of the
    // image and counter, which the check of the same key accepts.
    ASSERT_EQ(pdus[0].size(), 6u + 12);
    // Opcode, handle and three value bytes make 6, then come the 4 counter bytes, still zero. The
    // last 8 bytes, the MAC, are not compared here but tested by the delivery below.
    EXPECT_EQ(Bytes(pdus[0].begin(), pdus[0].begin() + 10),
              (Bytes{0xD2, 0x10, 0x00, 0x11, 0x22, 0x33, 0, 0, 0, 0}));
    EXPECT_FALSE(timer_running(conn_));
    deliver(pdus[0]);
    // The server gets 3 value bytes: the 12 of the signature have been checked and cut off.
    EXPECT_EQ(calls(), std::vector<std::string>{
                           "BLP_GATT_Server_SignedWriteCommandRequest 0 0x0010 3 112233"});
    // Without a signing key the Security Manager cannot sign.
    bond({});
    // The command fails as a whole; the value is not sent unsigned instead.
    EXPECT_EQ(Bt_ATT_SendSignedWriteCommand(conn_, 0x0010, value, 3), BT_ATT_SIGN_FAILED);
    EXPECT_TRUE(sent().empty());
}

TEST_F(AttBearer, NullValuesAreRefused)
{
    // A null pointer is refused even with length 0, so an empty value needs a pointer that is not
    // null. The request functions check this before they start the timer.
    EXPECT_EQ(Bt_ATT_SendWriteRequest(conn_, 3, nullptr, 0, nullptr), BT_ATT_BAD_PARAMETERS);
    EXPECT_EQ(Bt_ATT_SendReadResponse(conn_, nullptr, 0), BT_ATT_BAD_PARAMETERS);
    EXPECT_EQ(Bt_ATT_SendFindByTypeValueRequest(conn_, 1, 2, 3, nullptr, 0, nullptr),
              BT_ATT_BAD_PARAMETERS);
    EXPECT_FALSE(timer_running(conn_));
    EXPECT_TRUE(sent().empty());
}

TEST_F(AttBearer, DefaultMtuStaysWithin23And517)
{
    const struct Case {
        uint16_t mtu;
        uint32_t result;
    } cases[] = {{22, 1}, {518, 1}, {23, 0}, {517, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mtu);
        EXPECT_EQ(Bt_ATT_SetDefaultMTU(c.mtu), c.result);
    }
    EXPECT_EQ(Bt_ATT_GetDefaultMTU(), 517);
    // Without a bearer the answer is the minimum of 23, not the default of 517 set just above.
    EXPECT_EQ(Bt_ATT_GetMTU(6), 23);
    // User 40 has a bearer, but over LE, and user 3 has none here; both read as 23.
    EXPECT_EQ(Bt_ATT_GetBREDRMTU(40), 23);
    EXPECT_EQ(Bt_ATT_GetBREDRMTU(3), 23);
}

// A BR/EDR bearer opened through its L2CAP channel to the scripted peer, with the K7 mutex held
// as L2CAP holds it: L2CAP's own, its frames sent to the fake controller and read back there,
// the peer's frames handed in as HCI's receive path hands them.
class AttBrEdr : public att_bench::AttBench
{
  protected:
    AttBrEdr() { recorded_gatt_ = true; }
    static constexpr uint16_t kHandle = 0x0041;
    static constexpr uint16_t kPeerCid = 0x0070;
    static constexpr uint8_t kAddress[6] = {9, 9, 9, 9, 9, 9};

    void SetUp() override
    {
        // The base set-up comes first, because it starts the stack that the rest of this method
        // builds on.
        AttBench::SetUp();
        // No HCI connection is made: the link record is allocated and filled by hand, and its
        // fields must be set before BtL_Update_Conn passes it to L2CAP.
        BtHConnRec &l = BtHConn[link_ = BtH_Alloc_Conn(kAddress, BTH_LINK_ACL)];
        l.linkType = BTH_LINK_ACL;
        l.type = BTH_CTRLR_TYPE_BREDR;
        l.ConnHnd = kHandle;
        BtL_Update_Conn(&l);
        azurn_testing::controller_buffers(10, 60);
        azurn_testing::load_ram_user(3);
        // The bearer is opened for the user that has this address, so the user must be loaded
        // before the channel opens.
        azurn_testing::set_user_address(3, kAddress);
        // A global setting, put back to 0 in TearDown so that it does not reach other cases.
        BtKAuthenticationDisabled = 1;
        in_k7([&] {
            BTL_CONN *c = BtL_FindConn(kAddress, BTH_CTRLR_TYPE_BREDR);
            // The link is marked ready with no exchange outstanding, so that the channel can be
            // set up at once.
            c->u.bredr.ready = 1;
            c->u.bredr.exchangeState = BTL_XCHG_NONE;
            channel_ = BtL_Alloc_CO_Ch(kAddress, 0x001F, BTH_CTRLR_TYPE_BREDR, nullptr);
            void *settings = nullptr;
            // ATT hands out its own L2CAP settings here, and storing them on the channel is what
            // ties the channel's later events to ATT.
            Bt_ATT_L2CAP_ConnectCB(channel_, &settings, nullptr);
            BtL_Set_ULsettings(channel_, static_cast<const BtL_ULsettings *>(settings));
            BTL_COCH &ch = BtLCOCh[channel_];
            ch.Conn = c;
            ch.remoteCid = kPeerCid;
            // The two directions differ on purpose: the bearer must take the smaller of 300 and
            // 200.
            ch.remCfg.mtu = 300;
            ch.locCfg.mtu = 200;
            // The channel is put in the configuration state, the step before open, and is then
            // reported as opened, which makes ATT open the bearer.
            BtL_Set_CO_Ch_State(&ch, BTL_ST_CONFIG);
            BtL_Treat_ChannelOpened(channel_);
        });
    }
    void TearDown() override
    {
        in_k7([&] {
            // The bearer is closed before its channel is freed.
            Bt_ATT_L2CAP_DisconnectCB(channel_, 0, link_);
            for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
                if (BtLCOCh[i].state != BTL_ST_IDLE) {
                    // The callbacks are cleared first, so that freeing the channel cannot call
                    // back into its owner.
                    BtLCOCh[i].DisconnectCB = nullptr;
                    BtLCOCh[i].OpeningResultCB = nullptr;
                    BtL_Free_CO_Ch(i);
                }
        });
        BtKAuthenticationDisabled = 0;
        BtL_Remove_Conn(kAddress, BTH_CTRLR_TYPE_BREDR);
        // The base comes last, since it checks that the buffers are back in the pools, including
        // those the BR/EDR channel held.
        AttBench::TearDown();
    }
    template <typename Call> static void in_k7(Call call)
    {
        // The call has to return normally for the mutex to be released. A failing ASSERT inside
        // the lambda leaves only the lambda, so the unlock still runs.
        sup_k7mutex_lock();
        call();
        sup_k7mutex_unlock();
    }
    // One basic frame of the peer on CID, as HCI's receive path hands it to L2CAP.
    static void peer_frame(uint16_t cid, const Bytes &payload)
    {
        const Bytes frame = azurn_testing::l2cap_frame(cid, payload);
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(frame.size()), 4);
        memcpy(b->b_datap, frame.data(), frame.size());
        b->b_datalen = static_cast<uint32_t>(frame.size());
        BtL_LP_Rx_Data(b, kHandle, 2, 0);
        // The caller's own reference is given back after L2CAP has handled the frame, as deliver
        // does for the LE bearer.
        BtK_Buf_FreeEx(b);
    }
    // The bearer finds the peer's user and address in the user manager, as after the start.
    azurn_testing::ScopedUserManager userManager_{azurn_testing::own_user_manager()};
    // An SDU of the peer on the bearer's channel.
    void sdu(const Bytes &pdu) const { peer_frame(BtLCOCh[channel_].localCid, pdu); }
    // The frames the peer received on the link since the last look (n of them at least).
    std::vector<azurn_testing::ScriptedLePeer::Pdu> frames(size_t n)
    {
        // wait_pdus counts from the start of the link, so the frames already seen are added to n.
        EXPECT_TRUE(bredr_.wait_pdus(seen_ + n, std::chrono::seconds(10)));
        const auto all = bredr_.received();
        std::vector<azurn_testing::ScriptedLePeer::Pdu> out(all.begin() + static_cast<long>(seen_),
                                                            all.end());
        seen_ = all.size();
        return out;
    }
    uint16_t link_ = 0;
    uint8_t channel_ = 0;
    azurn_testing::ScriptedLePeer bredr_{fake_, kHandle};
    // Hides the member of the same name in AttBench: frames() counts on the BR/EDR link, while
    // sent() keeps its own count on the LE link.
    size_t seen_ = 0;
};

TEST_F(AttBrEdr, TheChannelOpensABearerOfTheSmallerMtu)
{
    // The link index is given out at run time, so the expected texts are built from it.
    const std::string l = std::to_string(link_);
    // User 3 with an MTU of 200, the smaller of the channel's 300 and 200.
    EXPECT_EQ(calls(), (std::vector<std::string>{"BLP_GATT_Client_ConnectCb " + l + " 3 0 200",
                                                 "BLP_GATT_Server_ConnectCb " + l + " 3 0 200"}));
    EXPECT_EQ(BtLCOCh[channel_].blob, link_) << "L2CAP's callbacks name the bearer's link";
    EXPECT_NE(BtLCOCh[channel_].readDest, nullptr) << "the channel's SDUs go to the bearer";
    EXPECT_EQ(Bt_ATT_GetBREDRMTU(3), 200);
    // Over BR/EDR the MTU comes from the channel's configuration, so ATT's own exchange is
    // forbidden in both directions.
    EXPECT_EQ(Bt_ATT_SendExchangeMTURequest(link_, 100, nullptr), BT_ATT_FORBIDDEN_BEARER);
    // Data of the channel reaches ATT; the exchange is refused over BR/EDR, through L2CAP's writes.
    sdu({0x02, 0x00, 0x01});
    const auto written = frames(1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].cid, kPeerCid);
    // Code 6 is Request Not Supported. The server never hears of the exchange, as the next look at
    // the calls shows only the read.
    EXPECT_EQ(written[0].payload, error_response(0x02, 0xFFFF, 0x06));
    sdu({0x0A, 3, 0});
    EXPECT_EQ(calls(), std::vector<std::string>{"BLP_GATT_Server_ReadRequest " + l + " 0x0003"});
    // L2CAP's queue full, or another refusal.
    BLM_QUEUE &waiting = BtLCOCh[channel_].waiting;
    const auto room = waiting.q_max;
    // Lowering the limit to the present count makes the queue full without sending anything.
    waiting.q_max = waiting.q_count;
    EXPECT_EQ(Bt_ATT_SendReadRequest(link_, 3, nullptr), BT_ATT_QUEUE_FULL);
    waiting.q_max = room;
    // Outside the open state L2CAP refuses for another reason than lack of room, and ATT reports
    // that with a different status.
    in_k7([&] { BtL_Set_CO_Ch_State(&BtLCOCh[channel_], BTL_ST_CONFIG); });
    EXPECT_EQ(Bt_ATT_SendReadRequest(link_, 3, nullptr), BT_ATT_L2CAP_REFUSED);
    EXPECT_FALSE(timer_running(link_));
    // The channel is open again before TearDown closes it.
    in_k7([&] { BtL_Set_CO_Ch_State(&BtLCOCh[channel_], BTL_ST_OPEN); });
}

TEST_F(AttBrEdr, ClosingTheChannelClosesTheBearer)
{
    calls();
    in_k7([&] { Bt_ATT_L2CAP_DisconnectCB(channel_, 0, link_); });
    // With the bearer gone, the user's MTU falls back from 200 to 23.
    EXPECT_EQ(Bt_ATT_GetBREDRMTU(3), 23);
    // The third message, after the openings of the LE bearer and of this one.
    EXPECT_EQ(gatt_messages_when(3).back(),
              (std::pair<uint32_t, uint32_t>{MATT_DISCONNECTION_COMPLETE, 3}));
    // Only the bearer was closed. The channel itself still has its reader, so data may yet be
    // reported for it, and an index without a bearer must then be logged and dropped.
    EXPECT_NE(BtLCOCh[channel_].readDest, nullptr);
    in_k7([&] { Bt_ATT_L2CAP_DataReadyCB(channel_, 0, 0, 6); });
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_ATT", "Bt_ATT_L2CAP_DataReadyCB called with invalid connIdx 6"));
}

TEST_F(AttBrEdr, ChannelsOpenAndCloseForLoadedUsersOnly)
{
    calls();
    void *settings = nullptr;
    EXPECT_EQ(Bt_ATT_L2CAP_ConnectCB(channel_, &settings, nullptr), 1u);
    EXPECT_NE(settings, nullptr);
    // User 7 is not loaded, so there is no address to connect to or disconnect from.
    EXPECT_EQ(Bt_ATT_L2CAP_BR_EDR_Connect(7), BTL_INVALID_CH);
    EXPECT_EQ(Bt_ATT_L2CAP_BR_EDR_Disconnect(7), 0u);
    // The bearer's channel is open: L2CAP opens no second one, and closes it on request.
    uint8_t second = BTL_INVALID_CH;
    in_k7([&] { second = Bt_ATT_L2CAP_BR_EDR_Connect(3); });
    EXPECT_EQ(second, BTL_INVALID_CH);
    // The return of 1 means that the closing was asked for; the channel stays until the peer has
    // answered.
    in_k7([&] { EXPECT_EQ(Bt_ATT_L2CAP_BR_EDR_Disconnect(3), 1u); });
    auto signalling = frames(1);
    ASSERT_EQ(signalling.size(), 1u);
    EXPECT_EQ(signalling[0].cid, 1);
    // A signalling command has its code at 0, an identifier at 1, the length at 2 and its data
    // from 4 on, so 8 bytes cover both channel ids.
    ASSERT_GE(signalling[0].payload.size(), 8u);
    EXPECT_EQ(signalling[0].payload[0], 0x06) << "Disconnection Request";
    // The first id of the request is the receiver's, hence the peer's end of the channel.
    EXPECT_EQ(signalling[0].payload[4] | signalling[0].payload[5] << 8, kPeerCid);
    // The peer answers; the channel goes, and a new one to ATT's PSM is asked for.
    const uint16_t local = BtLCOCh[channel_].localCid;
    // The answer repeats the identifier of the request and both channel ids in the same order, by
    // which L2CAP matches it to the closing channel.
    peer_frame(1, {0x07, signalling[0].payload[1], 4, 0, static_cast<uint8_t>(kPeerCid),
                   kPeerCid >> 8, static_cast<uint8_t>(local), static_cast<uint8_t>(local >> 8)});
    EXPECT_EQ(BtL_Find_CO_Ch(kAddress, 0x001F), BTL_INVALID_CH);
    in_k7([&] { second = Bt_ATT_L2CAP_BR_EDR_Connect(3); });
    ASSERT_NE(second, BTL_INVALID_CH);
    EXPECT_EQ(BtL_Find_CO_Ch(kAddress, 0x001F), second);
    signalling = frames(1);
    ASSERT_EQ(signalling.size(), 1u);
    ASSERT_GE(signalling[0].payload.size(), 6u);
    EXPECT_EQ(signalling[0].payload[0], 0x02) << "Connection Request";
    // In a Connection Request the first field is the PSM, here that of ATT.
    EXPECT_EQ(signalling[0].payload[4] | signalling[0].payload[5] << 8, 0x001F);
    // TearDown closes channel_, so it has to name the new channel from here on.
    channel_ = second;
    // An opening that failed, or for an unknown device, opens nothing.
    calls();
    in_k7([&] { Bt_ATT_L2CAP_OpeningResultCB(channel_, 1, 0); });
    EXPECT_TRUE(testing_drivers::logged_containing("BT_ATT", "ATT connection failed"));
    azurn_testing::users_reset();
    // The result says success this time, but the users were cleared, so the address belongs to no
    // user and no bearer opens.
    in_k7([&] { Bt_ATT_L2CAP_OpeningResultCB(channel_, 0, 0); });
    EXPECT_TRUE(calls().empty());
}

} // namespace
