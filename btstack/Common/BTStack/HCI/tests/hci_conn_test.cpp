/*
 * Checks the table of links: how entries are allocated, found, given a handle and removed, and
 * which HCI commands the link requests queue from them. An entry starts as pending and counts as
 * an established link only once it has a real connection handle, which the cases write straight
 * into the global BtHConn. Each case begins with an empty table and compares queued frames byte
 * for byte.
 */
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

namespace
{

using hci_bench::Bytes;
using hci_bench::queued;

class LinkTable : public hci_bench::HciBench
{
  protected:
    void SetUp() override
    {
        // The bench is set up first, then the link table is emptied, so that the first allocation
        // gets index 0 as the cases expect.
        HciBench::SetUp();
        BtH_Init_ConnTable();
    }
    static const uint8_t *address(uint8_t last)
    {
        // The buffers are static so that the returned pointer stays valid after the call. Numbers
        // eight apart share one buffer: asking for 9 would overwrite the address returned for 1.
        static uint8_t addresses[8][6];
        uint8_t *a = addresses[last % 8];
        const uint8_t bytes[6] = {last, 0x22, 0x33, 0x44, 0x55, 0x66};
        memcpy(a, bytes, 6);
        return a;
    }
    // An ACL link up with that handle.
    static uint16_t connect(uint8_t last, uint16_t handle)
    {
        // A new entry is pending. Writing the handle is what turns it into an established link for
        // the look-ups.
        const uint16_t i = BtH_Alloc_Conn(address(last), BTH_LINK_ACL);
        BtHConn[i].linkType = BTH_LINK_ACL;
        BtHConn[i].ConnHnd = handle;
        return i;
    }
};

// Indexes are handed out in order from 0, and a seventh address gets BTH_INVALID_IDX without
// changing the count.
TEST_F(LinkTable, SixEntriesThenNone)
{
    for (uint8_t i = 0; i < 6; ++i)
        EXPECT_EQ(BtH_Alloc_Conn(address(i), BTH_LINK_ACL), i);
    EXPECT_EQ(BtH_Alloc_Conn(address(6), BTH_LINK_ACL), BTH_INVALID_IDX);
    EXPECT_EQ(BtHConnCount, 6);
}

TEST_F(LinkTable, LookUpsAndRemoval)
{
    const uint16_t i = BtH_Alloc_Conn(address(1), BTH_LINK_ACL);
    BtHConn[i].linkType = BTH_LINK_ACL;
    // Allocating the same address and link type again returns the existing entry, so a repeated
    // request does not use a second slot.
    EXPECT_EQ(BtH_Alloc_Conn(address(1), BTH_LINK_ACL), i);
    EXPECT_EQ(BtHConnCount, 1);
    // Being set up: found by index, not as an established link.
    EXPECT_EQ(BtHConn[i].ConnHnd, BTH_CONN_PENDING);
    EXPECT_EQ(BtH_Find_Link_IdxEx(address(1), BTH_LINK_ACL, BTH_CTRLR_TYPE_BREDR), i);
    EXPECT_EQ(BtH_Find_Link(address(1), BTH_LINK_ACL), nullptr);
    EXPECT_EQ(BtH_Find(address(1), BTH_LINK_ACL, BTH_CONN_PENDING), i);
    BtHConn[i].ConnHnd = 0x0042;
    EXPECT_EQ(BtH_Find_Link(address(1), BTH_LINK_ACL), &BtHConn[i]);
    EXPECT_EQ(BtH_Find_Link_ConnHnd(0x0042), i);
    // Free entries carry this handle, so it must be refused as a search key, or the search would
    // return an unused slot.
    EXPECT_EQ(BtH_Find_Link_ConnHnd(BTH_CONN_FREE), BTH_INVALID_IDX);
    EXPECT_EQ(BtH_GetNbAclLink(), 1u);
    EXPECT_EQ(BtH_Find_Link_IdxEx(nullptr, BTH_LINK_ACL, BTH_CTRLR_TYPE_BREDR), BTH_INVALID_IDX);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "NULL bdaddr !!"));

    // Removal frees the slot for another address. The next allocation gets the same index with its
    // type and packet types set afresh.
    BtH_Remove_Conn(i);
    EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_NONE);
    EXPECT_EQ(BtH_GetCtrlrType(i), BTH_CTRLR_TYPE_NONE);
    EXPECT_EQ(BtHConnCount, 0);
    EXPECT_EQ(BtH_Alloc_Conn(address(2), BTH_LINK_ACL), i);
    EXPECT_EQ(BtHConn[i].type, BTH_CTRLR_TYPE_BREDR);
    EXPECT_EQ(BtHConn[i].aclPktTypes, BTH_ACL_PKT_TYPES_DEFAULT);
    // Index 7 lies outside the six entries. The accessors answer with the values of a free entry
    // instead of reading past the table.
    EXPECT_EQ(BtH_GetCtrlrType(7), BTH_CTRLR_TYPE_NONE);
    EXPECT_EQ(BtH_GetConnHandle(7), BTH_CONN_FREE);
}

// The first request marks the link as disconnecting, so the second is only logged and a single
// frame is queued. An address without a link gives BTH_INVALID_IDX.
TEST_F(LinkTable, ASecondDisconnectionIsNotSent)
{
    connect(3, 0x0043);
    EXPECT_NE(BtH_LP_DisconnectReq(address(3), BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL, 0x13),
              BTH_INVALID_IDX);
    BtH_LP_DisconnectReq(address(3), BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL, 0x13);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "ACL is already Disconnecting"));
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x06, 0x04, 0x03, 0x43, 0x00, 0x13}}));
    EXPECT_EQ(BtH_LP_DisconnectReq(address(4), BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL, 0x13),
              BTH_INVALID_IDX);
}

TEST_F(LinkTable, ConnectionAnswersAndAcceptTimeOut)
{
    // The second argument accepts or refuses. When accepting, the third chooses the role: 1 gives
    // role 0, master, and 0 gives role 1, slave. A refusal is sent with reason 0x0D.
    BtH_LP_ConnectRsp(address(5), 1, 1);
    BtH_LP_ConnectRsp(address(5), 1, 0);
    BtH_LP_ConnectRsp(address(5), 0, 0);
    // The time is given in milliseconds and sent in slots of 0.625 ms: 5000 / 0.625 = 8000 =
    // 0x1F40, low byte first as 40 1F.
    BtH_WriteConnectionAcceptTimeout(5000);
    BtH_LP_ConnectReqCancel(address(5));
    // A null address queues nothing, so the expected list has one cancel frame.
    BtH_LP_ConnectReqCancel(nullptr);
    const Bytes a = {5, 0x22, 0x33, 0x44, 0x55, 0x66};
    const auto with = [&](Bytes head, Bytes tail) {
        head.insert(head.end(), a.begin(), a.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(queued(), (std::vector<Bytes>{with({0x01, 0x09, 0x04, 0x07}, {0x00}),
                                            with({0x01, 0x09, 0x04, 0x07}, {0x01}),
                                            with({0x01, 0x0A, 0x04, 0x07}, {0x0D}),
                                            {0x01, 0x16, 0x0C, 0x02, 0x40, 0x1F},
                                            with({0x01, 0x08, 0x04, 0x06}, {})}));
}

// Handles are tried downwards from 0x0EFF. Once a link uses 0x0EFF the next assignment gives
// 0x0EFE. The argument selects where the handle is stored: 1 for active broadcasts, 2 for piconet
// broadcasts.
TEST_F(LinkTable, BroadcastHandlesAvoidUsedOnes)
{
    EXPECT_EQ(BtH_Assign_BCConnHnd(1), 0x0EFF);
    EXPECT_EQ(BtHBroadcastActive, 0x0EFF);
    connect(1, 0x0EFF);
    EXPECT_EQ(BtH_Assign_BCConnHnd(2), 0x0EFE);
    EXPECT_EQ(BtHBroadcastPiconet, 0x0EFE);
}

// The upper layer gets its connect confirmation before the connection event, and the entry is free
// afterwards, so the index must not be used again.
TEST_F(LinkTable, AFailedConnectionIsReportedAndRemoved)
{
    const uint16_t i = BtH_Alloc_Conn(address(1), BTH_LINK_ACL);
    BtH_ForceConnectionFailure(i);
    EXPECT_EQ(azurn_testing::layer_calls(),
              (std::vector<std::string>{"BtL_LP_ConnectCfm 0", hci_bench::HciEventBench::conn_event(
                                                                   MBT_ACL_CONN_ERROR_PHY)}));
    EXPECT_EQ(MBT_ACL_CONN_ERROR_PHY, 0x300015Au);
    EXPECT_EQ(BtH_GetCtrlrType(i), BTH_CTRLR_TYPE_NONE);
}

} // namespace
