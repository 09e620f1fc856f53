/*
 * Drives the link and channel tables of the L2CAP layer directly and checks their limits, lookups,
 * default options, packet shares and configuration steps. A test makes links with link() or
 * channels with BtL_Alloc_CO_Ch, sets fields such as Conn, priority or CfgSt by hand to reach the
 * stage it wants, then reads the global tables, the log or the frames sent. The expected indices,
 * CIDs and signalling identifiers count from the first free one, so a test relies on starting with
 * empty tables.
 */
#include "bredr_frames.h"
#include "l2cap_bench.h"

#include "bt_l2cap_sig.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The tables over the stack's line to the fake controller, where the signalling sent is read.
class Tables : public l2cap_bench::L2capBench
{
  protected:
    void start_lower() override { bredr_frames::start_link(); }
};

const uint8_t kTablesPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 9};

TEST_F(Tables, ASeventhLinkGetsNoEntry)
{
    for (uint8_t i = 0; i < 6; ++i)
        ASSERT_NE(link(i, BTH_CTRLR_TYPE_BREDR, static_cast<uint16_t>(0x40 + i)), nullptr);
    // The seventh record is a local copy with another last address byte, so the refusal comes from
    // the link table of L2CAP and not from making a host connection.
    BtHConnRec seventh = BtHConn[0];
    seventh.bdAddr[5] = 7;
    EXPECT_EQ(BtL_Alloc_Conn(&seventh), nullptr);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "Condition (FALSE)"));
}

TEST_F(Tables, ANinthChannelGetsNone)
{
    // Channels are handed out in index order, so the loop also proves that the returned index is
    // the table position, 0 to 7.
    for (uint8_t i = 0; i < 8; ++i)
        ASSERT_EQ(BtL_Alloc_CO_Ch(kTablesPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr), i);
    EXPECT_EQ(BtL_Alloc_CO_Ch(kTablesPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr), BTL_INVALID_CH);
    EXPECT_TRUE(azurn_testing::logged("BT_L2CAP", "Out of channels (max 8)"));
    // The full table is dumped, the channels not bound to a link as free.
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "L2CAP show structs"));
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Idx  7  is free"));
}

TEST_F(Tables, ADynamicChannelIsFoundByItsCidOnlyOnItsHandleWhileInUse)
{
    BTL_CONN *c = link(1, BTH_CTRLR_TYPE_BREDR, 0x0021);
    // Four allocations take indices 0 to 3, and the last one gets local CID 0x40 + 3 = 0x43. The
    // remote CID stays 0 because no peer has answered yet.
    for (int i = 0; i < 4; ++i)
        BtL_Alloc_CO_Ch(kTablesPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr);
    BTL_COCH &ch = BtLCOCh[3];
    EXPECT_EQ(ch.localCid, 0x43);
    EXPECT_EQ(ch.remoteCid, 0);
    EXPECT_EQ(BtL_CID2Idx_connhnd(0x43, 0x0021), BTL_INVALID_CH); // no link yet
    ch.Conn = c;
    EXPECT_EQ(BtL_CID2Idx_connhnd(0x43, 0x0021), 3);
    EXPECT_EQ(BtL_CID2Idx_connhnd(0x43, 0x0022), BTL_INVALID_CH);
    // The link is still bound here, so the idle state alone must hide the channel from the lookup.
    ch.state = BTL_ST_IDLE;
    EXPECT_EQ(BtL_CID2Idx_connhnd(0x43, 0x0021), BTL_INVALID_CH);
}

// The connectionless PSM gets the reserved CID 2 at both ends without negotiation, while PSM
// 0x0001 gets an ordinary dynamic channel.
TEST_F(Tables, FixedChannelsTakeTheirCids)
{
    const uint8_t i =
        BtL_Alloc_CO_Ch(kTablesPeer, BTL_PSM_CONNECTIONLESS, BTH_CTRLR_TYPE_BREDR, nullptr);
    EXPECT_EQ(BtLCOCh[i].localCid, 2);
    EXPECT_EQ(BtLCOCh[i].remoteCid, 2);
    EXPECT_EQ(BtL_IsFixedChannel(i), 1u);
    EXPECT_EQ(
        BtL_IsFixedChannel(BtL_Alloc_CO_Ch(kTablesPeer, 0x0001, BTH_CTRLR_TYPE_BREDR, nullptr)),
        0u);
}

TEST_F(Tables, SignallingIdentifiersWrapAfter255)
{
    // Zero is not a valid signalling identifier in L2CAP, so the identifier after 255 is 1.
    for (unsigned id = 1; id <= 255; ++id)
        ASSERT_EQ(BtL_GetSigId(), id);
    EXPECT_EQ(BtL_GetSigId(), 1);
    EXPECT_EQ(BtL_GetSigId(), 2);
}

TEST_F(Tables, NewChannelsStartWithTheirTransportsOptions)
{
    // The LE packet length must be set before the allocation, since the new channel takes its mps
    // of 27 from it. It is put back to 0 at the end because BtHHost is global.
    BtHHost.BtHHC.lePktLength = 27;
    const uint8_t le = BtL_Alloc_CO_Ch(kTablesPeer, 0x0080, BTH_CTRLR_TYPE_LE, nullptr);
    EXPECT_EQ(BtLCOCh[le].remRfc.mode, BTL_MODE_LECBFC);
    EXPECT_EQ(BtLCOCh[le].remRfc.mps, 27);
    const uint8_t bredr = BtL_Alloc_CO_Ch(kTablesPeer, 0x0001, BTH_CTRLR_TYPE_BREDR, nullptr);
    EXPECT_EQ(BtLCOCh[bredr].remRfc.mode, BTL_MODE_BASIC);
    EXPECT_EQ(BtLCOCh[bredr].locCfg.mtu, 672);
    EXPECT_EQ(BtLCOCh[bredr].remCfg.mtu, 672);
    EXPECT_EQ(BtLCOCh[bredr].locRfc.mps, 1013);
    EXPECT_EQ(BtLCOCh[bredr].psmSettings, &BtL_PSMsettings[0]);
    BtHHost.BtHHC.lePktLength = 0;
}

// With 10 buffers, a lone priority link beside an ordinary one gets 8 and leaves 2, and two
// priority links split the 10 into 5 each. In the last case packets hold 100 bytes: ten carry only
// 1000, so the ordinary link needs 11 to reach 1021 bytes, even though the total is 10.
TEST_F(Tables, AclSharesFollowPrioritiesAndTransports)
{
    struct Link {
        uint32_t type;
        uint32_t priority;
        uint16_t quota;
    };
    const struct Case {
        const char *name;
        uint16_t total, length, leTotal, leLength;
        std::vector<Link> links;
    } cases[] = {
        {"no priority link", 8, 1021, 0, 0, {{0, 0, 8}, {0, 0, 8}}},
        {"one priority link of two", 10, 1021, 0, 0, {{0, 1, 8}, {0, 0, 2}}},
        {"a lone priority link", 10, 1021, 0, 0, {{0, 1, 10}}},
        {"two priority links", 10, 1021, 0, 0, {{0, 1, 5}, {0, 1, 5}, {0, 0, 2}}},
        {"separate LE buffers", 10, 1021, 4, 27, {{0, 1, 8}, {3, 0, 4}}},
        {"LE sharing the ACL buffers", 10, 1021, 0, 0, {{0, 1, 10}, {3, 0, 2}}},
        {"the 1021-byte floor", 10, 100, 0, 0, {{0, 1, 8}, {0, 0, 11}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied for each case, otherwise links of the case before would count in
        // the shares. The buffer figures come after this, and the priorities are set before the
        // shares are computed from them.
        BtH_Init_ConnTable();
        BtL_Init();
        BtHHost.BtHHC.aclTotalPkts = c.total;
        BtHHost.BtHHC.aclPktLength = c.length;
        BtHHost.BtHHC.leTotalPkts = c.leTotal;
        BtHHost.BtHHC.lePktLength = c.leLength;
        std::vector<BTL_CONN *> made;
        for (size_t i = 0; i < c.links.size(); ++i)
            made.push_back(
                link(static_cast<uint8_t>(i), c.links[i].type, static_cast<uint16_t>(0x40 + i)));
        for (size_t i = 0; i < c.links.size(); ++i)
            made[i]->priority = c.links[i].priority;
        BtL_ComputeAclShares();
        for (size_t i = 0; i < c.links.size(); ++i)
            EXPECT_EQ(made[i]->MaxTxPackets, c.links[i].quota) << i;
    }
    BtHHost.BtHHC.lePktLength = 0;
}

// A request goes out only while ours is unsent (none, or only the remote side done) and no
// continuation is pending. Sending adds the local part to the progress, so a second call in the
// new state sends nothing.
TEST_F(Tables, OurConfigurationRequestGoesWhenTheProgressCallsForIt)
{
    BTL_CONN *c = link(9, BTH_CTRLR_TYPE_BREDR, 0x0049);
    const uint8_t i = BtL_Alloc_CO_Ch(kTablesPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr);
    BtLCOCh[i].Conn = c;
    const struct Case {
        uint16_t progress;
        uint8_t continuation;
        bool sent;
        uint16_t after;
    } cases[] = {
        {BTL_CFG_NONE, 0, true, BTL_CFG_LOC_SENT},
        {BTL_CFG_REM_OK, 0, true, BTL_CFG_LOC_SENT_REM_OK},
        {BTL_CFG_LOC_SENT, 0, false, BTL_CFG_LOC_SENT},
        {BTL_CFG_LOC_SENT_REM_OK, 0, false, BTL_CFG_LOC_SENT_REM_OK},
        {4, 0, false, 4},
        {BTL_CFG_NONE, 1, false, BTL_CFG_NONE},
        {BTL_CFG_REM_OK, 1, false, BTL_CFG_REM_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.progress << " continuation " << int{c.continuation});
        bredr_frames::clear_frames();
        BtLCOCh[i].CfgSt = c.progress;
        BtLCOCh[i].continuation = c.continuation;
        BtL_SendConfigRequestIfNeeded(i);
        EXPECT_EQ(BtLCOCh[i].CfgSt, c.after);
        const auto sent = bredr_frames::frames();
        // The count is asserted before sent[0] is read. Code 0x04 is the L2CAP Configuration
        // Request.
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].code, 0x04);
        }
    }
    bredr_frames::clear_frames();
    // BTL_MAX_CO_CH is one past the last index, so the call must send nothing and log the failed
    // range check.
    BtL_SendConfigRequestIfNeeded(BTL_MAX_CO_CH);
    EXPECT_TRUE(bredr_frames::frames().empty());
    BtL_Free_CO_Ch(i);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "idx < 8"));
}

} // namespace
