/*
 * Drives synchronous (SCO and eSCO) link set-up, acceptance, retry and removal, either by feeding
 * raw HCI events to the receiver or by calling the link functions directly. The results are read
 * from the connection table, the bytes of the queued commands, the calls made to the upper layer
 * and the log. The fixture first enters an ACL link to peer 1, and the tests of a set-up's outcome
 * mostly add a pending synchronous record before they hand in the completion event. Controller
 * features and similar host state are globals, so looping tests clear the command queue for each
 * row and the fixture resets what would leak into the next test.
 */
#include "azurn_msgs.h"
#include "bt_hci_evt.h"
#include "bt_hci_infineon_info.h"
#include "bt_hci_init.h"
#include "bt_hci_sco.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

// Air mode byte of Synchronous Connection Complete for transparent data. The helper's default of 2
// is CVSD.
constexpr uint8_t kAirModeTransparent = 3;

// Synchronous links of peer 1, which has an ACL link (handle 0x0021) to carry them.
class SyncLinks : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        acl_ = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
        // 0x0005 is role switch (0x0001) plus sniff (0x0004). A successful set-up sends this
        // written policy again, so the first test expects these two bytes in the queue.
        BtHConn[acl_].policyWritten = 0x0005;
    }
    void TearDown() override
    {
        // One test stores the address of a local variable here. That variable is gone by now, so
        // the pointer must be cleared before other code follows it.
        BtH_InitInfo[BTH_INITINFO_INFINEON] = nullptr;
        // Feature bits decide which packet types a set-up offers, so bits left over from one test
        // would change the commands of the next.
        memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
        HciEventBench::TearDown();
    }
    // Synchronous Connection Complete for peer 1.
    static Bytes complete(uint8_t status, uint8_t linkType, uint16_t handle = 0x0031,
                          uint8_t airMode = 2)
    {
        // Event 0x2C with 17 parameter bytes: status, handle (low byte first, 0x0031 gives 0x31
        // 0x00), address, link type, interval, window, two packet lengths and air mode.
        Bytes e = {0x2C, 0x11, status, static_cast<uint8_t>(handle),
                   static_cast<uint8_t>(handle >> 8)};
        const Bytes a = peer_bytes(1);
        e.insert(e.end(), a.begin(), a.end());
        // Both packet lengths are 0x003C, which is the 60 that the first test looks for in the
        // log.
        e.insert(e.end(), {linkType, 0x06, 0x02, 0x3C, 0x00, 0x3C, 0x00, airMode});
        return e;
    }
    // Setup Synchronous Connection commands queued.
    static size_t setups()
    {
        // Opcode 0x0428 is group 1, command 0x28.
        const auto ops = hci_bench::queued_opcodes();
        return static_cast<size_t>(std::count(ops.begin(), ops.end(), 0x0428));
    }
    // The packet types of the last command queued (a Setup Synchronous Connection).
    static uint16_t last_packet_types()
    {
        // The queue must not be empty. Four bytes of header, then handle (2), two bandwidths (8),
        // latency (2), voice setting (2) and retransmission effort (1) put the packet types at
        // bytes 19 and 20, low byte first.
        const Bytes c = hci_bench::queued().back();
        return static_cast<uint16_t>(c[19] | c[20] << 8);
    }
    uint16_t acl_ = BTH_INVALID_IDX;
};

TEST_F(SyncLinks, ACompletedSetUpTakesTheEventsLinkTypeAirCodingAndHandle)
{
    // Asked as eSCO, given as SCO: the pending eSCO record is the one.
    const uint16_t i = link(1, BTH_LINK_ESCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    // A count other than zero beforehand makes the check below prove that success clears it.
    BtHConn[i].syncRetries = 2;
    BtH_Rx_Evt(event(complete(0, BTH_LINK_SCO, 0x0031, kAirModeTransparent)));
    EXPECT_EQ(BtHConn[i].ConnHnd, 0x0031);
    EXPECT_EQ(BtHConn[i].linkType, BTH_LINK_SCO);
    EXPECT_EQ(BtHConn[i].airCoding, BTH_AIR_CODING_TRANSPARENT);
    EXPECT_EQ(BtHConn[i].syncRetries, 0);
    // The ACL link's policy is written again.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x0D, 0x08, 0x04, 0x21, 0x00, 0x05, 0x00}}));
    EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_SCOCONN_OK)));
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "SCO rxPacketLength=60, txPacketLength=60, airMode=0x3"));
}

// Each of the first four failures queues a new set-up and reports nothing. The fifth finds the
// retries used up: no command is added, the error is reported and the record is freed.
TEST_F(SyncLinks, AFailingSetUpIsRetriedFourTimesAsScoThenReportedLost)
{
    const uint16_t i = link(1, BTH_LINK_ESCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    for (int k = 0; k < 4; ++k)
        BtH_Rx_Evt(event(complete(0x1F, BTH_LINK_ESCO)));
    EXPECT_EQ(setups(), 4u);
    // 0x0005 allows HV1 and HV3 only, so no eSCO packet type is left in the request.
    EXPECT_EQ(last_packet_types(), 0x0005) << "retried as SCO";
    EXPECT_EQ(BtHConn[i].linkType, BTH_LINK_SCO);
    EXPECT_FALSE(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)));
    BtH_Rx_Evt(event(complete(0x1F, BTH_LINK_SCO)));
    EXPECT_EQ(setups(), 4u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "connection SCO lost!!"));
    EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)));
    EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
}

// Status 0x2A is a transaction collision. The retry may use eSCO only if the local features, the
// peer's features and the ACL link's flag all permit it; each of the last three rows takes away
// one of these.
TEST_F(SyncLinks, ACollisionIsRetriedAsEscoOnlyWhenBothSidesMayUseIt)
{
    struct Case {
        const char *name;
        bool localEsco;
        bool peerEsco;
        uint8_t forbidden;
        uint16_t retryPacketTypes; // eSCO 0x0308, SCO 0x0005
    };
    const Case cases[] = {
        {"both support eSCO", true, true, 0, 0x0308},
        {"eSCO forbidden on the ACL link", true, true, 1, 0x0005},
        {"peer without eSCO", true, false, 0, 0x0005},
        {"controller without eSCO", false, true, 0, 0x0005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_ClearCommandQueue();
        // Bit 7 of feature byte 3 is bit 31 of the whole mask (3 * 8 + 7), the same eSCO feature
        // that the next line sets for the peer.
        BtHHost.localFeatures[3] = c.localEsco ? 0x80 : 0x00;
        azurn_testing::peer_lmp_features = c.peerEsco ? 1ull << 31 : 0;
        BtHConn[acl_].escoForbidden = c.forbidden;
        const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
        BtH_Rx_Evt(event(complete(0x2A, BTH_LINK_SCO)));
        EXPECT_EQ(last_packet_types(), c.retryPacketTypes);
        // A collision does not use up one of the four counted retries.
        EXPECT_EQ(BtHConn[i].syncRetries, 0);
        // Only the ACL link may stay. A pending record left from this row could be taken for the
        // one that the next row's completion belongs to.
        for (uint16_t k = 0; k < BTH_MAX_CONN; ++k)
            if (k != acl_ && BtHConn[k].ConnHnd != BTH_CONN_FREE)
                BtH_Remove_Conn(k);
    }
}

// In both rows the record is freed and no new set-up is queued. Only the link that this side asked
// for is reported as an error.
TEST_F(SyncLinks, FailuresThatAreNotRetried)
{
    struct Case {
        const char *name;
        uint8_t direction;
        uint8_t disconnectRequested;
        bool reported;
    };
    // The recorded calls are not cleared between rows, so the row that expects no report has to
    // come first.
    const Case cases[] = {
        {"peer's request", BTH_DIR_REMOTE, 0, false},
        {"closed while being set up", BTH_DIR_LOCAL, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BtH_ClearCommandQueue();
        const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, c.direction);
        BtHConn[i].scoDisconnectRequested = c.disconnectRequested;
        BtH_Rx_Evt(event(complete(0x0D, BTH_LINK_SCO)));
        EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
        EXPECT_EQ(setups(), 0u);
        EXPECT_EQ(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)), c.reported);
    }
}

// The status says success, but HCI handles have only 12 bits and 0xFFFF does not fit. The record
// stays pending and one new set-up goes out, as after a failed attempt.
TEST_F(SyncLinks, AHandleOutsideTheControllersRangeIsAFailure)
{
    const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    BtH_Rx_Evt(event(complete(0, BTH_LINK_SCO, 0xFFFF)));
    EXPECT_EQ(BtHConn[i].ConnHnd, BTH_CONN_PENDING);
    EXPECT_EQ(setups(), 1u);
    EXPECT_FALSE(has_call(conn_event(MBT_AUDIO_SCOCONN_OK)));
}

// Not even the ACL link's policy is written again, as the empty queue shows.
TEST_F(SyncLinks, ACompletionWithoutAPendingRecordIsIgnored)
{
    BtH_Rx_Evt(event(complete(0, BTH_LINK_SCO)));
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_FALSE(has_call(conn_event(MBT_AUDIO_SCOCONN_OK)));
}

TEST_F(SyncLinks, AnInfineon8763AcceptsOneBroadcomPeersEscoRequestAsSco)
{
    BtHConn[acl_].direction = BTH_DIR_REMOTE;
    BtHConn[acl_].remoteManufacturer = 15;
    // 0x410B is 16651 in decimal, the number in the expected log line.
    BtHConn[acl_].remoteSubversion = 0x410B;
    BtH_InfineonInfoHead infineon{};
    infineon.chip = BTH_INFINEON_CHIP_8763;
    // The table keeps a pointer to the local variable, so changing its chip in the loop below is
    // enough to switch the chip for each row.
    BtH_InitInfo[BTH_INITINFO_INFINEON] = &infineon;
    struct Case {
        const char *name;
        uint16_t manufacturer;
        uint16_t chip;
        bool scoOnly;
    };
    const Case cases[] = {
        {"Infineon 8763", 9, BTH_INFINEON_CHIP_8763, true},
        {"Infineon 8753", 9, BTH_INFINEON_CHIP_8753, false},
        {"another controller", 10, BTH_INFINEON_CHIP_8763, false},
    };
    // Connection Request: ten parameter bytes, made of the address (6), class of device (3) and
    // link type (1).
    Bytes request = {0x04, 0x0A};
    const Bytes a = peer_bytes(1);
    request.insert(request.end(), a.begin(), a.end());
    request.insert(request.end(), {0, 0, 0, BTH_LINK_ESCO});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
        BtH_ClearCommandQueue();
        BtHHost.manufacturer = c.manufacturer;
        infineon.chip = c.chip;
        BtH_Rx_Evt(event(request));
        // The request was for eSCO, and the record is found under that type even in the row that
        // is accepted with SCO parameters.
        const uint16_t i = BtH_Find_Link_IdxEx(peer(1), BTH_LINK_ESCO, BTH_CTRLR_TYPE_BREDR);
        ASSERT_NE(i, BTH_INVALID_IDX);
        // Accepted with the SCO parameters (latency 7) or the eSCO ones (14).
        ASSERT_FALSE(hci_bench::queued().empty());
        // After the four header bytes come the address (6) and two bandwidths (8), so the latency
        // starts at byte 18.
        const Bytes accept = hci_bench::queued().back();
        EXPECT_EQ(accept[1] | accept[2] << 8, 0x0429);
        EXPECT_EQ(accept[18], c.scoOnly ? 7 : 14);
        EXPECT_EQ(azurn_testing::logged("BT_HCI", "Broadcom Chip 16651 detected, SCO link only"),
                  c.scoOnly);
        EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_ESCOCONN_REQ)));
        BtH_Remove_Conn(i);
    }
}

TEST_F(SyncLinks, ATransparentEscoLinkUsesTheEnhancedCommand)
{
    // Bit 3 of byte 29 is the controller's support for Enhanced Setup Synchronous Connection.
    BtHHost.supportedCommands[29] = 0x08;
    BtHHost.localFeatures[3] = 0x80;
    azurn_testing::peer_lmp_features = 1ull << 31;
    BtHConn[acl_].airCoding = BTH_AIR_CODING_TRANSPARENT;
    BtH_Add_Audio_Link(peer(1));
    // The fixture's TearDown does not reset this byte. It is put back before the first ASSERT,
    // which could leave the test early.
    BtHHost.supportedCommands[29] = 0;
    // The length 59 counts everything after the four header bytes. Numbers go low byte first: 0x40
    // 0x1F is 0x1F40, or 8,000. The packet types 0x0388 are EV3 plus the bits that rule out 3-EV3,
    // 2-EV5 and 3-EV5, which leaves 2-EV3 usable.
    const Bytes expected = {
        0x01, 0x3D, 0x04, 59,   0x21, 0x00,         // handle
        0x40, 0x1F, 0,    0,    0x40, 0x1F, 0,  0,  // transmit and receive bandwidth 8,000
        0x05, 0xFF, 0xFF, 0xFF, 0xFF,               // transmit coding: mSBC
        0x05, 0xFF, 0xFF, 0xFF, 0xFF,               // receive coding
        1,    0,    1,    0,                        // codec frame sizes
        0x00, 0x7D, 0,    0,    0x00, 0x7D, 0,  0,  // input and output bandwidth 32,000
        0x04, 0xFF, 0xFF, 0xFF, 0xFF,               // input coding: linear PCM
        0x04, 0xFF, 0xFF, 0xFF, 0xFF,               // output coding
        1,    0,    1,    0,                        // coded data sizes
        2,    2,    0,    0,    1,    1,    16, 16, // PCM format, MSB, data path, unit size
        14,   0,    0x88, 0x03, 2,                  // latency, packet types, retransmission effort
    };
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{expected}));
    const uint16_t i = BtH_Find_Link_Idx(peer(1), BTH_LINK_ESCO);
    ASSERT_NE(i, BTH_INVALID_IDX);
    EXPECT_EQ(BtHConn[i].direction, BTH_DIR_LOCAL);
    EXPECT_EQ(BtHConn[i].airCoding, BTH_AIR_CODING_TRANSPARENT);
    // A pending link already counts for this query, but not for the next one.
    EXPECT_EQ(BtH_Check_SCO_Link(peer(1)), 1u);
    EXPECT_EQ(BtH_Find_SCO(), 0u) << "still being set up";
}

// The 21 parameter bytes are address (6), bandwidths (8), latency (2), voice setting (2), effort
// (1) and packet types (2). Voice setting 0x0060 means CVSD on the air with 16-bit two's
// complement samples from the host.
TEST_F(SyncLinks, ALegacyAcceptOfCvsdSendsItsVoiceSetting)
{
    const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_REMOTE);
    BtH_LC_Accept_Synchro_Connection_Request(i, 7, BTH_AIR_CODING_CVSD, 0, 0xFF45);
    Bytes expected = {0x01, 0x29, 0x04, 21};
    const Bytes a = peer_bytes(1);
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(),
                    {0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 7, 0, 0x60, 0x00, 0, 0x45, 0xFF});
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{expected}));
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI", "VoiceSetting = 60, RetransEffort = 0, PacketType = FF45"));
}

// A pending link has no handle to name in a Disconnect, so the wish is only noted in the record.
// If the set-up then fails, the same flag stops it from being retried.
TEST_F(SyncLinks, RemovingALinkBeingSetUpMarksItAndSendsNothing)
{
    const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    BtH_Remove_Audio_Link(peer(1));
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_EQ(BtHConn[i].scoDisconnectRequested, 1);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "Ask for Sco disconnection"));
    // Once up, it is disconnected.
    BtHConn[i].ConnHnd = 0x0031;
    // Now there is a handle: Disconnect (0x0406) for 0x0031 with reason 0x13, ended by the user.
    BtH_Remove_Audio_Link(peer(1));
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x06, 0x04, 0x03, 0x31, 0x00, 0x13}}));
}

TEST_F(SyncLinks, AnScoLinkOfAnEdrControllerOffersTheEdrPackets)
{
    BtHHost.localFeatures[5] = 0x20;
    BtH_Add_Audio_Link(peer(1));
    BtH_Add_Audio_Link(peer(6));
    ASSERT_EQ(hci_bench::queued().size(), 1u) << "no ACL link to peer 6: nothing";
    // 0x03C5 is HV1 and HV3 (0x0005) plus 0x03C0, the four bits that in HCI exclude the EDR eSCO
    // packet types.
    EXPECT_EQ(last_packet_types(), 0x03C5);
}

TEST(AirCoding, FollowsTheAirMode)
{
    // Indexed by air mode: CVSD (2) gives 0 and transparent (3) gives 3. The last entry is tried
    // with mode 9 instead of 7, to cover a value beyond the table.
    const uint8_t expected[] = {1, 2, 0, 3, 0, 3, 0, 0};
    for (uint8_t mode = 0; mode < sizeof expected; ++mode)
        EXPECT_EQ(BtH_GetAirCodingFormat(mode == 7 ? 9 : mode), expected[mode]) << int(mode);
}

} // namespace
