// Enhanced retransmission and streaming, the receive side: frames gathered from ACL
// fragments, checked (FCS, lengths), run through the receiver tables with SREJ recovery, and
// SDUs reassembled for the upper layer.
#include "bt_l2cap_ertr.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_queue.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"

namespace
{

// Sizes in bytes of the parts around the payload; the length checks in BtL_ERTR_IsValidFrame are
// sums of these.
constexpr uint32_t kControl = 2;
constexpr uint32_t kSduLength = 2;
constexpr uint32_t kFcs = 2;
constexpr uint32_t kBasicHeader = 4;

// Sequence numbers have six bits, and masking a difference turns it into the forward distance even
// across the wrap: 2 - 62 is -60, which gives 4.
uint8_t rx_mod64(int v)
{
    return static_cast<uint8_t>(v & 0x3F);
}

// Steps over n bytes at the front without releasing the emptied nodes.
void skip(BLM_BUF *buf, uint32_t n)
{
    for (BLM_BUF *b = buf; b != nullptr && n != 0; b = blm_buf_next(b)) {
        const uint32_t k = b->b_datalen < n ? b->b_datalen : n;
        // Only the pointer and length move, so the bytes stepped over stay in the node and an
        // emptied node stays in the chain with length 0.
        b->b_datap += k;
        b->b_datalen -= k;
        n -= k;
    }
}

// A read that yields null counts as the value 0.
uint16_t read16(BLM_BUF *buf, uint32_t offset)
{
    uint8_t scratch[2];
    const uint8_t *p = BLM_Buf_Read(buf, scratch, offset, 2);
    return p != nullptr ? BtH_U16(p) : 0;
}

uint32_t length_of(BLM_BUF *buf)
{
    return buf != nullptr ? static_cast<uint32_t>(BLM_Buf_DataLen(buf)) : 0;
}

bool rx_streaming(const BTL_COCH &ch)
{
    return ch.locRfc.mode == BTL_MODE_STREAMING;
}

void ignore(int row)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : ignore %d", row);
}

bool logged_true(bool value, const char *name, int line)
{
    if (value)
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d %s: %s", __FILE_NAME__, line, name, name);
    return value;
}

bool logged_false(bool value, const char *name)
{
    if (!value)
        OZL_LOG(rt_post, SUP_LOG_INFO, "NOT %s", name);
    return value;
}

// A ReqSeq is invalid when it lies further from ExpectedAckSeq than NextTxSeq does. With
// ExpectedAckSeq 62 and NextTxSeq 2 four frames are outstanding: ReqSeq 1 is 3 away and passes,
// ReqSeq 5 is 7 away and is invalid.
bool invalid_reqseq(const BTL_ERTR &r, uint8_t reqSeq)
{
    return logged_true(rx_mod64(reqSeq - r.ExpectedAckSeq) >
                           rx_mod64(r.NextTxSeq - r.ExpectedAckSeq),
                       "BtL_ERTR_Cond_WithInvalidReqSeq", __LINE__);
}

bool valid_reqseq(const BTL_ERTR &r, uint8_t reqSeq)
{
    return logged_false(rx_mod64(reqSeq - r.ExpectedAckSeq) <=
                            rx_mod64(r.NextTxSeq - r.ExpectedAckSeq),
                        "BtL_ERTR_Cond_WithValidReqSeq");
}

// REJ and SREJ name a frame to be sent again, so with frames outstanding the limit is one lower
// than for an acknowledgement: with 62 and 2 as above, ReqSeq 1 passes but 2, the next frame still
// to be sent, does not.
bool valid_reqseq_retrans(const BTL_ERTR &r, uint8_t reqSeq)
{
    return logged_false(rx_mod64(reqSeq - r.ExpectedAckSeq) <=
                            rx_mod64(r.NextTxSeq - 1 - r.ExpectedAckSeq),
                        "BtL_ERTR_Cond_WithValidReqSeqRetrans");
}

// Measured from LastAckSent, a duplicate lies before ExpectedTxSeq. With LastAckSent 10 and
// ExpectedTxSeq 14, TxSeq 12 gives 2 < 4 and is a duplicate.
bool duplicate_txseq(const BTL_ERTR &r, uint8_t txSeq)
{
    return logged_true(rx_mod64(txSeq - r.LastAckSent) < rx_mod64(r.ExpectedTxSeq - r.LastAckSent),
                       "BtL_ERTR_Cond_WithDuplicateTxSeq", __LINE__);
}

// A TxSeq behind BufferSeq wraps to a large distance: with BufferSeq 5 and a window of 10, TxSeq 4
// is 63 away and counts as invalid.
bool invalid_txseq(const BTL_COCH &ch, const BTL_ERTR &r, uint8_t txSeq)
{
    return logged_true(rx_mod64(txSeq - r.BufferSeq) > ch.locRfc.txWindow,
                       "BtL_ERTR_Cond_WithInvalidTxSeq", __LINE__);
}

// This finds a gap: the frame is past the expected one but still inside the window that starts at
// BufferSeq. With BufferSeq 5, window 10 and ExpectedTxSeq 7 the limit is 8, so TxSeq 8 to 14
// qualify and 15 does not.
bool unexpected_txseq(const BTL_COCH &ch, const BTL_ERTR &r, uint8_t txSeq)
{
    return txSeq != r.ExpectedTxSeq &&
           rx_mod64(txSeq - r.ExpectedTxSeq) <
               rx_mod64(ch.locRfc.txWindow + r.BufferSeq - r.ExpectedTxSeq);
}

// An F bit answers a poll, so it is accepted only while the transmitter is waiting for one.
bool f_ok(const BTL_ERTR &r)
{
    return btl_ctrl_f(r.RxControl) == 0 || r.TxState == BTL_ERTR_WAIT_F;
}

// A maxTransmit of 0 means no limit. The count looked up is that of the frame named by ReqSeq,
// whose six bits give an index from 0 to 63.
bool retries_left(const BTL_COCH &ch, const BTL_ERTR &r)
{
    const uint8_t max = ch.remRfc.maxTransmit;
    return max == 0 || r.RetryIframes[btl_ctrl_reqseq(r.RxControl)] < max;
}

// Position of txSeq in the SREJ list (0 the head), -1 when absent.
int srej_position(const BTL_ERTR &r, uint8_t txSeq)
{
    int i = 0;
    // The cast relies on the list node sitting at the very start of BtL_ERTR_SeqElement.
    for (BLM_PNODE *n = r.SrejList.queue.q_head; n != nullptr; n = n->next, ++i)
        if (reinterpret_cast<BtL_ERTR_SeqElement *>(n)->TxSeq == txSeq)
            return i;
    return -1;
}

void srej_remove_head(BTL_ERTR &r)
{
    BLM_QUEUE &q = r.SrejList.queue;
    BLM_PNODE *n = blm_list_pop_head(&q.q_head, &q.q_tail);
    if (n == nullptr)
        return;
    // The pop is given only the head and tail pointers, so the count is kept here by hand; iframe
    // reads it to recognise the last missing frame.
    --q.q_count;
    BLM_NODE_INIT(n);
    BLM_Pool_Free(n);
}

// The element stays in the list, so q_count is left as it is.
void srej_head_to_tail(BTL_ERTR &r)
{
    BLM_QUEUE &q = r.SrejList.queue;
    BLM_PNODE *n = blm_list_pop_head(&q.q_head, &q.q_tail);
    if (n != nullptr)
        blm_list_push_tail(&q.q_head, &q.q_tail, n);
}

// The list must not be empty, as the head is read without a test.
uint8_t srej_head(const BTL_ERTR &r)
{
    return reinterpret_cast<BtL_ERTR_SeqElement *>(r.SrejList.queue.q_head)->TxSeq;
}

// Saved frames still carry their control field at offset 0, since data_indication strips it only
// on delivery; that is where TxSeq is read from.
bool saved(const BTL_ERTR &r, uint8_t txSeq)
{
    for (BLM_BUF *f = btl_queue_head(r.SrejSaved); f != nullptr; f = btl_queue_next(f))
        if (btl_ctrl_txseq(read16(f, 0)) == txSeq)
            return true;
    return false;
}

// A recovery starts with both stores empty, and frames left from an earlier one are freed
// undelivered. BufferSeqSrej then marks the first number still owed to the upper layer.
void init_srej(BTL_ERTR &r)
{
    BLM_QUEUE &q = r.SrejList.queue;
    while (q.q_head != nullptr)
        srej_remove_head(r);
    while (BLM_BUF *f = btl_queue_pop(r.SrejSaved))
        BtK_Buf_FreeEx(f);
    r.BufferSeqSrej = r.BufferSeq;
}

// Keeps a frame for SREJ recovery; false (frame not kept) when the store is full.
bool save_frame(BTL_ERTR &r, BLM_BUF *frame)
{
    // On false the frame still belongs to the caller, and iframe passes that on so that
    // BtL_Process_CO_ERTR_Fragment frees it.
    if (!AZURN_CHECK(r.SrejSaved.q_count < r.SrejSaved.q_max, "SrejSaved not full"))
        return false;
    BLM_Node_CheckUnlinked(&frame->b_node);
    btl_queue_push_tail(r.SrejSaved, frame);
    return true;
}

void stop_retrans_when_acked(uint8_t channel, const BTL_ERTR &r)
{
    if (r.UnackedFrames == 0)
        BtL_ERTR_StopRetransTimer(channel);
}

// If a REJ received during the wait for the F bit has already caused the resend, RejActioned is
// set and is just used up here; otherwise the frames would go out twice.
void f_retransmission(uint8_t channel, BTL_ERTR &r)
{
    if (r.RejActioned != 0) {
        r.RejActioned = 0;
    } else {
        BtL_ERTR_Act_RetransmitIframes(channel);
        BtL_Sender_SetSenderEvent(BtLCOCh[channel].ctrlType);
    }
}

// The memory destination's SDU dropped: nothing more of it is copied.
void drop_memory_sdu(uint8_t channel, BTL_ERTR &r, BLM_BUF *frame, const char *why)
{
    OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP ERTR: %s, SDU dropped (lidx = %d)", why, channel);
    // An SDUlength of 0 makes the remaining segments of this SDU fail the "continuation without
    // start" test until a new start segment arrives.
    r.SDUlength = 0;
    r.SDUreceived = 0;
    BtK_Buf_FreeEx(frame);
}

// The frame is used up on every path, either copied and freed or dropped, so the caller must not
// touch it afterwards.
void deliver_to_memory(uint8_t channel, BTL_COCH &ch, BTL_ERTR &r, BLM_BUF *frame, uint8_t sar,
                       uint32_t length)
{
    uint8_t *area = static_cast<uint8_t *>(ch.readDest);
    const uint32_t mtu = ch.locCfg.mtu;
    switch (sar) {
    case BTL_ERTR_SAR_UNSEGMENTED:
        if (area == nullptr || length > mtu)
            return drop_memory_sdu(channel, r, frame, "SDU above MTU");
        BLM_Buf_CopyToMemEx(frame, area, length, 0);
        BtK_Buf_FreeEx(frame);
        BtL_Treat_DataReady(channel, 0, length);
        return;
    case BTL_ERTR_SAR_START:
        // A start segment opens with the total SDU length, which is read and stepped over so that
        // the copy begins at the payload.
        r.SDUlength = read16(frame, 0);
        skip(frame, kSduLength);
        length = length >= kSduLength ? length - kSduLength : 0;
        // Holding the announced total to the MTU here also bounds the later segments, which are
        // checked only against SDUlength.
        if (area == nullptr || r.SDUlength > mtu || length > r.SDUlength)
            return drop_memory_sdu(channel, r, frame, "SDU above MTU");
        BLM_Buf_CopyToMemEx(frame, area, length, 0);
        BtK_Buf_FreeEx(frame);
        r.SDUreceived = static_cast<uint16_t>(length);
        return;
    default:
        if (r.SDUlength == 0)
            return drop_memory_sdu(channel, r, frame, "continuation without start");
        // With SDUlength 500 and 300 bytes received, a segment of 250 would reach 550 and the SDU
        // is dropped before anything is written past the limit.
        if (area == nullptr || r.SDUreceived + length > r.SDUlength)
            return drop_memory_sdu(channel, r, frame, "SDU longer than its length");
        BLM_Buf_CopyToMemEx(frame, area + r.SDUreceived, length, 0);
        BtK_Buf_FreeEx(frame);
        r.SDUreceived = static_cast<uint16_t>(r.SDUreceived + length);
        if (sar == BTL_ERTR_SAR_END) {
            // The length is kept in a local because the reassembly state is cleared before the
            // upper layer is told.
            const uint16_t sdu = r.SDUlength;
            AZURN_CHECK(r.SDUreceived == sdu, "lenb == BtLCOCh[idx].ERTR->SDUlength");
            r.SDUlength = 0;
            r.SDUreceived = 0;
            BtL_Treat_DataReady(channel, 0, sdu);
        }
        return;
    }
}

void deliver_to_buffers(uint8_t channel, BTL_COCH &ch, BTL_ERTR &r, BLM_BUF *frame, uint8_t sar,
                        uint32_t length)
{
    // Here readDest points to a buffer pointer: frames are chained onto it without copying, and
    // the chain then belongs to that slot.
    BLM_BUF **dest = static_cast<BLM_BUF **>(ch.readDest);
    if (sar == BTL_ERTR_SAR_START) {
        r.SDUlength = read16(frame, 0);
        skip(frame, kSduLength);
    }
    if (dest == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP: No SPReadDest specified, dropping packet.");
        BtK_Buf_FreeEx(frame);
        // The upper layer is still told when the SDU ends, with the length of an unsegmented one
        // and with 0 for a segmented one; start and continuation segments go silently.
        if (sar == BTL_ERTR_SAR_UNSEGMENTED)
            BtL_Treat_DataReady(channel, 0, length);
        else if (sar == BTL_ERTR_SAR_END)
            BtL_Treat_DataReady(channel, 0, 0);
        return;
    }
    if (sar == BTL_ERTR_SAR_UNSEGMENTED || sar == BTL_ERTR_SAR_START) {
        // A new SDU replaces whatever chain the slot still holds, which is released first.
        BtK_Buf_FreeEx(*dest);
        *dest = frame;
    } else if (*dest == nullptr) {
        *dest = frame;
    } else {
        BLM_Buf_Append(*dest, frame);
    }
    if (sar == BTL_ERTR_SAR_UNSEGMENTED) {
        BtL_Treat_DataReady(channel, 0, length);
    } else if (sar == BTL_ERTR_SAR_END) {
        // The length reported is the one counted in the chain, not the one announced by the start
        // segment.
        const uint32_t total = length_of(*dest);
        AZURN_CHECK(total == r.SDUlength, "lenb == BtLCOCh[idx].ERTR->SDUlength");
        r.SDUlength = 0;
        BtL_Treat_DataReady(channel, 0, total);
    }
}

// Takes over a frame that still begins with its control field, and is called in TxSeq order
// because each call moves BufferSeq on by one.
void data_indication(uint8_t channel, BLM_BUF *frame)
{
    if (!AZURN_CHECK(frame != nullptr, "((void *)0) != buf"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_ERTR &r = *ch.ERTR;
    const uint16_t control = read16(frame, 0);
    skip(frame, kControl);
    // BufferSeq moves before the acknowledgement is considered, because outside the paced policy
    // it is the ReqSeq that goes out, and it must cover this frame.
    r.BufferSeq = rx_mod64(r.BufferSeq + 1);
    // Measured after the control field is gone, but for a start segment it still includes the two
    // bytes of SDU length.
    const uint32_t length = length_of(frame);
    // With a window of 10 and LastAckSent 20 the threshold is 10 - 4 = 6, so TxSeq 26 is
    // acknowledged at once instead of waiting for the ack timer.
    if (!rx_streaming(ch) && BtL_ERTR_QoS_IsImmediateAckNeeded(channel, control) != 0)
        BtL_ERTR_DoAck(channel);
    BtL_QosReceive(&ch.qos, frame);
    // A channel without PSM settings is treated as having a memory destination.
    const uint32_t kind = ch.psmSettings != nullptr ? ch.psmSettings->dataInterface : BTL_IF_MEMORY;
    const uint8_t sar = btl_ctrl_sar(control);
    if (kind == BTL_IF_BUFFERS) {
        deliver_to_buffers(channel, ch, r, frame, sar, length);
    } else if (kind == BTL_IF_MEMORY) {
        deliver_to_memory(channel, ch, r, frame, sar, length);
    } else {
        BtK_Buf_FreeEx(frame);
        AZURN_CHECK(false, "data interface");
    }
}

// The saved frames delivered in TxSeq order from BufferSeqSrej on.
void data_indication_srej(uint8_t channel, BTL_ERTR &r)
{
    // The frames are stored in order of arrival, so each round searches from the head again. With
    // BufferSeqSrej 5 and 7, 5, 6, 9 saved, it delivers 5, 6 and 7 and stops at the missing 8.
    for (;;) {
        BLM_BUF *f = btl_queue_head(r.SrejSaved);
        while (f != nullptr && btl_ctrl_txseq(read16(f, 0)) != r.BufferSeqSrej)
            f = btl_queue_next(f);
        if (f == nullptr)
            return;
        // The frame is unlinked before delivery because data_indication frees it or hands it on.
        btl_queue_remove(r.SrejSaved, f);
        r.BufferSeqSrej = rx_mod64(r.BufferSeqSrej + 1);
        data_indication(channel, f);
    }
}

// Runs one S-frame through the table of function, P and F bits and receiver state. The state is
// read once at the top, and no row changes RxState.
void sframe(uint8_t channel, BTL_COCH &ch, BTL_ERTR &r)
{
    const uint16_t c = r.RxControl;
    const uint8_t s = btl_ctrl_s(c);
    const uint8_t reqSeq = btl_ctrl_reqseq(c);
    const bool p = btl_ctrl_p(c) != 0;
    const bool f = btl_ctrl_f(c) != 0;
    const uint32_t rx = r.RxState;
    if (rx > BTL_ERTR_SREJ_SENT) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : bad state %d", static_cast<int>(rx));
        return;
    }
    // REJ and SREJ are left out because they have their own, stricter range check in their rows.
    if ((s == BTL_ERTR_S_RR || s == BTL_ERTR_S_RNR) && invalid_reqseq(r, reqSeq)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : invalid ReqSeq %d", reqSeq);
        BtL_Disconnect(channel);
        return;
    }
    if (!f_ok(r)) {
        ignore(0);
        return;
    }
    switch (s) {
    case BTL_ERTR_S_RR:
        if (!valid_reqseq(r, reqSeq))
            return ignore(1);
        if (f) {
            r.RemoteBusy = 0;
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            f_retransmission(channel, r);
        } else if (!p && rx == BTL_ERTR_RECV) {
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            // An RNR in RECV stopped the retransmission timer, so the end of the peer's busy state
            // restarts it if frames are unacknowledged. RemoteBusy must therefore be tested before
            // it is cleared.
            if (r.RemoteBusy != 0 && r.UnackedFrames > 0)
                BtL_ERTR_StartRetransTimer(channel);
            r.RemoteBusy = 0;
            BtL_Sender_SetSenderEvent(ch.ctrlType);
            if (r.UnackedFrames == 0)
                BtL_ERTR_StopRetransTimer(channel);
        } else if (p && rx == BTL_ERTR_RECV) {
            BtL_ERTR_SetF(channel);
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            // The answer to the poll is left to the sender thread: its frame count restarts at 0
            // and FPending is set before it is woken. The record mutex held here keeps it from
            // acting before this row is finished.
            r.IframesSent = 0;
            if (r.LocalBusy != 0)
                BtL_ERTR_Act_SendRNR(channel, 0);
            if (r.RemoteBusy != 0 && r.UnackedFrames > 0)
                BtL_ERTR_StartRetransTimer(channel);
            r.FPending = 1;
            BtL_Sender_SetSenderEvent(ch.ctrlType);
            r.RemoteBusy = 0;
        } else if (!p && rx == BTL_ERTR_REJ_SENT) {
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            if (r.RemoteBusy != 0)
                BtL_ERTR_Act_RetransmitIframes(channel);
            r.RemoteBusy = 0;
            BtL_ERTR_StartAckTimer(channel);
            stop_retrans_when_acked(channel, r);
        } else if (p && rx == BTL_ERTR_REJ_SENT) {
            BtL_ERTR_SetF(channel);
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            r.IframesSent = 0;
            if (r.RemoteBusy != 0)
                BtL_ERTR_Act_RetransmitIframes(channel);
            r.RemoteBusy = 0;
            // The poll needs an answer, so an RR goes out if the resend above has not counted any
            // I-frame.
            if (r.IframesSent == 0)
                BtL_ERTR_Act_SendRR(channel, 0);
        } else if (!p) {
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            if (r.RemoteBusy != 0 && r.UnackedFrames > 0)
                BtL_ERTR_StartRetransTimer(channel);
            r.RemoteBusy = 0;
            BtL_ERTR_StartAckTimer(channel);
            stop_retrans_when_acked(channel, r);
        } else {
            BtL_ERTR_SetF(channel);
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            if (r.RemoteBusy != 0 && r.UnackedFrames > 0)
                BtL_ERTR_StartRetransTimer(channel);
            r.RemoteBusy = 0;
            // During SREJ recovery the poll is answered by asking again for the newest missing
            // frame, the tail of the list.
            BtL_ERTR_Act_SendSREJ_SrejListTail(channel);
        }
        return;
    case BTL_ERTR_S_RNR:
        if (!valid_reqseq(r, reqSeq))
            return ignore(2);
        if (p)
            BtL_ERTR_SetF(channel);
        r.RemoteBusy = 1;
        BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
        if (rx == BTL_ERTR_RECV) {
            // A busy peer cannot take a resend, so the timer rests until an RR shows that it is
            // ready.
            BtL_ERTR_StopRetransTimer(channel);
            if (p)
                BtL_ERTR_Act_SendRRorRNR(channel, 0);
        } else if (rx == BTL_ERTR_SREJ_SENT && p) {
            BtL_ERTR_Act_SendSREJ_SrejListTail(channel);
        } else {
            BtL_ERTR_Act_SendRR(channel, 0);
        }
        return;
    case BTL_ERTR_S_REJ:
        // A REJ that names a frame outside the permitted range, or one that has used up its
        // transmissions, closes the channel.
        if (!valid_reqseq_retrans(r, reqSeq) || !retries_left(ch, r)) {
            BtL_Disconnect(channel);
            return;
        }
        r.RemoteBusy = 0;
        BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
        if (!f) {
            BtL_ERTR_Act_RetransmitIframes(channel);
            BtL_Sender_SetSenderEvent(ch.ctrlType);
            // The resend has been done while a poll is still open; the flag stops f_retransmission
            // from repeating it when the F bit comes.
            if (r.TxState == BTL_ERTR_WAIT_F)
                r.RejActioned = 1;
        } else {
            f_retransmission(channel, r);
        }
        return;
    default: // SREJ
        if (!valid_reqseq_retrans(r, reqSeq) || !retries_left(ch, r)) {
            BtL_Disconnect(channel);
            return;
        }
        // With the P bit the ReqSeq also acknowledges the frames before it. Without it only the F
        // bit is processed below, and ReqSeq merely names the frame to resend.
        if (p) {
            BtL_ERTR_SetF(channel);
            r.RemoteBusy = 0;
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
            BtL_ERTR_Act_RetransmitRequestedIframe(channel, reqSeq);
            BtL_Sender_SetSenderEvent(ch.ctrlType);
            if (r.TxState == BTL_ERTR_WAIT_F) {
                r.SrejActioned = 1;
                // The number is remembered so that the SREJ carrying the F bit, if it names the
                // same frame, does not cause a second resend; that match uses the flag up.
                r.SrejSaveReqSeq = reqSeq;
            }
            return;
        }
        r.RemoteBusy = 0;
        BtL_ERTR_Evt_RecvFbit(channel);
        if (!f) {
            BtL_ERTR_Act_RetransmitRequestedIframe(channel, reqSeq);
            if (r.TxState == BTL_ERTR_WAIT_F) {
                r.SrejActioned = 1;
                r.SrejSaveReqSeq = reqSeq;
            }
        } else if (r.SrejActioned != 0 && r.SrejSaveReqSeq == reqSeq) {
            r.SrejActioned = 0;
        } else {
            BtL_ERTR_Act_RetransmitRequestedIframe(channel, reqSeq);
        }
        return;
    }
}

// The expected I-frame taken in RECV or REJ_SENT.
void take_expected(uint8_t channel, BTL_ERTR &r, BLM_BUF *frame)
{
    // Shared by the normal case and the end of a REJ recovery; the frame is used up by
    // data_indication.
    r.ExpectedTxSeq = rx_mod64(r.ExpectedTxSeq + 1);
    BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
    data_indication(channel, frame);
    // The F bit comes from the stored RxControl, as the frame may already be freed.
    if (btl_ctrl_f(r.RxControl) != 0)
        f_retransmission(channel, r);
    BtL_ERTR_StartAckTimer(channel);
    stop_retrans_when_acked(channel, r);
}

// An I-frame: true when an action kept the frame.
bool iframe(uint8_t channel, BTL_COCH &ch, BTL_ERTR &r, BLM_BUF *frame)
{
    const uint16_t c = r.RxControl;
    const uint8_t txSeq = btl_ctrl_txseq(c);
    const bool stream = rx_streaming(ch);
    // Streaming has no recovery across frames, so the states are reset for each one and a
    // SREJ_SENT set below lasts only until the next frame.
    if (stream) {
        r.RxState = BTL_ERTR_RECV;
        r.TxState = BTL_ERTR_XMIT;
    }
    const uint32_t rx = r.RxState;
    if (rx > BTL_ERTR_SREJ_SENT) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : bad state %d", static_cast<int>(rx));
        return false;
    }
    // A streaming peer acknowledges nothing: its ReqSeq is not looked at.
    if (!stream && invalid_reqseq(r, btl_ctrl_reqseq(c))) {
        BtL_Disconnect(channel);
        return false;
    }
    if (!f_ok(r)) {
        ignore(10);
        return false;
    }
    const bool expected = txSeq == r.ExpectedTxSeq;
    if (!stream && !expected && invalid_txseq(ch, r, txSeq)) {
        // With a window of up to half the 64 numbers, a TxSeq out of range can be an old duplicate
        // and is just ignored; with a larger window the two cannot be told apart, and the channel
        // is closed.
        if (ch.locRfc.txWindow > 32)
            BtL_Disconnect(channel);
        else
            ignore(11);
        return false;
    }
    auto evt = [&] {
        if (!stream)
            BtL_ERTR_Evt_RecvReqSeqAndFbit(channel);
    };
    if (rx == BTL_ERTR_RECV || rx == BTL_ERTR_REJ_SENT) {
        // While locally busy the frame is dropped and ExpectedTxSeq stays put, so the peer has to
        // send it again; its ReqSeq still counts.
        if (r.LocalBusy != 0) {
            if (!expected)
                OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_ERTR_Cond_NotWithExpectedTxSeq");
            evt();
            return false;
        }
        if (expected) {
            take_expected(channel, r, frame);
            r.RxState = BTL_ERTR_RECV;
            return true;
        }
        if (rx == BTL_ERTR_REJ_SENT) {
            evt();
            return false;
        }
        // Every frame a streaming peer sends past a gap starts a new recovery.
        if (stream || unexpected_txseq(ch, r, txSeq)) {
            evt();
            // The stores must be emptied before this frame is saved, or it would be freed with the
            // old ones.
            init_srej(r);
            const bool kept = save_frame(r, frame);
            BtL_ERTR_Act_SendSREJ(channel, txSeq);
            r.RxState = BTL_ERTR_SREJ_SENT;
            return kept;
        }
        if (duplicate_txseq(r, txSeq)) {
            evt();
            return false;
        }
        ignore(12);
        return false;
    }
    // SREJ_SENT
    const int position = srej_position(r, txSeq);
    // The oldest missing frame has come. It goes through the store so that it is delivered in
    // order with the frames that waited for it; it may be gone by the time true is returned.
    if (position == 0) {
        const bool kept = save_frame(r, frame);
        // Read before the removal, which lowers the count.
        const bool last = r.SrejList.queue.q_count == 1;
        srej_remove_head(r);
        evt();
        data_indication_srej(channel, r);
        // Nothing is missing any more, so normal reception resumes. If 5 was missing with 6 and 7
        // saved, all three are delivered and BufferSeq becomes 8.
        if (last) {
            r.BufferSeq = r.BufferSeqSrej;
            BtL_ERTR_StartAckTimer(channel);
            stop_retrans_when_acked(channel, r);
            r.RxState = BTL_ERTR_RECV;
        }
        return kept;
    }
    // The next new frame in sequence is stored, not delivered, because older ones are still
    // missing.
    if (expected) {
        const bool kept = save_frame(r, frame);
        r.ExpectedTxSeq = rx_mod64(r.ExpectedTxSeq + 1);
        evt();
        return kept;
    }
    if (position > 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_ERTR_Cond_WithUnexpectedTxSeqSrej");
        const bool kept = save_frame(r, frame);
        evt();
        // The frames listed before this one were skipped by the peer and are asked for again. With
        // 5, 6, 7 listed and 6 arriving, an SREJ for 5 goes out with control 0x050D, 5 moves to
        // the tail, 6 is removed and 7, 5 remain.
        while (r.SrejList.queue.q_head != nullptr && srej_head(r) != txSeq) {
            BtL_ERTR_Send_Sframe(
                channel, static_cast<uint16_t>(1u | (BTL_ERTR_S_SREJ << 2) | (srej_head(r) << 8)));
            srej_head_to_tail(r);
        }
        srej_remove_head(r);
        return kept;
    }
    if (saved(r, txSeq)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_ERTR_Cond_WithDuplicateTxSeqSrej");
        evt();
        return false;
    }
    // A further gap has opened during recovery: the frame is saved and the receiver stays in
    // SREJ_SENT.
    if (unexpected_txseq(ch, r, txSeq)) {
        const bool kept = save_frame(r, frame);
        evt();
        BtL_ERTR_Act_SendSREJ(channel, txSeq);
        return kept;
    }
    ignore(13);
    return false;
}

// The checks of a whole frame: its FCS and the lengths its kind allows; false drops it.
bool BtL_ERTR_IsValidFrame(const BTL_COCH &ch, BTL_ERTR &r, BLM_BUF *frame)
{
    const uint32_t fcs = ch.locCfg.fcs != 0 ? kFcs : 0;
    uint32_t n = length_of(frame);
    if (n < kControl) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "IFRAME THAT HAS FEWER THAN 1 BYTE");
        return AZURN_CHECK(false, "BtL_ERTR_IsValidFrame");
    }
    // The receive tables read the control field from here, so it is set before they run, even for
    // a frame that a later check drops.
    r.RxControl = read16(frame, 0);
    if (fcs != 0) {
        if (n < kControl + kFcs) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "FCS MISSING");
            return false;
        }
        const uint16_t received = read16(frame, n - kFcs);
        // The FCS does not cover itself, so it is cut off first. The variable n keeps the old
        // length, which is why the checks below add fcs.
        BLM_Buf_DecreaseSize(frame, kFcs);
        // The CRC begins with the basic header, whose four bytes must still lie directly before
        // the first node's data.
        const uint16_t computed =
            BtL_ERTR_FCSChain(BtL_ERTR_FCS(0, frame->b_datap - kBasicHeader, kBasicHeader), frame);
        if (received != computed) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "FCS CHECK FAILED");
            return false;
        }
        if (Mangler(1) != 0) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "Mangling RX");
            return false;
        }
    }
    const uint32_t mps = ch.locRfc.mps;
    if (btl_ctrl_is_sframe(r.RxControl)) {
        if (n == kControl + fcs)
            return true;
        OZL_LOG(rt_post, SUP_LOG_INFO, "S-frame where the length field is not equal to 4");
    } else if (btl_ctrl_sar(r.RxControl) == BTL_ERTR_SAR_START) {
        // The MPS limits the payload alone: with an MPS of 100 and an FCS, a start segment may
        // have 2 + 2 + 100 + 2 = 106 bytes.
        if (n < kControl + kSduLength + fcs)
            OZL_LOG(rt_post, SUP_LOG_INFO, "START OF L2CAP SDU THAT HAS FEWER THAN 10 BYTES");
        else if (n - kControl - kSduLength - fcs > mps)
            OZL_LOG(rt_post, SUP_LOG_INFO, "START OF L2CAP SDU LENGTH GREATER THAN MPS %d",
                    static_cast<int>(n - kControl - kSduLength - fcs));
        else
            return true;
    } else if (n < kControl + 1 + fcs) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "IFRAME THAT HAS FEWER THAN 1 BYTE");
    } else if (n - kControl - fcs > mps) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDU LENGTH GREATER THAN MPS %d",
                static_cast<int>(n - kControl - fcs));
    } else {
        return true;
    }
    return AZURN_CHECK(false, "BtL_ERTR_IsValidFrame");
}

} // namespace

extern "C" {

// Gathers fragments in RxFrame until the last one, then checks the frame and hands it to sframe or
// iframe, all under the record mutex.
void BtL_Process_CO_ERTR_Fragment(uint32_t consistent, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                  BTL_CONN *conn)
{
    if (!AZURN_CHECK(conn != nullptr && channel < BTL_MAX_CO_CH && buf != nullptr,
                     "conn && idx < 8"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.ERTR == nullptr)
        return;
    BTL_ERTR &r = *ch.ERTR;
    sup_mutex_lock(&r.mutex);
    BLM_Buf_LockEx(buf);
    if (r.RxFrame == nullptr)
        r.RxFrame = buf;
    else
        BLM_Buf_Append(r.RxFrame, buf);
    if (last == 0) {
        // The connection's count grows only for fragments that leave the frame unfinished.
        conn->rxReceived = static_cast<uint16_t>(conn->rxReceived + BLM_Buf_DataLen(buf));
        sup_mutex_unlock(&r.mutex);
        return;
    }
    BLM_BUF *frame = r.RxFrame;
    // Cleared before processing, so that the next fragment starts a new frame whatever becomes of
    // this one.
    r.RxFrame = nullptr;
    bool kept = false;
    if (BtL_ERTR_IsValidFrame(ch, r, frame)) {
        if (consistent == 0)
            OZL_LOG(rt_post, SUP_LOG_WARN,
                    "L2CAP ERTR: Inconsistent packet considered valid by ERTR.");
        if (btl_ctrl_is_sframe(r.RxControl)) {
            if (!rx_streaming(ch))
                sframe(channel, ch, r);
            if (ch.state == 9)
                BtL_Set_CO_Ch_State(&ch, BTL_ST_OPEN);
        } else {
            kept = iframe(channel, ch, r, frame);
        }
    }
    // The one place that frees a frame the tables did not keep: an invalid one, an S-frame, or an
    // I-frame for which iframe returned false.
    if (!kept)
        BtK_Buf_FreeEx(frame);
    sup_mutex_unlock(&r.mutex);
}

} // extern "C"
