// The transmit side: the signalling queue of each session, the round-robin scheduler of its
// DLCs, the data engine that cuts one UIH frame per run within the peer's credits, and the
// write calls that feed it.
#include <string.h>

#include "azurn_assert.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "btk_buf.h"
#include "bt_rfcomm_int.h"
#include "ozl/supervis.h"
#include "ozl/sup_timer.h"

namespace
{

// With the P/F bit set, a UIH frame carries a credit byte between its length field and its
// payload.
constexpr uint8_t kCreditControl = BTR_UIH | BTR_PF;

// Puts a frame at the tail of the ring. It does not test for room, so the caller must compare
// count with capacity first, and q.capacity must not exceed BTR_SIG_QUEUE_CAPACITY, or the oldest
// frame would be overwritten.
void queue_push_back(BtR_SigQueue &q, BLM_BUF *b)
{
    q.frames[(q.first + q.count) % BTR_SIG_QUEUE_CAPACITY] = b;
    ++q.count;
}

// Puts a frame back ahead of the others. Adding the capacity minus one steps back a slot without
// going below zero: from first 0 it lands on the last slot. The caller has just popped, so that
// slot is free.
void queue_push_front(BtR_SigQueue &q, BLM_BUF *b)
{
    q.first = (q.first + BTR_SIG_QUEUE_CAPACITY - 1) % BTR_SIG_QUEUE_CAPACITY;
    q.frames[q.first] = b;
    ++q.count;
}

// Hands the oldest frame and its ownership to the caller. The queue must not be empty: count would
// wrap below zero.
BLM_BUF *queue_pop(BtR_SigQueue &q)
{
    BLM_BUF *b = q.frames[q.first];
    q.frames[q.first] = nullptr;
    q.first = (q.first + 1) % BTR_SIG_QUEUE_CAPACITY;
    --q.count;
    return b;
}

// The payload one frame of the DLC carries; 0 when its frame size leaves none.
uint32_t max_payload(const BtR_Dlci &d)
{
    // The comparison comes first because the subtraction is unsigned: a frame size below the
    // overhead would otherwise give a huge payload.
    return d.frameSize > BTR_UIH_OVERHEAD ? d.frameSize - BTR_UIH_OVERHEAD : 0;
}

// Appends the FCS byte to a frame's chain; false when no room can be had.
bool add_fcs(BLM_BUF *frame, uint8_t fcs)
{
    BLM_BUF *last = frame;
    while (blm_buf_next(last) != nullptr)
        last = blm_buf_next(last);
    // Three places are tried in turn: a footer byte reserved earlier, unused space in the last
    // node, and a new one-byte buffer. Chains from BtR_API_AllocBuffer have at least one reserved
    // footer byte in each node, so they are meant to succeed here without another allocation.
    if (BLM_Buf_GetReservedFooterSpaceSize(last) >= 1 &&
        BLM_Buf_UnreserveFooterSpace(frame, 1) != 0 &&
        BLM_Buf_ConcatFromMemEx(frame, &fcs, 1, 0) == 1)
        return true;
    if (BLM_Buf_SpaceLeftInLastNode(frame) > 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM Using unused space for FCS header.");
        return BLM_Buf_ConcatFromMemEx(frame, &fcs, 1, 0) == 1;
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM Allocating small buffer for FCS byte");
    BLM_BUF *small = BtK_Buf_AllocEx(1, 0);
    if (small == nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "unable to allocate fcsbuf");
        return false;
    }
    *small->b_datap = fcs;
    small->b_datalen = 1;
    BLM_Buf_Append(frame, small);
    return true;
}

// Sends one UIH frame cut from the DLC's pending chain; the payload bytes handed to L2CAP.
uint16_t send_one_frame(BtR_Conn &c, BtR_Dlci &d)
{
    uint32_t p = max_payload(d);
    if (p == 0)
        return 0;
    // The DLC keeps pointing at the chain in txBuf until L2CAP has taken the frame, so both ways
    // out below must set txBuf again.
    BLM_BUF *frame = d.txBuf;
    BLM_BUF *rest = nullptr;
    if (static_cast<uint32_t>(BLM_Buf_DataLen(frame)) > p)
        rest = BtK_Buf_LazySplit(frame, p);
    // The length is read again because the chain may hold less than a full payload; the length
    // field and the return value both come from it.
    p = static_cast<uint32_t>(BLM_Buf_DataLen(frame));
    // The address byte holds the DLCI from bit 2 up, the C/R bit in bit 1 and the EA bit in bit 0.
    // DLCI 2 sent by the initiator gives 2 * 4 + 2 + 1 = 0x0B.
    uint8_t header[4] = {static_cast<uint8_t>(d.dlci * 4u + c.initiator * 2u + 1u), BTR_UIH, 0, 0};
    uint32_t headerLength = 3;
    // A set low bit marks a one-byte length. 3 payload bytes give 0x07 and 127 give 0xFF; 200 need
    // two bytes, (200 & 0x7F) * 2 = 0x90 and 200 >> 7 = 0x01.
    if (p < 128) {
        header[2] = static_cast<uint8_t>(p * 2u + 1u);
    } else {
        header[2] = static_cast<uint8_t>((p & 0x7Fu) * 2u);
        header[3] = static_cast<uint8_t>(p >> 7);
        headerLength = 4;
    }
    // For UIH the FCS covers the address and control bytes alone, so it can be computed without
    // touching the payload or the length.
    const uint8_t fcs = BtR_calc_crc(header, 2);
    const bool fcsAdded = add_fcs(frame, fcs);
    bool prepended = false;
    if (fcsAdded &&
        BLM_Buf_PrependFromMem(frame, header, headerLength) == static_cast<int32_t>(headerLength)) {
        prepended = true;
        // Once queued, the chain belongs to L2CAP and must not be touched again; only the part
        // split off stays with the DLC.
        if (BtL_SP_WriteBuf(c.l2capChannel, frame) == BTL_WRITE_QUEUED) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : UIH DLCI %d", d.dlci);
            // A frame costs one credit whatever its size. BtR_TxBufEngine has already ruled out
            // zero credits under credit flow, so the counter cannot wrap.
            if (c.creditFlow != 0)
                --d.txCredits;
            d.txBuf = rest;
            return static_cast<uint16_t>(p);
        }
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "** unable to send RFCOMM data now ");
    // Undoes exactly the steps that succeeded, so that the pending chain is bare payload again. A
    // leftover FCS or header would go out as user data when the next attempt adds new ones.
    if (fcsAdded)
        BLM_Buf_AdjustEndBufData(&frame, 1);
    if (prepended && frame != nullptr)
        BLM_Buf_AdjustChainBufData(&frame, headerLength);
    // Trimming can leave no chain at all; then only the split-off part is still pending. Otherwise
    // the two parts are joined in their old order.
    if (frame == nullptr) {
        d.txBuf = rest;
    } else {
        if (rest != nullptr)
            BLM_Buf_Append(frame, rest);
        d.txBuf = frame;
    }
    return 0;
}

bool session_open(const BtR_Conn &c)
{
    // Tests a bit instead of comparing the whole state. A session stopped by the peer does not
    // count as open, so writes on it are refused.
    return (c.state & BTR_SESSION_OPEN) != 0;
}

// A DLC not in use or closing sends nothing more.
bool dlc_closed(const BtR_Dlci &d)
{
    return d.state == 0 || d.state == BTR_DISCONNECTING;
}

// Queues a chain on the DLC behind what is pending.
void queue_data(BtR_Dlci &d, BLM_BUF *buf)
{
    if (d.txBuf == nullptr)
        d.txBuf = buf;
    else
        BLM_Buf_Append(d.txBuf, buf);
    // The new chain is last, so its length, even after the append, is that of the added bytes and
    // not of everything pending.
    Bt_QOS_RFCOMM_send(&d.qos, static_cast<uint32_t>(BLM_Buf_DataLen(buf)));
}

} // namespace

extern "C" {

// Queues a frame if one is given, then tries to write the oldest one. A null frame means only the
// second step. At most one frame leaves per call, so a backlog of three needs three calls.
void BtR_TxSignalingEngine(uint16_t session, uint32_t length, const uint8_t *frame)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    BtR_Conn &c = BtRConn[session];
    BtR_SigQueue &q = c.sigQueue;
    if (frame != nullptr) {
        if (q.count >= q.capacity) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                    "RFCOMM: Outgoing Signaling Queue full. (Dropping packet & Terminating "
                    "Connection)");
            // The frame is lost here and the session goes with it, so the function must return
            // without using c or q again.
            BtR_Remove_Conn(session);
            return;
        }
        BLM_BUF *b = BtK_Buf_AllocEx(length, BTR_SIG_HEADER_ROOM);
        if (b == nullptr ||
            BLM_Buf_CopyFromMemEx(b, frame, length, 0) != static_cast<int32_t>(length)) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "%s Cannot allocate buffer", __func__);
            // The buffer may be null or only partly filled here. Older frames still get their turn
            // below.
            BtK_Buf_FreeEx(b);
        } else {
            queue_push_back(q, b);
        }
    }
    if (q.count == 0)
        return;
    BLM_BUF *b = queue_pop(q);
    if (BtL_SP_WriteBuf(c.l2capChannel, b) != BTL_WRITE_QUEUED) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM:Outgoing Signaling write. (Re-Queuing packet)");
        // The refused frame returns to the head, not the tail, so that signalling frames keep the
        // order in which they were queued.
        queue_push_front(q, b);
    }
}

uint16_t BtR_TxSchedule(uint16_t session)
{
    if (session >= BTR_MAX_CONN)
        return 0;
    BtR_Conn &c = BtRConn[session];
    // nextSlot is one past the slot served last and so equals BTR_MAX_DLCI after the last slot;
    // that case starts again at 0.
    const uint16_t start = c.nextSlot < BTR_MAX_DLCI ? c.nextSlot : 0;
    for (uint16_t i = 0; i < BTR_MAX_DLCI; ++i) {
        const uint16_t slot = static_cast<uint16_t>((start + i) % BTR_MAX_DLCI);
        const BtR_Dlci &d = BtRDLCI[slot];
        // The DLC table is shared by all sessions, hence the session test. DLCI 0 is the control
        // channel, whose frames go through the signalling queue.
        if (d.dlci != 0 && d.session == session && d.txBuf != nullptr) {
            // Moved on before the engine runs, so a DLC that cannot send now still gives way to
            // the next one on the following run.
            c.nextSlot = static_cast<uint16_t>(slot + 1);
            return BtR_TxBufEngine(BTR_CONN_IDX_MAKE(session, slot));
        }
    }
    c.nextSlot = 0;
    // With no data pending, the run is used for a waiting signalling frame.
    BtR_TxSignalingEngine(session, 0, nullptr);
    return 0;
}

// Runs one DLC once. It returns the payload bytes sent, 0 when the data is held or nothing is
// pending, and BTR_NONE when the index is invalid or the session or DLC is closed.
uint16_t BtR_TxBufEngine(BTR_CONN_IDX idx)
{
    if (!btr_valid(idx))
        return BTR_NONE;
    const uint16_t session = BTR_CONN_SESSION(idx);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    BtR_Conn &c = BtRConn[session];
    BtR_Dlci &d = BtRDLCI[slot];
    uint16_t result = 0;
    // Stays set while data remains queued, which is what BtR_CanSendPacket reports. It is cleared
    // when the chain is empty or the link is closed.
    d.txBusy = 1;
    if (c.state == BTR_SESSION_IDLE || c.state == BTR_DISCONNECTING || dlc_closed(d)) {
        d.txBusy = 0;
        result = BTR_NONE;
    } else if ((d.state & (BTR_DLC_OPEN | BTR_DLC_ACCEPTED)) == 0 ||
               c.state == BTR_SESSION_CONNECTING || c.state == BTR_SESSION_STOPPED) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "** Flow Off");
    } else if (d.qos.hook != nullptr &&
               d.qos.hook(d.txBuf != nullptr ? static_cast<uint32_t>(BLM_Buf_DataLen(d.txBuf)) : 0,
                          &d.qos) == 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "** rfcomm Qos delayed");
        // The old timer goes first, so that repeated delays leave a single retry pending for the
        // session instead of one per attempt.
        sup_clear_timers_by_callback(BtR_QOS_DelayedTimer_CBack, session);
        btr_set_timer(BtR_QOS_DelayedTimer_CBack, BTR_QOS_RETRY_MS, session, nullptr);
    } else {
        // The peer's credit grants and control answers leave even while no credit is left.
        BtR_TxSignalingEngine(session, 0, nullptr);
        if (d.txBuf != nullptr && c.creditFlow != 0 && d.txCredits == 0)
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "** waiting for credits");
        else if (d.txBuf != nullptr)
            result = send_one_frame(c, d);
    }
    if (d.txBuf == nullptr) {
        // Cleared before the notification, so an upper layer that checks or writes from inside its
        // callback finds the DLC free.
        d.txBusy = 0;
        BtR_NotifyUpperLayer(slot, BTR_CM_TX_READY, 0);
    }
    return result;
}

void BtR_TxWakeup(uint16_t session)
{
    // Posting a message lets callbacks return at once and leaves the sending to BtR_TxEngine_Main.
    // A run cuts at most one data frame, so a long chain needs several runs.
    sup_post_message(BTRTX, BTR_TX_WAKEUP, session);
}

void BtR_TxEngine_Main(uint32_t msgId, uint32_t param)
{
    // The range is checked on the full 32 bits; after the cast, 0x10000 would pass for session 0.
    if (msgId == BTR_TX_WAKEUP && param < BTR_MAX_CONN)
        BtR_TxSchedule(static_cast<uint16_t>(param));
}

void BtR_L2CAP_DataSentCB(uint8_t, uint32_t session)
{
    BtR_TxWakeup(static_cast<uint16_t>(session));
}

void BtR_QOS_DelayedTimer_CBack(uint32_t, uint32_t session)
{
    BtR_TxWakeup(static_cast<uint16_t>(session));
}

void BtR_message_uih_credit(uint16_t session, uint8_t dlci, uint8_t credits)
{
    if (session >= BTR_MAX_CONN)
        return;
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot == BTR_NONE || BtRDLCI[slot].state == 0 || BtRDLCI[slot].state == BTR_DISCONNECTING)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : UIH credit dlci %d sIdx %d creditnb %d", dlci,
            session, credits);
    // Length 0x01 means no payload: the credit byte is not counted in it. The FCS covers the first
    // two bytes, so it does not protect the credit count.
    uint8_t frame[5] = {static_cast<uint8_t>(dlci * 4u + BtRConn[session].initiator * 2u + 1u),
                        kCreditControl, 0x01, credits, 0};
    frame[4] = BtR_calc_crc(frame, 2);
    // Sent through the signalling queue, the grant uses up none of this side's own credits.
    BtR_TxSignalingEngine(session, sizeof frame, frame);
}

void BtR_API_SendCredit(BTR_CONN_IDX idx, uint8_t credits)
{
    // The slot alone does not prove the index: if the slot now belongs to another session, the
    // credits would go to the wrong DLC.
    if (!btr_valid(idx) || BtRDLCI[BTR_CONN_SLOT(idx)].session != BTR_CONN_SESSION(idx)) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "unable to send new credits");
        return;
    }
    BtR_message_uih_credit(BTR_CONN_SESSION(idx), BtRDLCI[BTR_CONN_SLOT(idx)].dlci, credits);
}

// Builds a chain in which each node holds exactly one frame's payload, so that send_one_frame can
// split between nodes. With a payload limit of 100, 10 bytes of extra header and length 250, the
// nodes hold 90, 100 and 60 bytes. The caller owns the result; on failure nothing is left
// allocated.
BLM_BUF *BtR_API_AllocBuffer(BTR_CONN_IDX idx, uint16_t extraHeader, uint32_t length)
{
    const unsigned s = BTR_CONN_SESSION(idx);
    const unsigned slot = BTR_CONN_SLOT(idx);
    if (!btr_valid(idx)) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR,
                "ERROR Can not allocate buffer for invalid rfcommindex [0x%02X:0x%02X]", s, slot);
        return nullptr;
    }
    const uint32_t m = max_payload(BtRDLCI[slot]);
    // The caller's header room must leave payload in the first frame.
    if (m <= extraHeader)
        return nullptr;
    const uint8_t channel = BtRConn[s].l2capChannel;
    BLM_BUF *head = nullptr;
    uint32_t left = length;
    uint32_t share = length < m - extraHeader ? length : m - extraHeader;
    // Only the first node gets room for the caller's header, which then fills up the share left
    // short for it.
    uint32_t room = extraHeader + BTR_HEADER_ROOM;
    do {
        // The extra byte is for the FCS.
        BLM_BUF *node = BtL_SP_AllocBuffer(channel, static_cast<uint16_t>(room), share + 1);
        if (node != nullptr) {
            // The node's room is exactly one frame's share; the rest, at least the FCS byte, is
            // footer.
            node->b_datalen = share;
            const int32_t spare = BLM_Buf_SpaceLeftInCurrentNode(node);
            // Reserving all spare space as footer keeps later copies within the node's share and
            // the FCS byte free.
            if (spare < 1 || BLM_Buf_ReserveFooterSpace(node, spare) == 0) {
                BtK_Buf_FreeEx(node);
                node = nullptr;
            }
        }
        if (node == nullptr) {
            if (head == nullptr)
                OZL_LOG(BT_RFCOMM, SUP_LOG_ERR,
                        "ERROR Can not allocate first buffer for rfcommindex [0x%02X:0x%02X]", s,
                        slot);
            else
                OZL_LOG(BT_RFCOMM, SUP_LOG_ERR,
                        "ERROR Can not allocate other buffer for rfcommindex [0x%02X:0x%02X]", s,
                        slot);
            // A partial chain is of no use to the caller, so the nodes built so far are released.
            BtK_Buf_FreeEx(head);
            return nullptr;
        }
        if (head == nullptr)
            head = node;
        else
            BLM_Buf_Append(head, node);
        left -= share;
        share = left < m ? left : m;
        room = BTR_HEADER_ROOM;
    } while (left != 0);
    return head;
}

// Copies the data, queues it and runs the scheduler. The result is what that run sent, not what
// was accepted: 0 means the data is held, and the turn may have gone to another DLC of the
// session.
uint16_t BtR_API_Write(BTR_CONN_IDX idx, const uint8_t *data, uint32_t length)
{
    const unsigned s = BTR_CONN_SESSION(idx);
    const unsigned slot = BTR_CONN_SLOT(idx);
    if (!btr_valid(idx) || data == nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "%s : Invalid BTR_CONN_IDX (s:%d d:%d)", __func__, s,
                slot);
        return BTR_NONE;
    }
    if (!session_open(BtRConn[s])) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "%s : Unconnected BTR_CONN_IDX (s:%d d:%d)", __func__, s,
                slot);
        return BTR_NONE;
    }
    BLM_BUF *buf = BtR_API_AllocBuffer(idx, 0, length);
    if (buf == nullptr ||
        BLM_Buf_CopyFromMemEx(buf, data, length, 0) != static_cast<int32_t>(length)) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "%s : Unable to allocate buffer of length %d byteLength (s:%d d:%d)", __func__,
                length, s, slot);
        BtK_Buf_FreeEx(buf);
        return BTR_NONE;
    }
    queue_data(BtRDLCI[slot], buf);
    return BtR_TxSchedule(static_cast<uint16_t>(s));
}

// Takes over the caller's chain without copying. When a check refuses it, the chain is neither
// queued nor freed and stays with the caller. Unlike BtR_API_Write, it runs this DLC directly
// instead of taking turns.
uint16_t BtR_API_WriteBuf(BTR_CONN_IDX idx, BLM_BUF *buf)
{
    const unsigned s = BTR_CONN_SESSION(idx);
    const unsigned slot = BTR_CONN_SLOT(idx);
    if (!btr_valid(idx) || buf == nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "ERROR %s : Invalid BTR_CONN_IDX (s:%d d:%d)", __func__, s,
                slot);
        return BTR_NONE;
    }
    // A chain queued on a closed DLC would never leave, and its caller could not tell it from a
    // refused one: it is refused too.
    if (!session_open(BtRConn[s]) || dlc_closed(BtRDLCI[slot])) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "ERROR %s : Unconnected BTR_CONN_IDX (s:%d d:%d)",
                __func__, s, slot);
        return BTR_NONE;
    }
    queue_data(BtRDLCI[slot], buf);
    return BtR_TxBufEngine(idx);
}

uint32_t BtR_CanSendPacket(const uint8_t *address, uint8_t dlci)
{
    const uint16_t s = BtR_Find_Link(address);
    if (s == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "link not found");
        return 0;
    }
    const uint16_t slot = BtR_dlci2idx(s, dlci);
    if (slot == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "dlcitoidx failed");
        return 0;
    }
    return BtRDLCI[slot].txBusy == 0 ? 1 : 0;
}

uint16_t BtR_API_GetMaxUlDatatosend(BTR_CONN_IDX idx)
{
    return btr_valid(idx) ? static_cast<uint16_t>(max_payload(BtRDLCI[BTR_CONN_SLOT(idx)])) : 0;
}

uint32_t BtR_FooterRequiredSpace(BTR_CONN_IDX idx)
{
    if (!AZURN_CHECK(btr_valid(idx), "rfcommidx valid"))
        return 0;
    // Adds the FCS byte to what L2CAP itself needs behind the payload.
    return BtL_SP_FooterRequiredSpace(BtRConn[BTR_CONN_SESSION(idx)].l2capChannel) + 1;
}
}
