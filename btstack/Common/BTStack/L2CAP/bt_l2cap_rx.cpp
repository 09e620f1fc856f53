// ACL fragments into L2CAP PDUs, and the PDUs to their channels.
#include "bt_l2cap_rx.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_acl.h"
#include "bt_hci_bytes.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "ozl/supervis.h"

#include <cstdint>

extern "C" {
// The signalling PDU being gathered, null when there is none. It is a single holder for all links,
// so a new first fragment on one link drops a partial PDU left by another.
BLM_BUF *BtLRxSigPkt;
}

namespace
{

// Two bytes of length, then two of channel id.
constexpr uint32_t kRxBasicHeader = 4;
constexpr uint32_t kSigCommandHeader = 4;
constexpr uint32_t kSigRoom = 1120; // with 200 bytes to spare, at most 919 are kept
constexpr uint32_t kSigSpare = 200;
constexpr uint8_t kPbFirst = 2;

// How a start fragment compares with its header. With a header length of 100, a fragment of 100
// bytes is Complete, one of 23 is First and one of 120 is TooLong.
enum class Start { Complete, First, TooLong };

// One ACL fragment as this path sees it.
struct Fragment {
    // Still the caller's. A path that keeps it beyond the call, or passes it to code that frees
    // it, takes a reference of its own first.
    BLM_BUF *buf;
    // Read from the header of a start; for a continuation, which has no header, it is the id
    // remembered in the link's rxCid.
    uint16_t cid;
    uint16_t headerLength; // starts only
    uint32_t length;       // bytes of this fragment, header removed
    bool start;
    Start kind;
};

// The consumer of each channel is the row its layer registered.
struct LeChannel {
    // limit is the largest header length the channel accepts; a start announcing more is dropped
    // whole.
    uint16_t cid;
    uint16_t limit;
};

// The gathering slot of a row is rxBuf[cid - BTL_CID_ATT], so a new row needs a cid not below
// BTL_CID_ATT and a slot in that array.
constexpr LeChannel kLeChannels[] = {
    {BTL_CID_ATT, BTL_LE_ATT_MAX},
    {BTL_CID_LE_SIGNALING, BTL_LE_SIGNALING_MAX},
    {BTL_CID_SM, BTL_LE_SM_MAX},
};

// Forgets the PDU's bookkeeping but frees no buffer. With rxCid at 0, later continuations match no
// channel and are dropped until the next start.
void clear_reassembly(BTL_CONN &c)
{
    c.rxCid = 0;
    c.rxExpected = 0;
    c.rxReceived = 0;
}

// Reads and strips the basic header, giving the bytes left after it; false when the fragment
// is shorter than one.
bool strip_header(BLM_BUF *buf, uint16_t &length, uint16_t &cid, uint32_t &rest)
{
    const uint32_t total = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    uint8_t scratch[kRxBasicHeader];
    const uint8_t *h =
        total >= kRxBasicHeader ? BLM_Buf_Read(buf, scratch, 0, kRxBasicHeader) : nullptr;
    // Nothing has been changed at this point, so a fragment that is too short leaves the buffer as
    // it came.
    if (h == nullptr)
        return false;
    length = BtH_U16(h);
    cid = BtH_U16(h + 2);
    rest = total - kRxBasicHeader;
    // The nodes stay in the caller's chain; emptied ones keep no data.
    uint32_t left = kRxBasicHeader;
    // The header may lie across several nodes: with nodes of 3 and 10 bytes, the first ends with 0
    // and the second with 9.
    for (BLM_BUF *b = buf; b != nullptr && left != 0; b = blm_buf_next(b)) {
        const uint32_t n = b->b_datalen < left ? b->b_datalen : left;
        b->b_datap += n;
        b->b_datalen -= n;
        left -= n;
    }
    return true;
}

// Starts gathering a PDU in held; one still partial there is logged and dropped.
void gather_start(BTL_CONN &c, BLM_BUF *&held, const Fragment &f, uint16_t expected, uint16_t cid,
                  const char *partial)
{
    c.rxExpected = expected;
    c.rxCid = cid;
    if (held != nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "%s", partial);
        BtK_Buf_FreeEx(held);
    }
    // The holder gets its own reference because the fragment remains the caller's; the matching
    // release comes when the PDU is delivered or dropped.
    BLM_Buf_LockEx(f.buf);
    held = f.buf;
    c.rxReceived = static_cast<uint16_t>(f.length);
}

const LeChannel *le_channel(uint16_t cid)
{
    for (const LeChannel &ch : kLeChannels)
        if (ch.cid == cid)
            return &ch;
    return nullptr;
}

// Gathers a PDU in the channel's slot and delivers it once the received count equals the header's
// length. The slot is null whenever nothing is being gathered.
void le_fixed_channel(BTL_CONN &c, const Fragment &f, const LeChannel &ch)
{
    BLM_BUF *&rx = c.u.le.rxBuf[ch.cid - BTL_CID_ATT];
    if (f.start && f.kind == Start::TooLong)
        return;
    if (f.start && f.headerLength > ch.limit) {
        // Delivering the first limit bytes would hand the consumer a truncated PDU as a whole.
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP LE packet discarded (too long)");
        BtK_Buf_FreeEx(rx);
        rx = nullptr;
        clear_reassembly(c);
        return;
    }
    if (f.start) {
        gather_start(c, rx, f, f.headerLength, ch.cid, "L2CAP partial LE packet discarded");
    } else {
        // A continuation without a held start has nothing to join. This also catches the remaining
        // fragments of a PDU dropped earlier.
        if (rx == nullptr) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP LE packet discarded (null buffer)");
            return;
        }
        // More bytes than the header announced: the PDU is dropped before the fragment is joined.
        // With 100 expected and 80 received, a fragment of 21 is too much.
        if (c.rxReceived + f.length > c.rxExpected) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP LE packet discarded (too long)");
            BtK_Buf_FreeEx(rx);
            rx = nullptr;
            return;
        }
        BLM_Buf_LockEx(f.buf);
        BLM_Buf_Append(rx, f.buf);
        c.rxReceived = static_cast<uint16_t>(c.rxReceived + f.length);
    }
    BtL_QosReceive(&c.qos, f.buf);
    if (c.rxReceived != c.rxExpected)
        return;
    // The slot is emptied before the mutex is released. Otherwise a fragment arriving during the
    // delivery could append to this PDU or free it.
    BLM_BUF *pdu = rx;
    rx = nullptr;
    const uint16_t connIdx = BtH_GetConnIdxFromConn(c.LPConn);
    // The consumer runs without the stack mutex, so the connection index is read beforehand and
    // the link record is not used afterwards.
    sup_k7mutex_unlock();
    BtL_FixedChannel(ch.cid)->receive(connIdx, pdu);
    sup_k7mutex_lock();
    BtK_Buf_FreeEx(pdu);
}

// These channels take a start marked 2 and continuations; the flag values 0 and BTH_PB_COMPL are
// refused. The log is skipped for an overlong start.
void le_fixed_channel_event(BTL_CONN &c, const Fragment &f, uint8_t pbf, const LeChannel &ch)
{
    if (pbf == 0 || pbf == BTH_PB_COMPL) {
        if (!(f.start && f.kind == Start::TooLong))
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP LE packet discarded (bad pbf)");
        return;
    }
    le_fixed_channel(c, f, ch);
}

void process_sig_complete(BLM_BUF *pdu, uint16_t handle)
{
    // The holder is cleared first because processing releases the PDU; a stale pointer here would
    // be freed a second time by the next start.
    BtLRxSigPkt = nullptr;
    BtL_Process_Sig_Pkt(pdu, handle);
}

// Gathers signalling PDUs. The count of bytes comes from the held chain itself, not from the
// link's rxReceived.
void signalling(BTL_CONN &c, const Fragment &f, uint8_t pbf, uint16_t handle)
{
    bool start = f.start;
    if (pbf == BTH_PB_COMPL) {
        AZURN_CHECK(false, "pbf != BTH_PB_COMPL");
        start = false;
    }
    if (start) {
        if (f.kind == Start::Complete) {
            // BtL_Process_Sig_Pkt consumes a reference, and the fragment is the caller's, so one
            // is added for it.
            BLM_Buf_LockEx(f.buf);
            BtL_Process_Sig_Pkt(f.buf, handle);
            return;
        }
        if (f.kind == Start::TooLong)
            return;
        const uint16_t expected =
            f.headerLength < BTL_SIG_FRAGMENTED_MAX ? f.headerLength : BTL_SIG_FRAGMENTED_MAX;
        gather_start(c, BtLRxSigPkt, f, expected, BTL_CID_SIGNALING,
                     "L2CAP partial Signalling packet discarded");
        return;
    }
    if (BtLRxSigPkt == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Signalling packet discarded (bad pbf)");
        return;
    }
    const uint32_t pending = static_cast<uint32_t>(BLM_Buf_DataLen(BtLRxSigPkt));
    // With 900 bytes held, a fragment of 19 gives 1119 and is kept, while one of 20 gives 1120 and
    // drops the PDU.
    if (pending + f.length + kSigSpare >= kSigRoom) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Signalling packet discarded (packet too long)");
        BtK_Buf_FreeEx(BtLRxSigPkt);
        BtLRxSigPkt = nullptr;
        return;
    }
    BLM_Buf_LockEx(f.buf);
    BLM_Buf_Append(BtLRxSigPkt, f.buf);
    const uint32_t total = pending + f.length;
    if (total < c.rxExpected)
        return;
    // Bytes beyond the announced end mean the PDU cannot be relied on, so it is dropped whole.
    if (total > c.rxExpected) {
        BtK_Buf_FreeEx(BtLRxSigPkt);
        BtLRxSigPkt = nullptr;
        return;
    }
    process_sig_complete(BtLRxSigPkt, handle);
}

// Passes a fragment to the routine of the channel's mode. ok is 0 for a PDU whose length is wrong,
// last is 1 for its final fragment. For the modes with a record, that record's mutex is held
// around the call.
void dispatch(uint32_t ok, const Fragment &f, uint8_t channel, uint32_t last, BTL_CONN &c)
{
    BTL_COCH &ch = BtLCOCh[channel];
    switch (ch.locRfc.mode) {
    case BTL_MODE_BASIC:
        BtL_Process_CO_Basic_Data_Event(ok, f.buf, channel, last, &c);
        break;
    case BTL_MODE_ERTM:
    case BTL_MODE_STREAMING: {
        // A channel in these modes without its record cannot take the frame.
        if (!AZURN_CHECK(ch.ERTR != nullptr, "BtLCOCh[idx].ERTR"))
            break;
        sup_mutex_lock(&ch.ERTR->mutex);
        BtL_Process_CO_ERTR_Fragment(ok, f.buf, channel, last, &c);
        sup_mutex_unlock(&ch.ERTR->mutex);
        break;
    }
    case BTL_MODE_LECBFC: {
        BTL_LECBFC *r = ch.leCredit;
        if (!AZURN_CHECK(r != nullptr, "BtLCOCh[idx].leCredit"))
            break;
        sup_mutex_lock(&r->mutex);
        // The peer may send only against credits we gave it. Data at zero credits ends the
        // channel, and the fragment is not processed.
        if (r->RxCredits == 0) {
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "LE CO data received but no credits left");
            BtL_SP_Disconnect_LECBFC(channel);
        } else {
            BtL_Process_CO_LECBFC_Fragment(ok, f.buf, channel, last, &c);
        }
        sup_mutex_unlock(&r->mutex);
        break;
    }
    default:
        AZURN_CHECK(false, "FALSE");
        BtL_Process_CO_Basic_Data_Event(ok, f.buf, channel, last, &c);
        break;
    }
}

// A first fragment of several: whether it goes on, by the channel's mode.
bool first_fragment(const Fragment &f, BTL_COCH &ch, BTL_CONN &c)
{
    const uint32_t mtu = ch.locCfg.mtu;
    switch (ch.locRfc.mode) {
    case BTL_MODE_BASIC:
        if (f.headerLength > mtu)
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP packet too long");
        // A basic PDU longer than the MTU is not refused at once, but its expected length is cut
        // to the MTU: a header of 1000 with an MTU of 672 expects 672.
        c.rxExpected = static_cast<uint16_t>(f.headerLength < mtu ? f.headerLength : mtu);
        return true;
    case BTL_MODE_LECBFC:
        if (f.headerLength > mtu + 6) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP LECBFC packet too long");
            clear_reassembly(c);
            return false;
        }
        return true;
    case BTL_MODE_ERTM:
    case BTL_MODE_STREAMING: {
        // The top two bits of the control field's second byte tell the segment's place in its SDU,
        // and 1 marks the start. Such a frame also carries a two-byte SDU length: with an MTU of
        // 672 it may announce 678 bytes, others 676. The length test keeps the read within the
        // fragment.
        const bool sduStart = f.length >= 2 && (BLM_Buf_ReadChar(f.buf, 1) >> 6) == 1;
        if (f.headerLength > mtu + 4 && (f.headerLength > mtu + 6 || !sduStart)) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP ENHANCED_RETRANS packet too long, Discard");
            clear_reassembly(c);
            return false;
        }
        return true;
    }
    default:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP packet too long, Discard");
        clear_reassembly(c);
        return false;
    }
}

// Finds the channel by id and link, then works out for each fragment whether it is the last and
// whether the PDU's length holds.
void connection_oriented(BTL_CONN &c, const Fragment &f, uint16_t handle)
{
    if ((f.cid < BTL_CID_DYNAMIC || f.cid > BTL_CID_DYNAMIC_LAST) && f.cid != BTL_CID_AMP_MANAGER)
        return;
    const uint8_t channel = BtL_CID2Idx_connhnd(f.cid, handle);
    if (channel == BTL_INVALID_CH) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP discard");
        return;
    }
    if (f.start) {
        // Complete and TooLong both end the PDU with this fragment; ok tells the mode's routine
        // which of the two it was.
        if (f.kind != Start::First) {
            dispatch(f.kind == Start::Complete ? 1 : 0, f, channel, 1, c);
            return;
        }
        // Remembered because continuations carry no header and are routed by this id.
        c.rxCid = f.cid;
        if (first_fragment(f, BtLCOCh[channel], c))
            dispatch(1, f, channel, 0, c);
        return;
    }
    // The fragment is not yet in rxReceived. With 100 expected and 60 received, 40 more bytes make
    // it the last, 30 leave it open, and 50 end it as an error.
    const uint32_t total = c.rxReceived + f.length;
    if (total == c.rxExpected) {
        dispatch(1, f, channel, 1, c);
    } else if (total > c.rxExpected) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP data consistency check failed");
        dispatch(0, f, channel, 1, c);
    } else {
        dispatch(1, f, channel, 0, c);
    }
}

// Sorts one fragment to its consumer. It runs under the stack mutex that BtL_LP_Rx_Data takes.
void receive(BLM_BUF *buf, uint16_t handle, uint8_t pbf)
{
    BTL_CONN *c = BtL_FindConnByHandle(handle);
    if (c == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "L2CAP:NULL connection pointer");
        return;
    }
    Fragment f{buf, 0, 0, 0, pbf == kPbFirst || pbf == BTH_PB_COMPL, Start::Complete};
    if (f.start) {
        if (!strip_header(buf, f.headerLength, f.cid, f.length)) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP start fragment shorter than its header");
            // The PDU in progress is forgotten too, so that continuations after this bad start are
            // not joined to it.
            clear_reassembly(*c);
            return;
        }
        // A start begins a new count whatever was going on before; an unfinished PDU on the link
        // can no longer complete.
        c->rxReceived = 0;
        c->rxExpected = f.headerLength;
        f.kind = f.length == f.headerLength  ? Start::Complete
                 : f.length < f.headerLength ? Start::First
                                             : Start::TooLong;
    } else {
        f.cid = c->rxCid;
        f.length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    }
    if (c->type == BTH_CTRLR_TYPE_LE) {
        if (const LeChannel *ch = le_channel(f.cid)) {
            le_fixed_channel_event(*c, f, pbf, *ch);
            return;
        }
    } else {
        switch (f.cid) {
        case BTL_CID_CONNECTIONLESS:
        case BTL_CID_AMP_TEST:
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Wrong CID, discard packet");
            return;
        case BTL_CID_SIGNALING:
            signalling(*c, f, pbf, handle);
            return;
        case BTL_CID_AMP_MANAGER:
            // Unlike the cases above this one goes on: the fragment is then handled as data of a
            // connection-oriented channel.
            BtL_Treat_FixedChannelConnexion(f.cid, handle);
            break;
        default:
            break;
        }
    }
    connection_oriented(*c, f, handle);
}

} // namespace

extern "C" {

// Entry point for link data. The mutex is held throughout, except while a fixed LE channel's
// consumer runs. The caller keeps its reference to buf.
void BtL_LP_Rx_Data(BLM_BUF *buf, uint16_t handle, uint8_t pbf, uint8_t)
{
    sup_k7mutex_lock();
    BLM_Buf_SetOwner(buf, BTL_RX_OWNER);
    receive(buf, handle, pbf);
    sup_k7mutex_unlock();
}

// Splits a signalling PDU into its commands and passes them on one by one. It uses up one
// reference to buf on every path, so a caller that does not own one must add it first.
void BtL_Process_Sig_Pkt(BLM_BUF *buf, uint16_t handle)
{
    // Compacting cuts nodes off the chain, each losing the reference this call holds.
    BLM_BUF *pdu = buf;
    if (!AZURN_CHECK(BtK_Buf_Optimize(&pdu) != -1, "-1 != res")) {
        BtK_Buf_FreeEx(pdu);
        return;
    }
    BLM_BUF *copy = nullptr;
    BLM_BUF *cur = pdu;
    uint8_t *const data = cur->b_datap;
    const uint32_t length = cur->b_datalen;
    uint8_t *at = data;
    uint32_t left = length;
    while (left >= kSigCommandHeader) {
        // The length at offset 2 leaves out the command's own header: a length of 8 makes a
        // command of 12 bytes.
        const uint32_t command = kSigCommandHeader + BtH_U16(at + 2);
        if (command > left) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Sig Pkt buffer incomplete or bad length");
            break;
        }
        // A command of odd size leaves the next one at an odd address. All the remaining bytes are
        // then copied, and the loop goes on in the copy; this is done at most once per PDU.
        if ((reinterpret_cast<uintptr_t>(at) & 1) != 0 && copy == nullptr) {
            // Commands are read field by field: give them an aligned start.
            copy = BtK_Buf_AllocEx(left, 0);
            if (!AZURN_CHECK(copy != nullptr, "FALSE"))
                break;
            BLM_Buf_CopyFromMemEx(copy, at, left, 0);
            cur = copy;
            at = copy->b_datap;
        }
        // The handler sees a buffer narrowed to the one command. The original start and length are
        // put back afterwards, so the buffer is whole again before the next command and before it
        // is freed.
        uint8_t *const savedData = cur->b_datap;
        const uint32_t savedLength = cur->b_datalen;
        cur->b_datap = at;
        cur->b_datalen = command;
        BtL_Process_Sig_Event(cur, handle);
        cur->b_datap = savedData;
        cur->b_datalen = savedLength;
        at += command;
        left -= command;
    }
    if (left > 0 && left < kSigCommandHeader)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Sig Pkt incomplete!!");
    BtK_Buf_FreeEx(copy);
    BtK_Buf_FreeEx(pdu);
}

// Adds a fragment to the user's posted read and reports the end of the PDU. Depending on the PSM's
// data interface, readDest is a plain memory area or the place of a buffer chain pointer.
void BtL_Process_CO_Basic_Data_Event(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                     BTL_CONN *conn)
{
    BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (ch == nullptr || conn == nullptr || ch->readDest == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_INFO, "L2CAP : bad data event");
        return;
    }
    const bool buffers =
        ch->psmSettings != nullptr && ch->psmSettings->dataInterface == BTL_IF_BUFFERS;
    BLM_BUF **chain = static_cast<BLM_BUF **>(ch->readDest);
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // Checked before anything is stored, because the memory area is no larger than the MTU. With
    // an MTU of 672 and 600 received, a fragment of 73 is dropped and the count starts over.
    if (conn->rxReceived + length > ch->locCfg.mtu) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP packet too big : dropped");
        conn->rxReceived = 0;
        if (buffers) {
            BtK_Buf_FreeEx(*chain);
            *chain = nullptr;
        }
        return;
    }
    if (ok != 0) {
        if (!buffers) {
            BLM_Buf_CopyToMemEx(buf, static_cast<uint8_t *>(ch->readDest) + conn->rxReceived,
                                length, 0);
        } else {
            // The chain outlives this call, so it needs its own reference; the copy to memory
            // above does not.
            BLM_Buf_LockEx(buf);
            if (*chain == nullptr)
                *chain = buf;
            else
                BLM_Buf_Append(*chain, buf);
        }
    }
    // Advanced for a bad fragment too, although none of its bytes were stored; connection_oriented
    // builds its next total on this count.
    conn->rxReceived = static_cast<uint16_t>(conn->rxReceived + length);
    BtL_QosReceive(&ch->qos, buf);
    if (last != 0)
        BtL_Treat_DataReady(channel, ok == 0 ? 1 : 0, conn->rxExpected);
}

void BtL_Treat_DataReady(uint8_t channel, uint32_t error, uint32_t length)
{
    BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (ch == nullptr)
        return;
    const bool buffers =
        ch->psmSettings != nullptr && ch->psmSettings->dataInterface == BTL_IF_BUFFERS;
    BLM_BUF **chain = static_cast<BLM_BUF **>(ch->readDest);
    // The chain is noted before the callback, which may change *chain; what is released afterwards
    // is the chain that was delivered.
    BLM_BUF *kept = buffers && chain != nullptr ? *chain : nullptr;
    BtL_AmpSwitch_Ind_DataTraffic(channel, 0, length);
    if (ch->DataReadyCB != nullptr)
        ch->DataReadyCB(channel, error, length, ch->blob);
    if (buffers && chain != nullptr) {
        // The delivered chain lives as long as the callback. Clearing the pointer lets the next
        // PDU start an empty chain.
        BtK_Buf_FreeEx(kept);
        *chain = nullptr;
    }
}

void BtL_Treat_DataSent(uint8_t channel)
{
    BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (ch == nullptr)
        return;
    // The event is raised before the callback, so a waiter is released even when no callback is
    // set.
    sup_flag_set(&ch->event, 2);
    if (ch->DataSentCB != nullptr)
        ch->DataSentCB(channel, ch->blob);
}

} // extern "C"
