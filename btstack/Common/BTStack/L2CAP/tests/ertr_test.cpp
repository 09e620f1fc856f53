/*
 * Checks the enhanced-retransmission and streaming modes of an L2CAP channel in both directions. A
 * case opens the channel by hand, sends it built I-frames and S-frames through the receive path,
 * and looks at the delivered data, the S-frames sent back and the shared record BtLERTR. For
 * sending, a written SDU is cut into frames that stay in the record's stock, and mark_sent() plays
 * their transmission. Since there is a single record, a case that opens the channel repeatedly
 * frees it each time, and SetUp() clears the globals the callbacks write to.
 */
#include "azurn_locked.h"
#include "bredr_frames.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "blm_buf_data.h"
#include "l2cap_bench.h"
#include "mode_frames.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::IFrame;
using azurn_testing::Sar;
using azurn_testing::SFrame;
using azurn_testing::Supervisory;
using l2cap_bench::counting;

constexpr uint16_t kBrEdr = 0x0041;
constexpr uint16_t kErtrPeerCid = 0x0060;
constexpr uint16_t kReadingRoom = 16;
const uint8_t kErtrPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 2};

std::vector<Bytes> delivered;
std::vector<uint32_t> lengths;
// Where a channel with the buffer interface leaves each received SDU; open() registers it. With
// the memory interface it stays null, and a case reads lengths and its own memory instead.
BLM_BUF *slot;

void on_data(uint8_t, uint32_t, uint32_t length, uint32_t)
{
    // The bytes are copied during the callback, because the next SDU reuses the same slot.
    lengths.push_back(length);
    delivered.push_back(azurn_testing::chain_bytes(slot));
}

void on_open(uint8_t, uint32_t, uint32_t) {}

// The two rows differ in how data reaches the upper layer: buffers handed over, or a copy into
// memory the reader supplies.
BtL_PSMSettings buffer_row = {0x1001, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
BtL_PSMSettings memory_row = {0x1003, BTL_IF_MEMORY, 0, nullptr, 0, 0};

// One enhanced-retransmission (or streaming) channel on a BR/EDR link, open, owning the
// record; the peer's frames come in through the receive path, our S-frames and signalling are
// read at the fake controller. The controller has room only while they are read, so that the
// I-frames a case stocks stay unsent.
class Ertm : public l2cap_bench::L2capBench
{
  protected:
    // The base comes first, since the link and the controller's counts need it. Room is then
    // closed before any channel exists, so no I-frame can slip out.
    void SetUp() override
    {
        L2capBench::SetUp();
        bredr_ = link(2, BTH_CTRLR_TYPE_BREDR, kBrEdr);
        room(0);
        BtL_ERTR_QoS_setMode(0);
        delivered.clear();
        lengths.clear();
        slot = nullptr;
    }
    void TearDown() override
    {
        // Channels are freed while the lower layers still run, and the acknowledgement policy goes
        // back to its default for the next case.
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE)
                BtL_Free_CO_Ch(i);
        BtL_ERTR_QoS_setMode(0);
        L2capBench::TearDown();
    }
    void start_lower() override { bredr_frames::start_link(); }
    // The controller's buffers for BR/EDR data.
    static void room(uint16_t packets)
    {
        // The counts change under the HCI mutex; the shares are computed afterwards, as they
        // follow from the new counts. Without that step the senders would go on with the old room.
        BtH_HC_CTX &hc = BtHHost.BtHHC;
        sup_mutex_lock(&hc.hciMutex);
        hc.aclPktLength = 1021;
        hc.aclTotalPkts = packets;
        hc.lePktLength = 0;
        sup_mutex_unlock(&hc.hciMutex);
        BtL_ComputeAclShares();
    }
    // What was sent, read with room for it.
    template <typename F> static auto with_room(F read)
    {
        // Room is open only around the read, and the result is taken by value, so it stays valid
        // after the room is closed again.
        room(kReadingRoom);
        auto out = read();
        room(0);
        return out;
    }
    // The defaults suit most cases. remoteMps decides how an SDU is cut: 150 bytes at 100 give two
    // frames, of 100 and 50.
    struct Options {
        uint32_t mode = BTL_MODE_ERTM;
        bool fcs = true;
        uint8_t txWindow = 20;
        uint16_t remoteMps = 1013;
        uint16_t inMtu = 4000;
        const BtL_PSMSettings *row = &buffer_row;
    };
    // Sets what a finished negotiation would have left, without exchanging any signalling. The
    // remote settings must be complete before BtL_ERTR_TreatChannelOpened, which derives the
    // acknowledgement time-out from them.
    uint8_t open(const Options &o)
    {
        const uint8_t ch = BtL_Alloc_CO_Ch(kErtrPeer, o.row->psm, BTH_CTRLR_TYPE_BREDR, o.row);
        BTL_COCH &c = BtLCOCh[ch];
        const BtL_ULsettings ul = {nullptr, on_open, on_data, nullptr, nullptr, 0xFFFF, 4000,
                                   o.inMtu, 4000,    0,       0,       5,       0};
        const BtL_ERTRsettings ertr = {o.mode, 1,           o.txWindow,      20,     3, 2000, 12000,
                                       1013,   o.remoteMps, o.fcs ? 1u : 0u, nullptr};
        BtL_Set_ULsettings(ch, &ul);
        BtL_Set_ERTRsettings(ch, &ertr);
        // Only the channel that owns the record can run the mode; had an earlier channel kept it,
        // this would fail here rather than confuse the case.
        EXPECT_EQ(c.ERTR, &BtLERTR);
        // The sender thread reads the link under the channel's mutex.
        AzurnLocked lock(c.mutex);
        c.Conn = bredr_;
        c.remoteCid = kErtrPeerCid;
        c.locRfc.mps = 1013;
        c.remRfc = {20, 3, 2000, 12000, o.remoteMps, static_cast<uint8_t>(o.mode)};
        c.locCfg.mtu = o.inMtu;
        c.remCfg.mtu = 4000;
        c.waiting.q_max = 5;
        c.state = BTL_ST_OPEN;
        BtL_ERTR_TreatChannelOpened(ch);
        if (o.row->dataInterface == BTL_IF_BUFFERS)
            BtL_SP_ReadBuf(ch, &slot);
        // Remembered so that the frames built and parsed later carry a check sequence exactly when
        // the channel uses one.
        fcs_ = o.fcs;
        return ch;
    }
    void peer_sends(const Bytes &frame) const { rx(kBrEdr, 2, frame); }
    void peer_i(uint8_t ch, IFrame f) const
    {
        peer_sends(azurn_testing::iframe(BtLCOCh[ch].localCid, f, fcs_));
    }
    void peer_s(uint8_t ch, SFrame f) const
    {
        peer_sends(azurn_testing::sframe(BtLCOCh[ch].localCid, f, fcs_));
    }
    // Our S-frames so far, taken apart.
    std::vector<SFrame> sframes() const
    {
        std::vector<SFrame> out;
        // The record is cumulative: the counts a case expects include the S-frames it has already
        // looked at. An I-frame among them fails the check below.
        const std::vector<Bytes> sent =
            with_room([] { return bredr_frames::channel_frames(kBrEdr, kErtrPeerCid); });
        for (const Bytes &b : sent) {
            const auto m = azurn_testing::parse_mode_frame(b, fcs_);
            EXPECT_TRUE(m && m->supervisory && m->cid == kErtrPeerCid);
            if (m && m->supervisory)
                out.push_back(m->s);
        }
        return out;
    }
    static std::vector<uint8_t> srej_list()
    {
        std::vector<uint8_t> out;
        // The cast holds because the list node is at the start of each element.
        for (BLM_PNODE *n = BtLERTR.SrejList.queue.q_head; n != nullptr; n = n->next)
            out.push_back(reinterpret_cast<BtL_ERTR_SeqElement *>(n)->TxSeq);
        return out;
    }
    // True only when both signs agree: a disconnection request, code 0x06, went out, and the
    // channel now waits for its response.
    static bool disconnected(uint8_t ch)
    {
        for (const bredr_frames::Frame &f : with_room(bredr_frames::frames))
            if (f.code == 0x06)
                return BtLCOCh[ch].state == BTL_ST_W4_L2CAP_DISCONNECT_RSP;
        return false;
    }
    // The first n frames of the stock as sent once and unacknowledged.
    static void mark_sent(uint8_t n)
    {
        // The sender thread works on the same record, so all the fields change in one hold of the
        // mutex. This fits only a fresh channel, whose stock starts at TxSeq 0, and n must not
        // exceed the frames pending: the subtraction is cut to eight bits and would wrap.
        sup_mutex_lock(&BtLERTR.mutex);
        for (uint8_t i = 0; i < n; ++i) {
            BtLERTR.UnackedList[i] = 1;
            BtLERTR.RetryIframes[i] = 1;
        }
        BtLERTR.UnackedFrames = n;
        BtLERTR.NextTxSeq = n;
        BtLERTR.PendingFrames = static_cast<uint8_t>(BtLERTR.PendingFrames - n);
        sup_mutex_unlock(&BtLERTR.mutex);
    }
    static std::vector<Bytes> stock()
    {
        std::vector<Bytes> out;
        // Lists the frames oldest first, as they are stored for sending, headers included.
        for (BLM_PNODE *n = BtLERTR.Stock.q_head; n != nullptr; n = n->next)
            out.push_back(azurn_testing::chain_bytes(reinterpret_cast<BLM_BUF *>(n)));
        return out;
    }
    // An SDU of n counting bytes, a chain when it is long.
    static BLM_BUF *sdu(size_t n)
    {
        const Bytes bytes = counting(0, n);
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(n), 12);
        EXPECT_EQ(BLM_Buf_CopyFromMemEx(b, bytes.data(), static_cast<uint32_t>(n), 0),
                  static_cast<int32_t>(n));
        return b;
    }
    static IFrame unsegmented(uint8_t txSeq, size_t n = 4, uint8_t reqSeq = 0)
    {
        // The payload starts at ten times TxSeq, so the bytes tell which frame was delivered:
        // frame 2 carries 20, 21, 22, 23.
        return {txSeq, reqSeq, Sar::Unsegmented, false, std::nullopt, counting(txSeq * 10u, n)};
    }

    BTL_CONN *bredr_ = nullptr;
    bool fcs_ = true;
};

TEST_F(Ertm, TheFcsIsTheCrc16OfTheCore)
{
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xBB3D is the well-known check value of this CRC-16 over the digits 1 to 9 with a start
    // value of 0. The test helper is held to it as well, so the frames it builds do not merely
    // agree with the stack.
    EXPECT_EQ(BtL_ERTR_FCS(0, check.data(), check.size()), 0xBB3D);
    EXPECT_EQ(azurn_testing::l2cap_fcs(check), 0xBB3D);
}

TEST_F(Ertm, FramesOfThePeerPassTheFcsAndOneFlippedBitDoesNot)
{
    const uint8_t ch = open({});
    peer_i(ch, unsegmented(0));
    EXPECT_EQ(delivered, std::vector<Bytes>{counting(0, 4)});
    Bytes bad = azurn_testing::iframe(BtLCOCh[ch].localCid, unsegmented(1), true);
    // Four bytes of length and CID and two of control come first, so this is the second payload
    // byte. The header stays valid and only the check sequence can reveal the change.
    bad[7] ^= 0x10;
    peer_sends(bad);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(sframes().empty()) << "a corrupted frame is not answered";
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "FCS CHECK FAILED"));
    // The dropped frame did not advance the sequence; TxSeq 1 is still the one awaited.
    EXPECT_EQ(BtLERTR.ExpectedTxSeq, 1);
}

// With 0, 1 and 3 received, frame 3 is saved and an SREJ asks for 2. When 2 arrives, both are
// delivered in order, reception returns to normal and the next to deliver is 4.
TEST_F(Ertm, ALostFrameIsAskedForAndTheSavedOnesFollowInOrder)
{
    const uint8_t ch = open({});
    for (uint8_t seq : {0, 1, 3})
        peer_i(ch, unsegmented(seq));
    EXPECT_EQ(delivered, (std::vector<Bytes>{counting(0, 4), counting(10, 4)}));
    ASSERT_EQ(sframes().size(), 1u);
    EXPECT_EQ(sframes()[0].function, Supervisory::SREJ);
    EXPECT_EQ(sframes()[0].reqSeq, 2);
    EXPECT_EQ(BtLERTR.RxState, BTL_ERTR_SREJ_SENT);
    EXPECT_EQ(BtLERTR.SrejSaved.q_count, 1u);
    peer_i(ch, unsegmented(2));
    EXPECT_EQ(delivered, (std::vector<Bytes>{counting(0, 4), counting(10, 4), counting(20, 4),
                                             counting(30, 4)}));
    EXPECT_EQ(BtLERTR.RxState, BTL_ERTR_RECV);
    EXPECT_EQ(BtLERTR.BufferSeq, 4);
}

// A jump from 0 to 3 leaves 1 and 2 missing. Each gets its own SREJ, and both stay listed, in
// order, until they arrive.
TEST_F(Ertm, TwoLostFramesAreAskedForOneByOne)
{
    const uint8_t ch = open({});
    peer_i(ch, unsegmented(0));
    peer_i(ch, unsegmented(3));
    const auto s = sframes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].function, Supervisory::SREJ);
    EXPECT_EQ(s[0].reqSeq, 1);
    EXPECT_EQ(s[1].reqSeq, 2);
    EXPECT_EQ(srej_list(), (std::vector<uint8_t>{1, 2}));
}

TEST_F(Ertm, AnAcknowledgementBeyondWhatWasSentDisconnects)
{
    const uint8_t ch = open({});
    // Nothing has been sent, so ReqSeq 5 acknowledges frames that do not exist; the two sides no
    // longer agree and the channel is given up.
    peer_s(ch, {Supervisory::RR, 5, false, false});
    EXPECT_TRUE(disconnected(ch));
}

// The frame lies 3 past the window: TxSeq 23 for 20, 43 for 40. TxSeq has 64 values, so up to a
// window of 32 such a frame can be taken for an old duplicate and ignored. Above half the range
// that distinction is lost, and the channel disconnects.
TEST_F(Ertm, ATxSeqOutsideTheWindowIsIgnoredOrDisconnectsWithAWideWindow)
{
    for (uint8_t window : {20, 40}) {
        SCOPED_TRACE(window);
        // disconnected() looks through everything sent so far, so the frames of the previous pass
        // are dropped first. The lambda returns a value only because with_room() stores one.
        with_room([] {
            bredr_frames::clear_frames();
            return true;
        });
        const uint8_t ch = open({.txWindow = window});
        peer_i(ch, unsegmented(window + 3));
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(disconnected(ch), window > 32);
        EXPECT_TRUE(sframes().empty());
        BtL_Free_CO_Ch(ch);
    }
}

// A busy receiver cannot take the data, but the frame's ReqSeq still counts: frame 0 with ReqSeq 2
// is dropped, yet frees both frames sent. Ignoring the acknowledgement would stall our own sending
// for as long as we are busy.
TEST_F(Ertm, LocalBusyDropsIframesButTakesTheirAcknowledgement)
{
    const uint8_t ch = open({.fcs = false, .remoteMps = 100});
    ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(150)), BTL_WRITE_QUEUED);
    ASSERT_EQ(BtLERTR.Stock.q_count, 2u);
    mark_sent(2);
    BtL_ERTR_Evt_LocalBusyDetected(ch);
    ASSERT_EQ(sframes().size(), 1u);
    EXPECT_EQ(sframes()[0].function, Supervisory::RNR);
    peer_i(ch, unsegmented(0, 4, 2));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(BtLERTR.ExpectedAckSeq, 2);
    EXPECT_EQ(BtLERTR.UnackedFrames, 0);
    EXPECT_EQ(BtLERTR.Stock.q_count, 0u);
}

// A flat destination of InMTU bytes: nothing lands past it, whatever the peer announces.
TEST_F(Ertm, AFlatDestinationTakesNoSduPastItsMtuOrItsLength)
{
    // Each refused row breaks one limit: 200 announced is above the MTU of 100; 40 + 60 bytes fit
    // the memory but exceed the announced 50; 101 is one byte over. In none of these is the reader
    // told of data.
    const struct Case {
        const char *name;
        std::vector<IFrame> frames;
        std::vector<uint32_t> ready;
    } cases[] = {
        {"start and end within the length",
         {{0, 0, Sar::Start, false, 50, counting(0, 20)},
          {1, 0, Sar::End, false, std::nullopt, counting(20, 30)}},
         {50}},
        {"SDU length above InMTU", {{0, 0, Sar::Start, false, 200, counting(0, 90)}}, {}},
        {"continuation past the SDU length",
         {{0, 0, Sar::Start, false, 50, counting(0, 40)},
          {1, 0, Sar::Continuation, false, std::nullopt, counting(40, 60)}},
         {}},
        {"end without a start", {{0, 0, Sar::End, false, std::nullopt, counting(0, 30)}}, {}},
        {"unsegmented above InMTU",
         {{0, 0, Sar::Unsegmented, false, std::nullopt, counting(0, 101)}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lengths.clear();
        const uint8_t ch = open({.inMtu = 100, .row = &memory_row});
        // Exactly InMTU bytes, so a write past the limit would fall outside the allocation. It is
        // given to the channel before any frame arrives.
        auto area = std::make_unique<uint8_t[]>(100);
        BtL_SP_Read(ch, 100, area.get());
        for (const IFrame &f : c.frames)
            peer_i(ch, f);
        EXPECT_EQ(lengths, c.ready);
        if (!c.ready.empty()) {
            EXPECT_EQ(Bytes(area.get(), area.get() + 50), counting(0, 50));
        }
        // Freed before the memory goes out of scope at the end of the pass, so the channel never
        // points to released memory.
        BtL_Free_CO_Ch(ch);
    }
}

// Streaming has no retransmission, so a gap is never asked for. Of 0, 1, 3 and 4, frame 3 is set
// aside as the first after the gap, and 4 is delivered. Even an explicit BtL_ERTR_DoAck sends
// nothing.
TEST_F(Ertm, StreamingKeepsTheFrameAfterAGapAndNeverAnswers)
{
    const uint8_t ch = open({.mode = BTL_MODE_STREAMING});
    ASSERT_EQ(BtLCOCh[ch].locRfc.mode, BTL_MODE_STREAMING);
    for (uint8_t seq : {0, 1, 3, 4})
        peer_i(ch, unsegmented(seq));
    EXPECT_EQ(delivered, (std::vector<Bytes>{counting(0, 4), counting(10, 4), counting(40, 4)}));
    EXPECT_EQ(BtLERTR.SrejSaved.q_count, 1u);
    EXPECT_TRUE(sframes().empty());
    BtL_ERTR_DoAck(ch);
    EXPECT_TRUE(sframes().empty());
}

// 3000 bytes at 1013 a frame give 1013 + 1013 + 974. The frames are numbered from 0, and joined
// again they must give the SDU unchanged.
TEST_F(Ertm, ALongSduIsCutIntoStartContinuationAndEnd)
{
    const uint8_t ch = open({.fcs = false});
    ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(3000)), BTL_WRITE_QUEUED);
    const auto frames = stock();
    ASSERT_EQ(frames.size(), 3u);
    const Sar sars[] = {Sar::Start, Sar::Continuation, Sar::End};
    const size_t sizes[] = {1013, 1013, 974};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto m = azurn_testing::parse_mode_frame(frames[i], false);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->i.txSeq, i);
        EXPECT_EQ(m->i.sar, sars[i]);
        EXPECT_EQ(m->i.payload.size(), sizes[i]);
        joined.insert(joined.end(), m->i.payload.begin(), m->i.payload.end());
        // Only the start frame carries the SDU length.
        if (i == 0) {
            EXPECT_EQ(m->i.sduLength, 3000);
        }
    }
    EXPECT_EQ(joined, counting(0, 3000));
}

// 2500 bytes at 100 a frame need 25 frames, more than the stock holds, so the SDU stays in the
// waiting queue with its rest. Acknowledging 5 frees 5 places, the last 5 frames fill them, the
// next number is 25 and the queue is empty.
TEST_F(Ertm, TheStockRefillsAsAcknowledgementsCome)
{
    const uint8_t ch = open({.fcs = false, .remoteMps = 100});
    ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(2500)), BTL_WRITE_QUEUED);
    EXPECT_EQ(BtLERTR.Stock.q_count, BTL_ERTR_QUEUE_MAX);
    EXPECT_EQ(BtLCOCh[ch].waiting.q_count, 1u) << "the rest of the SDU waits";
    mark_sent(20);
    peer_s(ch, {Supervisory::RR, 5, false, false});
    EXPECT_EQ(BtLERTR.Stock.q_count, BTL_ERTR_QUEUE_MAX);
    EXPECT_EQ(BtLERTR.NextStockSeq, 25);
    EXPECT_EQ(BtLCOCh[ch].waiting.q_count, 0u);
}

TEST_F(Ertm, AGoBackRetransmissionSkipsWhatWasAcknowledgedMeanwhile)
{
    const uint8_t ch = open({.fcs = false, .remoteMps = 100});
    ASSERT_EQ(BtL_SP_WriteBuf(ch, sdu(500)), BTL_WRITE_QUEUED);
    mark_sent(5);
    // The retransmission is started, and its starting point read, with the record's mutex held; it
    // is released before the acknowledgement comes in through the receive path.
    sup_mutex_lock(&BtLERTR.mutex);
    BtL_ERTR_Act_RetransmitIframes(ch);
    EXPECT_EQ(BtLERTR.RetransmitFrom, 0);
    sup_mutex_unlock(&BtLERTR.mutex);
    peer_s(ch, {Supervisory::RR, 3, false, false});
    // Frames 0 to 2 were acknowledged and have left the stock, so resending must start at 3; a
    // mark left at 0 would point to frames that are gone.
    EXPECT_EQ(BtLERTR.RetransmitFrom, 3);
    const auto head = azurn_testing::parse_mode_frame(stock().front(), false);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->i.txSeq, 3);
}

// The timer callbacks are called directly, so no time has to pass. The retransmission timer sends
// the first poll and waits for the final bit; the first two monitor expiries poll again and the
// third disconnects, which makes three polls in all.
TEST_F(Ertm, UnansweredPollsDisconnectAtTheThirdMonitorExpiry)
{
    const uint8_t ch = open({});
    BtL_ERTR_RetransTimer_CB(0, ch);
    EXPECT_EQ(BtLERTR.TxState, BTL_ERTR_WAIT_F);
    ASSERT_EQ(sframes().size(), 1u);
    EXPECT_TRUE(sframes()[0].p);
    for (int expiry = 1; expiry <= 3; ++expiry) {
        SCOPED_TRACE(expiry);
        BtL_ERTR_MonitorTimer_CB(0, ch);
        EXPECT_EQ(disconnected(ch), expiry == 3);
    }
    EXPECT_EQ(sframes().size(), 3u) << "two more polls before the end";
}

// The first channel holds the only record, so the second is not refused but falls back to basic
// mode, without a record and without a check sequence.
TEST_F(Ertm, ASecondChannelAskingForTheModeGetsBasic)
{
    open({});
    const uint8_t second = BtL_Alloc_CO_Ch(kErtrPeer, 0x1003, BTH_CTRLR_TYPE_BREDR, &memory_row);
    const BtL_ERTRsettings ertr = {BTL_MODE_ERTM, 1,    20,   20, 3,      2000,
                                   12000,         1013, 1013, 1,  nullptr};
    BtL_Set_ERTRsettings(second, &ertr);
    EXPECT_EQ(BtLCOCh[second].locRfc.mode, BTL_MODE_BASIC);
    EXPECT_EQ(BtLCOCh[second].ERTR, nullptr);
    EXPECT_EQ(BtLCOCh[second].locCfg.fcs, 0);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_L2CAP", "out of ERTR ressources (max 1)"));
}

TEST_F(Ertm, TheStandardPolicyAcknowledgesNearTheEndOfTheWindow)
{
    const uint8_t ch = open({});
    BTL_COCH &c = BtLCOCh[ch];
    BtLERTR.LastAckSent = 10;
    const struct Case {
        uint8_t window, txSeq;
        uint32_t now;
    } cases[] = {{20, 26, 1}, {20, 25, 0}, {4, 26, 0}, {4, 63, 0}};
    // The distance from the last acknowledgement, 10, decides: with a window of 20, TxSeq 26 is 16
    // on and is acknowledged at once, 25 is 15 on and is not. With a window of 4, both 16 and 53
    // lie outside it and ask for nothing.
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << int{k.window} << " " << int{k.txSeq});
        c.remRfc.txWindow = k.window;
        // TxSeq sits one bit up in the control field, hence the shift.
        EXPECT_EQ(BtL_ERTR_QoS_IsImmediateAckNeeded(ch, static_cast<uint16_t>(k.txSeq << 1)),
                  k.now);
    }
}

TEST_F(Ertm, TheAckTimerFollowsThePeersRetransmissionTimeOut)
{
    const uint8_t ch = open({});
    const struct Case {
        uint16_t timeout, ack, timer;
    } cases[] = {{900, 642, 640}, {2000, 700, 700}, {0, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.timeout);
        BtLCOCh[ch].remRfc.retransTO = k.timeout;
        // Run again because the time-out is derived when the channel opens, not each time it is
        // used: 900 gives 642, and the timer is then set to 640.
        BtL_ERTR_TreatChannelOpened(ch);
        EXPECT_EQ(BtLERTR.AckTimeout, k.ack);
        EXPECT_EQ(BtL_ERTR_QoS_GetAckTimeout(ch), k.timer);
    }
}

TEST_F(Ertm, ThePacedPolicyAcknowledgesInSteps)
{
    const uint8_t ch = open({});
    BTL_COCH &c = BtLCOCh[ch];
    BtL_ERTR_QoS_setMode(BTL_ERTR_QOS_PACED);
    EXPECT_EQ(BtL_ERTR_QoS_IsQoSactive(), 1u);
    EXPECT_EQ(BtL_ERTR_QoS_GetAckTimeout(ch), 100);
    BtLERTR.LastAckSent = 10;
    // Makes 20 frames pending after the last acknowledgement, the most that a step can cover.
    BtLERTR.BufferSeq = 30;
    EXPECT_EQ(BtL_ERTR_QoS_ComputeAckTxSeqForIframe(ch), 10) << "I-frames repeat the last ReqSeq";
    // The same distance of 16 that the standard policy answers at once; the paced one leaves it to
    // its timer.
    EXPECT_EQ(BtL_ERTR_QoS_IsImmediateAckNeeded(ch, 26 << 1), 0u);
    // One channel in the mode: budget 50000, m = 1013: a = 10, b = 6, c = 20 * 100 / 2000 = 1.
    c.remRfc.mode = BTL_MODE_ERTM;
    // The largest of a, b and c is not taken: the step here is 6, from 10 to 16.
    EXPECT_EQ(BtL_ERTR_QoS_ComputeAckTxSeqForSframe(ch), 16);
    // A zero time-out counts as 1 ms: c = 2000, limited by the 20 frames pending.
    c.remRfc.retransTO = 0;
    EXPECT_EQ(BtL_ERTR_QoS_ComputeAckTxSeqForSframe(ch), 30);
    // No channel in the mode: no budget, b = 1; c + 1 = 2 with the standard time-out.
    c.remRfc.retransTO = 2000;
    c.remRfc.mode = BTL_MODE_BASIC;
    EXPECT_EQ(BtL_ERTR_QoS_ComputeAckTxSeqForSframe(ch), 12);
}

// TxSeq 20 lies within the window of 30, so it is no sequence error, but it leaves 1 to 19
// missing. Nineteen entries do not fit in the list, and the channel disconnects with only frame 0
// delivered.
TEST_F(Ertm, MoreMissingFramesThanTheSrejListHoldsDisconnect)
{
    const uint8_t ch = open({.txWindow = 30});
    peer_i(ch, unsegmented(0));
    peer_i(ch, unsegmented(20));
    EXPECT_TRUE(disconnected(ch));
    EXPECT_EQ(delivered.size(), 1u);
}

} // namespace
