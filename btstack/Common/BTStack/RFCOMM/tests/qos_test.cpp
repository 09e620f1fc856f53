// The link statistics' brakes: RFCOMM frames held while the slot use is high, delayed credit
// grants, the in-flight ring of ACL packets.
#include "rfcomm_fixture.h"

#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_qos_events.h"
#include "bt_l2cap_qos_events.h"
#include "bt_qos.h"
#include "byte_fields.h"
#include "link_removal.h"
#include "platform_threads.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "ozl/sup_time.h"
#include "ozl/sup_timer.h"

namespace rfcomm_test
{
namespace
{

class Qos : public Rfcomm
{
  protected:
    void SetUp() override
    {
        Rfcomm::SetUp();
        ul_ = register_ul(BTR_SCN_NONE);
    }

    // A window opened 500 ms ago in which 200 ACL packets of 5 slots were counted.
    static void busy_window()
    {
        qosData.maxSlot = 5;
        qosData.slotCounter = 1000;
        qosData.windowStart = static_cast<uint64_t>(sup_time_current()) - 500;
    }

    uint16_t ul_ = BTR_NONE;
};

TEST_F(Qos, HighSlotRateHoldsFramesWhileStreaming)
{
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    Bt_QOS_RFCOMM &block = BtRDLCI[BTR_CONN_SLOT(idx)].qos;
    ASSERT_EQ(block.hook, Bt_QOS_RFCOMM_tarpit);
    busy_window();
    Bt_QOS_SetStreamingPresent(1);
    const int64_t armed = now_us();
    EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("held"), 4), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_GT(block.holdUntil, 0u);
    // The stream ends and the hold time passes: the frame leaves on the retry 30 ms later.
    Bt_QOS_SetStreamingPresent(0);
    block.holdUntil = 1;
    time_to(armed + (BTR_QOS_RETRY_MS - 1) * 1000);
    EXPECT_TRUE(take().empty()) << "the retry came early";
    time_to(armed + BTR_QOS_RETRY_MS * 1000);
    EXPECT_EQ(take().size(), 1u);
    EXPECT_EQ(block.holdUntil, 0u);
}

TEST_F(Qos, RateOfTheSlotWindow)
{
    busy_window();
    Bt_QOS_SetStreamingPresent(1);
    Bt_QOS_RFCOMM block{};
    block.holdDelay = 30;
    EXPECT_EQ(Bt_QOS_RFCOMM_tarpit(10, &block), 0u);
    // Streaming off never holds, whatever the rate.
    busy_window();
    Bt_QOS_SetStreamingPresent(0);
    Bt_QOS_RFCOMM fresh{};
    EXPECT_EQ(Bt_QOS_RFCOMM_tarpit(10, &fresh), 1u);
    EXPECT_EQ(Bt_QOS_RFCOMM_tarpit(10, nullptr), 1u);
}

TEST_F(Qos, NoDelayNeverAsksTheHook)
{
    const BTR_CONN_IDX idx = BtR_API_OpenEx(kUser, 1, ul_, 1);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(idx)].qos.hook, nullptr);
    EXPECT_EQ(BtRDLCI[BTR_CONN_SLOT(idx)].qos.holdDelay, 0u);
}

TEST_F(Qos, FifthDelayedCreditSendsTheOldestAtOnce)
{
    const BTR_CONN_IDX idx = local_dlc(ul_, 1);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    // Grants held 30 ms, looked at every 10 ms from the last one.
    const int64_t t0 = now_us();
    const auto at_ms = [t0](int64_t ms) { return t0 + ms * 1000; };
    for (uint8_t n = 1; n <= 4; ++n)
        Bt_QOS_RFCOMM_uih_credit(0, 2, n);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(Bt_QOS_RFCOMM_Credits.count, 4u);
    Bt_QOS_RFCOMM_uih_credit(0, 2, 5);
    std::vector<RfcommFrame> out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].hasCredits);
    EXPECT_EQ(out[0].credits, 1);
    EXPECT_EQ(Bt_QOS_RFCOMM_Credits.count, 4u);
    // Once due, the rest leave together on the third tick.
    time_to(at_ms(BT_QOS_RFCOMM_HOLD_MS - 1));
    EXPECT_TRUE(take().empty()) << "a grant left before its time";
    time_to(at_ms(BT_QOS_RFCOMM_HOLD_MS));
    out = take();
    ASSERT_EQ(out.size(), 4u);
    uint32_t total = 0;
    for (const RfcommFrame &f : out)
        total += f.credits;
    EXPECT_EQ(total, 2u + 3u + 4u + 5u);
    // The ring's front catches up with the entries sent on the next tick; nothing follows.
    time_to(at_ms(BT_QOS_RFCOMM_HOLD_MS + 9));
    EXPECT_NE(Bt_QOS_RFCOMM_Credits.count, 0u) << "a tick came early";
    time_to(at_ms(BT_QOS_RFCOMM_HOLD_MS + 10));
    EXPECT_EQ(Bt_QOS_RFCOMM_Credits.count, 0u);
    time_to(at_ms(BT_QOS_RFCOMM_HOLD_MS + 100));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(Bt_QOS_RFCOMM_Credits.count, 0u);
}

TEST_F(Qos, EleventhUnacknowledgedAclPacketIsNotRecorded)
{
    Bt_QOS_Init();
    Bt_QOS_SetMaxSlot(1);
    void *link = &BtHConn[0].qos;
    for (int i = 0; i < 11; ++i)
        Bt_QOS_ACL_send(link, 100);
    EXPECT_EQ(qosData.slotCounter, 10);
    Bt_QOS_completed_packet(link, 20);
    Bt_QOS_ACL_send(link, 100);
    EXPECT_EQ(qosData.slotCounter, 11);
    Bt_QOS_Stop();
}

// The statistics' start registers what HCI counts of its ACL traffic: the controller's events
// of the link and the link's packets each way reach the statistics through it, which report
// them once a second.
TEST_F(Qos, HciCountsItsAclTrafficThroughTheRecordTheStartRegisters)
{
    const azurn_testing::ScopedRecord<BTH_QOS_EVENTS> none(BtH_RegisterQosEvents, BtH_QosEvents,
                                                           nullptr);
    Bt_QOS_Init();
    const BTR_CONN_IDX idx = local_dlc(ul_, 1, 7, 1013);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    controller().inject_event(0x1B, azurn_testing::cat({azurn_testing::u16(kHandle), {5}}));
    // Read once the receive task, which handles the event, handled the peer's next frames.
    sync();
    EXPECT_EQ(qosData.maxSlot, 5) << "the Max Slots Change";
    // The link's last report: its rates out and in, in kb/s over five seconds, and its flushed
    // packets; none without a packet the controller completed.
    const auto report = [] {
        Bt_QOS_compute_stats(SUP_MSG_TIMER_PERIODIC, 0);
        int out = -1, in = -1, flushed = -1;
        for (const std::string &line : azurn_testing::log_lines("rt_post"))
            if (line.rfind("QOSACL 66:", 0) == 0)
                sscanf(line.c_str() + line.find("br:out"), "br:out %d,in %d kb/s,flush: %d", &out,
                       &in, &flushed);
        azurn_testing::log_clear();
        return std::vector<int>{out, in, flushed};
    };
    report();
    // Sent, completed and flushed: 1 kb/s out over the five seconds, none in.
    const Bytes text(700, 0x61);
    EXPECT_EQ(BtR_API_Write(idx, text.data(), static_cast<uint32_t>(text.size())), text.size());
    EXPECT_EQ(take().size(), 1u);
    controller().inject_event(0x11, azurn_testing::u16(kHandle));
    sync();
    EXPECT_EQ(report(), (std::vector<int>{1, 0, 1}));
    // Received: some 2 kB, 3 kb/s in over the five seconds.
    rx(peer_.uih(BtR_API_GetDLCI(idx), Bytes(1000, 0x62), 1));
    rx(peer_.uih(BtR_API_GetDLCI(idx), Bytes(1000, 0x62), 1));
    EXPECT_EQ(BtR_API_Write(idx, text.data(), 1), 1);
    EXPECT_EQ(take().size(), 1u);
    const std::vector<int> both = report();
    ASSERT_EQ(both.size(), 3u);
    EXPECT_GE(both[1], 3) << "in";
    Bt_QOS_Stop();
}

// The statistics' timer reads and clears a channel's counts, under the K7 mutex as the timer
// holds it, while L2CAP's sender thread, which does not take that mutex, adds what it sends.
TEST_F(Qos, ChannelCountsAreReadWhileTheSenderAddsToThem)
{
    Bt_QOS_Init();
    constexpr uint8_t kFrames = 20;
    const BTR_CONN_IDX idx = local_dlc(ul_, 1, kFrames);
    ASSERT_NE(idx, BTR_CONN_IDX_INVALID);
    size_t received = 0;
    for (uint8_t n = 0; n < kFrames; ++n) {
        EXPECT_EQ(BtR_API_Write(idx, reinterpret_cast<const uint8_t *>("count"), 5), 5);
        Bt_QOS_compute_stats(SUP_MSG_TIMER_PERIODIC, 0);
        received += take().size();
    }
    EXPECT_EQ(received, size_t{kFrames});
    Bt_QOS_Stop();
}

// The receive task removes a link on its Disconnection Complete under the HCI lock while the
// statistics' timer runs under the K7 mutex: reading the link table under the HCI lock, the
// statistics no longer report the link.
TEST_F(Qos, ALinkTheReceiveTaskRemovedIsNoLongerReported)
{
    Bt_QOS_Init();
    constexpr uint8_t kOther[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x77};
    const uint16_t i = BtH_Alloc_Conn(kOther, BTH_LINK_ACL);
    BtH_Lock();
    BtHConn[i].linkType = BTH_LINK_ACL;
    BtHConn[i].type = BTH_CTRLR_TYPE_BREDR;
    BtHConn[i].ConnHnd = 0x0043;
    BtH_Unlock();
    // A packet sent and completed on it: the statistics have something to report.
    Bt_QOS_ACL_send(&BtHConn[i].qos, 100);
    Bt_QOS_completed_packet(&BtHConn[i].qos, 1);
    {
        const azurn_testing::ReceiveTaskRemoval removal(i);
        Bt_QOS_compute_stats(SUP_MSG_TIMER_PERIODIC, 0);
    }
    EXPECT_FALSE(testing_drivers::logged_containing("rt_post", "QOSACL 67:"));
    Bt_QOS_Stop();
}

// What L2CAP counts of its channels' traffic reaches the statistics once they started: a
// recording record sees it in order, and without a record nothing is counted.
TEST_F(Qos, TheStartRegistersWhatL2capCounts)
{
    {
        const azurn_testing::ScopedRecord<BTL_QOS_EVENTS> none(BtL_RegisterQosEvents, BtL_QosEvents,
                                                               nullptr);
        Bt_QOS_Init();
        const BTL_QOS_EVENTS *e = BtL_QosEvents();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->send, Bt_QOS_L2CAP_send);
        EXPECT_EQ(e->receive, Bt_QOS_L2CAP_receive);
        Bt_QOS_Stop();
    }
    static std::vector<std::pair<BtL_QOS *, uint32_t>> seen;
    static const BTL_QOS_EVENTS recording = {
        [](BtL_QOS *qos, uint32_t bytes) { seen.emplace_back(qos, bytes); },
        [](BtL_QOS *qos, BLM_BUF *buf) { seen.emplace_back(qos, buf->b_datalen); },
    };
    seen.clear();
    BtL_QOS channel{};
    uint8_t bytes[3] = {};
    BLM_BUF frame{};
    frame.b_datap = bytes;
    frame.b_datalen = sizeof bytes;
    {
        const azurn_testing::ScopedRecord<BTL_QOS_EVENTS> recorder(BtL_RegisterQosEvents,
                                                                   BtL_QosEvents, &recording);
        BtL_QosSend(&channel, 48);
        BtL_QosReceive(&channel, &frame);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<BtL_QOS *, uint32_t>>{{&channel, 48}, {&channel, 3}}));
    seen.clear();
    {
        const azurn_testing::ScopedRecord<BTL_QOS_EVENTS> none(BtL_RegisterQosEvents, BtL_QosEvents,
                                                               nullptr);
        BtL_QosSend(&channel, 48);
        BtL_QosReceive(&channel, &frame);
    }
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace rfcomm_test
