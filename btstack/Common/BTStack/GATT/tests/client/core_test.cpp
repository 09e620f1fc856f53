/*
 * Drives the GATT client's common machinery over a scripted link: registration with ATT, the MTU
 * exchange, refusal while busy, abort, time-out and disconnection. A test starts a procedure
 * through the API and checks the returned code, where 112 means started. It then lets run() pass
 * PDUs between the client and the scripted server, or feeds the client's entry points by hand, and
 * looks at the PDUs sent, the results recorded and the record's state. State 0 is idle, and a
 * procedure can only start from there, so many tests end by checking it.
 */
#include "client_bench.h"

#include "recorded_calls.h"
#include "scoped_record.h"

namespace
{

using client_bench::Bytes;
using client_bench::kUser;
using client_bench::le16;
using client_bench::record;

// Adds nothing to the bench and so leaves the MTU unsettled: each test here decides whether an
// automatic exchange may come before its procedure. Those that want their own request to be the
// first PDU call settle_mtu().
class ClientCore : public client_bench::ClientBench
{
};

// The client is destroyed and ATT's registration set to null first, so the handlers compared below
// can only come from the Init call. Two handlers swapped in the table would otherwise show up only
// as a response treated as the wrong kind.
TEST_F(ClientCore, InitRegistersTheClientsEntryPointsWithAtt)
{
    BLP_GATT_ClientDestroy();
    azurn_testing::ScopedRecord<BT_ATT_GATT_CLIENT> none{Bt_ATT_RegisterGattClient,
                                                         Bt_ATT_GattClient, nullptr};
    BLP_GATT_ClientInit();
    const BT_ATT_GATT_CLIENT *c = Bt_ATT_GattClient();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->connect, BLP_GATT_Client_ConnectCb);
    EXPECT_EQ(c->disconnect, BLP_GATT_Client_DisconnectCb);
    EXPECT_EQ(c->newMTUNegotiated, BLP_GATT_Client_newMTUNegotiated);
    const BtAttClientHandlers &r = c->responses;
    EXPECT_EQ(r.attLevelError, BLP_GATT_Client_AttLevelError);
    EXPECT_EQ(r.errorResponse, BLP_GATT_Client_ErrorResponse);
    EXPECT_EQ(r.exchangeMTUResponse, BLP_GATT_Client_ExchangeMTUResponse);
    EXPECT_EQ(r.findInformationResponse, BLP_GATT_Client_FindInformationResponse);
    EXPECT_EQ(r.findByTypeValueResponse, BLP_GATT_Client_FindByTypeValueResponse);
    EXPECT_EQ(r.readByTypeResponse, BLP_GATT_Client_ReadByTypeResponse);
    EXPECT_EQ(r.readResponse, BLP_GATT_Client_ReadResponse);
    EXPECT_EQ(r.readBlobResponse, BLP_GATT_Client_ReadBlobResponse);
    EXPECT_EQ(r.readMultipleResponse, BLP_GATT_Client_ReadMultipleResponse);
    EXPECT_EQ(r.readByGroupTypeResponse, BLP_GATT_Client_ReadByGroupTypeResponse);
    EXPECT_EQ(r.writeResponse, BLP_GATT_Client_WriteResponse);
    EXPECT_EQ(r.prepareWriteResponse, BLP_GATT_Client_PrepareWriteResponse);
    EXPECT_EQ(r.executeWriteResponse, BLP_GATT_Client_ExecuteWriteResponse);
    EXPECT_EQ(r.handleValueNotification, BLP_GATT_Client_HandleValueNotification);
    EXPECT_EQ(r.handleValueIndication, BLP_GATT_Client_HandleValueIndication);
}

TEST_F(ClientCore, AnExchangeAcceptsOnly23To517)
{
    settle_mtu();
    // One below and one above the accepted range, so an off-by-one in either limit shows.
    for (uint16_t mtu : {22, 518}) {
        SCOPED_TRACE(mtu);
        EXPECT_EQ(BLP_GATT_API_Client_ExchangeMTU(kUser, mtu, client_bench::record, 0), 16u);
    }
    EXPECT_EQ(state(), 0u);
    // 100 is a valid MTU, so this 16 comes from user 41, who has no connection.
    EXPECT_EQ(BLP_GATT_API_Client_ExchangeMTU(41, 100, client_bench::record, 0), 16u);
    EXPECT_TRUE(got().empty());
}

TEST_F(ClientCore, AnExchangeReportsTheNewMtu)
{
    // The client offers 517 and the server 100; the link takes the smaller, so both the result and
    // ATT must say 100.
    server_.serverMtu = 100;
    EXPECT_EQ(BLP_GATT_API_Client_ExchangeMTU(kUser, 517, client_bench::record, 7), 112u);
    // 517 is 0x0205, sent low byte first as 05 02.
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x02, 0x05, 0x02}}));
    const auto r = got();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 81u);
    EXPECT_EQ(r[0].procedure, 2u);
    EXPECT_EQ(r[0].context, 7u);
    EXPECT_EQ(r[0].data.mtu.mtu, 100);
    EXPECT_EQ(Bt_ATT_GetMTU(conn_), 100);
    EXPECT_EQ(state(), 0u);
    // Done once for the link: ATT finds another unnecessary.
    EXPECT_EQ(BLP_GATT_API_Client_ExchangeMTU(kUser, 517, client_bench::record, 0), 113u);
    // The 113 came back as the return value alone; no second result is recorded for it.
    EXPECT_EQ(got().size(), 1u);
}

TEST_F(ClientCore, TheAutomaticExchangeLeavesFirstAndIsNotReported)
{
    // A default above 23 makes an exchange worthwhile, so the read below has to wait behind it.
    // The server's 50 is lower than the 100 offered and becomes the record's MTU.
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    server_.serverMtu = 50;
    server_.attribute(3, le16(0x2A00), {1, 2});
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    // The read was accepted with 112, but it is the exchange that is in flight.
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x02, 100, 0}, {0x0A, 3, 0}}));
    const auto r = got();
    // Two PDUs were answered but one result arrived, that of the read (procedure 10); the exchange
    // stays internal.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].procedure, 10u);
    EXPECT_EQ(record().mtu, 50);
    // Settled for the link: the next procedure goes straight out.
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x0A, 3, 0}}));
}

TEST_F(ClientCore, NoAutomaticExchangeAfterThePeersOwnNorWhenOff)
{
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    server_.attribute(3, le16(0x2A00), {1});
    // The value stays at 23, yet the call marks the MTU as settled, and that is enough to keep the
    // read from being preceded by an exchange despite the default of 100.
    BLP_GATT_Client_newMTUNegotiated(conn_, 23);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x0A, 3, 0}}));
    // Off: read at connection.
    BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(0);
    // The switch is copied when a connection is made, so the link has to connect again for it to
    // count. This also drops the settled mark from above, which leaves the switch as the only
    // reason that no exchange is sent.
    BLP_GATT_Client_ConnectCb(conn_, kUser, 3, 23);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x0A, 3, 0}}));
    EXPECT_EQ(BLP_GATT_API_Client_IsAutomaticMTUNegotiationEnabled(), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "Disable automatic MTU negotiation"));
}

TEST_F(ClientCore, AnErrorResponseToTheAutomaticExchangeKeeps23AndSendsTheRequest)
{
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    server_.attribute(3, le16(0x2A00), {9});
    // Only the exchange is refused, with error 0x06 (Request Not Supported). Returning nullopt
    // hands the read to the attribute table.
    server_.script = [](const Bytes &pdu) -> std::optional<Bytes> {
        if (pdu[0] == 0x02)
            return azurn_testing::att_error(0x02, 0, 0x06);
        return std::nullopt;
    };
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x02, 100, 0}, {0x0A, 3, 0}}));
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 81u);
    EXPECT_EQ(record().mtu, 23);
    // A refusal settles the MTU too, so later procedures do not try the exchange again.
    EXPECT_EQ(record().mtuNegotiated, 1);
}

TEST_F(ClientCore, TheAutomaticExchangesTimeOutEndsTheProcedureWith122AndDisconnects)
{
    ASSERT_EQ(Bt_ATT_SetDefaultMTU(100), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    // Takes the exchange request off the link without answering it, which leaves the transaction
    // open for the timer callback below.
    EXPECT_EQ(drained().size(), 1u);
    azurn_testing::clear_layer_calls();
    Bt_ATT_TransactionTimerCb(0, conn_);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 122u);
    // The read itself was never sent, but the failure is reported under its number, 10, and not
    // under the exchange's 2: the caller hears about the procedure it started.
    EXPECT_EQ(got()[0].procedure, 10u);
    EXPECT_TRUE(asked_disconnection());
}

TEST_F(ClientCore, ABusyRecordRefusesWith67AndACallbackMayStartTheNext)
{
    settle_mtu();
    server_.attribute(3, le16(0x2A00), {1});
    server_.attribute(4, le16(0x2A01), {2});
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 1),
              112u);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 4, 0, client_bench::record, 2),
              67u);
    EXPECT_TRUE(
        testing_drivers::logged_containing("BT_GATT", "another procedure in progress for user 40"));
    // The record must already be idle when the callback runs, or the read started here would get
    // 67. The check on context 1 keeps the second result from starting a third read.
    client_bench::results().during = [](const BLP_GATT_CLIENT_RESULT &r) {
        if (r.context == 1) {
            EXPECT_EQ(
                BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 4, 0, client_bench::record, 2),
                112u);
        }
    };
    EXPECT_EQ(run(), (std::vector<Bytes>{{0x0A, 3, 0}, {0x0A, 4, 0}}));
    const auto r = got();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].context, 2u);
    EXPECT_EQ(r[1].data.read.value[0], 2);
}

TEST_F(ClientCore, AnAbortDropsTheLateResponseAndFreesTheRecord)
{
    settle_mtu();
    server_.attribute(3, le16(0x2A00), {1});
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    EXPECT_EQ(BLP_GATT_API_Client_AbortCurrentProcedure(kUser), 0u);
    // The request is already out and ATT allows one outstanding request at a time, so the record
    // stays occupied in state 5 until the response has come in and been dropped.
    EXPECT_EQ(state(), 5u);
    run();
    EXPECT_TRUE(got().empty());
    EXPECT_EQ(state(), 0u);
    // Aborting an idle record is no error: it returns 0 and only logs.
    EXPECT_EQ(BLP_GATT_API_Client_AbortCurrentProcedure(kUser), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", "No procedure to abort"));
    EXPECT_EQ(BLP_GATT_API_Client_AbortCurrentProcedure(41), 16u);
}

TEST_F(ClientCore, AnAbortWithNothingInFlightFreesTheRecordAtOnce)
{
    settle_mtu();
    server_.service(1, le16(0x1800));
    server_.service(5, le16(0x1801));
    // From inside the first batch's callback: no request is in flight.
    client_bench::results().during = [](const BLP_GATT_CLIENT_RESULT &) {
        EXPECT_EQ(BLP_GATT_API_Client_AbortCurrentProcedure(kUser), 0u);
    };
    // Answers the request starting at handle 1 with the single group 1 to 4, so that service 5 is
    // still to be found and the discovery would have to send a second request.
    server_.script = [](const Bytes &pdu) -> std::optional<Bytes> {
        if (pdu[0] == 0x10 && pdu[1] == 1) // one service per response
            return Bytes{0x11, 6, 1, 0, 4, 0, 0x00, 0x18};
        return std::nullopt;
    };
    EXPECT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    EXPECT_EQ(run().size(), 1u);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 80u);
    // The first response was consumed and the next request not yet sent, so there is no late
    // answer to wait for and state 5 is skipped.
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientCore, ADisconnectionCallsNothingAndTheNextConnectionIsIdleAndEmpty)
{
    settle_mtu();
    ASSERT_EQ(BLP_GATT_API_Client_RegisterForNotifications(kUser, 0x12, client_bench::record), 0u);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    // The read is still unanswered here. Its callback is not told of the disconnection, so a
    // caller must not count on a final result for each 112.
    BLP_GATT_Client_DisconnectCb(conn_);
    EXPECT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              16u);
    BLP_GATT_Client_ConnectCb(conn_, kUser, 3, 23);
    EXPECT_EQ(state(), 0u);
    // 64 shows that the registration made for handle 0x12 did not survive into the new connection.
    EXPECT_EQ(BLP_GATT_API_Client_UnRegisterForNotifications(kUser, 0x12), 64u);
    EXPECT_TRUE(got().empty());
    drained();
}

TEST_F(ClientCore, HandlersRefuseABadIndex)
{
    // The index is refused before anything is done with the response. The two calls after this one
    // pass no pointer, so their refusal cannot be put down to a null argument.
    BLP_GATT_Client_ReadResponse(6, 0, nullptr);
    BLP_GATT_Client_ErrorResponse(6, 0x0A, 1, 1);
    BLP_GATT_Client_SecurityEvent(6, 1);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "BLP_GATT_Client_ReadResponse : wrong parameters"));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "BLP_GATT_Client_ErrorResponse : wrong parameters"));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "BLP_GATT_Client_SecurityEvent : wrong parameters"));
}

} // namespace
