/*
 * Drives the LE side of the HCI event handling and compares the calls it makes into the LE host
 * and L2CAP, recorded as text, with the expected ones. LE meta events go straight to their
 * handler, while command results and disconnections take the general receive path. The fixture
 * marks the layer as up, since no link can be made otherwise. Several tests also read the HCI
 * connection table, because it has to stay right whether or not an LE host is registered.
 */
#include "bt_hci_evt.h"
#include "bt_hci_le_evt.h"
#include "bt_l2cap.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

// LE Connection Complete from the peer 11:22:33:44:55:66 (random), handle 0x0040.
Bytes connection_complete(uint8_t status, uint8_t role)
{
    // Values are little-endian: after the address come interval 0x0018 (24), latency 2, timeout
    // 0x00C8 (200) and clock accuracy 5. Length 0x13 counts the 19 bytes behind the two header
    // bytes.
    return {0x3E, 0x13, 0x01, status, 0x40, 0x00, role, 0x01, 0x66, 0x55, 0x44,
            0x33, 0x22, 0x11, 0x18,   0x00, 0x02, 0x00, 0xC8, 0x00, 0x05};
}

class LeEvents : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        azurn_testing::set_layer_state(1);
    }
    void TearDown() override
    {
        azurn_testing::set_layer_state(0);
        HciEventBench::TearDown();
    }
    static void meta(const Bytes &bytes)
    {
        // The meta event handler leaves the buffer to its caller, so it is freed here.
        BLM_BUF *b = event(bytes);
        BtH_Process_LE_MetaEvt(b);
        BtK_Buf_FreeEx(b);
    }
    static std::vector<std::string> le_calls()
    {
        std::vector<std::string> out;
        // Keeps only calls into the LE host and L2CAP, in the order they were made, so calls to
        // other layers do not disturb the comparisons.
        for (const std::string &c : azurn_testing::layer_calls())
            if (c.rfind("BLE_", 0) == 0 || c.rfind("BtL_", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(LeEvents, AFailedConnectionReachesGapWithoutALink)
{
    // On a failure GAP still gets the status, address and handle, but the link index is 65535 and
    // the connection parameters are zero.
    meta(connection_complete(0x3E, 0));
    EXPECT_EQ(le_calls(), (std::vector<std::string>{
                              "BLE_GAP_ConnectCb 0x3e 11:22:33:44:55:66 1 65535 0x0040 1 0 0 0"}));
    EXPECT_EQ(BtH_Find_Link_ConnHnd(0x0040), BTH_INVALID_IDX);
}

TEST_F(LeEvents, AConnectionMakesAnLeLinkWithTheRoleAsMasterFlag)
{
    struct Case {
        uint8_t role;
        const char *gap;
    };
    // The flag passed to GAP is the inverse of the role byte: role 1 gives 0, role 0 gives 1. The
    // link record keeps the role as it arrived.
    const Case cases[] = {
        {1, "BLE_GAP_ConnectCb 0x00 11:22:33:44:55:66 1 0 0x0040 0 24 2 200"},
        {0, "BLE_GAP_ConnectCb 0x00 11:22:33:44:55:66 1 0 0x0040 1 24 2 200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        // Both cases use handle 0x0040, so the table and L2CAP start afresh; otherwise the second
        // link would not get index 0.
        BtH_Init_ConnTable();
        start_l2cap();
        azurn_testing::clear_layer_calls();
        meta(connection_complete(0, c.role));
        EXPECT_EQ(le_calls(), (std::vector<std::string>{c.gap}));
        EXPECT_NE(BtL_FindConnByHandle(0x0040), nullptr);
        const uint16_t i = BtH_Find_Link_ConnHnd(0x0040);
        // Asserted because the value indexes BtHConn below, and the invalid index would read
        // outside the table.
        ASSERT_EQ(i, 0u);
        EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_LE);
        EXPECT_EQ(BtHConn[i].leRole, c.role);
        EXPECT_EQ(BtHConn[i].peerAddrType, 1);
        EXPECT_EQ(BtHConn[i].clockAccuracy, 5);
    }
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_HCI", "BTH_EVT_LE_CONNECTION_COMPLETE: MASTER | remoteAddr 11:22:33:44:55:66 RANDOM | "
                  "connInterval 0x0018"));
}

TEST_F(LeEvents, ALinkThatCannotBeMadeIsToldWithoutIndex)
{
    // Undoes what SetUp did: with the layer down, no link record is made even though the
    // controller reports success. GAP then gets index 65535, but with the real parameters 24, 2
    // and 200.
    azurn_testing::set_layer_state(0);
    meta(connection_complete(0, 0));
    EXPECT_EQ(le_calls(),
              (std::vector<std::string>{
                  "BLE_GAP_ConnectCb 0x00 11:22:33:44:55:66 1 65535 0x0040 1 24 2 200"}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "Too many BtHConn connections"));
}

TEST_F(LeEvents, ShortSubeventsAreDropped)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    Bytes truncated = connection_complete(0, 0);
    truncated.pop_back();
    const Case cases[] = {
        {"connection complete to byte 19", truncated},
        {"update complete to byte 10",
         {0x3E, 0x09, 0x03, 0x00, 0x40, 0x00, 0x18, 0x00, 0x02, 0x00, 0xC8}},
        {"used features without them", {0x3E, 0x04, 0x04, 0x00, 0x40, 0x00}},
        {"key request without its diversifier",
         {0x3E, 0x0B, 0x05, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"length above the bytes present", {0x3E, 0x13, 0x01, 0x00, 0x40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::log_clear();
        azurn_testing::clear_layer_calls();
        Bytes bytes = c.bytes;
        // Sets the length to the bytes present, so 13 bytes give 0x0B and the event is consistent
        // but too short for its subevent. The two cases with 0x13 keep a length larger than what
        // follows, which tests the other check.
        if (bytes[1] != 0x13)
            bytes[1] = static_cast<uint8_t>(bytes.size() - 2);
        meta(bytes);
        EXPECT_TRUE(le_calls().empty());
        EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "dropped"));
    }
    EXPECT_EQ(BtH_Find_Link_ConnHnd(0x0040), BTH_INVALID_IDX);
}

TEST_F(LeEvents, UpdatesKeysAndOtherSubevents)
{
    meta(connection_complete(0, 1));
    azurn_testing::clear_layer_calls();
    // 0x0030 is interval 48 and 0x0190 is timeout 400. The same update with status 0x3B comes
    // next: its values are passed on as zeros and must not overwrite the link record.
    meta({0x3E, 0x0A, 0x03, 0x00, 0x40, 0x00, 0x30, 0x00, 0x04, 0x00, 0x90, 0x01});
    meta({0x3E, 0x0A, 0x03, 0x3B, 0x40, 0x00, 0x30, 0x00, 0x04, 0x00, 0x90, 0x01});
    // Eight random bytes and the two diversifier bytes reach the Security Manager in the order
    // they arrived, so 34 12 stays 3412.
    meta({0x3E, 0x0D, 0x05, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12});
    meta({0x3E, 0x01, 0x06});
    // Event code 0x3F is not the LE meta event 0x3E, so it is refused before its subevent is
    // looked at.
    meta({0x3F, 0x01, 0x01});
    EXPECT_EQ(le_calls(),
              (std::vector<std::string>{"BLE_User_ConnectionUpdateCb 0x00 0x0040 48 4 400",
                                        "BLE_User_ConnectionUpdateCb 0x3b 0x0040 0 0 0",
                                        "BLE_SM_ProcessLtkRequest 0 01020304050607083412"}));
    EXPECT_EQ(BtHConn[0].connInterval, 48);
    EXPECT_EQ(BtHConn[0].supervisionTimeout, 400);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "LE SUBEVENT: 0x6"));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI_4_0", "Invalid LE Meta Event"));
}

TEST_F(LeEvents, CommandResultsReachTheLeHost)
{
    // The opcode, low byte first, selects the callback: 0A 20 is 0x200A, advertising enable. Its
    // status 0x0C is handed on unchanged.
    BtH_Rx_Evt(event({0x0E, 0x04, 0x01, 0x0A, 0x20, 0x0C}));
    // The power level is a signed byte: 0xF6 is -10.
    BtH_Rx_Evt(event({0x0E, 0x07, 0x01, 0x2D, 0x0C, 0x00, 0x40, 0x00, 0xF6}));
    BtH_Rx_Evt(event({0x0E, 0x06, 0x01, 0x05, 0x14, 0x02, 0x40, 0x00})); // failed: the handle only
    // Creating a connection is answered by a command status event, where the status comes before
    // the credit count and opcode.
    BtH_Rx_Evt(event({0x0F, 0x04, 0x00, 0x01, 0x0D, 0x20}));
    BtH_Rx_Evt(event({0x0E, 0x04, 0x01, 0x0C, 0x20, 0x00}));
    EXPECT_EQ(le_calls(), (std::vector<std::string>{"BLE_GAP_AdvertisingModeChangedCb 0x0c",
                                                    "BLE_User_ReadTxPowerLevelCb 0x00 0x0040 -10",
                                                    "BLE_User_ReadRxPowerLevelCb 0x02 0x0040 0",
                                                    "BLE_GAP_CreateconnectionCb 0x00",
                                                    "BLE_GAP_ScanModeChangedCb 0x00"}));
}

TEST_F(LeEvents, WithoutAnLeHostItsEventsAreDropped)
{
    // Both tables are taken away for the whole test, so each event below has to get by without a
    // callback to call.
    azurn_testing::ScopedRecord<BTH_LE_EVENTS> gap(BtH_RegisterLEEvents, BtH_LEEvents, nullptr);
    azurn_testing::ScopedRecord<BTH_LE_SECURITY_EVENTS> security(BtH_RegisterLESecurityEvents,
                                                                 BtH_LESecurityEvents, nullptr);
    meta(connection_complete(0x3E, 0));
    meta(connection_complete(0, 0));
    meta({0x3E, 0x0A, 0x03, 0x00, 0x40, 0x00, 0x30, 0x00, 0x04, 0x00, 0x90, 0x01});
    meta({0x3E, 0x0A, 0x03, 0x3B, 0x40, 0x00, 0x30, 0x00, 0x04, 0x00, 0x90, 0x01});
    meta({0x3E, 0x0D, 0x05, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12});
    meta({0x3E, 0x03, 0x02, 0x00, 0x00});
    BtH_Rx_Evt(event({0x0E, 0x04, 0x01, 0x0A, 0x20, 0x00}));
    BtH_Rx_Evt(event({0x0E, 0x07, 0x01, 0x2D, 0x0C, 0x00, 0x40, 0x00, 0xF6}));
    BtH_Rx_Evt(event({0x0F, 0x04, 0x00, 0x01, 0x0D, 0x20}));
    // Called directly with a success and a failure status, since these paths also lead to the LE
    // host.
    BtH_Process_LE_EncryptionChange(0, 1, 0);
    BtH_Process_LE_EncryptionKeyRefresh(0);
    EXPECT_EQ(BtHConn[0].connInterval, 48) << "HCI keeps its own link record";
    BtH_Rx_Evt(event({0x05, 0x04, 0x00, 0x40, 0x00, 0x13}));
    // L2CAP is still told of the lost link, and the record is released; only the GAP call is
    // absent.
    EXPECT_EQ(le_calls(), (std::vector<std::string>{"BtL_LP_DisconnectInd 3"}));
    EXPECT_EQ(BtH_Find_Link_ConnHnd(0x0040), BTH_INVALID_IDX);
}

TEST_F(LeEvents, AnLeLinkGoneReachesGap)
{
    meta(connection_complete(0, 0));
    azurn_testing::clear_layer_calls();
    BtH_Rx_Evt(event({0x05, 0x04, 0x00, 0x40, 0x00, 0x13}));
    // The order is part of the check: L2CAP hears of the disconnection before GAP does.
    EXPECT_EQ(le_calls(),
              (std::vector<std::string>{"BtL_LP_DisconnectInd 3", "BLE_GAP_DisconnectCb 0x00 0"}));
}

} // namespace
