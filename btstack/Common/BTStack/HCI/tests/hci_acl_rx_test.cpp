/*
 * Feeds received ACL and SCO packets to the HCI layer and checks what becomes of them. Packets are
 * built byte by byte, so that header and data can disagree, and handed to BtH_Rx_ACL for a link
 * with handle 0x0021. The outcome is read from the recorded L2CAP deliveries, the log and the
 * number of free buffer nodes.
 */
#include "bt_hci_acl.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::L2capPacket;

// The values wrap after 255, so 1200 bytes repeat the run 0 to 255.
Bytes counting(size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

// An ACL packet as the transport hands it over: handle and flags, length, data.
Bytes packet(uint16_t word, uint16_t length, size_t present)
{
    // The word holds the handle in its low 12 bits, the packet boundary flag in bits 12 and 13 and
    // the broadcast flag in bits 14 and 15: 0x5021 is handle 0x0021 with both flags 1.
    Bytes b = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
               static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    const Bytes data = counting(present);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class AclReceive : public hci_bench::HciEventBench
{
  protected:
    void SetUp() override
    {
        // The base empties the link table, so the link can only be made after it.
        HciEventBench::SetUp();
        link(1, BTH_LINK_ACL, 0x0021, BTH_DIR_REMOTE);
        azurn_testing::clear_l2cap_received();
    }
    static void receive(const Bytes &bytes) { BtH_Rx_ACL(hci_bench::params(bytes, 1), &BtHHost); }
};

TEST_F(AclReceive, OnlyWellFormedPacketsOfKnownLinksReachL2cap)
{
    struct Case {
        const char *name;
        Bytes bytes;
        std::vector<L2capPacket> delivered;
        const char *logged; // part of a BT_HCI line, or null
    };
    const Bytes three = counting(3);
    const Case cases[] = {
        {"first flushable fragment", packet(0x2021, 3, 3), {{0x0021, 2, 0, three}}, nullptr},
        {"continuation, broadcast bits", packet(0x5021, 3, 3), {{0x0021, 1, 1, three}}, nullptr},
        {"unknown handle: freed silently", packet(0x2022, 3, 3), {}, nullptr},
        {"shorter than its header", {0x21, 0x20, 0x03}, {}, "shorter than its header"},
        {"fewer bytes than announced", packet(0x2021, 5, 3), {}, "3 data bytes for 5 announced"},
        {"more bytes than announced", packet(0x2021, 2, 3), {}, "3 data bytes for 2 announced"},
        {"over the limit, all present",
         packet(0x2021, 1200, 1200),
         {{0x0021, 2, 0, counting(1200)}},
         "ACL:Buffer overflow"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::log_clear();
        azurn_testing::clear_l2cap_received();
        const uint32_t free_before = hci_bench::free_nodes();
        receive(c.bytes);
        EXPECT_EQ(azurn_testing::l2cap_received(), c.delivered);
        if (c.logged != nullptr)
            EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", c.logged));
        else
            EXPECT_TRUE(azurn_testing::log_lines("BT_HCI").empty());
        // Delivered or dropped, a packet must leave its buffer back in the pool.
        EXPECT_EQ(hci_bench::free_nodes(), free_before);
    }
}

TEST_F(AclReceive, TheLinkCountsTheWholePacket)
{
    receive(packet(0x2021, 3, 3));
    // 7 is the 4 header bytes plus 3 data bytes.
    EXPECT_TRUE(has_call("Bt_QOS_ACL_receive 7"));
}

TEST_F(AclReceive, ScoDataIsDiscarded)
{
    const uint32_t free_before = hci_bench::free_nodes();
    // A SCO header has a one-byte length: handle 0x0044, length 1, then the data byte 7.
    BtH_Rx_SCO(hci_bench::params({0x44, 0x00, 0x01, 0x07}, 1), &BtHHost);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "Sco packet discarded"));
    EXPECT_EQ(hci_bench::free_nodes(), free_before);
}

} // namespace
