// One L2CAP frame cut into ACL packets under the controller's room and the link's quota.
#include "bt_l2cap_tx.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "blm_count.h"
#include "bt_hci_init.h"
#include "btk_buf.h"

extern "C" {
// These two mirror the link and the remainder last handled by send_remainder. They stay set when
// the controller is full and are cleared when the remainder ends or is lost. The link's
// TxRemainder remains the owner of the buffer.
BtHConnRec *BTLSenderBulkConn;
BLM_BUF *BTLSenderBulkBuf;
}

namespace
{

constexpr uint32_t kTailHeader = 6; // H4 type and ACL header, word-aligned

bool fragmenting_type(const BtHConnRec *link)
{
    return link->type == BTH_CTRLR_TYPE_BREDR || link->type == BTH_CTRLR_TYPE_LE;
}

void idle(BtHConnRec *link)
{
    // A frame has ended or been lost, so the next packet starts a new one. BtL_Tx_Data refuses to
    // begin while the flag still says continuation.
    if (fragmenting_type(link))
        link->pbFlag = BTH_PB_FIRST_FLUSHABLE;
}

// The rest of one link, under its mutex.
void send_remainder(BTL_CONN &c, BtL_SenderStop &stop)
{
    BtHConnRec *link = c.LPConn;
    BTLSenderBulkBuf = c.TxRemainder;
    BTLSenderBulkConn = link;
    // Forgets the remainder without releasing it, so the buffers must have been sent or freed
    // beforehand.
    const auto drop = [&] {
        c.TxRemainder = nullptr;
        BTLSenderBulkBuf = nullptr;
        BTLSenderBulkConn = nullptr;
    };
    // A remainder makes sense just after a first fragment went out, when the flag is 1, the
    // continuation value. Otherwise the rest cannot be attached to anything and is freed.
    if (link == nullptr || link == BTL_CONN_PLACEHOLDER || link->pbFlag != 1) {
        AZURN_CHECK(false, "FALSE");
        BtK_Buf_FreeEx(c.TxRemainder);
        drop();
        return;
    }
    // The controller's packet counts change under this lock as credits come back.
    AzurnLocked tx(*c.TxMutex);
    const BtL_TxRoom room = btl_tx_room(link);
    // With no room the remainder stays on the link for a later pass, and the caller learns which
    // kind of traffic is full.
    if (room.hc == nullptr || room.full()) {
        if (room.hc != nullptr)
            room.stop(stop);
        return;
    }
    BLM_BUF *rest = c.TxRemainder;
    while (rest != nullptr && BtL_TxBlocked(&c) == 0) {
        const uint32_t n = static_cast<uint32_t>(BLM_Buf_DataLen(rest));
        // With a packet length of 339, a remainder of 700 bytes goes out as 339, 339 and 22.
        BLM_BUF *tail = n > room.length ? BtK_Buf_Split(rest, kTailHeader, room.length) : nullptr;
        if (BtH_Tx_ACL(rest, link, link->ConnHnd) != 1) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d %s: Tx Packet lost", __FILE_NAME__, __LINE__,
                    "BtL_Tx_Data_Bulk_Remaining");
            // One lost fragment spoils the whole frame, so what follows it is freed instead of
            // sent.
            BtK_Buf_FreeEx(tail);
            idle(link);
            drop();
            return;
        }
        rest = tail;
        // Updated after each packet, so that leaving the loop on a blocked link keeps exactly the
        // unsent part.
        c.TxRemainder = BTLSenderBulkBuf = tail;
        if (tail == nullptr) {
            idle(link);
            drop();
            return;
        }
        if (room.full()) {
            room.stop(stop);
            return;
        }
    }
}

} // namespace

void BtL_TxRoom::stop(BtL_SenderStop &s) const
{
    // When LE has no buffers of its own, both kinds draw on the same ones, and a full controller
    // stops both.
    if (shared) {
        s.BrEdrFull = 1;
        s.LeFull = 1;
    } else if (le) {
        s.LeFull = 1;
    } else {
        s.BrEdrFull = 1;
    }
}

uint32_t BtL_TxRoom::total() const
{
    return le ? BtH_LE_ModuleTotalSpace(hc) : BtH_ModuleTotalSpace(hc);
}

// Picks the packet length and free-space count that apply to this link. Without a host interface
// the length is 0 and hc is null, so callers test hc before asking whether there is room.
BtL_TxRoom btl_tx_room(BtHConnRec *link)
{
    const BtH_HC_CTX *hc = Bth_GetHostInterface(link);
    if (hc == nullptr)
        return {nullptr, 0, BtH_ModuleFreeSpace, false, true};
    // An LE packet length of 0 is how a controller says that LE data uses the BR/EDR buffers.
    const bool shared = hc->lePktLength == 0;
    if (link->type == BTH_CTRLR_TYPE_LE && !shared)
        return {hc, hc->lePktLength, BtH_LE_ModuleFreeSpace, true, false};
    return {hc, hc->aclPktLength, BtH_ModuleFreeSpace, false, shared};
}

void btl_tx_remainders(BtL_SenderStop &stop)
{
    for (BTL_CONN &c : BtLConn) {
        // Once both kinds are full, no further link can send.
        if (stop.BrEdrFull != 0 && stop.LeFull != 0)
            return;
        // The link's mutex is taken before TxMutex, the same order as in BtL_Tx_Data; reversing it
        // in one place could deadlock.
        sup_mutex_lock(&c.mutex);
        if (c.TxRemainder != nullptr)
            send_remainder(c, stop);
        sup_mutex_unlock(&c.mutex);
    }
}

extern "C" {

// Returns 1 once the frame is on its way, even if part of it is left on the link for
// btl_tx_remainders. On 0 the buffer has been consumed, except when the controller is full or the
// link's quota is used up: then it is untouched and still the caller's.
uint32_t BtL_Tx_Data(BLM_BUF *buf, BTL_CONN *conn, uint8_t flushable, BtL_SenderStop *stop)
{
    if (conn == nullptr || stop == nullptr) {
        BtK_Buf_FreeEx(buf);
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    sup_mutex_lock(&conn->mutex);
    BtHConnRec *link = conn->LPConn;
    const auto leave = [&](uint32_t result) {
        sup_mutex_unlock(&conn->mutex);
        return result;
    };
    // A new frame must wait until the previous remainder is gone, since fragments of two frames
    // cannot be mixed on one link.
    if (buf == nullptr || link == nullptr || link == BTL_CONN_PLACEHOLDER ||
        (link->pbFlag != BTH_PB_FIRST_FLUSHABLE && link->pbFlag != BTH_PB_COMPL) ||
        conn->TxRemainder != nullptr) {
        BtK_Buf_FreeEx(buf);
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "ACL connection does not exist anymore");
        return leave(0);
    }
    if (conn->TxMutex == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "No TxMutex!!");
        BtK_Buf_FreeEx(buf);
        AZURN_CHECK(false, "FALSE");
        return leave(0);
    }
    AZURN_CHECK(conn->type != BTH_CTRLR_TYPE_BREDR || link->ConnHnd == conn->ConnHnd,
                "(BTH_CTRLR_TYPE_BREDR != conn->type) || (conn->LPConn->ConnHnd == conn->ConnHnd)");
    const uint16_t handle = conn->ConnHnd;
    sup_mutex_lock(conn->TxMutex);
    const auto done = [&](uint32_t result) {
        sup_mutex_unlock(conn->TxMutex);
        return leave(result);
    };
    const BtL_TxRoom room = btl_tx_room(link);
    if (room.hc == nullptr) {
        BtK_Buf_FreeEx(buf);
        return done(0);
    }
    if (room.full()) {
        room.stop(*stop);
        return done(0);
    }
    // The quota keeps one link from filling the controller. The link is marked blocked, and the
    // frame is not touched.
    if (blm_count(link->pktsInFlight) >= conn->MaxTxPackets) {
        BtL_SetTxBlocked(conn, 1);
        return done(0);
    }
    // Applies to the first fragment; later ones carry the continuation flag, and idle restores the
    // flushable default.
    if (flushable == 0 && link->type == BTH_CTRLR_TYPE_BREDR)
        link->pbFlag = BTH_PB_FIRST_NON_FLUSHABLE;
    uint32_t n = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    if (n == 0) {
        BtK_Buf_FreeEx(buf);
        return done(0);
    }
    BLM_BUF *head = buf;
    for (;;) {
        // A 700-byte frame with a length of 339 gives chunks of 339, 339 and 22, and n falls to
        // 361, 22 and 0.
        const uint32_t chunk = n < room.length ? n : room.length;
        BLM_BUF *tail = chunk < n ? BtK_Buf_Split(head, kTailHeader, chunk) : nullptr;
        const bool cut = chunk == n || tail != nullptr;
        // The split failed, so there is no tail and the unsent piece is freed here.
        if (!cut)
            BtK_Buf_FreeEx(head);
        if (!cut || BtH_Tx_ACL(head, link, handle) != 1) {
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Tx Packet lost");
            if (tail != nullptr)
                BtK_Buf_FreeEx(tail);
            else
                OZL_LOG(rt_post, SUP_LOG_INFO, "next is NULL");
            idle(link);
            return done(0);
        }
        n -= chunk;
        if (n == 0) {
            idle(link);
            return done(1);
        }
        AZURN_CHECK(
            fragmenting_type(link),
            "(lpconn->type == BTH_CTRLR_TYPE_BREDR) || (lpconn->type == BTH_CTRLR_TYPE_LE)");
        // The fragments after the first are continuations. The flag stays at 1 while a remainder
        // waits, and send_remainder checks it.
        link->pbFlag = 1;
        if (room.full()) {
            room.stop(*stop);
            // The link now owns the tail. The result is 1 because the frame has begun, and sending
            // it again would duplicate its start.
            conn->TxRemainder = tail;
            return done(1);
        }
        if (blm_count(link->pktsInFlight) >= conn->MaxTxPackets) {
            conn->TxRemainder = tail;
            BtL_SetTxBlocked(conn, 1);
            return done(1);
        }
        head = tail;
    }
}

uint32_t BtL_ERTR_TxAcl(uint8_t channel, BLM_BUF *buf)
{
    if (!AZURN_CHECK(buf != nullptr, "FALSE"))
        return 0;
    BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (!AZURN_CHECK(ch != nullptr, "FALSE")) {
        BtK_Buf_FreeEx(buf);
        return 0;
    }
    // Channels that are not BR/EDR keep their link in ampConn.
    BTL_CONN *conn = ch->ctrlType != BTH_CTRLR_TYPE_BREDR ? ch->ampConn : ch->Conn;
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // This and the next two checks only warn; the frame is still sent.
    if (length > BtH_GetBtLLPMaxPktSize())
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "lenb > BtLLPMaxPktSize");
    if ((reinterpret_cast<uintptr_t>(buf->b_datap) & 1) != 0)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "packet not aligned");
    if (blm_buf_chained(buf))
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "ERTR : sending chained buf");
    // HCI releases what it sent; the engine keeps the frame for retransmission.
    const int32_t held = BLM_Buf_LockEx(buf);
    // Sending may move the data pointer and cutting shortens the first segment. Both are restored
    // afterwards, so that a retransmission starts from the frame as it was.
    uint8_t *const data = buf->b_datap;
    const uint32_t first = buf->b_datalen;
    BtL_SenderStop stop = {0, 0};
    const uint32_t sent = BtL_Tx_Data(buf, conn, ch->autoFlush, &stop);
    buf->b_datap = data;
    buf->b_datalen = first;
    // A frame refused for want of room is untouched; one dropped on the way lost our reference.
    if (sent != 1 && blm_buf_refs(buf) == held)
        BtK_Buf_FreeEx(buf);
    return sent;
}

} // extern "C"
