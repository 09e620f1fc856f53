/*
 * Feeds ACL fragments into L2CAP's receive path and checks what comes out: PDUs reassembled for
 * the LE fixed channels, signalling commands cut apart and answered, and data delivered to or
 * dropped for a connection-oriented channel. One LE and one BR/EDR link are made for each case,
 * and rx() picks between them by handle. Results are read from the recorded deliveries, the frames
 * sent back, the log and the count of free buffers. Fragments of a PDU must be handed in order, as
 * the partial PDU is kept between calls.
 */
#include "bredr_frames.h"
#include "bt_l2cap_modes.h"
#include "l2cap_bench.h"

#include "platform_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using azurn_testing::Delivery;
using l2cap_bench::Bytes;
using l2cap_bench::counting;
using l2cap_bench::pdu;

constexpr uint16_t kRxLe = 0x0040;
constexpr uint16_t kRxBrEdr = 0x0041;

// One ACL fragment: flag 2 starts a PDU and flag 1 continues it.
struct Packet {
    uint8_t pbf;
    Bytes bytes;
};

// The BR/EDR link's signalling is answered over the stack's line to the fake controller.
class Receive : public l2cap_bench::L2capBench
{
  protected:
    // Replaces the bench's platform start, not its whole SetUp, which calls this before it
    // initialises L2CAP.
    void start_lower() override { bredr_frames::start_link(); }
    void SetUp() override
    {
        L2capBench::SetUp();
        le_ = link(1, BTH_CTRLR_TYPE_LE, kRxLe);
        bredr_ = link(2, BTH_CTRLR_TYPE_BREDR, kRxBrEdr);
    }
    static bool logged(const char *text)
    {
        return testing_drivers::logged_containing("rt_post", text);
    }
    // A basic channel on the BR/EDR link in entry 5 (CID 0x45), open.
    BTL_COCH &channel(const BtL_PSMSettings *row)
    {
        const uint8_t address[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 2};
        uint8_t index = 0;
        // Entries are taken in order from an empty table, so the sixth allocation is entry 5,
        // whose CID is 0x40 + 5. The first five stay allocated merely to get there.
        for (int i = 0; i < 6; ++i)
            index = BtL_Alloc_CO_Ch(address, 0x1001, BTH_CTRLR_TYPE_BREDR, row);
        EXPECT_EQ(index, 5);
        BTL_COCH &ch = BtLCOCh[5];
        // State and link are set by hand, so no connect or configuration exchange is needed; the
        // caller still has to set where the data goes.
        ch.state = BTL_ST_OPEN;
        ch.Conn = bredr_;
        return ch;
    }
    BTL_CONN *le_ = nullptr;
    BTL_CONN *bredr_ = nullptr;
};

TEST_F(Receive, LeFixedChannelsReassembleWithinTheirLimits)
{
    // A null log means the log is not checked, not that nothing was logged. In the overlong
    // continuation 5 + 8 bytes pass the announced 10. With a header of 600, 27 + 490 make 517,
    // still below the header, so it is the channel's own limit that discards the PDU; likewise 23
    // bytes of an announced 30 on the signalling channel.
    const struct Case {
        const char *name;
        std::vector<Packet> packets;
        std::vector<std::pair<std::string, size_t>> delivered; // consumer, bytes
        const char *log;
    } cases[] = {
        {"30-byte ATT PDU as 27 + 3",
         {{2, pdu(4, 30, 27)}, {1, counting(27, 3)}},
         {{"Bt_ATT_DataCb", 30}},
         nullptr},
        {"SM PDU in one packet", {{2, pdu(6, 11, 11)}}, {{"BLE_SM_DataCb", 11}}, nullptr},
        {"flag 3", {{3, pdu(4, 5, 5)}}, {}, "L2CAP LE packet discarded (bad pbf)"},
        {"flag 0",
         {{2, pdu(4, 10, 5)}, {0, counting(5, 5)}},
         {},
         "L2CAP LE packet discarded (bad pbf)"},
        {"new start over a partial PDU",
         {{2, pdu(5, 20, 10)}, {2, pdu(5, 8, 8)}},
         {{"BLE_L2CAP_Signaling_DataCb", 8}},
         "L2CAP partial LE packet discarded"},
        {"continuation past the expected length",
         {{2, pdu(4, 10, 5)}, {1, counting(5, 8)}},
         {},
         "L2CAP LE packet discarded (too long)"},
        {"continuation without a start", {{1, counting(0, 8)}}, {}, nullptr},
        {"ATT header of 600, cut at the limit",
         {{2, pdu(4, 600, 27)}, {1, counting(27, 490)}},
         {},
         "L2CAP LE packet discarded (too long)"},
        {"LE signalling header of 30, cut at the limit",
         {{2, pdu(5, 30, 23)}},
         {},
         "L2CAP LE packet discarded (too long)"},
        {"3-byte start fragment",
         {{2, {4, 0, 4}}, {1, counting(0, 4)}},
         {},
         "L2CAP start fragment shorter than its header"},
        {"start longer than its header", {{2, pdu(4, 3, 5)}}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_deliveries();
        azurn_testing::log_clear();
        for (const Packet &p : c.packets)
            rx(kRxLe, p.pbf, p.bytes);
        const std::vector<Delivery> got = azurn_testing::deliveries();
        ASSERT_EQ(got.size(), c.delivered.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].consumer, c.delivered[i].first);
            EXPECT_EQ(got[i].bytes, counting(0, c.delivered[i].second));
            // The consumer gets the index of the HCI link, not L2CAP's own.
            EXPECT_EQ(got[i].index, BtH_GetConnIdxFromConn(le_->LPConn));
            EXPECT_FALSE(got[i].k7);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        // A fresh start for the next case.
        rx(kRxLe, 2, pdu(4, 1, 1));
        rx(kRxLe, 2, pdu(5, 1, 1));
        rx(kRxLe, 2, pdu(6, 1, 1));
    }
}

// Each PDU goes to the row registered for its CID; a CID left without one has the idle row,
// which drops its PDUs.
TEST_F(Receive, LeFixedChannelPdusGoToTheRowOfTheirCid)
{
    const struct {
        uint16_t cid;
        const char *consumer;
    } channels[] = {{4, "Bt_ATT_DataCb"}, {5, "BLE_L2CAP_Signaling_DataCb"}, {6, "BLE_SM_DataCb"}};
    for (const auto &ch : channels) {
        SCOPED_TRACE(ch.consumer);
        azurn_testing::clear_deliveries();
        {
            // A null row cannot say which CID it is for, so the setter turns null into a removal
            // of this CID. When the inner scope ends the former row is registered again, which the
            // second packet below relies on.
            const azurn_testing::ScopedRecord<BTL_FIXED_CHANNEL> none(
                [&](const BTL_FIXED_CHANNEL *row) {
                    if (row != nullptr)
                        BtL_RegisterFixedChannel(row);
                    else
                        BtL_RemoveFixedChannel(ch.cid);
                },
                [&] { return BtL_FixedChannel(ch.cid); }, nullptr);
            EXPECT_EQ(BtL_FixedChannel(ch.cid), &BtL_IdleFixedChannel);
            rx(kRxLe, 2, pdu(ch.cid, 5, 5));
            EXPECT_TRUE(azurn_testing::deliveries().empty()) << "dropped";
        }
        rx(kRxLe, 2, pdu(ch.cid, 5, 5));
        const auto got = azurn_testing::deliveries();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].consumer, ch.consumer);
        EXPECT_EQ(got[0].bytes, counting(0, 5));
        EXPECT_FALSE(got[0].k7) << "the consumer runs without the K7 mutex";
    }
    // Only the three LE fixed channels take a row.
    static const BTL_FIXED_CHANNEL dynamic = {0x0040, [](uint16_t, BLM_BUF *) {}, [](uint16_t) {},
                                              [](uint16_t) {}};
    // A CID outside 4 to 6 is refused: the lookup still gives the idle row and the refusal is
    // logged.
    BtL_RegisterFixedChannel(&dynamic);
    EXPECT_EQ(BtL_FixedChannel(0x0040), &BtL_IdleFixedChannel);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LOG", "LE fixed channel CID"));
}

// Each command the receive path cuts out is answered by the command processor: an Echo
// Request by an Echo Response of its identifier.
TEST_F(Receive, SignallingPdusAreCutIntoCommands)
{
    const auto answers = [] {
        std::vector<std::pair<uint8_t, uint8_t>> out; // code, identifier
        for (const bredr_frames::Frame &f : bredr_frames::frames())
            out.emplace_back(f.code, f.id);
        return out;
    };
    using Answers = std::vector<std::pair<uint8_t, uint8_t>>;
    const Bytes one = {0x08, 0x01, 0x38, 0x00}; // echo request of 56 bytes
    // The header announces 60 bytes but none are added here; the 4-byte command header and its 56
    // bytes of data follow and make up the 60.
    Bytes sixty = pdu(1, 60, 0);
    sixty.insert(sixty.end(), one.begin(), one.end());
    const Bytes body = counting(0, 56);
    sixty.insert(sixty.end(), body.begin(), body.end());
    rx(kRxBrEdr, 2, sixty);
    EXPECT_EQ(answers(), (Answers{{0x09, 0x01}}));

    // The same in two fragments is longer than a fragmented signalling PDU may be.
    bredr_frames::clear_frames();
    // The cut falls after the 4-byte basic header and 30 bytes of payload, leaving the other 30
    // for the continuation.
    rx(kRxBrEdr, 2, Bytes(sixty.begin(), sixty.begin() + 34));
    rx(kRxBrEdr, 1, Bytes(sixty.begin() + 34, sixty.end()));
    EXPECT_TRUE(answers().empty());

    // A short PDU in two fragments is gathered, processed once, and its buffers go back.
    const Bytes echo = {0x0C, 0x00, 0x01, 0x00, 0x08, 0x02, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    // The payload is 12 bytes, a 4-byte command header and 8 of data. The cut after 10 bytes
    // leaves the command split within its data, so it cannot be processed before the second
    // fragment.
    rx(kRxBrEdr, 2, Bytes(echo.begin(), echo.begin() + 10));
    rx(kRxBrEdr, 1, Bytes(echo.begin() + 10, echo.end()));
    EXPECT_EQ(answers(), (Answers{{0x09, 0x02}}));

    // Three commands, the second and third from an odd address, one by one and in order.
    bredr_frames::clear_frames();
    const std::vector<Bytes> commands = {{0x08, 0x03, 0x01, 0x00, 0x07},
                                         {0x08, 0x04, 0x02, 0x00, 0x02, 0x00},
                                         {0x08, 0x05, 0x00, 0x00}};
    // The commands are 5, 6 and 4 bytes long, 15 in all, so the second starts at offset 5 and the
    // third at 11.
    Bytes three = pdu(1, 15, 0);
    for (const Bytes &c : commands)
        three.insert(three.end(), c.begin(), c.end());
    rx(kRxBrEdr, 2, three);
    EXPECT_EQ(answers(), (Answers{{0x09, 0x03}, {0x09, 0x04}, {0x09, 0x05}}));
}

TEST_F(Receive, DataOnAFreeChannelIsDiscarded)
{
    // No case step allocated a channel, so CID 0x45 names a free entry. The second packet fails
    // earlier, since no link has handle 0x0777.
    rx(kRxBrEdr, 2, pdu(0x45, 4, 4));
    EXPECT_TRUE(logged("L2CAP discard"));
    rx(0x0777, 2, pdu(0x45, 4, 4));
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "L2CAP:NULL connection pointer"));
}

TEST_F(Receive, ABasicPduAboveInMtuIsKeptUpToInMtu)
{
    BtL_PSMSettings row = {0x1001, BTL_IF_MEMORY, 0, nullptr, 0, 0};
    BTL_COCH &ch = channel(&row);
    uint8_t area[40] = {};
    // The MTU is tied to the size of the area, so a write kept within InMTU cannot leave the
    // array.
    ch.locCfg.mtu = sizeof area;
    ch.readDest = area;
    // The header's 60 already exceeds the MTU of 40, which is logged, yet the first 30 bytes fit
    // and are stored. The next 20 would reach 50, so that fragment is dropped and the count of
    // received bytes returns to 0 without waiting for the rest.
    rx(kRxBrEdr, 2, pdu(0x45, 60, 30));
    EXPECT_TRUE(logged("L2CAP packet too long"));
    EXPECT_EQ(Bytes(area, area + 30), counting(0, 30));
    rx(kRxBrEdr, 1, counting(30, 20));
    EXPECT_TRUE(logged("L2CAP packet too big : dropped"));
    EXPECT_EQ(bredr_->rxReceived, 0);
}

BLM_BUF *kept;
uint32_t ready_length;

// The buffer has to be picked up from the channel's destination here, because the slot is null
// again once the callback has returned. The last argument is the channel's blob, used by the case
// to choose whether to lock.
void keep_sdu(uint8_t channel, uint32_t error, uint32_t length, uint32_t lock)
{
    EXPECT_EQ(error, 0u);
    ready_length = length;
    kept = *static_cast<BLM_BUF **>(BtLCOCh[channel].readDest);
    if (lock != 0)
        BLM_Buf_LockEx(kept);
}

TEST_F(Receive, ABufferSduSurvivesOnlyWhenTheCallbackLocksIt)
{
    BtL_PSMSettings row = {0x1001, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
    BTL_COCH &ch = channel(&row);
    BLM_BUF *destination = nullptr;
    ch.readDest = &destination;
    ch.DataReadyCB = keep_sdu;
    for (const uint32_t lock : {0u, 1u}) {
        SCOPED_TRACE(lock);
        // Without the lock the buffer returns to the pool after the callback, so kept must not be
        // touched then. With it the case holds a reference of its own, sees fewer free nodes and
        // has to free the buffer to restore the count.
        ch.blob = lock;
        const uint32_t before = l2cap_bench::free_buffer_nodes();
        rx(kRxBrEdr, 2, pdu(0x45, 30, 20));
        rx(kRxBrEdr, 1, counting(20, 10));
        EXPECT_EQ(ready_length, 30u);
        EXPECT_EQ(destination, nullptr);
        if (lock != 0) {
            ASSERT_EQ(BLM_Buf_DataLen(kept), 30);
            EXPECT_LT(l2cap_bench::free_buffer_nodes(), before);
            BtK_Buf_FreeEx(kept);
        }
        EXPECT_EQ(l2cap_bench::free_buffer_nodes(), before);
    }
}

} // namespace
