// The upper layers' side of L2CAP: opening channels, their settings, the send path into the
// channel's waiting queue, the read destinations and the channel information.
#include "bt_l2cap_service.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_stop.h"
#include "blm_buf_data.h"
#include "blm_list.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "ozl/sup_time.h"
#include "ozl/supervis.h"

#include <cstring>

namespace
{

// Flag bit on a channel's event that a blocked writer sleeps on; BtL_SP_CancelWrite raises the
// same bit to end the sleep early.
constexpr uint32_t kEventSent = 2;
// Used twice: as the headroom a basic-mode buffer must offer, although write_basic fills only 4
// bytes of it, and as the offset of the payload in the memory given to BtL_SP_Write.
constexpr uint32_t kBasicRoom = 10;
constexpr uint32_t kModeRoom = 12;
// Headroom for buffers built by BtL_SP_Write. It has to stay at or above kBasicRoom and kModeRoom,
// or BtL_SP_WriteBuf's headroom checks would fail for its own copies.
constexpr uint32_t kWriteRoom = 44;
constexpr uint32_t kFirstRoom = 14;
constexpr uint32_t kServiceNextRoom = 16;
constexpr uint32_t kFooter = 2;

// One mark shared by all callers of BtL_SP_Blocking_Write; a writer that must be cancelled on its
// own passes its own mark to BtL_SP_Blocking_WriteEx.
volatile uint8_t blocking_cancel;

BTL_COCH *channel_of(uint8_t channel)
{
    return BtL_Idx2Ptr(channel);
}

bool ready_state(uint32_t state)
{
    // The states in which data may be queued. BtL_SP_WriteBuf and BtL_SP_IsL2CAPreadyToSend share
    // this list, so a change here alters both answers together.
    return state == 4 || state == 5 || state == 8 || state == 14 || state == 15;
}

uint16_t min_as16(uint32_t a, uint32_t b)
{
    // The comparison runs in 32 bits before narrowing, so 70000 against 672 gives 672. At least
    // one argument must fit 16 bits for the result to be right.
    return static_cast<uint16_t>(a < b ? a : b);
}

uint16_t le_packet_length()
{
    // A controller that reports an LE length of 0 has no separate LE buffers and shares the BR/EDR
    // ones, so their packet size applies instead.
    return BtHHost.BtHHC.lePktLength != 0 ? BtHHost.BtHHC.lePktLength : BtH_GetBtLLPMaxPktSize();
}

// Copies the negotiable values into the channel. The callers hold ch.mutex. Window sizes and the
// transmit limit are narrowed to 8 bits, so larger values lose their upper part.
void store_mode_fields(BTL_COCH &ch, const BtL_ERTRsettings &s)
{
    const uint16_t max = BtH_GetBtLLPMaxPktSize();
    ch.locRfc.txWindow = static_cast<uint8_t>(s.txWindow);
    ch.remRfc.txWindow = static_cast<uint8_t>(s.remoteTxWindow);
    ch.locRfc.maxTransmit = static_cast<uint8_t>(s.maxTransmit);
    ch.locRfc.retransTO = s.retransTO;
    ch.locRfc.monitorTO = s.monitorTO;
    // Both frame sizes are capped at the controller's packet size: with a limit of 1021, a
    // requested 1500 is stored as 1021, while 600 stays 600.
    ch.locRfc.mps = min_as16(s.localMps, max);
    ch.remRfc.mps = min_as16(s.remoteMps, max);
    ch.locCfg.fcs = s.fcs != 0 ? 1 : 0;
    // Without a flow specification the channel keeps its earlier LocExtFlow and extFlow; a null
    // pointer does not switch the option off.
    if (s.flowSpec != nullptr) {
        ch.LocExtFlow = *s.flowSpec;
        ch.locCfg.extFlow = 1;
    }
}

bool node_unlinked(const BLM_PNODE *n)
{
    // A free node may have either two null links or two links to itself; both forms count as
    // unlinked.
    return (n->prev == nullptr && n->next == nullptr) || (n->prev == n && n->next == n);
}

// Frees the expired buffers at the head of a basic queue.
void remove_expired(uint8_t channel, BTL_COCH &ch)
{
    const int64_t now = sup_time_usec();
    int count = 0;
    while (ch.waiting.q_head != nullptr) {
        // The cast from node to buffer works only while b_node is the first member of BLM_BUF.
        auto *head = reinterpret_cast<BLM_BUF *>(ch.waiting.q_head);
        // An expiry of 0 means the buffer never expires. The scan stops at the first buffer still
        // valid, so an expired one queued behind it stays. This keeps the work at the head and the
        // order unchanged.
        if (head->b_expiry == 0 || head->b_expiry >= now)
            break;
        blm_list_pop_head(&ch.waiting.q_head, &ch.waiting.q_tail);
        --ch.waiting.q_count;
        BtK_Buf_FreeEx(head);
        ++count;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s discarded %d expired packets (%d)",
            "BtL_RemoveExpiredPacketsFromQueue", count, channel);
}

// Puts the 4-byte basic header in front of the payload and queues the frame. On success the queue
// owns the buffer; on any other result the caller gets it back with its data start and length as
// they were.
uint32_t write_basic(uint8_t channel, BTL_COCH &ch, BLM_BUF *buf)
{
    if (!AZURN_CHECK(BLM_Buf_HeaderMax(buf) >= static_cast<int32_t>(kBasicRoom),
                     "BLM_Buf_HeaderMax(buf) >= 10"))
        return BTL_WRITE_REFUSED;
    // Taken before the header is added, because the length field counts the payload alone. It is
    // also kept for the traffic report below, when the buffer may already belong to the sender.
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    buf->b_datap -= 4;
    buf->b_datalen += 4;
    // Length and remote channel id go out low byte first: 300 bytes for channel 0x0041 give 2C 01
    // 41 00.
    buf->b_datap[0] = static_cast<uint8_t>(length);
    buf->b_datap[1] = static_cast<uint8_t>(length >> 8);
    buf->b_datap[2] = static_cast<uint8_t>(ch.remoteCid);
    buf->b_datap[3] = static_cast<uint8_t>(ch.remoteCid >> 8);
    BtL_Sender_LockBasicMutex();
    uint32_t r = BTL_AddSDUToWaitingStack(channel, buf);
    // Only a write whose own buffer carries an expiry may push out stale ones. Purge and second
    // try run under the same lock, so no other writer takes the freed place between them.
    if (r == BTL_WRITE_FULL && buf->b_expiry != 0) {
        remove_expired(channel, ch);
        r = BTL_AddSDUToWaitingStack(channel, buf);
    }
    BtL_Sender_UnlockBasicMutex();
    if (r != BTL_WRITE_QUEUED) {
        // Takes the header off again; otherwise a caller that retries with the same buffer would
        // send two headers.
        buf->b_datap += 4;
        buf->b_datalen -= 4;
        return r;
    }
    // The sender is woken only after the basic mutex is released. Frames on other controller types
    // are queued without this wake-up or the traffic report.
    if (ch.ctrlType == BTH_CTRLR_TYPE_BREDR) {
        BtL_AmpSwitch_Ind_DataTraffic(channel, 1, length + 4);
        BtL_Sender_SetSenderEvent(0);
    }
    return r;
}

} // namespace

extern "C" {

uint8_t BtL_SP_Connect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *settings,
                       const BtL_ERTRsettings *ertr, const BtL_PSMSettings *row)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr"))
        return BTL_INVALID_CH;
    // Refuses a second channel to the same device and PSM; BtL_SP_ForceConnect leaves this test
    // out and opens another one.
    if (BtL_Find_CO_Ch(address, psm) != BTL_INVALID_CH)
        return BTL_INVALID_CH;
    return BtL_SP_ForceConnect(address, psm, settings, ertr, row);
}

// Allocates and sets up a channel, then goes as far as the link allows. The returned index means
// the channel exists, not that it is open: the connection, security and the peer's answer may all
// still be pending.
uint8_t BtL_SP_ForceConnect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *settings,
                            const BtL_ERTRsettings *ertr, const BtL_PSMSettings *row)
{
    if (!AZURN_CHECK(address != nullptr && settings != nullptr, "bdaddr && ULsettings"))
        return BTL_INVALID_CH;
    if (Azurn_Stop_IsStopping() != 0)
        return BTL_INVALID_CH;
    const uint8_t channel = BtL_Alloc_CO_Ch(address, psm, BTH_CTRLR_TYPE_BREDR, row);
    if (!AZURN_CHECK(channel != BTL_INVALID_CH, "idx != 0xFF"))
        return BTL_INVALID_CH;
    BTL_COCH &ch = BtLCOCh[channel];
    ch.role = 0;
    BtL_Set_ULsettings(channel, settings);
    if (ertr != nullptr)
        BtL_Set_ERTRsettings(channel, ertr);
    BTL_CONN *c = BtL_FindConn(address, BTH_CTRLR_TYPE_BREDR);
    // With no link, one is requested. A link that exists but is not ready gets no action here, and
    // the channel is returned without Conn being set.
    if (c == nullptr) {
        BtK_CM_BBConnReq(address);
    } else if (c->LPConn != BTL_CONN_PLACEHOLDER && c->ConnHnd != 0xFFFE && c->u.bredr.ready != 0) {
        {
            AzurnLocked lock(ch.mutex);
            ch.Conn = c;
        }
        if (BtL_NeedsSecurity(channel) != 0) {
            BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_SECURITY);
            // The connect request is not sent on this path; the callback is handed over to
            // continue once security has been dealt with.
            BtL_RequestSecurity(channel, BtL_DelayedConnReq4SecurityCb);
        } else if (c->u.bredr.exchangeState != BTL_XCHG_INFO) {
            // The state changes before the request goes out, so a quick response already finds the
            // channel waiting for it.
            BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_CONNECT_RSP);
            BtL_Send_ConnectRequest(channel);
        }
    }
    BtL_AmpSwitch_Ind_StartingConnectionChannel(channel, 0, 0);
    return channel;
}

// Appends to the channel's waiting queue without locking. The caller must hold the lock of the
// channel's mode: the basic mutex, or the mutex of the ERTR or leCredit record. A full queue
// leaves the buffer untouched and with the caller.
uint32_t BTL_AddSDUToWaitingStack(uint8_t channel, BLM_BUF *buf)
{
    if (!AZURN_CHECK(buf != nullptr && channel < BTL_MAX_CO_CH, "buf && idx < 8"))
        return BTL_WRITE_REFUSED;
    BLM_QUEUE &q = BtLCOCh[channel].waiting;
    if (q.q_count >= q.q_max)
        return BTL_WRITE_FULL;
    BLM_PNODE *n = &buf->b_node;
    if (!node_unlinked(n))
        OZL_LOG(BT_BUFFER, SUP_LOG_CRIT,
                "CRITICAL: Queue corrupt or missing BLM_NODE_INIT! BLM_NODE %p has prev=%p next=%p",
                static_cast<void *>(n), static_cast<void *>(n->prev), static_cast<void *>(n->next));
    blm_list_push_tail(&q.q_head, &q.q_tail, n);
    ++q.q_count;
    return BTL_WRITE_QUEUED;
}

// Checks the channel and routes the buffer by mode. BTL_WRITE_QUEUED hands the buffer over; with
// any other result it still belongs to the caller, which must free or retry it. Empty buffers are
// refused.
uint32_t BtL_SP_WriteBuf(uint8_t channel, BLM_BUF *buf)
{
    if (!AZURN_CHECK(buf != nullptr && BLM_Buf_DataLen(buf) > 0, "buf && length"))
        return BTL_WRITE_REFUSED;
    BTL_COCH *ch = channel_of(channel);
    if (ch == nullptr || BtL_ChannelLink(ch) == nullptr)
        return BTL_WRITE_REFUSED;
    if (!ready_state(ch->state)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP State not OPEN ( %d )", static_cast<int>(ch->state));
        return BTL_WRITE_REFUSED;
    }
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    switch (ch->locRfc.mode) {
    case BTL_MODE_ERTM:
    case BTL_MODE_STREAMING: {
        if (!AZURN_CHECK(ch->ERTR != nullptr, "ERTR"))
            return BTL_WRITE_REFUSED;
        sup_mutex_lock(&ch->ERTR->mutex);
        AZURN_CHECK(BLM_Buf_HeaderMax(buf) >= static_cast<int32_t>(kModeRoom),
                    "BLM_Buf_HeaderMax(buf) >= (6 + 4U + 2)");
        const uint32_t r = BTL_AddSDUToWaitingStack(channel, buf);
        if (r == BTL_WRITE_QUEUED) {
            // Moves waiting data on at once, under the mutex that also covered the append, so the
            // queue and the mode's own stock change as one step.
            BTL_ERTR_FillStockWithWaitingStack(channel);
            BtL_AmpSwitch_Ind_DataTraffic(channel, 1, length);
        }
        sup_mutex_unlock(&ch->ERTR->mutex);
        return r;
    }
    case BTL_MODE_LECBFC: {
        if (!AZURN_CHECK(BLM_Buf_HeaderMax(buf) >= static_cast<int32_t>(kModeRoom),
                         "BLM_Buf_HeaderMax(buf) >= 12") ||
            !AZURN_CHECK(ch->leCredit != nullptr, "LECBFC"))
            return BTL_WRITE_REFUSED;
        sup_mutex_lock(&ch->leCredit->mutex);
        const uint32_t r = BTL_AddSDUToWaitingStack(channel, buf);
        if (r == BTL_WRITE_QUEUED)
            BTL_LECBFC_FillStockWithWaitingStack(channel);
        sup_mutex_unlock(&ch->leCredit->mutex);
        return r;
    }
    case BTL_MODE_BASIC:
        return write_basic(channel, *ch, buf);
    default:
        AZURN_CHECK(false, "mode");
        return BTL_WRITE_REFUSED;
    }
}

// Copies the payload into a new buffer, so the caller's memory is free again on return. The length
// excludes the leading room: with a length of 100, bytes 10 to 109 of data are sent. A length of 0
// skips the copy and is then refused by BtL_SP_WriteBuf.
uint32_t BtL_SP_Write(uint8_t channel, uint16_t length, const uint8_t *data)
{
    BTL_COCH *ch = channel_of(channel);
    if (ch == nullptr)
        return BTL_WRITE_REFUSED;
    // An early test that saves an allocation and a copy when the queue is full. It runs without
    // the mode's lock; the binding test is the one in BTL_AddSDUToWaitingStack.
    if (ch->waiting.q_count >= ch->waiting.q_max)
        return BTL_WRITE_FULL;
    // With the frame check sequence on, two more bytes are allocated behind the payload, but
    // b_datalen does not count them.
    const uint32_t room = length + (ch->locCfg.fcs != 0 ? kFooter : 0);
    BLM_BUF *b = BtK_Buf_AllocEx(room, kWriteRoom);
    if (b == nullptr)
        return BTL_WRITE_REFUSED;
    b->b_datalen = 0;
    // The callers' frames keep room for the basic header before their bytes.
    if (length != 0 && BLM_Buf_CopyFromMemEx(b, data + kBasicRoom, length, 0) < 0) {
        BtK_Buf_FreeEx(b);
        return BTL_WRITE_REFUSED;
    }
    b->b_datalen = length;
    const uint32_t r = BtL_SP_WriteBuf(channel, b);
    if (r != BTL_WRITE_QUEUED)
        BtK_Buf_FreeEx(b);
    return r;
}

// Repeats the write until it gives anything but BTL_WRITE_FULL or the mark is set. Each try builds
// its own copy, so data must stay valid until return. A cancelled write returns BTL_WRITE_FULL and
// has queued nothing.
uint32_t BtL_SP_Blocking_WriteEx(uint8_t channel, uint16_t length, const uint8_t *data,
                                 volatile uint8_t *cancel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8"))
        return BTL_WRITE_REFUSED;
    // The mark is set from another thread: an atomic hand-over.
    while (__atomic_load_n(cancel, __ATOMIC_ACQUIRE) == 0) {
        sup_k7mutex_lock();
        const uint32_t r = BtL_SP_Write(channel, length, data);
        // Released before the wait, so other threads can take this mutex while the writer sleeps.
        sup_k7mutex_unlock();
        if (r != BTL_WRITE_FULL)
            return r;
        // The wait is bounded, so the loop comes back to check the mark and the queue even if no
        // event arrives.
        sup_flag_wait(&BtLCOCh[channel].event, kEventSent, 2);
    }
    return BTL_WRITE_FULL;
}

uint32_t BtL_SP_Blocking_Write(uint8_t channel, uint16_t length, const uint8_t *data)
{
    __atomic_store_n(&blocking_cancel, 0, __ATOMIC_RELEASE);
    return BtL_SP_Blocking_WriteEx(channel, length, data, &blocking_cancel);
}

void BtL_SP_CancelWrite(volatile uint8_t *cancel)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", __func__);
    // The mark is stored before the events are raised; in the other order a writer could wake, see
    // no mark and go back to sleep.
    __atomic_store_n(cancel, 1, __ATOMIC_RELEASE);
    // The mark does not tell which channel its writer waits on, so every channel with a link is
    // woken. Writers using a different mark just try again.
    for (BTL_COCH &ch : BtLCOCh)
        if (ch.Conn != nullptr)
            sup_flag_set(&ch.event, kEventSent);
}

uint32_t BtL_SP_IsL2CAPreadyToSend(uint8_t channel)
{
    const uint32_t ready = ready_state(BtLCOCh[channel].state) ? 1 : 0;
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s - %d", __func__, static_cast<int>(ready));
    return ready;
}

// Builds a chain of buffers sized to the peer's MTU, with headerLength bytes of the first one's
// share left for the upper layer's header. With an MTU of 672, a header of 12 and a total of 1500,
// the nodes hold 660, 672 and 168 bytes. A total of 0 still gives one empty node.
BLM_BUF *BtL_SP_AllocBuffer(uint8_t channel, uint16_t headerLength, uint32_t total)
{
    const BTL_COCH *ch = channel_of(channel);
    if (ch == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR Can not allocate buffer for L2CAP idx %d", channel);
        return nullptr;
    }
    const uint16_t out = ch->remCfg.mtu;
    if (out < headerLength) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "ERROR Allocating buffer for L2CAP idx %d with outMTU %d for headerlen %d", channel,
                out, headerLength);
        return nullptr;
    }
    BLM_BUF *head = nullptr;
    uint32_t left = total;
    uint32_t share = min_as16(out - headerLength, total);
    uint32_t room = headerLength + kFirstRoom;
    do {
        // Every node gets its own footer space for a frame check sequence, whether or not the
        // channel uses one.
        BLM_BUF *node = BtK_Buf_AllocEx(share + kFooter, room);
        if (node == nullptr || BLM_Buf_ReserveFooterSpace(node, kFooter) == 0) {
            // The new node is not yet part of the chain here, so it is released separately from
            // the nodes already linked to head.
            BtK_Buf_FreeEx(node);
            BtK_Buf_FreeEx(head);
            return nullptr;
        }
        node->b_datalen = share;
        if (head == nullptr)
            head = node;
        else
            BLM_Buf_Append(head, node);
        left -= share;
        share = min_as16(left, out);
        room = kServiceNextRoom;
    } while (left != 0);
    return head;
}

uint32_t BtL_SP_FooterRequiredSpace(uint8_t channel)
{
    const BTL_COCH *ch = channel_of(channel);
    if (!AZURN_CHECK(ch != nullptr, "idx < 8"))
        return 0;
    // Basic mode carries no frame check sequence, so the fcs setting is ignored there.
    if (ch->locRfc.mode == BTL_MODE_BASIC)
        return 0;
    return ch->locCfg.fcs != 0 ? kFooter : 0;
}

void BtL_SP_Read(uint8_t channel, uint16_t, uint8_t *area)
{
    BTL_COCH *ch = channel_of(channel);
    if (!AZURN_CHECK(ch != nullptr && area != nullptr, "idx < 8 && area") ||
        !AZURN_CHECK(ch->psmSettings == nullptr || ch->psmSettings->dataInterface == BTL_IF_MEMORY,
                     "memory interface"))
        return;
    // BtL_SP_ReadBuf stores its slot in this same field; the row's dataInterface tells which kind
    // of pointer it holds. That is why each function checks the interface first. Here a channel
    // without a row counts as a memory reader.
    ch->readDest = area;
}

void BtL_SP_ReadBuf(uint8_t channel, BLM_BUF **slot)
{
    BTL_COCH *ch = channel_of(channel);
    if (!AZURN_CHECK(ch != nullptr && slot != nullptr, "idx < 8 && slot") ||
        !AZURN_CHECK(ch->psmSettings != nullptr && ch->psmSettings->dataInterface == BTL_IF_BUFFERS,
                     "buffer interface"))
        return;
    ch->readDest = slot;
    *slot = nullptr;
}

const uint8_t *BtL_SP_GetRemBdaddr(uint8_t channel)
{
    BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch->bdAddr : nullptr;
}

uint16_t BtL_SP_GetUserHandle(uint8_t channel)
{
    const BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch->UserHandle : 0xFFFF;
}

BTL_COCH *BtL_SP_GetLPconn(uint8_t channel)
{
    BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch : nullptr;
}

// A bad index gives 0xFFFF, as in the handle and MTU getters, so callers must test for it before
// using the value as a size.
uint16_t BtL_SP_GetRole(uint8_t channel)
{
    const BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch->role : 0xFFFF;
}

uint16_t BtL_SP_GetOutMTU(uint8_t channel)
{
    const BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch->remCfg.mtu : 0xFFFF;
}

uint16_t BtL_SP_GetInMTU(uint8_t channel)
{
    const BTL_COCH *ch = channel_of(channel);
    return AZURN_CHECK(ch != nullptr, "idx < 8") ? ch->locCfg.mtu : 0xFFFF;
}

// Unlike BtL_SP_GetInMTU, this reads the same field without a range check; the index must be below
// BTL_MAX_CO_CH.
uint16_t BtL_Get_ULsettings_LocalMTU(uint8_t channel)
{
    return BtLCOCh[channel].locCfg.mtu;
}

uint16_t BtL_Get_ERTRsettings_LocalMPS(uint8_t channel)
{
    return BtLCOCh[channel].locRfc.mps;
}

void BtL_Set_ULsettings(uint8_t channel, const BtL_ULsettings *s)
{
    if (!AZURN_CHECK(s != nullptr, "((void *)0) != ULsettings") || channel >= BTL_MAX_CO_CH)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    ch.DisconnectCB = s->DisconnectCB;
    ch.OpeningResultCB = s->OpeningResultCB;
    ch.DataReadyCB = s->DataReadyCB;
    ch.DataSentCB = s->DataSentCB;
    ch.MoveCB = s->MoveCB;
    ch.queueDepth = s->queueDepth;
    ch.blob = s->blob;
    // The callee locks ch.mutex again while it is held here, so that mutex has to be recursive.
    // Holding it across the call makes callbacks and sizes change together.
    BtL_Set_ULsettingsExceptCallBacks(channel, s);
}

void BtL_Set_ULsettingsExceptCallBacks(uint8_t channel, const BtL_ULsettings *s)
{
    if (!AZURN_CHECK(s != nullptr, "((void *)0) != ULsettings") || channel >= BTL_MAX_CO_CH)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    ch.locCfg.flushTO = s->flushTO;
    ch.LinkTO = s->linkTO;
    ch.locCfg.mtu = s->inMTU;
    ch.remCfg.mtu = s->outMTU;
    ch.TxPolicy = s->txPolicy;
    ch.autoFlush = s->autoFlush;
}

// Fills only the fields its setter writes; the callbacks, queueDepth and blob in the caller's
// record keep their old contents.
void BtL_Get_ULsettingsExceptCallBacks(uint8_t channel, BtL_ULsettings *s)
{
    if (!AZURN_CHECK(s != nullptr, "((void *)0) != ULsettings") || channel >= BTL_MAX_CO_CH)
        return;
    const BTL_COCH &ch = BtLCOCh[channel];
    s->flushTO = ch.locCfg.flushTO;
    s->linkTO = ch.LinkTO;
    s->inMTU = ch.locCfg.mtu;
    s->outMTU = ch.remCfg.mtu;
    s->txPolicy = ch.TxPolicy;
    s->autoFlush = ch.autoFlush;
}

// Sets the mode and obtains the record that mode needs. If no retransmission record is left the
// channel becomes a basic one, so callers must read the mode back instead of assuming the one they
// asked for.
void BtL_Set_ERTRsettings(uint8_t channel, const BtL_ERTRsettings *s)
{
    if (!AZURN_CHECK(s != nullptr && channel < BTL_MAX_CO_CH, "ERTRsettings"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    ch.locRfc.mode = static_cast<uint8_t>(s->mode);
    ch.modeRequired = s->modeRequired;
    switch (s->mode) {
    case BTL_MODE_LECBFC:
        if (!AZURN_CHECK(BtL_LECBFC_AllocStruct(channel) != 0, "LECBFC record"))
            return;
        ch.locRfc.mps = s->localMps;
        // The 4-byte basic header shares the LE packet with the payload: at a packet length of
        // 251, a remote size of 512 is stored as 247.
        ch.remRfc.mps = min_as16(s->remoteMps, static_cast<uint32_t>(le_packet_length() - 4));
        break;
    case BTL_MODE_BASIC:
        ch.locCfg.extFlow = 0;
        break;
    case BTL_MODE_ERTM:
    case BTL_MODE_STREAMING:
        if (BtL_ERTR_AllocStruct(channel) == 0) {
            OZL_LOG(BT_L2CAP, SUP_LOG_WARN,
                    "L2CAP : Configuration : out of ERTR ressources (max %d), channel fallback to "
                    "BASIC mode",
                    1);
            // The whole request is undone, not just the mode: a modeRequired left set would insist
            // on a mode with no record, and fcs left set would keep footer bytes reserved.
            ch.locRfc.mode = BTL_MODE_BASIC;
            ch.modeRequired = 0;
            ch.locCfg.fcs = 0;
            ch.locCfg.extFlow = 0;
            return;
        }
        store_mode_fields(ch, *s);
        break;
    default:
        break;
    }
}

// Stores the settings without obtaining a mode record. Until one exists, BtL_SP_WriteBuf refuses
// data on a channel in a non-basic mode. All such modes, LECBFC included, take the common fields
// here.
void BtL_Set_ERTRsettings_NoAlloc(uint8_t channel, const BtL_ERTRsettings *s)
{
    if (!AZURN_CHECK(s != nullptr && channel < BTL_MAX_CO_CH, "ERTRsettings"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    ch.locRfc.mode = static_cast<uint8_t>(s->mode);
    ch.modeRequired = s->modeRequired;
    if (s->mode != BTL_MODE_BASIC)
        store_mode_fields(ch, *s);
}

// In basic mode only mode, modeRequired and a null flowSpec are written; the other fields keep
// what the caller had in them.
void BtL_Get_ERTRsettings(uint8_t channel, BtL_ERTRsettings *s, BtL_ExtFlow *flowArea)
{
    if (!AZURN_CHECK(s != nullptr && channel < BTL_MAX_CO_CH, "ERTRsettings"))
        return;
    const BTL_COCH &ch = BtLCOCh[channel];
    s->mode = ch.locRfc.mode;
    s->modeRequired = ch.modeRequired;
    s->flowSpec = nullptr;
    if (ch.locRfc.mode == BTL_MODE_BASIC)
        return;
    s->txWindow = ch.locRfc.txWindow;
    s->remoteTxWindow = ch.remRfc.txWindow;
    s->maxTransmit = ch.locRfc.maxTransmit;
    s->retransTO = ch.locRfc.retransTO;
    s->monitorTO = ch.locRfc.monitorTO;
    s->localMps = ch.locRfc.mps;
    s->remoteMps = ch.remRfc.mps;
    s->fcs = ch.locCfg.fcs;
    if (ch.locCfg.extFlow != 0 && flowArea != nullptr) {
        *flowArea = ch.LocExtFlow;
        // Points into the caller's flowArea, which must therefore live as long as the settings are
        // used. With no area given, flowSpec stays null even if the channel has a flow
        // specification.
        s->flowSpec = flowArea;
    }
}

void BtL_Set_ULsettings_RemoteMTU(uint8_t channel, uint16_t mtu)
{
    // Channels with dynamic ids learn the peer's MTU through configuration, so a value set by hand
    // is accepted only for fixed ones; otherwise it is logged and dropped.
    if (channel < BTL_MAX_CO_CH && BtLCOCh[channel].localCid < BTL_CID_DYNAMIC)
        BtLCOCh[channel].remCfg.mtu = mtu;
    else
        OZL_LOG(rt_post, SUP_LOG_ERR, "Remote MTU can only be manually set on fixed channels");
}

void BtL_Set_ERTRsettings_RemoteMPS(uint8_t channel, uint16_t mps)
{
    if (channel < BTL_MAX_CO_CH && BtLCOCh[channel].localCid < BTL_CID_DYNAMIC)
        BtLCOCh[channel].remRfc.mps = mps;
    else
        OZL_LOG(rt_post, SUP_LOG_ERR, "Remote MPS can only be manually set on fixed channels");
}

void BtL_Set_Blob(uint8_t channel, uint32_t blob)
{
    if (channel < BTL_MAX_CO_CH)
        BtLCOCh[channel].blob = blob;
}

void BtL_SetAutoFlush(uint8_t channel, uint8_t flag)
{
    if (AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8")) {
        AzurnLocked lock(BtLCOCh[channel].mutex);
        BtLCOCh[channel].autoFlush = flag;
    }
}

void BtL_SetRequirementOfUpperLayerAck(uint32_t serviceId, uint8_t flag)
{
    // Several rows may carry the same service id, so the search does not stop at the first match.
    // An unknown id changes nothing.
    for (BtL_PSMSettings &row : BtL_PSMsettings)
        if (row.serviceId == serviceId)
            row.upperLayerAck = flag;
}

uint32_t BtL_SP_AddDataTrafficRequirements(uint8_t channel, uint32_t direction,
                                           uint32_t requirements)
{
    if (channel >= BTL_MAX_CO_CH)
        return 0;
    // The direction is flipped, 0 to 1 and 1 to 0, before it is passed on. The result is turned
    // round as well: 0 from the callee becomes 1 for success here.
    return BtL_AmpSwitch_Ind_DataTrafficRequirements(channel, direction ^ 1u, requirements) == 0
               ? 1
               : 0;
}

uint32_t BtL_SP_ClearDataTrafficRequirements(uint8_t channel, uint32_t direction)
{
    if (channel >= BTL_MAX_CO_CH)
        return 0;
    return BtL_AmpSwitch_Ind_ClearDataTrafficRequirements(channel, direction ^ 1u) == 0 ? 1 : 0;
}

} // extern "C"
