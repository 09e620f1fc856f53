/*
 * Follows a read that the server refuses for lack of security, through pairing to the repeated
 * request or to a failure. The fixture's script refuses reads until secured_ is set, and the tests
 * play the Security Manager by reporting its outcome themselves. Other ways a procedure can end
 * early are covered as well: a security outcome during a discovery, a transaction time-out and a
 * malformed response.
 */
#include "client_bench.h"

#include "BLE_SM_GattClient.h"

#include "recorded_calls.h"

namespace
{

using azurn_testing::att_error;
using azurn_testing::cat;
using client_bench::Bytes;
using client_bench::kUser;
using client_bench::le16;
using client_bench::record;

// The server refuses reads with code until the link is secured.
class ClientSecurity : public client_bench::ClientBench
{
  protected:
    void SetUp() override
    {
        ClientBench::SetUp();
        settle_mtu();
        server_.attribute(3, le16(0x2A00), {7});
        // Reads secured_ and code_ at each request, so a test can change them between two runs.
        // Returning nullopt leaves the answer to the server's own table.
        server_.script = [this](const Bytes &pdu) -> std::optional<Bytes> {
            if (pdu[0] == 0x0A && !secured_)
                return att_error(0x0A, 3, code_);
            return std::nullopt;
        };
        azurn_testing::clear_layer_calls();
    }
    bool secured_ = false;
    uint8_t code_ = 0x0F;
};

TEST_F(ClientSecurity, ARefusalRaisesSecurityAndTheRequestIsSentAgain)
{
    // 0x0F is insufficient encryption and 0x05 insufficient authentication; on a link that is not
    // encrypted both lead to the same retry.
    for (uint8_t code : {0x0F, 0x05}) {
        SCOPED_TRACE(code);
        code_ = code;
        secured_ = false;
        client_bench::results().got.clear();
        ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
                  112u);
        EXPECT_EQ(run().size(), 1u);
        EXPECT_TRUE(asked_security());
        // The read is parked in state 4 and its callback has not been called. It waits for the
        // outcome of the security request.
        EXPECT_EQ(state(), 4u);
        EXPECT_TRUE(got().empty());
        // Set before the next run(), or the repeated request would be refused again.
        secured_ = true;
        // The Security Manager's outcome, through the record the client's init registered.
        BLE_SM_TellGattClient(conn_, 1);
        EXPECT_EQ(run(), (std::vector<Bytes>{{0x0A, 3, 0}}));
        ASSERT_EQ(got().size(), 1u);
        EXPECT_EQ(got()[0].procedure, 10u);
        EXPECT_EQ(got()[0].data.read.value[0], 7);
    }
}

TEST_F(ClientSecurity, AFailedPairingGives117)
{
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    run();
    // The failure reaches the callback within this call, with no further PDU, and the client is
    // idle again.
    BLE_SM_TellGattClient(conn_, 0);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 117u);
    EXPECT_EQ(state(), 0u);
}

TEST_F(ClientSecurity, AnEncryptedLinkGives117AtOnce)
{
    // Raising security is the remedy for a link without encryption. On this one the refusal ends
    // the read during run(), without an outcome being reported.
    encrypt();
    code_ = 0x05;
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    run();
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 117u);
}

TEST_F(ClientSecurity, WithAutomaticSecurityOffTheRefusalIsProcedure1)
{
    BLP_GATT_API_Client_EnableAutomaticSecurity(0);
    EXPECT_EQ(BLP_GATT_API_Client_IsAutomaticSecurityEnabled(), 0u);
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    run();
    EXPECT_FALSE(asked_security());
    ASSERT_EQ(got().size(), 1u);
    // Status 81 with procedure 1 hands the server's error on as a normal result; the handle and
    // code are in data.error.
    EXPECT_EQ(got()[0].status, 81u);
    EXPECT_EQ(got()[0].procedure, 1u);
    EXPECT_EQ(got()[0].data.error.handle, 3);
    EXPECT_EQ(got()[0].data.error.error, 0x0F);
}

TEST_F(ClientSecurity, ASecurityOutcomeDuringADiscoveryGives86)
{
    ASSERT_EQ(BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, client_bench::record, 0), 112u);
    drained();
    // Even a successful outcome ends the discovery with 86, as that procedure was not waiting for
    // one.
    BLP_GATT_Client_SecurityEvent(conn_, 1);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 86u);
    // Idle: nobody is called.
    BLP_GATT_Client_SecurityEvent(conn_, 1);
    EXPECT_EQ(got().size(), 1u);
}

TEST_F(ClientSecurity, TheTransactionTimeOutGives122AndDisconnects)
{
    // An empty PDU, unlike nullopt, replaces the table's answer, so the read stays open until the
    // timer callback is called by hand.
    server_.script = [](const Bytes &) { return std::optional<Bytes>(Bytes{}); };
    ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
              112u);
    drained();
    Bt_ATT_TransactionTimerCb(0, conn_);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].status, 122u);
    EXPECT_TRUE(asked_disconnection());
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT",
                                                   "Disconnect bearer due to transaction timeout"));
}

TEST_F(ClientSecurity, AMalformedResponseEndsTheProcedureWith119Or120)
{
    struct Case {
        Bytes pdu;
        uint32_t status;
    };
    // The first PDU is 24 bytes long, one more than the MTU of 23, and gives 119. The second is a
    // Find Information Response, which does not answer a read, and gives 120.
    for (const Case &c : {Case{cat({0x0B}, Bytes(23, 1)), 119}, Case{{0x05, 3, 1, 0}, 120}}) {
        SCOPED_TRACE(c.status);
        client_bench::results().got.clear();
        ASSERT_EQ(BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, client_bench::record, 0),
                  112u);
        drained();
        deliver(c.pdu);
        ASSERT_EQ(got().size(), 1u);
        EXPECT_EQ(got()[0].status, c.status);
        EXPECT_EQ(state(), 0u);
    }
}

} // namespace
