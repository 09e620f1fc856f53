// Enhanced retransmission and streaming, the record and the transmit side: SDUs into the
// stock of I-frames, their (re)transmission by the sender, S-frames, timers, busy states and
// the acknowledgements received.
#include "bt_l2cap_ertr.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_acl.h"
#include "bt_hci_bytes.h"
#include "blm_count.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_queue.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"

#include <cstring>

namespace
{

// Stands in a timer field when no timer runs; disarm clears a timer only when the field holds
// something else, so each path that ends a timer must put this value back.
constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
// Bytes kept free in front of the payload for headers written backwards. A first segment takes 8
// of its 14 (SDU length 2, control 2, length and CID 4), other I-frames 6 of 12, so both end up
// with 6 still free.
constexpr uint32_t kStartRoom = 14;
constexpr uint32_t kNextRoom = 12;
constexpr uint32_t kSframeRoom = 12;

// TxSeq and ReqSeq are six bits wide, so 63 + 1 comes back to 0. Sequence numbers may be compared
// for equality but not by size.
uint8_t mod64(int v)
{
    return static_cast<uint8_t>(v & 0x3F);
}

// Null both for an index out of range and for a channel without a record, so callers need only the
// one test.
BTL_ERTR *record_of(uint8_t channel)
{
    return channel < BTL_MAX_CO_CH ? BtLCOCh[channel].ERTR : nullptr;
}

bool streaming(const BTL_COCH &ch)
{
    return ch.locRfc.mode == BTL_MODE_STREAMING;
}

// The control field follows the two-byte length and the two-byte CID, so this works only on frames
// that already have their L2CAP header, as the stock's do.
uint16_t control_of(BLM_BUF *frame)
{
    return BtH_U16(frame->b_datap + 4);
}

void set_control(BLM_BUF *frame, uint16_t control)
{
    BtH_Put16(frame->b_datap + 4, control);
}

uint32_t frame_length(BLM_BUF *frame)
{
    return static_cast<uint32_t>(BLM_Buf_DataLen(frame));
}

// Nothing is transmitted here: the event is set for the sender serving the channel's ctrlType, and
// the I-frames leave through the Send and Retransmit functions below.
void wake(const BTL_COCH &ch)
{
    BtL_Sender_SetSenderEvent(ch.ctrlType);
}

void log_bad_state(uint32_t state)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : bad state %d", static_cast<int>(state));
}

// The TxSeq lists (SREJ list, retransmission requests) over their own pools.
void list_make(BtL_ERTR_SeqList &l)
{
    // The elements come out of the record's own memory array, so following missing frames takes no
    // general buffers; the queue limit on top is BTL_ERTR_LIST_MAX.
    BLM_Pool_Init(&l.pool, sizeof(BtL_ERTR_SeqElement), 0, 0);
    BLM_Pool_Grow(&l.pool, l.memory, sizeof l.memory, EMPTY_BLM_ZONE_FREE_CB);
    l.queue = BLM_QUEUE{nullptr, nullptr, 0, BTL_ERTR_LIST_MAX};
}

void list_clear(BtL_ERTR_SeqList &l)
{
    // Each node is reset before it goes back to the pool. The pop works on the head and tail
    // pointers alone, hence the count set to zero by hand afterwards.
    while (BLM_PNODE *n = blm_list_pop_head(&l.queue.q_head, &l.queue.q_tail)) {
        BLM_NODE_INIT(n);
        BLM_Pool_Free(n);
    }
    l.queue.q_count = 0;
}

// The stock frame carrying that TxSeq; null when none.
BLM_BUF *stock_frame(BTL_ERTR &r, uint8_t txSeq)
{
    for (BLM_BUF *f = btl_queue_head(r.Stock); f != nullptr; f = btl_queue_next(f))
        if (btl_ctrl_txseq(control_of(f)) == txSeq)
            return f;
    return nullptr;
}

// ReqSeq and F written into a frame about to leave, and its FCS computed again.
uint8_t refresh_frame(uint8_t channel, BTL_COCH &ch, BTL_ERTR &r, BLM_BUF *frame)
{
    uint16_t control = control_of(frame);
    AZURN_CHECK(!btl_ctrl_is_sframe(control), "I-frame");
    uint8_t reqSeq = 0;
    if (streaming(ch)) {
        // Clears ReqSeq (bits 8 to 13) and F (bit 7) and keeps TxSeq and SAR; streaming mode has
        // no acknowledgements to carry.
        control = static_cast<uint16_t>(control & ~(0x3F00u | 0x80u));
    } else {
        reqSeq = BtL_ERTR_QoS_ComputeAckTxSeqForIframe(channel);
        // The stale ReqSeq and F of an earlier transmission are masked out before the new ones go
        // in: ReqSeq 5 with F owed adds 0x0580.
        control = static_cast<uint16_t>((control & ~(0x3F00u | 0x80u)) | (reqSeq << 8) |
                                        (r.SendF != 0 ? 0x80u : 0));
        // An owed F bit is given once, by the first frame that can carry it.
        r.SendF = 0;
    }
    set_control(frame, control);
    // The last two bytes are the previous FCS, or the zero put there by BtL_ERTR_PrepareSDU. They
    // are cut off before the sum is taken over header, control and payload, otherwise the old FCS
    // would be summed too.
    if (ch.locCfg.fcs != 0) {
        frame->b_datalen -= 2;
        BtL_ERTR_AddFCS(frame, BtL_ERTR_FCSChain(0, frame));
    }
    return reqSeq;
}

// Room for one frame.
enum Room : uint32_t {
    kMayGo,
    kControllerFull, // stop
    kQuotaUsed,      // the link's quota is used: blocked
};

// Tests the link first, then the controller's free space, then the packets in flight. Only the
// last case marks the link blocked, which is what ends the callers' loops on BtL_TxBlocked; a full
// controller leaves no mark and is reported by the return value.
Room room_for(BTL_CONN *c, uint32_t length)
{
    if (c == nullptr || c->LPConn == nullptr || c->LPConn == BTL_CONN_PLACEHOLDER)
        return kControllerFull;
    if (BtH_ModuleFreeSpace(Bth_GetHostInterface(c->LPConn)) < length)
        return kControllerFull;
    if (blm_count(c->LPConn->pktsInFlight) >= c->MaxTxPackets) {
        BtL_SetTxBlocked(c, 1);
        return kQuotaUsed;
    }
    return kMayGo;
}

// After one (re)transmission of an I-frame.
void frame_sent(uint8_t channel, BTL_ERTR &r, uint8_t reqSeq)
{
    // BtL_ERTR_SendRRIfNoIFrameSent reads this count: an I-frame carries ReqSeq itself, so a
    // separate RR is then needless. The ack timer is stopped for the same reason.
    ++r.IframesSent;
    BtL_ERTR_StopAckTimer(channel);
    r.LastAckSent = reqSeq;
    // A running timer is left alone, so a steady flow of new frames cannot keep postponing the
    // timeout of an older one.
    if (r.RetransTimer == kNoTimer)
        BtL_ERTR_StartRetransTimer(channel);
}

// A failure is only logged and leaves kNoTimer in id; the caller is not told. The line is the
// caller's, so the log shows which timer was meant.
void arm(uint32_t &id, sup_timer_callback callback, uint32_t delay, uint8_t channel, int line)
{
    int32_t handle = -1;
    if (sup_set_timer(callback, delay, channel, &handle, 0) != 0) {
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, line,
                __FILE__);
        id = kNoTimer;
        return;
    }
    id = static_cast<uint32_t>(handle);
}

void disarm(uint32_t &id)
{
    if (id != kNoTimer)
        sup_clear_timer(static_cast<int32_t>(id));
    id = kNoTimer;
}

// Arms one of the record's timers (a running one is cancelled) for ms rounded down to 10 ms;
// none runs in streaming mode.
void start_timer(uint8_t channel, uint32_t &id, sup_timer_callback callback, uint32_t ms, int line)
{
    if (streaming(BtLCOCh[channel]))
        return;
    // The old timer must go before its handle is overwritten, or it could no longer be cancelled
    // and would still fire.
    disarm(id);
    // For example 2005 ms becomes 2000, and anything under 10 ms becomes 0.
    arm(id, callback, ms - ms % 10u, channel, line);
}

// The record a timer callback works on, with its mutex taken; null when the channel is gone.
BTL_ERTR *timer_record(uint32_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH && BtLCOCh[channel].Conn != nullptr,
                     "BtLCOCh[idx].Conn"))
        return nullptr;
    BTL_ERTR *r = BtLCOCh[channel].ERTR;
    if (r == nullptr)
        return nullptr;
    // Returned still locked: a callback that gets a record must unlock it on its way out, while
    // one that gets null must not.
    sup_mutex_lock(&r->mutex);
    return r;
}

// Bit 0 marks an S-frame, the function sits in bits 2 and 3, P in bit 4 and ReqSeq from bit 8.
// Function 3 with ReqSeq 5 and P set gives 0x051D. F is left out here and added by
// BtL_ERTR_Send_Sframe when it is owed.
uint16_t sframe(uint8_t function, uint8_t reqSeq, uint32_t pbit)
{
    return static_cast<uint16_t>(1u | (function << 2) | ((pbit != 0 ? 1u : 0u) << 4) |
                                 (uint32_t{reqSeq} << 8));
}

} // namespace

extern "C" {

// There is one record, BtLERTR, for all channels, so a single channel at a time can have it; the
// next gets 0 until BtL_ERTR_FreeStruct clears InUse. The channel mutex is taken before the
// record's, the same order as in release and free.
uint32_t BtL_ERTR_AllocStruct(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH)
        return 0;
    AzurnLocked channelLock(BtLCOCh[channel].mutex);
    BTL_ERTR &r = BtLERTR;
    sup_mutex_lock(&r.mutex);
    if (r.InUse != 0) {
        sup_mutex_unlock(&r.mutex);
        return 0;
    }
    BtLCOCh[channel].ERTR = &r;
    r.InUse = 1;
    r.NextStockSeq = r.NextTxSeq = r.ExpectedAckSeq = r.ExpectedTxSeq = r.BufferSeq = 0;
    r.RemoteBusy = r.LocalBusy = r.UnackedFrames = r.PendingFrames = r.RetryCount = 0;
    memset(r.UnackedList, 0, sizeof r.UnackedList);
    memset(r.RetryIframes, 0, sizeof r.RetryIframes);
    r.RNRsent = r.RejActioned = r.BufferSeqSrej = r.IframesSent = r.FPending = 0;
    r.RxState = BTL_ERTR_RECV;
    r.TxState = BTL_ERTR_XMIT;
    // Timer handles and the RxFrame pointer are overwritten without being cancelled or freed, so
    // the previous user must have gone through BtL_ERTR_ReleaseStruct first.
    r.RetransTimer = r.MonitorTimer = r.AckTimer = kNoTimer;
    r.SrejActioned = r.SrejSaveReqSeq = 0;
    r.RxControl = 0;
    r.RxFrame = nullptr;
    r.SDUlength = r.SDUreceived = 0;
    r.SendF = r.LastAckSent = 0;
    r.AckTimeout = 0;
    r.RetransmitFrom = BTL_ERTR_NO_SEQ;
    r.Segmenting = 0;
    // The pools are built afresh for each user, matching their destruction in BtL_ERTR_FreeStruct.
    list_make(r.SrejList);
    list_make(r.RetransRequests);
    r.Stock = BLM_QUEUE{nullptr, nullptr, 0, BTL_ERTR_QUEUE_MAX};
    r.SrejSaved = BLM_QUEUE{nullptr, nullptr, 0, BTL_ERTR_QUEUE_MAX};
    sup_mutex_unlock(&r.mutex);
    return 1;
}

// Empties everything the record owns (timers, lists, stocked and saved frames, the partly received
// frame, queued S-frames) and then detaches it. BtL_ERTR_FreeStruct locks both mutexes again while
// they are held here, so they must allow nested locking by one thread.
void BtL_ERTR_ReleaseStruct(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    AzurnLocked channelLock(BtLCOCh[channel].mutex);
    sup_mutex_lock(&r->mutex);
    disarm(r->RetransTimer);
    disarm(r->MonitorTimer);
    disarm(r->AckTimer);
    // The elements must return to their pools before BtL_ERTR_FreeStruct destroys those pools.
    list_clear(r->SrejList);
    list_clear(r->RetransRequests);
    while (BLM_BUF *f = btl_queue_pop(r->Stock))
        BtK_Buf_FreeEx(f);
    while (BLM_BUF *f = btl_queue_pop(r->SrejSaved))
        BtK_Buf_FreeEx(f);
    BtK_Buf_FreeEx(r->RxFrame);
    r->RxFrame = nullptr;
    r->Stock.q_max = BTL_ERTR_QUEUE_MAX;
    r->SrejSaved.q_max = BTL_ERTR_QUEUE_MAX;
    BtL_Sender_CleanSframe(channel);
    BtL_ERTR_FreeStruct(channel);
    // The channel's pointer is null by now; the local one still works because the record is static
    // and not freed memory.
    sup_mutex_unlock(&r->mutex);
}

// Destroys the list pools and detaches the record, but frees no frames and stops no timers; that
// is done in BtL_ERTR_ReleaseStruct. InUse keeps the pools from being destroyed twice.
void BtL_ERTR_FreeStruct(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    AzurnLocked channelLock(BtLCOCh[channel].mutex);
    sup_mutex_lock(&r->mutex);
    if (r->InUse != 0) {
        BLM_Pool_Destroy(&r->SrejList.pool);
        BLM_Pool_Destroy(&r->RetransRequests.pool);
        r->InUse = 0;
    }
    BtLCOCh[channel].ERTR = nullptr;
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_TreatChannelOpened(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    const uint32_t timeout = BtLCOCh[channel].remRfc.retransTO;
    // Five sevenths of the peer's retransmission timeout, capped at 700, so that our
    // acknowledgement leaves before the peer times out. A timeout of 700 gives 3500 / 7 = 500;
    // 2000 gives 10000, above the limit, hence 700.
    r->AckTimeout = static_cast<uint16_t>(5 * timeout <= 4906 ? 5 * timeout / 7 : 700);
}

// Cuts an SDU into I-frames at the tail of the stock, consuming *sdu as it goes. Returns 0 for bad
// arguments, 1 when the stock is already full or no buffer is to be had, 2 when the stock filled
// up with part of the SDU left, and 3 when all of it is stocked. What is left stays in *sdu for
// the next call.
uint32_t BtL_ERTR_PrepareSDU(uint8_t channel, BLM_BUF **sdu)
{
    BTL_ERTR *rp = record_of(channel);
    if (!AZURN_CHECK(rp != nullptr && sdu != nullptr && *sdu != nullptr, "bad arguments"))
        return 0;
    BTL_ERTR &r = *rp;
    BTL_COCH &ch = BtLCOCh[channel];
    // On a resumed SDU this is only the remainder, which does no harm: it is written into a START
    // frame alone, and a resumed SDU no longer produces one.
    const uint32_t total = frame_length(*sdu);
    AZURN_CHECK(r.Segmenting != 0 || total <= ch.remCfg.mtu,
                "BLM_Buf_DataLen(*buf) <= BtLCOCh[idx].RemOpt.MTU");
    if (r.Stock.q_count >= r.Stock.q_max)
        return 1;
    // A segment may exceed neither the peer's MPS nor its MTU, and below it is also held to what
    // one large buffer can take with its headroom and FCS.
    uint32_t m = ch.remRfc.mps < ch.remCfg.mtu ? ch.remRfc.mps : ch.remCfg.mtu;
    // An I-frame is built in one buffer of the largest pool.
    const uint32_t node = BLM_Pool_DataMax(&BtKPoolBufLarge) - kStartRoom - 2 - 1;
    if (m > node)
        m = node;
    // With a size of zero the loop would cut off empty segments and never get through the SDU.
    if (m == 0)
        m = 1;
    uint32_t result = 1;
    while (*sdu != nullptr && r.Stock.q_count < r.Stock.q_max) {
        const uint32_t n = frame_length(*sdu);
        uint8_t sar;
        uint32_t carried;
        // With m = 1000, an SDU of 2500 bytes becomes START 1000, CONTINUATION 1000 and END 500,
        // while one of 800 goes UNSEGMENTED. A remainder of exactly m bytes is the last piece, not
        // a middle one.
        if (n > m) {
            sar = r.Segmenting == 0 ? BTL_ERTR_SAR_START : BTL_ERTR_SAR_CONTINUATION;
            carried = m;
        } else {
            sar = r.Segmenting != 0 ? BTL_ERTR_SAR_END : BTL_ERTR_SAR_UNSEGMENTED;
            carried = n;
        }
        // The two extra bytes are for the FCS at the end and are asked for even when the channel
        // uses none.
        BLM_BUF *f =
            BtK_Buf_TryAllocEx(carried + 2, sar == BTL_ERTR_SAR_START ? kStartRoom : kNextRoom);
        // Left before Segmenting or the SDU is touched, so a later call takes up at the same byte
        // with the same kind of segment.
        if (f == nullptr)
            return 1;
        // Kept in the record and not in a local, because an SDU interrupted by a full stock must
        // go on with CONTINUATION or END in a later call.
        if (sar == BTL_ERTR_SAR_START)
            r.Segmenting = 1;
        else if (sar == BTL_ERTR_SAR_END)
            r.Segmenting = 0;
        BLM_Buf_CopyToMemEx(*sdu, f->b_datap, carried, 0);
        f->b_datalen = carried;
        // Drops the copied bytes from the front of the SDU; the loop relies on *sdu becoming null
        // once everything is consumed.
        BLM_Buf_AdjustChainBufData(sdu, carried);
        if (sar == BTL_ERTR_SAR_START) {
            f->b_datap -= 2;
            f->b_datalen += 2;
            BtH_Put16(f->b_datap, static_cast<uint16_t>(total));
        }
        // The headers are put on from the inside out: SDU length, then control, then length and
        // CID, each moving the data pointer back into the reserved room.
        f->b_datap -= 2;
        f->b_datalen += 2;
        // TxSeq goes in bits 1 to 6 and SAR in bits 14 and 15: TxSeq 5 with SAR value 1 gives
        // 0x400A. ReqSeq and F stay zero, since they are only known when refresh_frame runs at
        // transmission.
        BtH_Put16(f->b_datap, static_cast<uint16_t>((r.NextStockSeq << 1) | (sar << 14)));
        // Only holds the place; the real FCS needs the final control field and is computed in
        // refresh_frame.
        if (ch.locCfg.fcs != 0)
            BtL_ERTR_AddFCS(f, 0);
        // Taken before the four header bytes are added, as the L2CAP length does not count them. A
        // START segment of 1000 bytes with FCS has 1000 + 2 + 2 + 2 = 1006.
        const uint32_t length = f->b_datalen;
        f->b_datap -= 4;
        f->b_datalen += 4;
        BtH_Put16(f->b_datap, static_cast<uint16_t>(length));
        BtH_Put16(f->b_datap + 2, ch.remoteCid);
        // Numbers are given out on entering the stock and not on sending, so the stock must stay
        // in this order up to transmission.
        r.NextStockSeq = mod64(r.NextStockSeq + 1);
        BLM_Node_CheckUnlinked(&f->b_node);
        btl_queue_push_tail(r.Stock, f);
        ++r.PendingFrames;
        result = *sdu != nullptr ? 2 : 3;
    }
    return result;
}

// Moves waiting SDUs into the stock until the queue is empty or the stock takes no more. It runs
// when SDUs come in to be stocked as well as from BtL_ERTR_Act_ProcessReqSeq, where the record's
// mutex may already be held by the same thread.
void BTL_ERTR_FillStockWithWaitingStack(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (!AZURN_CHECK(r != nullptr && BtLCOCh[channel].locRfc.mode != BTL_MODE_BASIC, "not BASIC"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    sup_mutex_lock(&r->mutex);
    uint32_t last = 0;
    BLM_BUF *sdu = btl_queue_pop(ch.waiting);
    while (sdu != nullptr) {
        last = BtL_ERTR_PrepareSDU(channel, &sdu);
        if (last == 1 || last == 2) {
            // Back to the front: the rest of a half-segmented SDU must be stocked before any other
            // SDU, or the segments of two would mix.
            btl_queue_push_front(ch.waiting, sdu);
            if (last == 2)
                BtL_ERTR_Evt_DataRequest(channel);
            break;
        }
        if (last != 3) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "waiting queue ERROR");
            break;
        }
        BtL_ERTR_Evt_DataRequest(channel);
        sdu = btl_queue_pop(ch.waiting);
    }
    sup_mutex_unlock(&r->mutex);
    // Still 3 only if the last SDU was fully stocked and the queue then proved empty. An empty
    // queue at entry leaves 0 and reports nothing.
    if (last == 3)
        BtL_Treat_DataSent(channel);
}

// New frames wake the sender only in XMIT, with the peer not busy and the window open. In WAIT_F
// they just stay in the stock, and BtL_ERTR_Evt_RecvFbit wakes the sender later. The caller
// guarantees a record.
void BtL_ERTR_Evt_DataRequest(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    if (r.TxState == BTL_ERTR_XMIT) {
        if (r.RemoteBusy == 0 && BtL_ERTR_Cond_RemWindowNotFull(channel) != 0)
            wake(BtLCOCh[channel]);
    } else if (r.TxState != BTL_ERTR_WAIT_F) {
        log_bad_state(r.TxState);
    }
}

void BtL_ERTR_Act_SendData(uint8_t channel)
{
    wake(BtLCOCh[channel]);
}

void BtL_ERTR_DumpStruct(uint8_t) {}

uint32_t BtL_ERTR_Cond_PbitOutstanding(uint8_t channel)
{
    const BTL_ERTR *r = record_of(channel);
    return r != nullptr && r->TxState == BTL_ERTR_WAIT_F ? 1 : 0;
}

// The window is the peer's limit on frames sent but not acknowledged. Streaming has no such limit,
// so there it is open whenever a record exists.
uint32_t BtL_ERTR_Cond_RemWindowNotFull(uint8_t channel)
{
    const BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return 0;
    return streaming(BtLCOCh[channel]) || r->UnackedFrames < BtLCOCh[channel].remRfc.txWindow ? 1
                                                                                              : 0;
}

// Sends stocked frames not yet transmitted and adds their lengths to *bytes. Returns 0 when there
// is nothing more to send, the window is closed or the link is blocked, and 1 when the controller
// is full or a send failed. RemoteBusy and TxState are not looked at here.
uint32_t BtL_ERTR_SendPendingIframes(uint8_t channel, uint16_t *bytes)
{
    BTL_ERTR *rp = record_of(channel);
    if (rp == nullptr || bytes == nullptr)
        return 1;
    BTL_ERTR &r = *rp;
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_CONN *c = BtL_ChannelLink(&ch);
    if (c == nullptr)
        return 1;
    BLM_BUF *f = btl_queue_head(r.Stock);
    // Frames already sent stand at the front of the stock awaiting their acknowledgement, so the
    // first one without the mark is the next to go. In streaming mode none is marked and the head
    // is taken.
    while (f != nullptr && r.UnackedList[btl_ctrl_txseq(control_of(f))] != 0)
        f = btl_queue_next(f);
    while (BtL_TxBlocked(c) == 0) {
        if (f == nullptr || BtL_ERTR_Cond_RemWindowNotFull(channel) == 0)
            return 0;
        const uint32_t length = frame_length(f);
        const Room room = room_for(c, length);
        if (room == kControllerFull)
            return 1;
        if (room == kQuotaUsed)
            break;
        const uint8_t reqSeq = refresh_frame(channel, ch, r, f);
        const uint8_t txSeq = btl_ctrl_txseq(control_of(f));
        // Fetched before the send, because in streaming mode the frame is unlinked and freed
        // below.
        BLM_BUF *next = btl_queue_next(f);
        if (BtL_ERTR_TxAcl(channel, f) == 0) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "transmission failed");
            return 1;
        }
        *bytes = static_cast<uint16_t>(*bytes + length);
        if (r.PendingFrames > 0)
            --r.PendingFrames;
        // Nothing will be acknowledged or repeated, so the frame leaves the stock at once. In the
        // other mode it stays there until BtL_ERTR_Act_ProcessReqSeq frees it.
        if (streaming(ch)) {
            btl_queue_remove(r.Stock, f);
            BtK_Buf_FreeEx(f);
            ++r.IframesSent;
            r.NextTxSeq = mod64(txSeq + 1);
        } else {
            if (r.UnackedList[txSeq] != 0) {
                OZL_LOG(rt_post, SUP_LOG_ERR, "unacked list = TRUE");
                AZURN_CHECK(false, "!UnackedList[TxSeq]");
            }
            r.UnackedList[txSeq] = 1;
            ++r.UnackedFrames;
            // The first transmission counts, so maxTransmit limits all sendings of a frame, not
            // only the repeats.
            r.RetryIframes[txSeq] = 1;
            r.NextTxSeq = mod64(txSeq + 1);
            frame_sent(channel, r, reqSeq);
        }
        f = next;
    }
    return 0;
}

// Sends again each unacknowledged frame from RetransmitFrom onwards, as asked for by
// BtL_ERTR_Act_RetransmitIframes. Returns 1 when the controller is full, a send failed or the
// channel is being disconnected. A blocked link returns 0 with RetransmitFrom still set, so the
// work is not finished then.
uint32_t BtL_ERTR_RetransmitIframes(uint8_t channel, uint16_t *bytes)
{
    BTL_ERTR *rp = record_of(channel);
    if (rp == nullptr || bytes == nullptr)
        return 1;
    BTL_ERTR &r = *rp;
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_CONN *c = BtL_ChannelLink(&ch);
    BLM_BUF *head = btl_queue_head(r.Stock);
    if (head == nullptr || c == nullptr) {
        r.RetransmitFrom = BTL_ERTR_NO_SEQ;
        return 0;
    }
    if (btl_ctrl_txseq(control_of(head)) != r.ExpectedAckSeq)
        OZL_LOG(rt_post, SUP_LOG_WARN, "chelou");
    BLM_BUF *f = stock_frame(r, r.RetransmitFrom);
    while (BtL_TxBlocked(c) == 0) {
        // The end of the stock, or the first frame never sent, closes the round; that frame
        // belongs to BtL_ERTR_SendPendingIframes.
        if (f == nullptr || r.UnackedList[btl_ctrl_txseq(control_of(f))] == 0) {
            r.RetransmitFrom = BTL_ERTR_NO_SEQ;
            return 0;
        }
        const uint32_t length = frame_length(f);
        const Room room = room_for(c, length);
        if (room == kControllerFull)
            return 1;
        if (room == kQuotaUsed)
            break;
        const uint8_t reqSeq = refresh_frame(channel, ch, r, f);
        const uint8_t txSeq = btl_ctrl_txseq(control_of(f));
        // With maxTransmit 3 a frame goes out once and is repeated twice; the next attempt finds
        // the count at 3 and disconnects. Zero means no limit.
        if (ch.remRfc.maxTransmit != 0 && r.RetryIframes[txSeq] >= ch.remRfc.maxTransmit) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "Cannot transmit : Disconnect L2CAP channel");
            BtL_Disconnect(channel);
            return 1;
        }
        if (BtL_ERTR_TxAcl(channel, f) == 0) {
            OZL_LOG(rt_post, SUP_LOG_WARN, "retransmission failed");
            return 1;
        }
        *bytes = static_cast<uint16_t>(*bytes + length);
        // Progress is stored after each frame, so a call cut short by lack of room resumes behind
        // the last frame sent.
        r.RetransmitFrom = mod64(txSeq + 1);
        ++r.RetryIframes[txSeq];
        frame_sent(channel, r, reqSeq);
        f = btl_queue_next(f);
    }
    return 0;
}

// Repeats the one frame the peer asked for by SREJ, without touching RetransmitFrom. A frame no
// longer in the stock is skipped with 0.
uint32_t BTL_ERTR_RetransmitIframe(uint8_t channel, uint8_t txSeq, uint16_t *bytes)
{
    BTL_ERTR *rp = record_of(channel);
    if (rp == nullptr || bytes == nullptr)
        return 1;
    BTL_ERTR &r = *rp;
    BTL_COCH &ch = BtLCOCh[channel];
    if (!AZURN_CHECK(r.Stock.q_count != 0, "stock not empty"))
        return 0;
    BLM_BUF *f = stock_frame(r, txSeq);
    if (f == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Requested SREJ not in stock");
        return 0;
    }
    AZURN_CHECK(r.UnackedList[txSeq] != 0, "BtLCOCh[idx].ERTR->UnackedList[control.TxSeq]");
    const uint32_t length = frame_length(f);
    const Room room = room_for(BtL_ChannelLink(&ch), length);
    // Both cases leave the frame unsent, but only a full controller returns 1 to stop the caller;
    // a used quota returns 0 and has marked the link blocked.
    if (room != kMayGo)
        return room == kControllerFull ? 1 : 0;
    const uint8_t reqSeq = refresh_frame(channel, ch, r, f);
    if (BtL_ERTR_TxAcl(channel, f) == 0) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "transmission failed");
        return 1;
    }
    *bytes = static_cast<uint16_t>(*bytes + length);
    ++r.RetryIframes[txSeq];
    frame_sent(channel, r, reqSeq);
    return 0;
}

// Meant for after a round of sending: an RR goes out only if an answer is pending, no I-frame has
// carried the acknowledgement and we are not busy. Both marks are reset either way for the next
// round.
void BtL_ERTR_SendRRIfNoIFrameSent(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    if (r->FPending != 0 && r->IframesSent == 0 && r->LocalBusy == 0)
        BtL_ERTR_Act_SendRR(channel, 0);
    r->IframesSent = 0;
    r->FPending = 0;
}

void BtL_ERTR_Send_Sframe(uint8_t channel, uint16_t control)
{
    BTL_ERTR *rp = record_of(channel);
    if (rp == nullptr || streaming(BtLCOCh[channel]))
        return;
    BTL_ERTR &r = *rp;
    BTL_COCH &ch = BtLCOCh[channel];
    const bool fcs = ch.locCfg.fcs != 0;
    BLM_BUF *b = BtK_Buf_TryAllocEx(fcs ? 8 : 6, kSframeRoom);
    if (!AZURN_CHECK(b != nullptr, "buf != ((void *)0)"))
        return;
    // F answers a poll and P makes one, so the two are not put in the same S-frame; with P set the
    // owed F waits for a later frame.
    if (r.SendF != 0 && btl_ctrl_p(control) == 0) {
        control = static_cast<uint16_t>(control | 0x80u);
        r.SendF = 0;
    }
    // The length counts what follows the four header bytes: the control field alone, or control
    // and FCS.
    BtH_Put16(b->b_datap, fcs ? 4 : 2);
    BtH_Put16(b->b_datap + 2, ch.remoteCid);
    BtH_Put16(b->b_datap + 4, control);
    b->b_datalen = 6;
    if (fcs)
        BtL_ERTR_AddFCS(b, BtL_ERTR_FCS(0, b->b_datap, 6));
    BTL_CONN *c = BtL_ChannelLink(&ch);
    if (ch.Conn == nullptr || c == nullptr || c->LPConn == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "bad conn");
        BtK_Buf_FreeEx(b);
        return;
    }
    // Only BTL_SENDER_QUEUED hands the buffer over; otherwise it is still ours and must be freed
    // here.
    if (BtL_Sender_AddSframe(channel, b) != BTL_SENDER_QUEUED) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Sframe not sent");
        BtK_Buf_FreeEx(b);
        return;
    }
    // The ReqSeq of an SREJ names the frame wanted and is not recorded as an acknowledgement, so
    // the ack timer has to go on running.
    if (btl_ctrl_s(control) != BTL_ERTR_S_SREJ) {
        BtL_ERTR_StopAckTimer(channel);
        r.LastAckSent = btl_ctrl_reqseq(control);
    }
}

void BtL_ERTR_Act_SendRR(uint8_t channel, uint32_t pbit)
{
    BtL_ERTR_Send_Sframe(
        channel, sframe(BTL_ERTR_S_RR, BtL_ERTR_QoS_ComputeAckTxSeqForSframe(channel), pbit));
}

void BtL_ERTR_Act_SendRNR(uint8_t channel, uint32_t pbit)
{
    BtL_ERTR_Send_Sframe(
        channel, sframe(BTL_ERTR_S_RNR, BtL_ERTR_QoS_ComputeAckTxSeqForSframe(channel), pbit));
}

void BtL_ERTR_Act_SendRRorRNR(uint8_t channel, uint32_t pbit)
{
    const BTL_ERTR *r = record_of(channel);
    if (r != nullptr && r->LocalBusy != 0)
        BtL_ERTR_Act_SendRNR(channel, pbit);
    else
        BtL_ERTR_Act_SendRR(channel, pbit);
}

void BtL_ERTR_DoAck(uint8_t channel)
{
    if (record_of(channel) != nullptr)
        BtL_ERTR_Act_SendRRorRNR(channel, 0);
}

// Asks for each frame missing between the expected one and the one that came, and notes it in
// SrejList. If 62 was expected and 1 arrives, SREJs go out for 62, 63 and 0, and 2 is expected
// next.
void BtL_ERTR_Act_SendSREJ(uint8_t channel, uint8_t txSeq)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    BtL_ERTR_SeqList &l = r.SrejList;
    for (uint8_t s = r.ExpectedTxSeq; s != txSeq; s = mod64(s + 1)) {
        // The element is obtained before the SREJ is sent, so no frame is asked for that the list
        // does not follow.
        auto *e = l.queue.q_count < l.queue.q_max
                      ? reinterpret_cast<BtL_ERTR_SeqElement *>(BLM_Pool_TryAllocEx(&l.pool))
                      : nullptr;
        if (e == nullptr) {
            // More frames missing than the list can follow: the channel cannot recover them.
            OZL_LOG(rt_post, SUP_LOG_ERR, "SREJ list FULL, disconnect");
            BtL_Disconnect(channel);
            return;
        }
        BtL_ERTR_Send_Sframe(channel, sframe(BTL_ERTR_S_SREJ, s, 0));
        e->TxSeq = s;
        blm_list_push_tail(&l.queue.q_head, &l.queue.q_tail, &e->node);
        ++l.queue.q_count;
    }
    r.ExpectedTxSeq = mod64(txSeq + 1);
}

void BtL_ERTR_Act_SendSREJ_SrejListTail(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    auto *tail = reinterpret_cast<BtL_ERTR_SeqElement *>(r.SrejList.queue.q_tail);
    if (!AZURN_CHECK(tail != nullptr, "SrejList not empty"))
        return;
    BtL_ERTR_Send_Sframe(channel, sframe(BTL_ERTR_S_SREJ, tail->TxSeq, 0));
}

// Leaves an F bit owed, which the next I-frame, or the next S-frame without P, picks up and
// clears.
void BtL_ERTR_SetF(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    if (r.SendF != 0)
        OZL_LOG(rt_post, SUP_LOG_WARN, "F bit not cleared");
    r.SendF = 1;
}

void BtL_ERTR_Act_RetransmitIframes(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    if (r.RetransmitFrom != BTL_ERTR_NO_SEQ)
        OZL_LOG(rt_post, SUP_LOG_WARN, "re-retransmit !");
    if (r.UnackedFrames > 0) {
        // Goes back to the oldest unacknowledged frame, even if an earlier round was under way.
        // The sending itself is left to the sender, through BtL_ERTR_RetransmitIframes.
        r.RetransmitFrom = r.ExpectedAckSeq;
        wake(BtLCOCh[channel]);
    }
}

void BtL_ERTR_Act_RetransmitRequestedIframe(uint8_t channel, uint8_t reqSeq)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    BtL_ERTR_SeqList &l = r.RetransRequests;
    // A repeated request for a frame still in the list must not make it go out twice; the sender
    // is only woken again.
    for (BLM_PNODE *n = l.queue.q_head; n != nullptr; n = n->next)
        if (reinterpret_cast<BtL_ERTR_SeqElement *>(n)->TxSeq == reqSeq) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "SREJ already in retrans queue");
            wake(BtLCOCh[channel]);
            return;
        }
    auto *e = l.queue.q_count < l.queue.q_max
                  ? reinterpret_cast<BtL_ERTR_SeqElement *>(BLM_Pool_TryAllocEx(&l.pool))
                  : nullptr;
    if (e == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Retrans Queue FULL");
        return;
    }
    BLM_Node_CheckUnlinked(&e->node);
    e->TxSeq = reqSeq;
    blm_list_push_tail(&l.queue.q_head, &l.queue.q_tail, &e->node);
    ++l.queue.q_count;
    wake(BtLCOCh[channel]);
}

// ReqSeq is the next frame the peer expects and so acknowledges all before it: with ExpectedAckSeq
// 3 and ReqSeq 6, frames 3, 4 and 5 are freed. An empty stock ends the loop even if ReqSeq is not
// reached.
void BtL_ERTR_Act_ProcessReqSeq(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_ERTR &r = *ch.ERTR;
    const uint8_t reqSeq = btl_ctrl_reqseq(r.RxControl);
    const uint8_t before = r.UnackedFrames;
    bool changed = false;
    while (r.Stock.q_count != 0 && r.ExpectedAckSeq != reqSeq) {
        // A pending retransmission moves past the frame about to be freed; otherwise
        // BtL_ERTR_RetransmitIframes would look for one no longer in the stock.
        if (r.RetransmitFrom == r.ExpectedAckSeq)
            r.RetransmitFrom = mod64(r.RetransmitFrom + 1);
        r.ExpectedAckSeq = mod64(r.ExpectedAckSeq + 1);
        BLM_BUF *f = btl_queue_head(r.Stock);
        const uint8_t txSeq = btl_ctrl_txseq(control_of(f));
        if (r.UnackedList[txSeq] == 0) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "Not transmited but acknowledged");
            AZURN_CHECK(false, "UnackedList[TxSeq]");
        }
        r.UnackedList[txSeq] = 0;
        r.RetryIframes[txSeq] = 0;
        // Guards the unsigned counter, which would otherwise wrap to a huge value and keep the
        // window shut.
        if (r.UnackedFrames == 0)
            OZL_LOG(rt_post, SUP_LOG_ERR, "UnackedFrames == 0");
        else
            --r.UnackedFrames;
        changed = true;
        btl_queue_pop(r.Stock);
        BtL_QosSend(&ch.qos, frame_length(f));
        BtK_Buf_FreeEx(f);
    }
    // With nothing newly acknowledged the timer must run on; restarting it for repeated ReqSeq
    // values would put off the timeout.
    if (!changed && before == r.UnackedFrames)
        return;
    // Progress was made, so the remaining frames get a full new period, and the places freed in
    // the stock are filled from the waiting queue.
    BtL_ERTR_StopRetransTimer(channel);
    if (r.UnackedFrames > 0)
        BtL_ERTR_StartRetransTimer(channel);
    BTL_ERTR_FillStockWithWaitingStack(channel);
}

void BtL_ERTR_Evt_RecvReqSeqAndFbit(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    if (r.TxState == BTL_ERTR_XMIT) {
        BtL_ERTR_Act_ProcessReqSeq(channel);
    } else if (r.TxState == BTL_ERTR_WAIT_F) {
        // Acknowledgements come first, because BtL_ERTR_Evt_RecvFbit decides from the remaining
        // UnackedFrames whether the retransmission timer is needed.
        BtL_ERTR_Act_ProcessReqSeq(channel);
        BtL_ERTR_Evt_RecvFbit(channel);
    } else {
        log_bad_state(r.TxState);
    }
}

void BtL_ERTR_Evt_RecvFbit(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    if (r.TxState != BTL_ERTR_WAIT_F || btl_ctrl_f(r.RxControl) == 0)
        return;
    // Must come before the retransmission timer is started, which is refused as long as
    // MonitorTimer is set.
    BtL_ERTR_StopMonitorTimer(channel);
    if (r.UnackedFrames > 0)
        BtL_ERTR_StartRetransTimer(channel);
    r.TxState = BTL_ERTR_XMIT;
    wake(BtLCOCh[channel]);
}

void BtL_ERTR_StartRetransTimer(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    // The two timers exclude each other: while a poll is unanswered, the monitor timer alone
    // watches the peer.
    if (r.MonitorTimer == kNoTimer)
        start_timer(channel, r.RetransTimer, BtL_ERTR_RetransTimer_CB,
                    BtLCOCh[channel].locRfc.retransTO, __LINE__);
}

void BtL_ERTR_StopRetransTimer(uint8_t channel)
{
    disarm(BtLCOCh[channel].ERTR->RetransTimer);
}

void BtL_ERTR_StartMonitorTimer(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    AZURN_CHECK(r.MonitorTimer == kNoTimer,
                "BtLCOCh[idx].ERTR->MonitorTimer == ((SUP_TIMER)0xffffffff)");
    start_timer(channel, r.MonitorTimer, BtL_ERTR_MonitorTimer_CB,
                BtLCOCh[channel].locRfc.monitorTO, __LINE__);
}

void BtL_ERTR_StopMonitorTimer(uint8_t channel)
{
    disarm(BtLCOCh[channel].ERTR->MonitorTimer);
}

void BtL_ERTR_StartAckTimer(uint8_t channel)
{
    BTL_ERTR &r = *BtLCOCh[channel].ERTR;
    // Not restarted when running, so the delay counts from the first frame waiting for its
    // acknowledgement and further frames cannot stretch it.
    if (r.AckTimer == kNoTimer)
        start_timer(channel, r.AckTimer, BtL_ERTR_AckTimer_CB, BtL_ERTR_QoS_GetAckTimeout(channel),
                    __LINE__);
}

void BtL_ERTR_StopAckTimer(uint8_t channel)
{
    disarm(BtLCOCh[channel].ERTR->AckTimer);
}

// No acknowledgement came in time. The frames are not repeated blindly: the peer is polled with P
// set, and TxState stays WAIT_F until its F bit shows what it has received.
void BtL_ERTR_RetransTimer_CB(uint32_t, uint32_t channel)
{
    BTL_ERTR *r = timer_record(channel);
    if (r == nullptr)
        return;
    const uint8_t idx = static_cast<uint8_t>(channel);
    // The timer has fired and its handle is dead; without this a later disarm would cancel by a
    // stale handle.
    r->RetransTimer = kNoTimer;
    if (r->TxState != BTL_ERTR_XMIT)
        log_bad_state(r->TxState);
    BtL_ERTR_Act_SendRRorRNR(idx, 1);
    r->RetryCount = 1;
    BtL_ERTR_StartMonitorTimer(idx);
    r->TxState = BTL_ERTR_WAIT_F;
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_MonitorTimer_CB(uint32_t, uint32_t channel)
{
    BTL_ERTR *r = timer_record(channel);
    if (r == nullptr)
        return;
    const uint8_t idx = static_cast<uint8_t>(channel);
    r->MonitorTimer = kNoTimer;
    if (r->TxState == BTL_ERTR_WAIT_F) {
        const uint8_t max = BtLCOCh[idx].remRfc.maxTransmit;
        // RetryCount includes the first poll, so with a maximum of 3 two more polls follow and the
        // third monitor timeout disconnects. Zero polls without limit.
        if (max == 0 || r->RetryCount < max) {
            ++r->RetryCount;
            BtL_ERTR_Act_SendRR(idx, 1);
            BtL_ERTR_StartMonitorTimer(idx);
        } else {
            BtL_Disconnect(idx);
        }
    } else {
        log_bad_state(r->TxState);
    }
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_AckTimer_CB(uint32_t, uint32_t channel)
{
    BTL_ERTR *r = timer_record(channel);
    if (r == nullptr)
        return;
    const uint8_t idx = static_cast<uint8_t>(channel);
    r->AckTimer = kNoTimer;
    BtL_ERTR_DoAck(idx);
    // What the acknowledgement just sent did not cover needs a further one, so the timer is armed
    // again.
    if (BtL_ERTR_QoS_IsAckRemaining(idx) != 0)
        BtL_ERTR_StartAckTimer(idx);
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_Evt_LocalBusyDetected(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    sup_mutex_lock(&r->mutex);
    r->LocalBusy = 1;
    // The RNR goes out at once only in XMIT. In WAIT_F just the flag is set, and RNRsent tells
    // BtL_ERTR_Evt_LocalBusyClear whether the peer has to be told that the busy state is over.
    if (r->TxState == BTL_ERTR_XMIT) {
        BtL_ERTR_Act_SendRNR(channel, 0);
        r->RNRsent = 1;
    }
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_Evt_LocalBusyClear(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "%s: Invalid L2CAP IDX", __func__);
        return;
    }
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Channel not on L2CAP ERTM.");
        return;
    }
    sup_mutex_lock(&r->mutex);
    if (r->LocalBusy != 0) {
        // A poll is already outstanding here, so no second one is started; clearing the flag is
        // enough.
        if (r->TxState == BTL_ERTR_WAIT_F) {
            r->LocalBusy = 0;
        } else if (r->RNRsent == 0) {
            r->LocalBusy = 0;
            r->TxState = BTL_ERTR_XMIT;
            wake(BtLCOCh[channel]);
        } else {
            r->LocalBusy = 0;
            r->RNRsent = 0;
            // The peer was stopped by our RNR. This RR lifts it, and its P bit demands an answer,
            // so a lost RR is noticed by the monitor timer. Back to XMIT comes only with the F
            // bit.
            BtL_ERTR_Act_SendRR(channel, 1);
            r->RetryCount = 1;
            BtL_ERTR_StopRetransTimer(channel);
            BtL_ERTR_StartMonitorTimer(channel);
            r->TxState = BTL_ERTR_WAIT_F;
        }
    }
    sup_mutex_unlock(&r->mutex);
}

// Marks both sides busy, stops the polling timers and drops the outstanding SREJs. The ReqSeq in
// the last RxControl is then applied, so frames it acknowledges leave the stock. BtL_ERTR_ResumeTx
// is the counterpart.
void BtL_ERTR_SuspendTx(uint8_t channel)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    sup_mutex_lock(&r->mutex);
    r->RemoteBusy = 1;
    r->LocalBusy = 1;
    BtL_ERTR_StopRetransTimer(channel);
    BtL_ERTR_StopMonitorTimer(channel);
    list_clear(r->SrejList);
    r->RxState = BTL_ERTR_RECV;
    BtL_ERTR_Act_ProcessReqSeq(channel);
    sup_mutex_unlock(&r->mutex);
}

void BtL_ERTR_ResumeTx(uint8_t channel, uint32_t flag)
{
    BTL_ERTR *r = record_of(channel);
    if (r == nullptr)
        return;
    sup_mutex_lock(&r->mutex);
    r->RemoteBusy = 0;
    r->LocalBusy = 0;
    // A nonzero flag goes straight back to sending and only rearms the retransmission timer if
    // frames are unacknowledged. With zero the peer is polled first, and sending waits in WAIT_F
    // for its F bit.
    if (flag != 0) {
        r->TxState = BTL_ERTR_XMIT;
        wake(BtLCOCh[channel]);
        if (r->UnackedFrames > 0 && r->MonitorTimer == kNoTimer)
            BtL_ERTR_StartRetransTimer(channel);
    } else {
        BtL_ERTR_Act_SendRR(channel, 1);
        r->RetryCount = 1;
        BtL_ERTR_StartMonitorTimer(channel);
        r->TxState = BTL_ERTR_WAIT_F;
    }
    sup_mutex_unlock(&r->mutex);
}

} // extern "C"
