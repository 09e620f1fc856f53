/*
 * Checks what a request for an outgoing ACL connection puts in the command queue, and how the link
 * table is read and searched afterwards. The Create Connection bytes depend on the inquiry cache,
 * the links already up, the role-switch setting and the controller's manufacturer, so each test
 * sets one of these and compares the whole command. The host state and the pairing answers are
 * global, which is why the fixture sets them up and puts them back around every test.
 */
#include "bt_hci_init.h"
#include "bt_hci_link_cmds.h"
#include "fake_pairing.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

namespace
{

using hci_bench::Bytes;

// A controller that can switch roles; page defaults (1, 2).
class OutgoingConnection : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        azurn_testing::reset_pairing_answers();
        BtHHost.localFeatures[0] = 0x20;
        BtH_SetPageScanConfig(1, 2);
    }
    // The base class is torn down last, after the feature byte, the busy state and the pairing
    // answers have been put back.
    void TearDown() override
    {
        BtHHost.localFeatures[0] = 0;
        BtH_ClearBusyState();
        azurn_testing::reset_pairing_answers();
        HciEventBench::TearDown();
    }
    static void auto_role_switch(uint16_t state)
    {
        azurn_testing::PairingAnswers a;
        a.autoRoleSwitch = state;
        azurn_testing::set_pairing_answers(a);
    }
    // Create Connection to that peer: packet types 0xCC18, then the page settings, the clock
    // offset and the role-switch byte.
    static Bytes create_connection(const uint8_t *address, uint8_t repetition, uint8_t mode,
                                   uint16_t offset, uint8_t allow)
    {
        // Opcode 0x0405 goes low byte first, and 0x0D counts 13 parameter bytes: 6 address, 2
        // packet types, 2 page settings, 2 clock offset and 1 role switch.
        Bytes b = {0x01, 0x05, 0x04, 0x0D};
        b.insert(b.end(), address, address + 6);
        b.insert(b.end(), {0x18, 0xCC, repetition, mode, static_cast<uint8_t>(offset),
                           static_cast<uint8_t>(offset >> 8), allow});
        return b;
    }
};

TEST_F(OutgoingConnection, TheInquiryCacheGivesTheValidClockOffset)
{
    BtH_Add_In_Scan_Info(peer(1), 1, 0x1234);
    BtH_LP_ConnectReq(peer(1));
    BtH_LP_ConnectReq(peer(2));
    // The cached offset 0x1234 is sent as 0x9234, because bit 15 marks the offset as valid. Peer 2
    // is not in the cache and gets the page defaults (1, 2) with offset 0.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{create_connection(peer(1), 1, 0, 0x9234, 1),
                                  create_connection(peer(2), 1, 2, 0x0000, 1)}));
    EXPECT_EQ(BtH_IsPendingConn(peer(1)), 1u);
    // No other connection may be started while these are pending.
    EXPECT_EQ(BtH_IsNewConnAllowed(), 0u);
    EXPECT_EQ(BtHConn[BtH_Find_Link_Idx(peer(1), BTH_LINK_ACL)].direction, BTH_DIR_LOCAL);
}

TEST_F(OutgoingConnection, ASecondLinkWithAutomaticRoleSwitchAllowsNoSwitch)
{
    struct Case {
        const char *name;
        uint16_t autoState;
        uint8_t allow;
    };
    link(3, BTH_LINK_ACL, 0x0023, BTH_DIR_REMOTE);
    // Just the value 1 counts as automatic role switch: 2 behaves like 0, so the switch is allowed
    // and the log line is absent.
    for (const Case &c : {Case{"on", 1, 0}, Case{"off", 0, 1}, Case{"stored as 2", 2, 1}}) {
        SCOPED_TRACE(c.name);
        BtH_ClearCommandQueue();
        azurn_testing::log_clear();
        auto_role_switch(c.autoState);
        BtH_LP_ConnectReq(peer(1));
        EXPECT_EQ(hci_bench::queued(),
                  (std::vector<Bytes>{create_connection(peer(1), 1, 2, 0, c.allow)}));
        EXPECT_EQ(
            azurn_testing::logged(
                "BT_HCI", "More than one device connected: Disabling RS in connexion response"),
            c.allow == 0);
    }
}

TEST_F(OutgoingConnection, AMarvellControllerStaysMasterOfAUapOfZero)
{
    BtHHost.manufacturer = 72;
    // The address is stored low byte first, so the UAP is the byte at index 3.
    uint8_t address[6] = {0x11, 0x22, 0x33, 0x00, 0x55, 0x66};
    BtH_LP_ConnectReq(address);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{create_connection(address, 1, 2, 0, 0)}));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Device with UAP equal to 0 detected"));
    address[3] = 0x44;
    // Both conditions are needed: the same controller with a UAP of 0x44 gives 0, and so does
    // manufacturer 10 with a UAP of 0.
    EXPECT_EQ(BtH_WorkaroundMustAzurnBeMaster(address), 0u);
    BtHHost.manufacturer = 10;
    address[3] = 0;
    EXPECT_EQ(BtH_WorkaroundMustAzurnBeMaster(address), 0u);
}

TEST_F(OutgoingConnection, AnExistingLinkIsNotConnectedAgain)
{
    link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    BtH_LP_ConnectReq(peer(1));
    BtH_LP_ConnectReq(nullptr);
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_EQ(BtH_IsNewConnAllowed(), 1u);
}

TEST_F(OutgoingConnection, LinkQueries)
{
    const uint16_t i = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
    uint16_t version[3];
    // A peer without a link still gets its buffer back, filled with 0xFFFF instead of left as it
    // was.
    EXPECT_EQ(BtH_GetLmpRemoteVersion(version, peer(7)), version);
    EXPECT_EQ(version[0], 0xFFFF);
    EXPECT_EQ(version[2], 0xFFFF);
    BtHConn[i].remoteManufacturer = 13;
    BtH_GetLmpRemoteVersion(version, peer(1));
    EXPECT_EQ(version[2], 13);
    // Role 1 is the local side as slave, so the remote is master.
    BtHConn[i].role = 1;
    EXPECT_EQ(BtH_IsRemoteMaster(peer(1)), 1u);
    EXPECT_EQ(BtH_NoConn(), 0u);
    EXPECT_EQ(BtH_GetBdaddr(i), BtHConn[i].bdAddr);
    EXPECT_EQ(BtH_GetBdaddr(6), nullptr);
    // The key of a link gone is still read from its record.
    BtHConn[i].linkKey[0] = 0x5C;
    BtHConn[i].notifiedKeyType = 4;
    BtH_Remove_Conn(i);
    // The address is written back into the removed record so that the lookup by address can match
    // it.
    memcpy(BtHConn[i].bdAddr, peer(1), 6);
    uint8_t key[17] = {};
    EXPECT_EQ(BtH_GetLinkkeyinfos(peer(1), key), 1u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BtH_GetLinkkeyinfos over obsolete link!"));
    EXPECT_EQ(BtH_NoConn(), 1u);
}

TEST_F(OutgoingConnection, TheLocalFeaturesAreReadOnlyOnATimerExpiry)
{
    // The two values differ in the last digit alone, and just the one ending in 9 queues Read
    // Local Supported Features (0x1003).
    BtH_UpdateLocalSupFeatures(0x01000008, 0);
    EXPECT_TRUE(hci_bench::queued().empty());
    BtH_UpdateLocalSupFeatures(0x01000009, 0);
    EXPECT_EQ(hci_bench::queued_opcodes(), (std::vector<uint16_t>{0x1003}));
}

} // namespace
