/*
 * Checks how ACL data is sent and how the controller's buffers are counted. The AclSend cases send
 * over a running link to a fake controller, with one connection and 8 ACL buffers; each accepted
 * packet takes a buffer until the controller reports it completed. What reached the fake arrives
 * asynchronously, so it is polled for, while the counters can be read right after a send. The
 * remaining cases need no controller: they compute buffer space from a local context or read
 * commands left in the queue.
 */
#include "azurn_locked.h"
#include "bt_hci_acl.h"
#include "bt_hci_evt.h"
#include "blm_count.h"
#include "hci_bench.h"
#include "eventually.h"
#include "stack_link.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;

// Leaves room ahead of the payload for the ACL header that goes out before it.
BLM_BUF *data(const Bytes &bytes)
{
    return hci_bench::params(bytes, BTH_ACL_HEADER);
}

// ACL data to the fake controller over the real link.
class AclSend : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // The connection is entered in the table by hand, type and handle included, as no connection
    // event arrives to fill it. The buffer counts are set last, under the HCI lock, replacing
    // whatever the host held before.
    void SetUp() override
    {
        ASSERT_EQ(azurn_testing::start_stack_link(fake_, 2), 0);
        BtH_Init_ConnTable();
        azurn_testing::clear_layer_calls();
        const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
        index_ = BtH_Alloc_Conn(a, BTH_LINK_ACL);
        BtHConn[index_].linkType = BTH_LINK_ACL;
        BtHConn[index_].ConnHnd = 0x0021;
        // 8 ACL buffers and no LE buffers, none of them in flight.
        AzurnLocked held(hc().hciMutex);
        hc().aclTotalPkts = 8;
        hc().aclPktLength = 339;
        hc().aclPktsInFlight = 0;
        hc().leTotalPkts = 0;
        hc().lePktLength = 0;
        hc().lePktsInFlight = 0;
    }
    static BtH_HC_CTX &hc() { return BtHHost.BtHHC; }
    // Sends with the HCI lock held; the credit test calls BtH_Tx_ACL directly because it needs the
    // unlocked path.
    uint32_t send(const Bytes &bytes)
    {
        sup_mutex_lock(&hc().hciMutex);
        const uint32_t sent = BtH_Tx_ACL(data(bytes), &BtHConn[index_], BtHConn[index_].ConnHnd);
        sup_mutex_unlock(&hc().hciMutex);
        return sent;
    }
    size_t acl_received() const
    {
        size_t n = 0;
        for (const HciRecord &r : fake_.records())
            n += r.kind == HciRecord::Kind::Acl && r.dir == HciRecord::Dir::ToController ? 1 : 0;
        return n;
    }
    FakeController fake_;
    uint16_t index_ = 0;
};

TEST_F(AclSend, TheNinthPacketWaitsForCompletedPackets)
{
    const uint32_t free_before = hci_bench::free_nodes();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(send({1, 2, 3}), 1u);
    // Free space is the packet length times the free buffers, here 339 * (8 - 8).
    EXPECT_EQ(BtH_ModuleFreeSpace(&hc()), 0u);
    EXPECT_EQ(send({4}), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "Condition (FALSE)"));
    ASSERT_TRUE(testing_board::eventually([&] { return acl_received() == 8; }));
    EXPECT_EQ(hc().aclPktsInFlight, 8);
    EXPECT_EQ(BtHConn[index_].pktsInFlight, 8);
    // Two back: sending resumes.
    BtHHost.mainState = BTH_MAINST_READY;
    // Number Of Completed Packets for one handle, 0x0021, with a count of 2: packets in flight
    // fall from 8 to 6, leaving room for the next send.
    BtH_Rx_Evt(hci_bench::event({0x13, 0x05, 0x01, 0x21, 0x00, 0x02, 0x00}));
    EXPECT_EQ(send({5, 6}), 1u);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_received() == 9; }));
    // Type byte 2, then 0x2021 little-endian (handle 0x0021, boundary flag 2), length 2 and the
    // payload.
    EXPECT_EQ(fake_.records().back().bytes, (Bytes{0x02, 0x21, 0x20, 0x02, 0x00, 5, 6}));
    EXPECT_TRUE(testing_board::eventually([&] { return hci_bench::free_nodes() == free_before; }));
    // The host is global, so its state must not stay READY for later cases.
    BtHHost.mainState = BTH_MAINST_IDLE;
}

// The sender counts its packets with no HCI lock while the receive thread takes the credits
// the controller gives back for them: not one count may be lost either way.
TEST_F(AclSend, CreditsComingBackWhileSendingLeaveNothingInFlight)
{
    constexpr int kPackets = 2000;
    BtHHost.mainState = BTH_MAINST_READY;
    // The receive thread is already running, so the handler is published with an atomic store.
    __atomic_store_n(&hc().eventHandler, &BtH_Rx_Evt, __ATOMIC_RELEASE);
    fake_.complete_acl(BtHConn[index_].ConnHnd);
    for (int i = 0; i < kPackets; ++i) {
        // A send without a free buffer returns 0, as the ninth packet above does, so each one
        // waits for room. With 8 buffers, 2000 packets need each buffer about 250 times, which
        // gives a lost count many chances to show.
        ASSERT_TRUE(testing_board::eventually([&] { return BtH_ModuleFreeSpace(&hc()) != 0; }))
            << "packet " << i << ", " << blm_count(hc().aclPktsInFlight) << " in flight";
        ASSERT_EQ(
            BtH_Tx_ACL(data({static_cast<uint8_t>(i)}), &BtHConn[index_], BtHConn[index_].ConnHnd),
            1u);
    }
    // Both the controller's and the link's counter must return to 0; a lost credit would leave one
    // of them above it for good.
    const bool drained = testing_board::eventually([&] {
        return blm_count(hc().aclPktsInFlight) == 0 && blm_count(BtHConn[index_].pktsInFlight) == 0;
    });
    EXPECT_TRUE(drained) << blm_count(hc().aclPktsInFlight) << " in flight";
    EXPECT_EQ(acl_received(), static_cast<size_t>(kPackets));
    EXPECT_FALSE(azurn_testing::logged("BT_HCI", "HCI : bad packet count"));
    EXPECT_FALSE(azurn_testing::logged("BT_HCI", "Resetting ACL pending packets"));
    fake_.stop_completing_acl(BtHConn[index_].ConnHnd);
    BtHHost.mainState = BTH_MAINST_IDLE;
}

TEST_F(AclSend, BoundaryFlagZeroWithoutTheFeatureBecomesTwoForGood)
{
    // A controller without non-flushable packet boundary flags, whatever an earlier boot read.
    BtHHost.localFeatures[6] &= static_cast<uint8_t>(~0x40);
    BtHConn[index_].pbFlag = BTH_PB_FIRST_NON_FLUSHABLE;
    EXPECT_EQ(send({1}), 1u);
    // The replacement flag is stored in the link record, so the second send starts from it.
    EXPECT_EQ(BtHConn[index_].pbFlag, BTH_PB_FIRST_FLUSHABLE);
    EXPECT_EQ(send({2}), 1u);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_received() == 2; }));
    for (const HciRecord &r : fake_.records()) {
        if (r.kind == HciRecord::Kind::Acl) {
            // High byte of the handle word: flag 2 gives 0x2021 and so 0x20, where flag 0 would
            // give 0x00.
            EXPECT_EQ(r.bytes[2], 0x20);
        }
    }
}

TEST_F(AclSend, LeDataUsesTheAclBuffersWithoutLeBuffers)
{
    BtHConn[index_].type = BTH_CTRLR_TYPE_LE;
    EXPECT_EQ(send({1}), 1u);
    EXPECT_EQ(hc().aclPktsInFlight, 1);
    // Once the controller has LE buffers, LE data is counted against them alone: the second packet
    // takes the only one, and the third is refused although 7 ACL buffers are free.
    hc().lePktLength = 27;
    hc().leTotalPkts = 1;
    EXPECT_EQ(send({2}), 1u);
    EXPECT_EQ(hc().lePktsInFlight, 1);
    EXPECT_EQ(hc().aclPktsInFlight, 1);
    EXPECT_EQ(send({3}), 0u);
    hc().lePktsInFlight = 0;
    hc().lePktLength = 0;
}

TEST_F(AclSend, ADeadHandleIsDropped)
{
    sup_mutex_lock(&hc().hciMutex);
    // The record still holds the live handle 0x0021; the handle passed in decides the drop, and a
    // dropped packet takes no buffer.
    EXPECT_EQ(BtH_Tx_ACL(data({1}), &BtHConn[index_], BTH_CONN_DISC), 0u);
    sup_mutex_unlock(&hc().hciMutex);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "ACL: packet belonging to a dead connection"));
    EXPECT_EQ(hc().aclPktsInFlight, 0);
}

class AclSpace : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

// The products are 251 * 300 = 75300 and 1021 * 80 = 81680, both beyond 16 bits, and must read as
// 0xFFFF rather than wrap (75300 would become 9764). Below the limit the product is exact: 339 * 8
// = 2712.
TEST_F(AclSpace, ProductsAboveTheLimitReadAsFull)
{
    BtH_HC_CTX hc = {};
    hc.lePktLength = 251;
    hc.leTotalPkts = 300;
    EXPECT_EQ(BtH_LE_ModuleTotalSpace(&hc), 0xFFFFu);
    hc.aclPktLength = 1021;
    hc.aclTotalPkts = 80;
    EXPECT_EQ(BtH_ModuleTotalSpace(&hc), 0xFFFFu);
    hc.aclPktLength = 339;
    hc.aclTotalPkts = 8;
    EXPECT_EQ(BtH_ModuleTotalSpace(&hc), 2712u);
    hc.aclPktsInFlight = 3;
    EXPECT_EQ(BtH_ModuleFreeSpace(&hc), 339u * 5);
}

// The bench grants no command credits, so what is sent stays in the queue to be read.
class AclCommands : public hci_bench::HciBench
{
};

TEST_F(AclCommands, FlushAndFlowSettings)
{
    // Flush type 1 queues nothing; type 0 goes out as the last parameter byte.
    BtH_EnhancedFlush(0x0021, 1);
    EXPECT_TRUE(hci_bench::queued().empty());
    BtH_EnhancedFlush(0x0021, 0);
    // Parameters are little-endian: 1021 is 0x03FD and goes out as FD 03, 64 is the single byte
    // 0x40, and 8 and 2 take two bytes each.
    BtH_WriteHostBufferSize(1021, 64, 8, 2);
    EXPECT_EQ(hci_bench::queued(), (std::vector<Bytes>{{0x01, 0x5F, 0x0C, 0x03, 0x21, 0x00, 0x00},
                                                       {0x01, 0x33, 0x0C, 0x07, 0xFD, 0x03, 0x40,
                                                        0x08, 0x00, 0x02, 0x00}}));
}

} // namespace
