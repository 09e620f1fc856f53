// HCI reaches L2CAP and the link statistics through the records they register: a link's life
// as the recording records see it, and without records HCI acting as towards an idle layer.
#include "azurn_msgs.h"
#include "bt_hci_acl.h"
#include "bt_hci_evt.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using azurn_testing::L2capPacket;
using hci_bench::Bytes;
using hci_bench::event;

// Each static step feeds one HCI packet of a link's life on handle 0x0021. connected() must run
// first, since the other steps refer to that handle and to the in-flight counts it sets.
class LinkEvents : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        azurn_testing::clear_l2cap_received();
    }
    // Peer 1's incoming ACL link comes up on handle 0x0021, one packet in flight.
    static void connected()
    {
        link(1, BTH_LINK_ACL, BTH_CONN_PENDING, BTH_DIR_REMOTE);
        // Length 0x0B is 11 bytes: status, two handle bytes, six address bytes, link type and
        // encryption mode.
        Bytes complete = {0x03, 0x0B, 0x00, 0x21, 0x00};
        const Bytes address = peer_bytes(1);
        complete.insert(complete.end(), address.begin(), address.end());
        complete.insert(complete.end(), {0x01, 0x00});
        BtH_Rx_Evt(event(complete));
        // No packet was really sent, so the count is set by hand in the link and in the host;
        // completed() then has one to take off.
        BtHConn[BtH_Find_Link_ConnHnd(0x0021)].pktsInFlight = 1;
        BtHHost.BtHHC.aclPktsInFlight = 1;
    }
    // A first fragment of two bytes, the packet completed, the link gone.
    static void data()
    {
        // The first two bytes are 0x2021: handle 0x0021 in the low 12 bits and the first-fragment
        // flag 2 above them. With the length and two data bytes that makes 6 bytes, the size the
        // statistics record sees.
        BtH_Rx_ACL(hci_bench::params({0x21, 0x20, 0x02, 0x00, 0xAA, 0xBB}, 1), &BtHHost);
    }
    static void completed() { BtH_Rx_Evt(event({0x13, 0x05, 0x01, 0x21, 0x00, 0x01, 0x00})); }
    static void gone() { BtH_Rx_Evt(event({0x05, 0x04, 0x00, 0x21, 0x00, 0x13})); }
};

TEST_F(LinkEvents, TheRecordsSeeALinksLifeInOrder)
{
    connected();
    posts_arrived();
    data();
    completed();
    gone();
    EXPECT_TRUE(hci_bench::in_order(azurn_testing::layer_calls(),
                                    {"BtL_LP_ConnectInd", conn_event(MBT_ACL_ACLCONN_IND),
                                     "Bt_QOS_ACL_receive 6", "Bt_QOS_completed_packet 1",
                                     "BtL_LP_DisconnectInd 0", conn_event(MBT_ACL_DISCONN_IND)}));
    EXPECT_EQ(azurn_testing::l2cap_received(),
              (std::vector<L2capPacket>{{0x0021, 2, 0, {0xAA, 0xBB}}}));
}

TEST_F(LinkEvents, WithoutRecordsHciActsAsTowardsAnIdleLayer)
{
    // A null record is registered for each layer, and the scoped objects last until the test ends.
    const azurn_testing::ScopedRecord<BTH_LINK_EVENTS> no_l2cap(BtH_RegisterLinkEvents,
                                                                BtH_LinkEvents, nullptr);
    const azurn_testing::ScopedRecord<BTH_QOS_EVENTS> no_statistics(BtH_RegisterQosEvents,
                                                                    BtH_QosEvents, nullptr);
    connected();
    // Counted after the connection is up, so the comparison covers just what the data packet takes
    // and gives back.
    const uint32_t free_before = hci_bench::free_nodes();
    data();
    EXPECT_EQ(hci_bench::free_nodes(), free_before) << "the packet is freed";
    completed();
    gone();
    const auto calls = azurn_testing::layer_calls();
    EXPECT_TRUE(hci_bench::in_order(
        calls, {conn_event(MBT_ACL_ACLCONN_IND), conn_event(MBT_ACL_DISCONN_IND)}));
    // The messages about the connection still go out, but neither layer's functions may show up
    // among the calls.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string &c) {
        return c.starts_with("BtL_") || c.starts_with("Bt_QOS_");
    }));
    EXPECT_TRUE(azurn_testing::l2cap_received().empty());
    EXPECT_EQ(BtHHost.BtHHC.aclPktsInFlight, 0) << "the completed packet is credited all the same";
}

} // namespace
