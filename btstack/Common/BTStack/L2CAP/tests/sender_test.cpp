/*
 * Runs the L2CAP sender thread against a fake controller and checks which HCI packets leave, in
 * what order and when. The fixture brings up an LE and a BR/EDR link without controller buffers,
 * so a test can queue frames first, then give room and wake the sender. Packets go out until the
 * buffers or a link's quota are used up, and completed packets let sending go on. Because the
 * sender has its own thread, results are polled for, and shared counters are read under the
 * stack's locks. Tear-down expects the buffer pools back at their starting level.
 */
#include "azurn_locked.h"
#include "bt_hci_evt.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "l2cap_neighbours.h"
#include "mode_frames.h"
#include "bt_l2cap_sender.h"
#include "eventually.h"
#include "l2cap_bench.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "stack_link.h"

#include "blm_buf_data.h"
#include "blm_list.h"
#include "ozl/sup_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace
{

using azurn_testing::FakeController;
using azurn_testing::HciRecord;
using azurn_testing::ScriptedLePeer;
using l2cap_bench::buffer;
using l2cap_bench::Bytes;
using l2cap_bench::counting;
using l2cap_bench::pdu;

constexpr uint16_t kSenderLe = 0x0040;
constexpr uint16_t kSenderBrEdr = 0x0041;
// Upper bound for waits that are expected to succeed, so it costs time only when a test is
// failing.
constexpr auto kWait = std::chrono::seconds(5);
const uint8_t kLePeer[6] = {1, 2, 3, 4, 5, 6};
const uint8_t kBrEdrPeer[6] = {7, 8, 9, 10, 11, 12};

// The real HCI data path over the fake controller: an LE link with LE buffers of 27 bytes and
// a BR/EDR link, both without room until a test gives some.
class Sender : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_GE(azurn_testing::start_le_stack(fake_), 0);
        // Built once the stack has started and destroyed in TearDown, which is why the member is
        // an optional and not a plain object like fake_.
        consumers_.emplace();
        {
            // The counters live in the global host record and outlast a test, so packets left in
            // flight by one test would shrink the room of the next. The sender reads them under
            // this mutex, so they are reset under it too.
            AzurnLocked held(BtHHost.BtHHC.hciMutex);
            BtHHost.BtHHC.aclPktsInFlight = 0;
            BtHHost.BtHHC.lePktsInFlight = 0;
        }
        // Without buffers, frames queued by a test stay in their queues, which lets it build up a
        // known backlog before the sender can touch it.
        room(0, 0);
        azurn_testing::le_link_up(kLePeer, kSenderLe);
        le_ = BtL_FindConn(kLePeer, BTH_CTRLR_TYPE_LE);
        // The LE link was brought up first, so it holds entry 0 of BtHConn and this one entry 1.
        // Tests that read BtHConn[0] and BtHConn[1] directly depend on that order.
        BtHConnRec &b = BtHConn[BtH_Alloc_Conn(kBrEdrPeer, BTH_LINK_ACL)];
        b.linkType = BTH_LINK_ACL;
        b.ConnHnd = kSenderBrEdr;
        BtL_Update_Conn(&b);
        bredr_ = BtL_FindConn(kBrEdrPeer, BTH_CTRLR_TYPE_BREDR);
        // Taken last, after the links exist, so that whatever the set-up itself holds is not
        // counted as missing in TearDown.
        free_ = l2cap_bench::free_buffer_nodes();
    }
    void TearDown() override
    {
        // Removing the links frees the frames still queued on them, so a test may end with a
        // backlog. It has to come before the pool check below.
        BtL_Remove_Conn(kLePeer, BTH_CTRLR_TYPE_LE);
        BtL_Remove_Conn(kBrEdrPeer, BTH_CTRLR_TYPE_BREDR);
        // The sender thread may still be handing back its last buffer at this moment, so the count
        // is polled and not compared once.
        EXPECT_TRUE(testing_board::eventually([&] {
            return l2cap_bench::free_buffer_nodes() == free_;
        })) << "buffers out of the pools";
        BtHHost.mainState = BTH_MAINST_IDLE;
        consumers_.reset();
    }
    static void room(uint16_t bredr, uint16_t le, uint16_t leLength = 27)
    {
        azurn_testing::controller_buffers(bredr, le, leLength);
    }
    static void completed(uint16_t handle, uint8_t count)
    {
        azurn_testing::completed_packets(handle, count);
    }
    // The sender changes these under the link's lock and the HCI lock.
    bool rest_kept() const
    {
        // The remainder is the unsent part of a frame whose first packets have already gone. The
        // pointer is read under the link's lock because the sender thread sets and clears it while
        // tests are polling.
        AzurnLocked held(le_->mutex);
        return le_->TxRemainder != nullptr;
    }
    static uint16_t le_in_flight()
    {
        AzurnLocked held(BtHHost.BtHHC.hciMutex);
        return BtHHost.BtHHC.lePktsInFlight;
    }
    static uint16_t in_flight(const BtHConnRec &link)
    {
        AzurnLocked held(BtHHost.BtHHC.hciMutex);
        return link.pktsInFlight;
    }
    uint8_t le_index() const { return static_cast<uint8_t>(BtL_GetCidxFromConn(le_)); }
    uint8_t bredr_index() const { return static_cast<uint8_t>(BtL_GetCidxFromConn(bredr_)); }
    size_t acl_sent() const
    {
        // Counts HCI packets, not L2CAP frames: a frame of 81 bytes on 27-byte buffers adds three.
        size_t n = 0;
        for (const HciRecord &r : fake_.records())
            n += r.kind == HciRecord::Kind::Acl && r.dir == HciRecord::Dir::ToController ? 1 : 0;
        return n;
    }
    // The CIDs of the frames sent, in order (first packets only).
    std::vector<uint16_t> cids_sent() const
    {
        std::vector<uint16_t> out;
        // Byte 0 is the packet type and bytes 1 and 2 are the handle with its flags, so bits 4 and
        // 5 of byte 2 are the packet boundary flag. The value 1 marks a continuation, which has no
        // L2CAP header and is skipped. In a first packet the L2CAP length is in bytes 5 and 6 and
        // the CID in bytes 7 and 8, low byte first.
        for (const HciRecord &r : fake_.records())
            if (r.kind == HciRecord::Kind::Acl && r.dir == HciRecord::Dir::ToController &&
                (r.bytes[2] >> 4 & 3) != 1)
                out.push_back(static_cast<uint16_t>(r.bytes[7] | r.bytes[8] << 8));
        return out;
    }
    // An open basic channel on the BR/EDR link with that transmit policy.
    BTL_COCH &channel(uint32_t policy)
    {
        // The channel is put in the open state by hand, without a connection or configuration
        // exchange. The remote CID is derived from the channel index, so channels made in one test
        // have different CIDs and cids_sent() can tell their frames apart.
        const uint8_t i = BtL_Alloc_CO_Ch(kBrEdrPeer, 0x1001, BTH_CTRLR_TYPE_BREDR, nullptr);
        BTL_COCH &ch = BtLCOCh[i];
        ch.state = BTL_ST_OPEN;
        ch.Conn = bredr_;
        ch.TxPolicy = policy;
        ch.remoteCid = static_cast<uint16_t>(0x60 + i);
        return ch;
    }
    static void wait_on(BTL_COCH &ch, BLM_BUF *frame)
    {
        // Puts the frame straight on the channel's waiting queue. The list and its count have to
        // change together under the basic mutex, since the sender thread reads both. Nothing here
        // wakes the sender, so the caller does that once its backlog is complete.
        BtL_Sender_LockBasicMutex();
        blm_list_push_tail(&ch.waiting.q_head, &ch.waiting.q_tail, &frame->b_node);
        ++ch.waiting.q_count;
        BtL_Sender_UnlockBasicMutex();
    }

    FakeController fake_;
    BTL_CONN *le_ = nullptr;
    BTL_CONN *bredr_ = nullptr;
    // Level of the buffer pools at the end of SetUp, which TearDown expects to see again.
    uint32_t free_ = 0;
    // ATT, LE signalling and the Security Manager only record what reaches them.
    std::optional<azurn_testing::RecordedFixedChannels> consumers_;
    azurn_testing::RecordedLeHost leHost_;
};

TEST_F(Sender, AFrameLongerThanTheRoomLeavesItsRestForTheNextWakeUp)
{
    // The frame is 4 header bytes plus 77 of payload, 81 in all, which makes exactly three packets
    // of 27. With room for two, the third has to wait as the link's remainder.
    room(0, 2);
    ScriptedLePeer peer(fake_, kSenderLe);
    ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 77, 77))), BTL_SENDER_QUEUED);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 2; }));
    EXPECT_TRUE(rest_kept());
    EXPECT_EQ(le_in_flight(), 2);
    // Giving the two buffers back is the only trigger here; the test sends no sender event of its
    // own.
    completed(kSenderLe, 2);
    ASSERT_TRUE(peer.wait_pdus(1, kWait));
    std::vector<std::string> errors;
    const auto pdus = peer.received(&errors);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0].cid, 4);
    EXPECT_EQ(pdus[0].payload, counting(0, 77));
    // One first packet (2) followed by continuations (1): the rest sent after the pause must go on
    // with the same frame and not start a new one.
    EXPECT_EQ(pdus[0].flags, (std::vector<uint8_t>{2, 1, 1}));
    EXPECT_EQ(pdus[0].sizes, (std::vector<size_t>{27, 27, 27}));
    // The packet is visible in the record before the sender has cleared its pointer, so this is
    // polled.
    EXPECT_TRUE(testing_board::eventually([&] { return !rest_kept(); }));
}

TEST_F(Sender, PacketsInFlightStayWithinTheControllersTotal)
{
    // Each frame is 44 bytes and takes two packets, 27 and 17, so four frames make eight. With
    // three buffers they leave as 3, 3 and 2, and frames are split across the rounds.
    room(0, 3);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 40, 40))), BTL_SENDER_QUEUED);
    // Three rounds are enough; the limit of six only keeps a stalled sender from looping for ever.
    for (int round = 0; round < 6 && acl_sent() < 8; ++round) {
        testing_board::eventually([&] { return le_in_flight() == 3 || acl_sent() == 8; });
        EXPECT_LE(le_in_flight(), 3);
        EXPECT_LE(in_flight(BtHConn[0]), le_->MaxTxPackets);
        // Completes just what is in flight, so the controller does not report more packets than it
        // was given.
        completed(kSenderLe, static_cast<uint8_t>(le_in_flight()));
    }
    ScriptedLePeer peer(fake_, kSenderLe);
    ASSERT_TRUE(peer.wait_pdus(4, kWait));
    std::vector<std::string> errors;
    EXPECT_EQ(peer.received(&errors).size(), 4u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Sender, ALinkStopsAtItsQuotaBelowTheControllersTotal)
{
    // A priority link of two gets 80 % of ten packets.
    const uint8_t other[6] = {4, 4, 4, 4, 4, 4};
    // A second BR/EDR link is needed because the quota is a share among links: with a competitor
    // present, the priority link gets 8 of the 10 buffers and not all of them.
    BtHConnRec &b = BtHConn[BtH_Alloc_Conn(other, BTH_LINK_ACL)];
    b.linkType = BTH_LINK_ACL;
    b.ConnHnd = 0x0043;
    BtL_Update_Conn(&b);
    BtL_SetLinkPriority(kBrEdrPeer, 1);
    // Each frame is 8 bytes and so a single packet, which makes the packet count equal to the
    // frame count.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(BtL_Sender_AddSignaling(bredr_index(), buffer(pdu(1, 4, 4))), BTL_SENDER_QUEUED);
    room(10, 0);
    ASSERT_EQ(bredr_->MaxTxPackets, 8);
    BtL_Sender_SetSenderEvent(0);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 8; }));
    // A wait that is expected to run out: two frames and two controller buffers are still there,
    // and only the quota holds the sender back.
    EXPECT_FALSE(testing_board::eventually([&] { return acl_sent() > 8; }, 100));
    EXPECT_EQ(in_flight(BtHConn[1]), 8);
    // Returning the eight packets opens the quota again, and the last two frames follow.
    completed(kSenderBrEdr, 8);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 10; }));
    BtL_Remove_Conn(other, BTH_CTRLR_TYPE_BREDR);
}

TEST_F(Sender, ASeventeenthFixedFrameIsRefused)
{
    // There is no room at the controller, so nothing drains the queue while it fills to its limit
    // of 16.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 3, 3))), BTL_SENDER_QUEUED);
    BLM_BUF *extra = buffer(pdu(4, 3, 3));
    EXPECT_EQ(BtL_Sender_AddLeATT(le_index(), extra), BTL_SENDER_NOT_QUEUED);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Frame not sent"));
    // A refused frame still belongs to the caller, who has to free it. The sixteen accepted ones
    // are released when the link is removed in TearDown.
    BtK_Buf_FreeEx(extra);
    EXPECT_EQ(BtL_Sender_AddLeATT(6, extra), BTL_SENDER_BAD_ARGS);
}

TEST_F(Sender, LeSignallingAndSecurityManagerShareOneQueue)
{
    ASSERT_EQ(BtL_Sender_AddLeSignaling(le_index(), buffer(pdu(5, 2, 2))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSM(le_index(), buffer(pdu(6, 3, 3))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSignaling(le_index(), buffer(pdu(5, 4, 4))), BTL_SENDER_QUEUED);
    const uint32_t queued = l2cap_bench::free_buffer_nodes();
    BtL_Sender_CleanLeSMSignaling(le_index());
    // Three nodes come back although only two frames were signalling: cleaning empties the shared
    // queue, Security Manager frames included. The count is compared at once, so the frames must
    // be freed before the call returns.
    EXPECT_EQ(l2cap_bench::free_buffer_nodes(), queued + 3);

    ASSERT_EQ(BtL_Sender_AddLeSignaling(le_index(), buffer(pdu(5, 2, 2))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSM(le_index(), buffer(pdu(6, 3, 3))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSignaling(le_index(), buffer(pdu(5, 4, 4))), BTL_SENDER_QUEUED);
    room(0, 8);
    BtL_Sender_SetSenderEvent(0);
    ScriptedLePeer peer(fake_, kSenderLe);
    ASSERT_TRUE(peer.wait_pdus(3, kWait));
    // The CIDs come out in the order of the calls. Separate queues for the two channels would have
    // grouped the 5s together.
    EXPECT_EQ(cids_sent(), (std::vector<uint16_t>{5, 6, 5}));
}

TEST_F(Sender, RemovingALinkDropsOnlyItsOwnFramesAndRest)
{
    const uint8_t other[6] = {3, 3, 3, 3, 3, 3};
    azurn_testing::le_link_up(other, 0x0042);
    const uint8_t second =
        static_cast<uint8_t>(BtL_GetCidxFromConn(BtL_FindConn(other, BTH_CTRLR_TYPE_LE)));
    // The payloads differ in length, 3 and 5 bytes, so the peer can tell whose frame survived.
    ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 3, 3))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeATT(second, buffer(pdu(4, 5, 5))), BTL_SENDER_QUEUED);
    // Done while both frames are still queued for lack of room; the second link's frame must
    // outlive the removal.
    BtL_Remove_Conn(kLePeer, BTH_CTRLR_TYPE_LE);
    room(0, 8);
    BtL_Sender_SetSenderEvent(0);
    ScriptedLePeer peer(fake_, 0x0042);
    ASSERT_TRUE(peer.wait_pdus(1, kWait));
    EXPECT_EQ(peer.received()[0].payload, counting(0, 5));
    EXPECT_EQ(cids_sent().size(), 1u);
    BtL_Remove_Conn(other, BTH_CTRLR_TYPE_LE);
}

TEST_F(Sender, ALinkRemovedWithARestFreesIt)
{
    // The frame is 54 bytes, two packets of 27, so one buffer leaves exactly half of it behind.
    room(0, 1);
    ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 50, 50))), BTL_SENDER_QUEUED);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 1; }));
    // The first packet is recorded before the remainder is stored. Without this wait the link
    // could be removed too early and the test would miss the case it is for.
    ASSERT_TRUE(testing_board::eventually([&] { return rest_kept(); }));
    BtL_Remove_Conn(kLePeer, BTH_CTRLR_TYPE_LE);
    EXPECT_FALSE(rest_kept());
}

TEST_F(Sender, OneWakeUpServesTheQueuesInOrder)
{
    BTL_COCH &low = channel(0);
    BTL_COCH &best = channel(2);
    BTL_COCH &controlled = channel(1);
    // The frames are queued in an order unlike the one expected, so arrival order cannot produce
    // the result by accident.
    wait_on(low, buffer(pdu(low.remoteCid, 2, 2)));
    wait_on(best, buffer(pdu(best.remoteCid, 2, 2)));
    wait_on(controlled, buffer(pdu(controlled.remoteCid, 2, 2)));
    ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 2, 2))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSM(le_index(), buffer(pdu(6, 2, 2))), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddSignaling(bredr_index(), buffer(pdu(1, 2, 2))), BTL_SENDER_QUEUED);
    // Enough room for all six frames on both transports, so the order shows the sender's
    // priorities and not a shortage of buffers.
    room(8, 8);
    BtL_Sender_SetSenderEvent(0);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 6; }));
    // BR/EDR signalling goes first, then the channels of policy 2 and policy 1, then the LE
    // signalling and Security Manager queue, then ATT, and the policy 0 channel last.
    EXPECT_EQ(cids_sent(), (std::vector<uint16_t>{1, best.remoteCid, controlled.remoteCid, 6, 4,
                                                  low.remoteCid}));
}

TEST_F(Sender, AnExpiredBasicFrameIsFreedUnsent)
{
    BTL_COCH &ch = channel(0);
    BLM_BUF *expired = buffer(pdu(ch.remoteCid, 1, 1));
    // Expiry is an absolute time in microseconds, so one less than now has already passed. Zero
    // means that the frame does not expire.
    expired->b_expiry = sup_time_usec() - 1;
    BLM_BUF *never = buffer(pdu(ch.remoteCid, 2, 2));
    never->b_expiry = 0;
    wait_on(ch, expired);
    wait_on(ch, never);
    room(8, 0);
    BtL_Sender_SetSenderEvent(0);
    ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == 1; }));
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "BTL_Sender_Basic_Send discard expired packet"));
    const HciRecord last = fake_.records().back();
    // Packet type, handle and length take 5 bytes, the L2CAP header 4 and the payload 2. The
    // expired frame had one byte of payload, so the size shows which of the two was sent.
    EXPECT_EQ(last.bytes.size(), 5u + 4u + 2u);
    EXPECT_EQ(ch.waiting.q_count, 0u);
}

TEST_F(Sender, AChannelKeepsItsTurnOnlyWithinAThirdOfTheBuffers)
{
    // Three packets of 100 bytes, filled at each wake-up: a turn lasts while its channel has
    // sent at most 100 bytes, so the first channel's 10-byte frames keep it for four wake-ups.
    BTL_COCH &first = channel(0);
    BTL_COCH &second = channel(0);
    // A frame is 4 + 6 = 10 bytes, so a wake-up sends 30. The first channel stands at 30, 60 and
    // 90 after three wake-ups, still within 100, and gets a fourth that takes it to 120. Then the
    // turn passes on.
    for (int i = 0; i < 15; ++i)
        wait_on(first, buffer(pdu(first.remoteCid, 6, 6)));
    for (int i = 0; i < 3; ++i)
        wait_on(second, buffer(pdu(second.remoteCid, 6, 6)));
    room(3, 0, 0);
    BtL_Sender_SetSenderEvent(0);
    for (size_t sent = 3; sent <= 18; sent += 3) {
        ASSERT_TRUE(testing_board::eventually([&] { return acl_sent() == sent; })) << sent;
        // The sender writes a wake-up's packets and then finds the room gone under the served
        // channel's lock: room given back before that would extend the wake-up, not start one.
        for (BTL_COCH *served : {&first, &second})
            AzurnLocked decided(served->mutex);
        completed(kSenderBrEdr, 3);
    }
    // Four wake-ups of three frames, one that empties the second channel, and one for the first
    // channel's last three. The parentheses matter: braces would make a vector of two elements.
    std::vector<uint16_t> expected(12, first.remoteCid);
    expected.insert(expected.end(), 3, second.remoteCid);
    expected.insert(expected.end(), 3, first.remoteCid);
    EXPECT_EQ(cids_sent(), expected);
}

TEST_F(Sender, TheExitEventEndsTheThreadWithFramesQueued)
{
    ASSERT_EQ(BtL_Sender_AddLeATT(le_index(), buffer(pdu(4, 3, 3))), BTL_SENDER_QUEUED);
    BtL_Sender_SetExitEvent();
    // Room and a wake-up are given only after this call, so a thread that was still alive would
    // send the queued frame and be noticed.
    BtL_Sender_ThreadExit();
    room(0, 8);
    BtL_Sender_SetSenderEvent(0);
    EXPECT_EQ(acl_sent(), 0u);
}

// A long SDU leaves an enhanced-retransmission channel as I-frames the peer's codec accepts,
// FCS included; the peer's acknowledgement empties the stock.
TEST_F(Sender, EnhancedIframesLeaveWithTheirControlFieldAndFcs)
{
    room(200, 8);
    static BtL_PSMSettings row = {0x1001, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
    const uint8_t i = BtL_Alloc_CO_Ch(kBrEdrPeer, row.psm, BTH_CTRLR_TYPE_BREDR, &row);
    BTL_COCH &ch = BtLCOCh[i];
    const BtL_ULsettings ul = {nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFF, 4000,
                               4000,    4000,    0,       0,       5,       0};
    const BtL_ERTRsettings ertr = {BTL_MODE_ERTM, 1,    20,   20, 3,      2000,
                                   12000,         1013, 1013, 1,  nullptr};
    BtL_Set_ULsettings(i, &ul);
    BtL_Set_ERTRsettings(i, &ertr);
    ASSERT_EQ(ch.ERTR, &BtLERTR);
    ch.remoteCid = 0x70;
    // The peer's side of the configuration is filled in by hand, since no configuration exchange
    // takes place here. The MPS of 1013 decides the segmentation: 3000 bytes do not fit in two
    // frames (2026) but do fit in three.
    ch.remRfc = {20, 3, 2000, 12000, 1013, BTL_MODE_ERTM};
    ch.locRfc.mps = 1013;
    ch.remCfg.mtu = 4000;
    ch.waiting.q_max = 5;
    ch.Conn = bredr_;
    BtL_ERTR_TreatChannelOpened(i);
    ch.state = BTL_ST_OPEN;
    const Bytes sdu = counting(0, 3000);
    BLM_BUF *b = BtK_Buf_AllocEx(3000, 12);
    ASSERT_EQ(BLM_Buf_CopyFromMemEx(b, sdu.data(), 3000, 0), 3000);
    ASSERT_EQ(BtL_SP_WriteBuf(i, b), BTL_WRITE_QUEUED);
    ScriptedLePeer peer(fake_, kSenderBrEdr);
    ASSERT_TRUE(peer.wait_pdus(3, kWait));
    std::vector<std::string> errors;
    const auto pdus = peer.received(&errors);
    EXPECT_TRUE(errors.empty());
    const azurn_testing::Sar sars[] = {azurn_testing::Sar::Start, azurn_testing::Sar::Continuation,
                                       azurn_testing::Sar::End};
    Bytes joined;
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        // The peer hands out CID and payload separately, but the FCS also covers the L2CAP header.
        // The four header bytes are therefore rebuilt, low byte first, before the frame is parsed:
        // CID 0x70 becomes 70 00.
        Bytes frame{static_cast<uint8_t>(pdus[n].payload.size()),
                    static_cast<uint8_t>(pdus[n].payload.size() >> 8),
                    static_cast<uint8_t>(pdus[n].cid), static_cast<uint8_t>(pdus[n].cid >> 8)};
        frame.insert(frame.end(), pdus[n].payload.begin(), pdus[n].payload.end());
        const auto m = azurn_testing::parse_mode_frame(frame, true);
        ASSERT_TRUE(m) << "FCS or framing refused by the peer";
        EXPECT_EQ(m->cid, 0x70);
        EXPECT_EQ(m->i.txSeq, n);
        EXPECT_EQ(m->i.sar, sars[n]);
        joined.insert(joined.end(), m->i.payload.begin(), m->i.payload.end());
    }
    EXPECT_EQ(joined, sdu);
    // A receive sequence number of 3 acknowledges frames 0, 1 and 2.
    const Bytes rr =
        azurn_testing::sframe(ch.localCid, {azurn_testing::Supervisory::RR, 3, false, false}, true);
    // The first four bytes are skipped because the CID is passed separately and send() frames the
    // rest itself.
    peer.send(ch.localCid, Bytes(rr.begin() + 4, rr.end()), 100);
    EXPECT_TRUE(testing_board::eventually([&] {
        // Both values are read under one hold of the lock, so they belong to the same moment.
        sup_mutex_lock(&BtLERTR.mutex);
        const bool empty = BtLERTR.Stock.q_count == 0 && BtLERTR.UnackedFrames == 0;
        sup_mutex_unlock(&BtLERTR.mutex);
        return empty;
    }));
    BtL_Free_CO_Ch(i);
}

// K-frames leave one per credit of the peer.
TEST_F(Sender, KframesLeaveWhileTheLeCreditsLast)
{
    room(8, 8);
    azurn_testing::set_l2cap_neighbours({});
    azurn_testing::set_le_signaling_answer(1);
    static BtL_PSMSettings row = {0x0080, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
    const BtL_ULsettings ul = {nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFF, 4000,
                               512,     23,      0,       0,       5,       0};
    const BtL_ERTRsettings ertr = {BTL_MODE_LECBFC, 1, 0, 0, 0, 0, 0, 23, 512, 0, nullptr};
    const uint8_t i = BtL_SP_Connect_LECBFC(kLePeer, row.psm, &ul, &ertr, &row);
    ASSERT_NE(i, BTL_INVALID_CH);
    // The peer's answer is passed in directly: its CID is 0x50, its MPS 23, and it grants two
    // credits.
    BtL_LECBFC_ProcessConnectionResponse(le_index(), BtLCOCh[i].localSigId, 0x50, 512, 23, 2, 0, 1);
    ASSERT_EQ(BtLCOCh[i].state, BTL_ST_OPEN);
    // The 60 bytes are preceded by a 2-byte SDU length, so 62 bytes leave as K-frames of 23, 23
    // and 16. With the 4-byte header a full one is 27 bytes and fits one LE buffer.
    ASSERT_EQ(BtL_SP_WriteBuf(i, buffer(counting(0, 60), 12)), BTL_WRITE_QUEUED);
    ScriptedLePeer peer(fake_, kSenderLe);
    ASSERT_TRUE(peer.wait_pdus(2, kWait));
    EXPECT_FALSE(peer.wait_pdus(3, std::chrono::milliseconds(100))) << "no credit for the third";
    // One more credit releases exactly the frame that was held back.
    BtL_LECBFC_ProcessLEFlowControlCredit(le_index(), 0x50, 1);
    ASSERT_TRUE(peer.wait_pdus(3, kWait));
    std::vector<Bytes> sent;
    for (const ScriptedLePeer::Pdu &p : peer.received()) {
        Bytes frame{static_cast<uint8_t>(p.payload.size()),
                    static_cast<uint8_t>(p.payload.size() >> 8), static_cast<uint8_t>(p.cid),
                    static_cast<uint8_t>(p.cid >> 8)};
        frame.insert(frame.end(), p.payload.begin(), p.payload.end());
        sent.push_back(frame);
    }
    EXPECT_EQ(sent, azurn_testing::kframes(0x50, counting(0, 60), 23));
    {
        // The sender spends the credits under the channel's credit lock.
        AzurnLocked held(BtLCOCh[i].leCredit->mutex);
        // Two credits and one more were granted, and three frames were sent.
        EXPECT_EQ(BtLCOCh[i].leCredit->TxCredits, 0);
    }
    BtL_Free_CO_Ch(i);
}

} // namespace
