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

constexpr uint8_t kAirModeTransparent = 3;

// Synchronous links of peer 1, which has an ACL link (handle 0x0021) to carry them.
class SyncLinks : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        acl_ = link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_LOCAL);
        BtHConn[acl_].policyWritten = 0x0005;
    }
    void TearDown() override
    {
        BtH_InitInfo[BTH_INITINFO_INFINEON] = nullptr;
        memset(BtHHost.localFeatures, 0, sizeof BtHHost.localFeatures);
        HciEventBench::TearDown();
    }
    // Synchronous Connection Complete for peer 1.
    static Bytes complete(uint8_t status, uint8_t linkType, uint16_t handle = 0x0031, uint8_t airMode = 2)
    {
        Bytes e = {0x2C, 0x11, status, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)};
        const Bytes a = peer_bytes(1);
        e.insert(e.end(), a.begin(), a.end());
        e.insert(e.end(), {linkType, 0x06, 0x02, 0x3C, 0x00, 0x3C, 0x00, airMode});
        return e;
    }
    static size_t count(const std::string &call)
    {
        const auto calls = azurn_testing::layer_calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    uint16_t acl_ = BTH_INVALID_IDX;
};

TEST_F(SyncLinks, ACompletedSetUpTakesTheEventsLinkTypeAirCodingAndHandle)
{
    // Asked as eSCO, given as SCO: the pending eSCO record is the one.
    const uint16_t i = link(1, BTH_LINK_ESCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    BtHConn[i].syncRetries = 2;
    BtH_Rx_Evt(event(complete(0, BTH_LINK_SCO, 0x0031, kAirModeTransparent)));
    EXPECT_EQ(BtHConn[i].ConnHnd, 0x0031);
    EXPECT_EQ(BtHConn[i].linkType, BTH_LINK_SCO);
    EXPECT_EQ(BtHConn[i].airCoding, BTH_AIR_CODING_TRANSPARENT);
    EXPECT_EQ(BtHConn[i].syncRetries, 0);
    // The ACL link's policy is written again.
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{{0x01, 0x0D, 0x08, 0x04, 0x21, 0x00, 0x05, 0x00}}));
    char connected[48];
    snprintf(connected, sizeof connected, "BtH_Specific_ConnectSco %u 0x0031 0x%x", i, MBT_AUDIO_SCOCONN_OK);
    EXPECT_TRUE(has_call(connected));
    EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_SCOCONN_OK)));
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "SCO rxPacketLength=60, txPacketLength=60, airMode=0x3"));
}

TEST_F(SyncLinks, AFailingSetUpIsRetriedFourTimesAsScoThenReportedLost)
{
    const uint16_t i = link(1, BTH_LINK_ESCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    for (int k = 0; k < 4; ++k)
        BtH_Rx_Evt(event(complete(0x1F, BTH_LINK_ESCO)));
    EXPECT_EQ(count("BtH_Add_AudioSynchronous_Link SCO"), 4u);
    EXPECT_EQ(BtHConn[i].linkType, BTH_LINK_SCO);
    EXPECT_FALSE(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)));
    BtH_Rx_Evt(event(complete(0x1F, BTH_LINK_SCO)));
    EXPECT_EQ(count("BtH_Add_AudioSynchronous_Link SCO"), 4u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "connection SCO lost!!"));
    EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)));
    EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
}

TEST_F(SyncLinks, ACollisionIsRetriedAsEscoOnlyWhenBothSidesMayUseIt)
{
    struct Case {
        const char *name;
        bool localEsco;
        bool peerEsco;
        uint8_t forbidden;
        const char *retry;
    };
    const Case cases[] = {
        {"both support eSCO", true, true, 0, "BtH_Add_AudioSynchronous_Link eSCO"},
        {"eSCO forbidden on the ACL link", true, true, 1, "BtH_Add_AudioSynchronous_Link SCO"},
        {"peer without eSCO", true, false, 0, "BtH_Add_AudioSynchronous_Link SCO"},
        {"controller without eSCO", false, true, 0, "BtH_Add_AudioSynchronous_Link SCO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_layer_calls();
        BtHHost.localFeatures[3] = c.localEsco ? 0x80 : 0x00;
        azurn_testing::peer_lmp_features = c.peerEsco ? 1ull << 31 : 0;
        BtHConn[acl_].escoForbidden = c.forbidden;
        const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
        BtH_Rx_Evt(event(complete(0x2A, BTH_LINK_SCO)));
        EXPECT_EQ(azurn_testing::layer_calls().back(), c.retry);
        EXPECT_EQ(BtHConn[i].syncRetries, 0);
        BtH_Remove_Conn(i);
    }
}

TEST_F(SyncLinks, FailuresThatAreNotRetried)
{
    struct Case {
        const char *name;
        uint8_t direction;
        uint8_t disconnectRequested;
        bool reported;
    };
    const Case cases[] = {
        {"peer's request", BTH_DIR_REMOTE, 0, false},
        {"closed while being set up", BTH_DIR_LOCAL, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_layer_calls();
        const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, c.direction);
        BtHConn[i].scoDisconnectRequested = c.disconnectRequested;
        BtH_Rx_Evt(event(complete(0x0D, BTH_LINK_SCO)));
        EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
        EXPECT_FALSE(has_call("BtH_Add_AudioSynchronous_Link SCO"));
        EXPECT_EQ(has_call(conn_event(MBT_AUDIO_SCOCONN_ERROR)), c.reported);
    }
}

TEST_F(SyncLinks, AHandleOutsideTheControllersRangeIsAFailure)
{
    const uint16_t i = link(1, BTH_LINK_SCO, BTH_CONN_PENDING, BTH_DIR_LOCAL);
    BtH_Rx_Evt(event(complete(0, BTH_LINK_SCO, 0xFFFF)));
    EXPECT_EQ(BtHConn[i].ConnHnd, BTH_CONN_PENDING);
    EXPECT_TRUE(has_call("BtH_Add_AudioSynchronous_Link SCO"));
    EXPECT_FALSE(has_call(conn_event(MBT_AUDIO_SCOCONN_OK)));
}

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
    BtHConn[acl_].remoteSubversion = 0x410B;
    BtH_InfineonInfoHead infineon{};
    infineon.chip = BTH_INFINEON_CHIP_8763;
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
    Bytes request = {0x04, 0x0A};
    const Bytes a = peer_bytes(1);
    request.insert(request.end(), a.begin(), a.end());
    request.insert(request.end(), {0, 0, 0, BTH_LINK_ESCO});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_layer_calls();
        azurn_testing::log_clear();
        BtHHost.manufacturer = c.manufacturer;
        infineon.chip = c.chip;
        BtH_Rx_Evt(event(request));
        const uint16_t i = BtH_Find_Link_IdxEx(peer(1), BTH_LINK_ESCO, BTH_CTRLR_TYPE_BREDR);
        ASSERT_NE(i, BTH_INVALID_IDX);
        EXPECT_EQ(has_call("BtH_LC_Process_Sco_Connection_Request " + std::to_string(i)), c.scoOnly);
        EXPECT_EQ(azurn_testing::logged("BT_HCI", "Broadcom Chip 16651 detected, SCO link only"), c.scoOnly);
        EXPECT_TRUE(has_call(conn_event(MBT_AUDIO_ESCOCONN_REQ)));
        BtH_Remove_Conn(i);
    }
}

TEST(AirCoding, FollowsTheAirMode)
{
    const uint8_t expected[] = {1, 2, 0, 3, 0, 3, 0, 0};
    for (uint8_t mode = 0; mode < sizeof expected; ++mode)
        EXPECT_EQ(BtH_GetAirCodingFormat(mode == 7 ? 9 : mode), expected[mode]) << int(mode);
}

} // namespace
