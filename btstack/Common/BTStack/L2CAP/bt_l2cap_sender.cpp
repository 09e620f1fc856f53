// The sender thread, its queues and the order in which one wake-up serves them.
#include "bt_l2cap_sender.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_queue.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_priorities.h"
#include "blm_list.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_tx.h"
#include "btk_buf.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

#include <cstdio>

namespace
{

// The single controller this sender serves. It is compared with a channel's ctrlType, passed to
// the thread as its argument and used to filter wake-up events.
constexpr uint32_t kCtrlId = 0;
constexpr uint32_t kStackSize = 16144;
constexpr uint8_t kPolicies = 3;

// The node must stay the first member, since list and pool pointers are cast straight to the
// element. The index is a link index in the fixed-channel queues but a channel index in the
// S-frame queue.
struct BTLSenderElement {
    BLM_PNODE node;
    BLM_BUF *buf;
    uint8_t index;
};

// A pool's memory: its zone header, then exactly n elements.
template <uint32_t N> struct ElementMem {
    // Each element is rounded up to a multiple of 8 bytes, so a size of 25 would take 32.
    alignas(8) uint8_t bytes[sizeof(BLM_PZONE) + N * ((sizeof(BTLSenderElement) + 7) & ~size_t{7})];
};

struct FixedQueue {
    BLM_QUEUE queue;
    BLM_POOL pool;
};

// The mutex guards the fixed-channel queues as well as the S-frame queue. A null handle means that
// no sender thread exists, which BTL_Sender_Init uses to decide whether to make one.
struct BTLSenderInfoT {
    uint32_t CtrlId;
    ElementMem<BTL_SENDER_SFRAME_MAX> sframeMem;
    BLM_QUEUE sframeQueue;
    BLM_POOL sframePool;
    sup_mutex mutex;
    sup_flag flag;
    sup_thread_handle handle;
    sup_thread thread;
    char name[16];
};

ElementMem<BTL_SENDER_FIXED_MAX> BTLSenderSignalingMem, BTLSenderLE_SM_SignalingMem,
    BTLSenderLE_ATTMem;
FixedQueue signalingQ, leSmSignalingQ, leAttQ;
BTLSenderInfoT BTLSenderInfo;
// Guards the waiting queues of basic-mode channels, apart from the sender mutex; other code takes
// it through BtL_Sender_LockBasicMutex.
sup_mutex BTLSenderBasicMutex;
// Set once the queues and locks exist and not cleared when the thread ends. The entry points that
// queue, clean or signal test it before touching them.
bool started;

// Round robin per transmit policy: where the next pass starts, what the channel there sent.
uint8_t rrStart[kPolicies];
// Counts only for the channel at the matching rrStart, and carries over to the next pass while
// that channel keeps its turn.
uint16_t rrBytes[kPolicies];

// The pool gets one static block, and the queue's limit is the same element count, so a queue that
// isn't full should find a free element.
void init_pool(BLM_POOL &pool, BLM_QUEUE &queue, void *memory, uint32_t size, uint32_t max)
{
    BLM_Pool_Init(&pool, sizeof(BTLSenderElement), 0, 0);
    BLM_Pool_Grow(&pool, memory, size, EMPTY_BLM_ZONE_FREE_CB);
    queue = BLM_QUEUE{nullptr, nullptr, 0, max};
}

// LE signalling and Security Manager frames share one queue, so they leave in the order they were
// added and are cleaned together.
FixedQueue *queue_of(uint16_t cid)
{
    switch (cid) {
    case BTL_CID_SIGNALING:
        return &signalingQ;
    case BTL_CID_ATT:
        return &leAttQ;
    case BTL_CID_LE_SIGNALING:
    case BTL_CID_SM:
        return &leSmSignalingQ;
    default:
        return nullptr;
    }
}

// Appends under the sender mutex; false when the queue is full.
bool enqueue(BLM_QUEUE &queue, BLM_POOL &pool, uint8_t index, BLM_BUF *buf)
{
    // On either failure the buffer is left untouched and remains the caller's.
    if (queue.q_count >= queue.q_max)
        return false;
    auto *e = reinterpret_cast<BTLSenderElement *>(BLM_Pool_AllocEx(&pool, 0));
    if (!AZURN_CHECK(e != nullptr, "((void *)0) != element"))
        return false;
    e->buf = buf;
    e->index = index;
    BLM_Node_CheckUnlinked(&e->node);
    blm_list_push_tail(&queue.q_head, &queue.q_tail, &e->node);
    ++queue.q_count;
    return true;
}

// Handles only the element, not its buffer, which the caller must have freed or handed on. The
// element goes back to the pool last, so nothing may read it afterwards.
void unlink(BLM_QUEUE &queue, BTLSenderElement *e)
{
    blm_list_remove(&queue.q_head, &queue.q_tail, &e->node);
    --queue.q_count;
    BLM_NODE_INIT(&e->node);
    BLM_Pool_Free(&e->node);
}

// The sender mutex must be held. The successor is read before the match is tested because
// unlinking returns the current element to the pool.
template <typename Match> void clean(BLM_QUEUE &queue, Match match)
{
    BLM_PNODE *n = queue.q_head;
    while (n != nullptr) {
        BLM_PNODE *next = n->next;
        auto *e = reinterpret_cast<BTLSenderElement *>(n);
        if (match(*e)) {
            BtK_Buf_FreeEx(e->buf);
            unlink(queue, e);
        }
        n = next;
    }
}

// Queues under the sender mutex and wakes the thread after releasing it. The buffer passes to the
// queue only with BTL_SENDER_QUEUED; for other results it is not freed here.
uint32_t add_fixed(uint16_t cid, uint8_t link, BLM_BUF *buf)
{
    if (buf == nullptr || link >= BTL_MAX_CONN) {
        AZURN_CHECK(false, "0");
        return BTL_SENDER_BAD_ARGS;
    }
    FixedQueue *q = started ? queue_of(cid) : nullptr;
    if (q == nullptr)
        return BTL_SENDER_BAD_ARGS;
    sup_mutex_lock(&BTLSenderInfo.mutex);
    const bool queued = enqueue(q->queue, q->pool, link, buf);
    sup_mutex_unlock(&BTLSenderInfo.mutex);
    if (!queued) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Frame not sent");
        return BTL_SENDER_NOT_QUEUED;
    }
    BtL_Sender_SetSenderEvent(kCtrlId);
    return BTL_SENDER_QUEUED;
}

// Frees each frame still queued for the link, including those a full transport left behind.
void clean_fixed(uint16_t cid, uint8_t link)
{
    if (!AZURN_CHECK(link < BTL_MAX_CONN, "FALSE") || !started)
        return;
    FixedQueue *q = queue_of(cid);
    sup_mutex_lock(&BTLSenderInfo.mutex);
    if (q != nullptr)
        clean(q->queue, [&](const BTLSenderElement &e) { return e.index == link; });
    sup_mutex_unlock(&BTLSenderInfo.mutex);
}

// A link with a remainder is in the middle of a PDU. Starting another one there would put foreign
// fragments inside it and break the peer's reassembly.
bool link_busy(const BTL_CONN *c)
{
    return BtL_TxBlocked(c) != 0 || c->TxRemainder != nullptr;
}

// Walks a queue from its head while the transport has room; the sender mutex is held.
// link_of gives the link of an element, or null to drop it with the discard line.
template <typename LinkOf, typename Sent>
void serve(BLM_QUEUE &queue, const uint8_t &full, BtL_SenderStop &stop, LinkOf link_of,
           const char *discard, Sent sent)
{
    // The parameter full refers to a field of stop, so a transport that BtL_Tx_Data reports as
    // full ends this loop at once. An element whose link is busy is passed over and stays queued,
    // so one stalled link doesn't hold up the others.
    BLM_PNODE *n = queue.q_head;
    while (n != nullptr && full == 0) {
        BLM_PNODE *next = n->next;
        auto *e = reinterpret_cast<BTLSenderElement *>(n);
        bool skip = false;
        BTL_CONN *c = link_of(*e, skip);
        // A null link has two meanings: with skip unset the frame can never be sent and is
        // dropped, with skip set it stays queued for a later pass.
        if (c == nullptr && !skip) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "%s", discard);
            BtK_Buf_FreeEx(e->buf);
            unlink(queue, e);
        } else if (c != nullptr && !link_busy(c)) {
            // Taken before the send, since the buffer is not to be relied on once BtL_Tx_Data has
            // had it.
            const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(e->buf));
            const uint32_t result = BtL_Tx_Data(e->buf, c, 0, &stop);
            if (result == 1)
                sent(*c, length);
            // A failed frame stays queued only if the transport is full or its link blocked. Any
            // other failure removes it, so it isn't tried again on every pass.
            if (result == 1 || (full == 0 && BtL_TxBlocked(c) == 0))
                unlink(queue, e);
        }
        n = next;
    }
}

BTL_CONN *fixed_link(const BTLSenderElement &e, bool &)
{
    return e.index < BTL_MAX_CONN ? &BtLConn[e.index] : nullptr;
}

// Serves S-frames first and BR/EDR signalling after them, under one hold of the sender mutex.
// Besides the start of a pass, the basic and retransmission senders call it so that control frames
// overtake queued data.
void send_sframes(BtL_SenderStop &stop)
{
    sup_mutex_lock(&BTLSenderInfo.mutex);
    serve(
        BTLSenderInfo.sframeQueue, stop.BrEdrFull, stop,
        [](const BTLSenderElement &e, bool &skip) -> BTL_CONN * {
            BTL_COCH *ch = BtL_Idx2Ptr(e.index);
            if (ch == nullptr)
                return nullptr;
            // From here on a missing link means "not now": frames of a channel that isn't open
            // stay queued until it opens or BtL_Sender_CleanSframe removes them.
            skip = true;
            if (ch->ctrlType != kCtrlId || BtL_IsCOChInOpenState(e.index) == 0) {
                OZL_LOG(rt_post, SUP_LOG_INFO, "Cannot send SFrame for channel %d", e.index);
                return nullptr;
            }
            return ch->ctrlType == BTH_CTRLR_TYPE_BREDR || ch->ctrlType == BTH_CTRLR_TYPE_LE
                       ? ch->Conn
                       : ch->ampConn;
        },
        "Tx S-Frame packet discarded", [](BTL_CONN &, uint32_t) {});
    if (stop.BrEdrFull == 0)
        serve(signalingQ.queue, stop.BrEdrFull, stop, fixed_link, "Tx Sig frame packet discarded",
              [](BTL_CONN &, uint32_t) {});
    sup_mutex_unlock(&BTLSenderInfo.mutex);
}

// BR/EDR signalling is refused here because send_sframes serves that queue against the other
// transport's room. The bytes sent are booked on the link's QoS record, as fixed channels have no
// channel record of their own here.
void send_le_frames(uint16_t cid, BtL_SenderStop &stop)
{
    FixedQueue *q = cid == BTL_CID_SIGNALING ? nullptr : queue_of(cid);
    if (q == nullptr)
        return;
    sup_mutex_lock(&BTLSenderInfo.mutex);
    serve(q->queue, stop.LeFull, stop, fixed_link, "Tx LE frame packet discarded",
          [](BTL_CONN &c, uint32_t length) { BtL_QosSend(&c.qos, length); });
    sup_mutex_unlock(&BTLSenderInfo.mutex);
}

// Drains the channel's waiting queue until it is empty, the transport is full or the link is
// blocked. The caller holds the channel's mutex.
void basic_send(uint8_t index, BTL_COCH &ch, uint16_t &bytes, BtL_SenderStop &stop)
{
    if (stop.BrEdrFull != 0)
        return;
    BTL_CONN *c = ch.Conn;
    if (c == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Tx basic packet discarded");
        return;
    }
    // May use up the last room, which is why the loop below tests the stop flag again.
    send_sframes(stop);
    sup_mutex_lock(&BTLSenderBasicMutex);
    while (stop.BrEdrFull == 0 && BtL_TxBlocked(c) == 0 && ch.waiting.q_head != nullptr) {
        auto *buf =
            reinterpret_cast<BLM_BUF *>(blm_list_pop_head(&ch.waiting.q_head, &ch.waiting.q_tail));
        --ch.waiting.q_count;
        BLM_NODE_INIT(&buf->b_node);
        // An expiry of 0 means no deadline. A frame with expiry 1000 is still sent at time 1000
        // and dropped at 1001; the loop then goes on to the next one.
        if (buf->b_expiry != 0 && buf->b_expiry < sup_time_usec()) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "%s discard expired packet %d", "BTL_Sender_Basic_Send",
                    index);
            BtK_Buf_FreeEx(buf);
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
        const uint32_t result = BtL_Tx_Data(buf, c, ch.autoFlush, &stop);
        if (result == 1) {
            bytes = static_cast<uint16_t>(bytes + length);
            BtL_Treat_DataSent(index);
            BtL_QosSend(&ch.qos, length);
        } else if (stop.BrEdrFull != 0 || BtL_TxBlocked(c) != 0) {
            // Goes back to the head, not the tail, so the channel's data keeps its order when the
            // next pass retries.
            btl_queue_push_front(ch.waiting, buf);
            break;
        }
    }
    sup_mutex_unlock(&BTLSenderBasicMutex);
}

// Sends data of an LE credit-based channel after any waiting LE signalling or Security Manager
// frames. Those may fill the transport, so the room is tested again before a K-frame is tried.
void lecbfc_send(uint8_t index, BTL_COCH &ch, uint16_t &bytes, BtL_SenderStop &stop)
{
    if (stop.LeFull != 0)
        return;
    if (ch.Conn == nullptr || ch.ctrlType != BTH_CTRLR_TYPE_LE || ch.leCredit == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP: Tx LECBFC packet discarded");
        return;
    }
    send_le_frames(BTL_CID_LE_SIGNALING, stop);
    BTL_LECBFC &r = *ch.leCredit;
    sup_mutex_lock(&r.mutex);
    // No K-frame leaves without a credit of the peer.
    if (stop.LeFull == 0 && BtL_TxBlocked(ch.Conn) == 0 && r.InUse != 0 && r.KframesReady != 0 &&
        r.TxCredits != 0)
        BtL_LECBFC_SendPendingLEIframes(index, &bytes, &stop);
    sup_mutex_unlock(&r.mutex);
}

// The I-frames of an enhanced-retransmission or streaming channel after its S-frames:
// requested retransmissions, a go-back retransmission, then frames never sent.
void ertr_send(uint8_t index, BTL_COCH &ch, uint16_t &bytes, BtL_SenderStop &stop)
{
    if (stop.BrEdrFull != 0)
        return;
    BTL_CONN *c = BtL_ChannelLink(&ch);
    if (ch.Conn == nullptr || c == nullptr || ch.ERTR == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP: Tx ERTR packet discarded");
        return;
    }
    // A separate record is used because the I-frame functions below report a full transport by
    // their return value; both sources are joined in one flag and written to the caller's stop at
    // the end.
    BtL_SenderStop own = {0, 0};
    send_sframes(own);
    bool full = own.BrEdrFull != 0;
    BTL_ERTR &r = *ch.ERTR;
    sup_mutex_lock(&r.mutex);
    // While a poll waits for its answer no I-frames go out, neither repeated nor new.
    if (BtL_ERTR_Cond_PbitOutstanding(index) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "pbit outstands");
    } else if (!full) {
        BLM_QUEUE &requests = r.RetransRequests.queue;
        // Only a served retransmission request leads to another round. Once no request is left,
        // the go-back and new frames each get one try and the loop ends.
        while (BtL_TxBlocked(c) == 0) {
            if (requests.q_head != nullptr) {
                auto *e = reinterpret_cast<BtL_ERTR_SeqElement *>(requests.q_head);
                if (BTL_ERTR_RetransmitIframe(index, e->TxSeq, &bytes) != 0) {
                    full = true;
                    break;
                }
                // The request is removed only after this test; if the link became blocked it stays
                // at the head for the next pass.
                if (BtL_TxBlocked(c) != 0)
                    break;
                blm_list_remove(&requests.q_head, &requests.q_tail, &e->node);
                --requests.q_count;
                BLM_NODE_INIT(&e->node);
                BLM_Pool_Free(&e->node);
                continue;
            }
            if (r.RetransmitFrom != BTL_ERTR_NO_SEQ &&
                BtL_ERTR_RetransmitIframes(index, &bytes) != 0) {
                full = true;
                break;
            }
            // New frames come last and need a peer that isn't busy, something pending and space in
            // the peer's window. Retransmissions above don't wait for the window, since their
            // frames already count in it.
            if (BtL_TxBlocked(c) == 0 && r.RemoteBusy == 0 && r.PendingFrames > 0 &&
                BtL_ERTR_Cond_RemWindowNotFull(index) != 0)
                full = BtL_ERTR_SendPendingIframes(index, &bytes) != 0;
            break;
        }
    }
    // An I-frame carries the acknowledgement with it; when none went out, this gives the peer its
    // acknowledgement. It also runs with a poll outstanding or a full transport.
    BtL_ERTR_SendRRIfNoIFrameSent(index);
    sup_mutex_unlock(&r.mutex);
    if (full) {
        stop.BrEdrFull = 1;
        // A full BR/EDR side also stops LE when both draw on the same controller buffers, or when
        // the link has no usable HCI record to ask. The pointer tests must come first, as
        // btl_tx_room reads that record.
        if (c->LPConn == nullptr || c->LPConn == BTL_CONN_PLACEHOLDER ||
            btl_tx_room(c->LPConn).shared)
            stop.LeFull = 1;
    }
}

// Makes at most one round over the channels, serving those of this policy that are open and whose
// link is free. It starts where the last pass of the same policy stopped, so a full transport
// doesn't always favour low indexes.
void send_channels(uint8_t policy, BtL_SenderStop &stop)
{
    uint8_t &start = rrStart[policy];
    uint16_t &bytes = rrBytes[policy];
    uint8_t i = start;
    do {
        BTL_COCH &ch = BtLCOCh[i];
        sup_mutex_lock(&ch.mutex);
        BTL_CONN *c = BtL_ChannelLink(&ch);
        const bool served =
            BtL_IsCOChInOpenState(i) != 0 &&
            (ch.ctrlType == BTH_CTRLR_TYPE_BREDR || ch.ctrlType == BTH_CTRLR_TYPE_LE) &&
            c != nullptr && !link_busy(c) && ch.TxPolicy == policy;
        if (served) {
            if (ch.locRfc.mode == BTL_MODE_BASIC)
                basic_send(i, ch, bytes, stop);
            else if (ch.locRfc.mode == BTL_MODE_LECBFC)
                lecbfc_send(i, ch, bytes, stop);
            else if (ch.locRfc.mode == BTL_MODE_ERTM || ch.locRfc.mode == BTL_MODE_STREAMING)
                ertr_send(i, ch, bytes, stop);
        }
        // The turn can be kept only when both transports are full, which also ends the loop below;
        // otherwise the index advances, so the round always terminates.
        const bool full = stop.BrEdrFull != 0 && stop.LeFull != 0;
        bool keep = full && c != nullptr && BtL_TxBlocked(c) == 0 && c->LPConn != nullptr;
        if (keep) {
            const BtL_TxRoom room = btl_tx_room(c->LPConn);
            // A channel cut short keeps its turn until it has sent more than a third of the
            // controller's room. With a total of 3000, 1000 bytes keep it and 1001 pass the turn
            // on.
            keep = room.hc != nullptr && uint32_t{bytes} * 3 <= room.total();
        }
        if (!keep) {
            i = static_cast<uint8_t>((i + 1) % BTL_MAX_CO_CH);
            bytes = 0;
        }
        sup_mutex_unlock(&ch.mutex);
        if (full)
            break;
    } while (i != start);
    // After a full round this writes back the same index; after an early stop it names the kept
    // channel or the one after it.
    start = i;
}

// One wake-up, in the order of service.
void pass()
{
    // Both flags start clear and are set as the transports fill up; each later step looks at the
    // flag of the transport it needs.
    BtL_SenderStop stop = {0, 0};
    // Blocked marks last for one pass only. Without this reset a link refused once would be
    // skipped from then on.
    for (BTL_CONN &c : BtLConn)
        BtL_SetTxBlocked(&c, 0);
    sup_mutex_lock(&BTLSenderInfo.mutex);
    // Half-sent PDUs go first, because a link with a remainder counts as busy for all the steps
    // that follow.
    btl_tx_remainders(stop);
    sup_mutex_unlock(&BTLSenderInfo.mutex);
    if (stop.BrEdrFull == 0) {
        send_sframes(stop);
        if (stop.BrEdrFull == 0)
            send_channels(2, stop);
        if (stop.BrEdrFull == 0)
            send_channels(1, stop);
    }
    if (stop.LeFull == 0) {
        send_le_frames(BTL_CID_LE_SIGNALING, stop);
        if (stop.LeFull == 0)
            send_le_frames(BTL_CID_ATT, stop);
    }
    // Policy 0 runs while either transport has room, as its channels can be of both kinds; the
    // mode-specific senders test their own flag.
    if (stop.BrEdrFull == 0 || stop.LeFull == 0)
        send_channels(0, stop);
}

void BTL_Sender_Sender(void *arg)
{
    if (reinterpret_cast<uintptr_t>(arg) > kCtrlId) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Tried to launch Sender with invalid thread data");
        return;
    }
    for (;;) {
        // Several send events during one pass merge into a single further wake-up, which is enough
        // because a pass looks at all queues. Frames left by a full transport wait for the next
        // event; the thread doesn't retry by itself.
        const uint32_t bits = sup_flag_wait(
            &BTLSenderInfo.flag, BTL_SENDER_EVT_SEND | BTL_SENDER_EVT_EXIT, SUP_FLAG_CLEAR);
        // Exit wins over a send event set at the same time, so frames still queued are not sent.
        if ((bits & BTL_SENDER_EVT_EXIT) != 0)
            break;
        if ((bits & BTL_SENDER_EVT_SEND) != 0)
            pass();
    }
    sup_thread_exit();
}

} // namespace

extern "C" {

// Callable again after a stack exit. The first call builds pools, queues and locks; a later one
// returns if the thread still exists and otherwise only makes a new thread.
void BTL_Sender_Init(void)
{
    BTLSenderInfoT &s = BTLSenderInfo;
    if (!started) {
        init_pool(signalingQ.pool, signalingQ.queue, &BTLSenderSignalingMem,
                  sizeof BTLSenderSignalingMem, BTL_SENDER_FIXED_MAX);
        init_pool(leSmSignalingQ.pool, leSmSignalingQ.queue, &BTLSenderLE_SM_SignalingMem,
                  sizeof BTLSenderLE_SM_SignalingMem, BTL_SENDER_FIXED_MAX);
        init_pool(leAttQ.pool, leAttQ.queue, &BTLSenderLE_ATTMem, sizeof BTLSenderLE_ATTMem,
                  BTL_SENDER_FIXED_MAX);
        sup_mutex_init(&BTLSenderBasicMutex, 0);
        s.CtrlId = kCtrlId;
        init_pool(s.sframePool, s.sframeQueue, &s.sframeMem, sizeof s.sframeMem,
                  BTL_SENDER_SFRAME_MAX);
        sup_flag_init(&s.flag);
        sup_mutex_init(&s.mutex, 0);
        snprintf(s.name, sizeof s.name, "L2CAP_Sender-%d", static_cast<int>(s.CtrlId));
        started = true;
    } else if (s.handle != nullptr) {
        return;
    }
    // The queues stay for the process; the thread the stack's exit ended is made again.
    sup_flag_clear(&s.flag, BTL_SENDER_EVT_EXIT);
    const int res =
        sup_thread_create(&s.handle, &s.thread, BTPriorities[1], BTL_Sender_Sender,
                          reinterpret_cast<void *>(uintptr_t{s.CtrlId}), kStackSize, s.name);
    // The thread runs only once it is resumed. If creation fails the handle is cleared, so a later
    // call can try again, while frames can already be queued because started stays set.
    if (AZURN_CHECK(res == 0, "ENOERR == res"))
        sup_thread_resume(s.handle);
    else
        s.handle = nullptr;
}

uint32_t BtL_Sender_AddSignaling(uint8_t link, BLM_BUF *buf)
{
    return add_fixed(BTL_CID_SIGNALING, link, buf);
}

uint32_t BtL_Sender_AddLeSignaling(uint8_t link, BLM_BUF *buf)
{
    return add_fixed(BTL_CID_LE_SIGNALING, link, buf);
}

uint32_t BtL_Sender_AddLeSM(uint8_t link, BLM_BUF *buf)
{
    return add_fixed(BTL_CID_SM, link, buf);
}

uint32_t BtL_Sender_AddLeATT(uint8_t link, BLM_BUF *buf)
{
    return add_fixed(BTL_CID_ATT, link, buf);
}

// Accepts S-frames only for channels on this sender's controller; others get
// BTL_SENDER_NOT_QUEUED, as with a full queue. The buffer isn't freed here when queuing fails.
uint32_t BtL_Sender_AddSframe(uint8_t channel, BLM_BUF *buf)
{
    if (buf == nullptr || channel >= BTL_MAX_CO_CH || !started) {
        AZURN_CHECK(false, "FALSE");
        return BTL_SENDER_BAD_ARGS;
    }
    BTLSenderInfoT &s = BTLSenderInfo;
    bool queued = false;
    if (BtLCOCh[channel].ctrlType == s.CtrlId) {
        sup_mutex_lock(&s.mutex);
        queued = enqueue(s.sframeQueue, s.sframePool, channel, buf);
        sup_mutex_unlock(&s.mutex);
    }
    if (!queued) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "S-Frame not sent");
        return BTL_SENDER_NOT_QUEUED;
    }
    BtL_Sender_SetSenderEvent(s.CtrlId);
    return BTL_SENDER_QUEUED;
}

void BtL_Sender_CleanSignaling(uint8_t link)
{
    clean_fixed(BTL_CID_SIGNALING, link);
}

// Removes the link's Security Manager frames as well, since they sit in the same queue as LE
// signalling.
void BtL_Sender_CleanLeSMSignaling(uint8_t link)
{
    clean_fixed(BTL_CID_LE_SIGNALING, link);
}

void BtL_Sender_CleanLeATT(uint8_t link)
{
    clean_fixed(BTL_CID_ATT, link);
}

// Call it while the channel still has the controller type its frames were queued under; with
// another type it returns and leaves them in the queue.
void BtL_Sender_CleanSframe(uint8_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "FALSE") || !started)
        return;
    BTLSenderInfoT &s = BTLSenderInfo;
    if (BtLCOCh[channel].ctrlType != s.CtrlId)
        return;
    sup_mutex_lock(&s.mutex);
    clean(s.sframeQueue, [&](const BTLSenderElement &e) { return e.index == channel; });
    sup_mutex_unlock(&s.mutex);
}

// Frees the unsent rest of a PDU when its link goes away. The sender mutex is taken before the
// link's own; code that needs both must keep this order to avoid a deadlock.
void BtL_Sender_CleanBulk(BTL_CONN *conn)
{
    if (conn == nullptr || !started)
        return;
    sup_mutex_lock(&BTLSenderInfo.mutex);
    sup_mutex_lock(&conn->mutex);
    // A rest left by the last send is not yet the sender's bulk: it goes with its link too.
    if (conn->TxRemainder != nullptr) {
        // The sender's shared bulk pointers may name this same buffer, so they are cleared before
        // it is freed; a bulk belonging to another link is left alone.
        if (BTLSenderBulkBuf == conn->TxRemainder) {
            BTLSenderBulkBuf = nullptr;
            BTLSenderBulkConn = nullptr;
        }
        BtK_Buf_FreeEx(conn->TxRemainder);
        conn->TxRemainder = nullptr;
    }
    sup_mutex_unlock(&conn->mutex);
    sup_mutex_unlock(&BTLSenderInfo.mutex);
}

// Ignored before initialisation and for any other controller, so callers needn't test either.
void BtL_Sender_SetSenderEvent(uint32_t ctrl)
{
    if (started && ctrl == BTLSenderInfo.CtrlId)
        sup_flag_set(&BTLSenderInfo.flag, BTL_SENDER_EVT_SEND);
}

void BtL_Sender_SetExitEvent(void)
{
    if (started)
        sup_flag_set(&BTLSenderInfo.flag, BTL_SENDER_EVT_EXIT);
}

// Belongs after BtL_Sender_SetExitEvent, which makes the thread leave its loop. Clearing the
// handle lets the next BTL_Sender_Init create a new thread.
void BtL_Sender_ThreadExit(void)
{
    if (started && BTLSenderInfo.handle != nullptr) {
        sup_thread_delete(BTLSenderInfo.handle);
        BTLSenderInfo.handle = nullptr;
    }
}

// Needed around changes to a basic channel's waiting queue outside the sender, as basic_send pops
// and puts back frames under the same lock. It is held there during sends too, so a caller may
// have to wait.
void BtL_Sender_LockBasicMutex(void)
{
    sup_mutex_lock(&BTLSenderBasicMutex);
}

void BtL_Sender_UnlockBasicMutex(void)
{
    sup_mutex_unlock(&BTLSenderBasicMutex);
}

} // extern "C"
