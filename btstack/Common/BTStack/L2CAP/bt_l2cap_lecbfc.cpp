// LE credit-based channels: opening, credits, K-frames out and in, closing.
#include "bt_l2cap_lecbfc.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_stop.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "blm_count.h"
#include "bt_l2cap_le_host.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_queue.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"

#include <cstring>

namespace
{

// Floor for the first credit grant: even when one K-frame could carry a whole SDU, the peer may
// have five in flight before it must wait.
constexpr uint16_t kMinCredits = 5;
constexpr uint16_t kMaxCredits = 0xFFFF;
// Smallest segment the cutter accepts. It keeps seg above the two bytes of the SDU length, so seg
// - kLecbfcSduLength can neither wrap nor reach zero.
constexpr uint32_t kMinSegment = 23;
// Bytes left free in front of a K-frame's data. cut_kframe uses four of them for the L2CAP header,
// and the rest remain for the layers below.
constexpr uint32_t kKframeRoom = 10;
constexpr uint32_t kLecbfcSduLength = 2;
constexpr uint8_t kCodeConnectRequest = 0x14;
constexpr uint8_t kCodeDisconnectRequest = 0x06;
// Value of pendingRequest when no signalling command of ours awaits its answer.
constexpr uint16_t kNoRequest = 0xFFFF;
constexpr uint32_t kCompactBuffers = 8;
// Divided below into chain limits: 216 / 8 = 27 buffers for the small band and 216 / 4 = 54 for
// the medium one.
constexpr uint32_t kSmallPoolNodes = 216;
constexpr uint32_t kMediumPoolNodes = 216;

// True means the caller must leave at once, because the index would run past BtLCOCh. The function
// name goes to the log, so each entry point passes __func__.
bool bad_channel(uint8_t channel, const char *function)
{
    if (channel < BTL_MAX_CO_CH)
        return false;
    OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : %s bad parameters (lidx = %d)", function, channel);
    return true;
}

// Narrows the link's index to the 8 bits that the LE host's signalling calls take. The link must
// not be null, so callers check or set ch.Conn first.
uint8_t link_index(const BTL_CONN *c)
{
    return static_cast<uint8_t>(BtL_GetCidxFromConn(c));
}

// Initial receive credits; the local MPS never exceeds InMTU.
uint16_t initial_credits(BTL_COCH &ch)
{
    const uint16_t inMtu = ch.locCfg.mtu;
    // An MPS of zero is replaced too, which also keeps the division below from dividing by zero.
    // With MPS equal to InMTU a K-frame holds nearly a whole SDU, so the minimum grant is enough.
    if (ch.locRfc.mps >= inMtu || ch.locRfc.mps == 0) {
        ch.locRfc.mps = inMtu;
        return kMinCredits;
    }
    // Enough K-frames for one full SDU, plus one for the remainder and the SDU length. InMTU 512
    // with MPS 100 gives 512 / 100 + 1 = 6; with MPS 247 it gives 3, raised to 5. InMTU 65535 with
    // MPS 1 gives 65536, cut to 65535, since the cast would otherwise turn it into 0.
    const uint32_t n = inMtu / ch.locRfc.mps + 1u;
    return static_cast<uint16_t>(n < kMinCredits ? kMinCredits : n > kMaxCredits ? kMaxCredits : n);
}

// Drops whatever has been received of the current K-frame and of the current SDU, and puts the
// counters back so that the next K-frame counts as the first of an SDU. Credits and the outgoing
// Stock are not touched. The caller holds the record's mutex.
void reset_rx_sdu(BTL_LECBFC &r)
{
    BtK_Buf_FreeEx(r.RxPdu);
    r.RxPdu = nullptr;
    r.RxPduFragments = 0;
    r.RxPduBytes = 0;
    BtK_Buf_FreeEx(r.SDUchain);
    r.SDUchain = nullptr;
    r.SDUbuffers = 0;
    r.SDUbytes = 0;
    r.SDUlength = 0;
    r.SDUdelivered = 0;
}

// Overwrites the buffer pointers without freeing them, so a record that still owns buffers must be
// emptied first, as BtL_LECBFC_FreeStruct does. InUse and the mutex are left alone; the caller
// holds the mutex.
void clear_record(BTL_LECBFC &r)
{
    r.KframesReady = 0;
    r.Stock = BLM_QUEUE{nullptr, nullptr, 0, BTL_LECBFC_STOCK_MAX};
    r.RxPdu = nullptr;
    r.RxPduFragments = 0;
    r.RxPduBytes = 0;
    r.SDUlength = 0;
    r.SDUdelivered = 0;
    r.SDUchain = nullptr;
    r.SDUbuffers = 0;
    r.SDUbytes = 0;
    r.Segmenting = 0;
    r.TxCredits = 0;
    r.RxCredits = 0;
    r.InitialRxCredits = 0;
    r.WaitingSecurity = 0;
}

// Our connection request; false when it could not be queued.
bool send_connect_request(uint8_t channel)
{
    // The channel must already have its link, its localSigId, its local sizes and its credits,
    // because all of them go into the request. BtL_SP_Connect_LECBFC sets them, and a request
    // delayed for security finds them unchanged.
    BTL_COCH &ch = BtLCOCh[channel];
    const BLE_L2CAP_SIG_CONN_REQ req = {ch.psm, ch.localCid, ch.locCfg.mtu, ch.locRfc.mps,
                                        ch.leCredit->InitialRxCredits};
    if (BtL_LeHost()->sendConnectionRequest(link_index(ch.Conn), ch.localSigId, &req) == 0)
        return false;
    // The response timer starts once the command is queued; on failure no timer is touched and the
    // caller frees the channel.
    BtL_ClearTimer_CO(channel);
    BtL_SetTimer_CO(BTL_TIMER_RTX, channel);
    return true;
}

// Ends an opening the peer refused or rejected: the upper layer gets result 1 through its
// callback, then the slot is freed. The callback comes first because it is given the channel
// index, which may be handed out again after the free.
void opening_failed(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    ch.pendingRequest = kNoRequest;
    // Zero means no request, so channel_by_request can no longer match this channel to a late
    // answer.
    ch.localSigId = 0;
    if (ch.OpeningResultCB != nullptr)
        ch.OpeningResultCB(channel, 1, ch.blob);
    BtL_Free_CO_Ch(channel);
}

// Finds the channel whose own request carries this identifier. Connection and disconnection
// requests both keep it in localSigId, so callers must check the state to know which one was
// answered.
uint8_t channel_by_request(uint8_t link, uint8_t identifier)
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        const BTL_COCH &ch = BtLCOCh[i];
        if (ch.Conn == &BtLConn[link] && ch.localSigId == identifier && ch.localSigId != 0 &&
            ch.locRfc.mode == BTL_MODE_LECBFC)
            return i;
    }
    return BTL_INVALID_CH;
}

// Which CID to compare depends on who named it. A disconnection request names our end as its
// destination (local true), while a credit packet names the sender's own end, which is our
// remoteCid (local false).
uint8_t channel_by_cid(uint8_t link, uint16_t cid, bool local)
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        const BTL_COCH &ch = BtLCOCh[i];
        if (ch.Conn == &BtLConn[link] && ch.locRfc.mode == BTL_MODE_LECBFC &&
            (local ? ch.localCid : ch.remoteCid) == cid)
            return i;
    }
    return BTL_INVALID_CH;
}

// Inverts the soft assertion: true means the link index is out of range and BtLConn must not be
// read with it.
bool bad_link(uint8_t link)
{
    return !AZURN_CHECK(link < BTL_MAX_CONN, "lidx < 6");
}

// One K-frame of payload n taken from the front of sdu, with the SDU length when first.
BLM_BUF *cut_kframe(const BTL_COCH &ch, BLM_BUF *&sdu, uint32_t n, bool first, uint16_t sduLength)
{
    // Two bytes are added for the SDU length whether or not this is the first K-frame. On failure
    // sdu has not been touched yet, so the caller can put it back and cut the same piece later.
    BLM_BUF *k = BtK_Buf_TryAllocEx(n + kLecbfcSduLength, kKframeRoom);
    if (k == nullptr)
        return nullptr;
    // The SDU length takes the data area's first bytes; the header room stays for the headers.
    if (first)
        k->b_datap += kLecbfcSduLength;
    BLM_Buf_CopyToMemEx(sdu, k->b_datap, n, 0);
    k->b_datalen = n;
    // Takes the copied bytes off the front of the SDU through the reference, so the caller's sdu
    // already points at what is left for the next K-frame.
    BLM_Buf_AdjustChainBufData(&sdu, n);
    if (first) {
        k->b_datap -= kLecbfcSduLength;
        k->b_datalen += kLecbfcSduLength;
        BtH_Put16(k->b_datap, sduLength);
    }
    // Measured before the header is added, since the L2CAP length field counts the SDU length but
    // not the header itself. A first K-frame with n = 98 has length 100 and occupies 104 bytes.
    const uint32_t length = k->b_datalen;
    k->b_datap -= 4;
    k->b_datalen += 4;
    BtH_Put16(k->b_datap, static_cast<uint16_t>(length));
    BtH_Put16(k->b_datap + 2, ch.remoteCid);
    return k;
}

// Many small K-frames of one SDU become one buffer, so that the pools are not drained.
void compact_sdu_chain(BTL_LECBFC &r, uint32_t kframeBytes)
{
    // Short chains are left alone. Passing this test also means SDUbuffers is at least 9, so the
    // average below never divides by zero.
    if (r.SDUbuffers <= kCompactBuffers)
        return;
    const uint32_t average = r.SDUbytes / r.SDUbuffers;
    // The smaller the pieces, the sooner they are merged. SDUbytes already includes the newest
    // K-frame, so the first test looks one more frame ahead: 27 frames of 40 bytes give 1080 + 40
    // = 1120 and stay, while 28 give 1160 and are merged. Averages of 41 to 128 bytes merge from
    // 28 buffers, 129 to 384 from 55, and larger ones not at all.
    const bool compact = (average < 41 && r.SDUbytes + kframeBytes > 1120) ||
                         (average >= 41 && average <= 128 && r.SDUbuffers > kSmallPoolNodes / 8) ||
                         (average >= 129 && average <= 384 && r.SDUbuffers > kMediumPoolNodes / 4);
    if (!compact)
        return;
    BLM_BUF *one = BtK_Buf_TryAllocEx(r.SDUbytes, 0);
    // Merging is an economy and not a need: without a large enough buffer the chain stays as it is
    // and reception goes on.
    if (one == nullptr)
        return;
    BLM_Buf_CopyToMemEx(r.SDUchain, one->b_datap, r.SDUbytes, 0);
    one->b_datalen = r.SDUbytes;
    BtK_Buf_FreeEx(r.SDUchain);
    r.SDUchain = one;
    r.SDUbuffers = 1;
}

// A peer breaking the credit-based rules loses the channel; nothing of the SDU is kept.
void refuse_kframe(uint8_t channel, BTL_LECBFC &r, const char *why)
{
    OZL_LOG(rt_post, SUP_LOG_ERR, "LECBFL : %s, disconnect (lidx = %d)", why, channel);
    reset_rx_sdu(r);
    BtL_SP_Disconnect_LECBFC(channel);
}

} // namespace

extern "C" {

// Gives the channel a free record and returns 1, or 0 when all are taken. The channel's mutex is
// taken before the record's; keep that order wherever both are needed.
uint32_t BtL_LECBFC_AllocStruct(uint8_t channel)
{
    if (bad_channel(channel, __func__))
        return 0;
    AzurnLocked lock(BtLCOCh[channel].mutex);
    for (BTL_LECBFC &r : BtLLECBFC) {
        if (r.InUse != 0)
            continue;
        BtLCOCh[channel].leCredit = &r;
        sup_mutex_lock(&r.mutex);
        r.InUse = 1;
        clear_record(r);
        sup_mutex_unlock(&r.mutex);
        return 1;
    }
    return 0;
}

// Returns the record to the pool: frees the K-frames not yet sent and the partly received SDU,
// then detaches it from the channel. A channel without a record is logged and left as it is.
void BtL_LECBFC_FreeStruct(uint8_t channel)
{
    if (bad_channel(channel, __func__))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    BTL_LECBFC *r = ch.leCredit;
    if (r == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : %s bad parameters (lidx = %d)", __func__, channel);
        return;
    }
    sup_mutex_lock(&r->mutex);
    while (BLM_BUF *k = btl_queue_pop(r->Stock))
        BtK_Buf_FreeEx(k);
    reset_rx_sdu(*r);
    clear_record(*r);
    // Cleared after everything else, because BtL_LECBFC_AllocStruct tests InUse before it takes
    // the record's mutex and could otherwise pick a record that still holds buffers.
    r->InUse = 0;
    sup_mutex_unlock(&r->mutex);
    ch.leCredit = nullptr;
}

void BtL_LECBFC_TreatChannelOpened(uint8_t) {}

// Opens a channel from our side and returns its index, or BTL_INVALID_CH. A valid index does not
// mean the channel is open: the request may have just been queued or may still wait for security.
// Once a slot is allocated, each failing path frees it.
uint8_t BtL_SP_Connect_LECBFC(const uint8_t *address, uint16_t lePsm,
                              const BtL_ULsettings *settings, const BtL_ERTRsettings *ertr,
                              const BtL_PSMSettings *row)
{
    if (settings == nullptr || address == nullptr || Azurn_Stop_IsStopping() != 0)
        return BTL_INVALID_CH;
    // One channel per address and PSM: a second call gets the channel that already exists, and its
    // settings are not applied.
    const uint8_t existing = BtL_Find_CO_Ch(address, lePsm);
    if (existing != BTL_INVALID_CH)
        return existing;
    const uint8_t channel = BtL_Alloc_CO_Ch(address, lePsm, BTH_CTRLR_TYPE_LE, row);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_SP_Connect_LECBFC : connection's allocation failed");
        return BTL_INVALID_CH;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.psmSettings == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_SP_Connect_LECBFC : unknown PSM");
        BtL_Free_CO_Ch(channel);
        return BTL_INVALID_CH;
    }
    BTL_CONN *link = BtL_FindConn(address, BTH_CTRLR_TYPE_LE);
    if (link == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_SP_Connect_LECBFC : ACL not connected");
        BtL_Free_CO_Ch(channel);
        return BTL_INVALID_CH;
    }
    {
        // The sender thread reads the channel's link and settings under its mutex.
        AzurnLocked lock(ch.mutex);
        ch.role = 0;
        BtL_Set_ULsettings(channel, settings);
        if (ertr != nullptr)
            BtL_Set_ERTRsettings(channel, ertr);
        // Tested after the settings are applied, since the rest of the opening writes the credits
        // into this record.
        if (ch.leCredit == nullptr) {
            BtL_Free_CO_Ch(channel);
            return BTL_INVALID_CH;
        }
        ch.Conn = link;
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_CONNECT_RSP);
        // Stored before anything is sent, since the peer's answer is matched to the channel by
        // this identifier.
        ch.localSigId = BtL_GetSigId();
        ch.pendingRequest = kCodeConnectRequest;
        // Must follow the settings: it reads the local MTU and may rewrite the local MPS, and both
        // values go into the request.
        const uint16_t credits = initial_credits(ch);
        ch.leCredit->RxCredits = credits;
        ch.leCredit->InitialRxCredits = credits;
    }
    if (BtL_LE_CheckSecurity(channel) == 0) {
        if (!send_connect_request(channel)) {
            BtL_Free_CO_Ch(channel);
            return BTL_INVALID_CH;
        }
        return channel;
    }
    // Security is not sufficient yet. When the Security Manager starts raising it, the channel is
    // returned with its request unsent, and BtL_LECBFC_SecurityEvent sends it later.
    if (BtL_LeHost()->improveSecurity(ch.UserHandle) != 0) {
        ch.leCredit->WaitingSecurity = 1;
        return channel;
    }
    BtL_Free_CO_Ch(channel);
    return BTL_INVALID_CH;
}

// Resumes the channels of this link that were held back for security. The level is checked again,
// because the event alone does not prove that it is now high enough; a channel that still fails,
// or whose request cannot be queued, is freed.
void BtL_LECBFC_SecurityEvent(uint16_t handle)
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BTL_COCH &ch = BtLCOCh[i];
        sup_mutex_lock(&ch.mutex);
        const bool waiting = ch.Conn != nullptr && ch.Conn->ConnHnd == handle &&
                             ch.leCredit != nullptr && ch.leCredit->WaitingSecurity != 0;
        // Cleared under the mutex, so that a second event for the link does not send the request
        // twice.
        if (waiting)
            ch.leCredit->WaitingSecurity = 0;
        sup_mutex_unlock(&ch.mutex);
        if (!waiting)
            continue;
        if (BtL_LE_CheckSecurity(i) != 0 || !send_connect_request(i))
            BtL_Free_CO_Ch(i);
    }
}

// Answers a peer that wants to open a channel. With a valid link index, every path reaches the
// single response at the end, so the peer is told of a refusal as well as of a success.
void BtL_LECBFC_ProcessConnectionRequest(uint8_t link, uint8_t identifier, uint16_t lePsm,
                                         uint16_t sourceCid, uint16_t mtu, uint16_t mps,
                                         uint16_t initialCredits)
{
    if (bad_link(link))
        return;
    BTL_CONN &c = BtLConn[link];
    // Refusal is the default: branches that choose no other result answer with no resources and
    // zeros for the CID, sizes and credits.
    BLE_L2CAP_SIG_CONN_RSP rsp = {0, 0, 0, 0, BTL_LECBFC_NO_RESOURCES};
    uint8_t channel = BTL_INVALID_CH;
    if (c.type != BTH_CTRLR_TYPE_LE) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Bad controller type -- not BR/EDR for A2MP packets");
    } else if (BtL_Find_CO_Ch(c.bdAddr, lePsm) != BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "PSM already existing");
    } else if ((channel = BtL_Alloc_CO_Ch(c.bdAddr, lePsm, BTH_CTRLR_TYPE_LE, nullptr)) ==
               BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "No more L2CAP channels");
    } else {
        BTL_COCH &ch = BtLCOCh[channel];
        {
            AzurnLocked lock(ch.mutex);
            ch.Conn = &c;
            ch.remRfc.mode = BTL_MODE_LECBFC;
            ch.locRfc.mode = BTL_MODE_LECBFC;
        }
        // The upper layer's connectCb accepts the channel and points these at its settings. A zero
        // return or either pointer left null counts as a refusal.
        void *ul = nullptr;
        void *ertr = nullptr;
        if (ch.psmSettings == nullptr || ch.psmSettings->connectCb == nullptr) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "PSM not supported");
            rsp.result = BTL_LECBFC_PSM_NOT_SUPPORTED;
        } else if (ch.psmSettings->connectCb(channel, &ul, &ertr) == 0 || ertr == nullptr ||
                   ul == nullptr) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "PSM connection failed");
        } else {
            BtL_Set_ULsettings(channel, static_cast<const BtL_ULsettings *>(ul));
            BtL_Set_ERTRsettings(channel, static_cast<const BtL_ERTRsettings *>(ertr));
            // Without a credit record the channel cannot work, so the security check is skipped
            // and the peer hears that resources are lacking. Otherwise a nonzero check result is
            // itself the code sent to the peer.
            const uint16_t security =
                ch.leCredit != nullptr ? BtL_LE_CheckSecurity(channel) : BTL_LECBFC_NO_RESOURCES;
            if (security != 0) {
                OZL_LOG(rt_post, SUP_LOG_ERR, "PSM connection failed due to security reason");
                rsp.result = security;
            } else {
                // The peer's side is stored before the upper layer hears of the channel, so
                // that what it sends at once carries the right CID and sizes.
                ch.role = 1;
                ch.remoteCid = sourceCid;
                ch.peerSigId = identifier;
                ch.remCfg.mtu = mtu;
                ch.remRfc.mps = mps;
                ch.leCredit->TxCredits = initialCredits;
                const uint16_t credits = initial_credits(ch);
                ch.leCredit->RxCredits = credits;
                ch.leCredit->InitialRxCredits = credits;
                // The upper layer hears of the channel before the response is queued below.
                BtL_Treat_ChannelOpened(channel);
                rsp = {ch.localCid, ch.locCfg.mtu, ch.locRfc.mps, credits, BTL_LECBFC_OK};
            }
        }
        // Reached only when a slot was allocated here, so an existing channel on the same PSM is
        // not freed by a refused second request.
        if (rsp.result != BTL_LECBFC_OK)
            BtL_Free_CO_Ch(channel);
    }
    BtL_LeHost()->sendConnectionResponse(link, identifier, &rsp);
}

void BtL_LECBFC_ProcessConnectionResponse(uint8_t link, uint8_t identifier, uint16_t destinationCid,
                                          uint16_t mtu, uint16_t mps, uint16_t initialCredits,
                                          uint16_t result, uint32_t valid)
{
    if (bad_link(link))
        return;
    const uint8_t channel = channel_by_request(link, identifier);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Discard connect response");
        return;
    }
    OZL_LOG(
        rt_post, SUP_LOG_INFO,
        "BtL_LECBFC_ProcessConnectionResponse : connhnd=%d ; identifier=%d ; result=%d; lidx=%d",
        BtLConn[link].ConnHnd, identifier, result, channel);
    BTL_COCH &ch = BtLCOCh[channel];
    if (result == BTL_LECBFC_INSUFFICIENT_AUTHENTICATION ||
        result == BTL_LECBFC_INSUFFICIENT_ENCRYPTION) {
        // The peer wants a stronger link. The channel stays in its waiting state with the timer
        // stopped, since no request is outstanding, and BtL_LECBFC_SecurityEvent repeats the
        // request. If security cannot be raised, the opening has failed.
        if (BtL_LeHost()->improveSecurity(ch.UserHandle) != 0) {
            BtL_ClearTimer_CO(channel);
            ch.leCredit->WaitingSecurity = 1;
        } else {
            opening_failed(channel);
        }
        return;
    }
    if (result != BTL_LECBFC_OK) {
        opening_failed(channel);
        return;
    }
    if (valid == 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Discarded: wrong parameters");
        BtL_SP_Disconnect_LECBFC(channel);
        return;
    }
    if (ch.state == BTL_ST_W4_CLOSE) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Discarded: disconnection in progress");
        // The close was asked for before the peer's CID was known, so no disconnection request
        // could be sent then. The peer has now opened its end; going through the open state with
        // remoteCid filled in lets the next call send that request.
        BtL_Set_CO_Ch_State(&ch, BTL_ST_OPEN);
        ch.remoteCid = destinationCid;
        BtL_SP_Disconnect_LECBFC(channel);
        return;
    }
    // localSigId is not reset here after a success, so a repeated response can still find the
    // channel; the state test keeps it from opening the channel twice.
    if (ch.state != BTL_ST_W4_L2CAP_CONNECT_RSP) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "Discarded: invalid state");
        return;
    }
    BtL_ClearTimer_CO(channel);
    ch.pendingRequest = kNoRequest;
    // The peer's CID, sizes and credits are stored before the upper layer is told, because it may
    // send at once.
    ch.remoteCid = destinationCid;
    ch.remCfg.mtu = mtu;
    ch.remRfc.mps = mps;
    if (ch.leCredit != nullptr)
        ch.leCredit->TxCredits = initialCredits;
    BtL_Treat_ChannelOpened(channel);
}

void BtL_LECBFC_ProcessLEFlowControlCredit(uint8_t link, uint16_t cid, uint16_t credits)
{
    if (bad_link(link))
        return;
    const uint8_t channel = channel_by_cid(link, cid, false);
    if (channel == BTL_INVALID_CH || BtLCOCh[channel].leCredit == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "LE flow control credit received - no CO CH");
        return;
    }
    BTL_LECBFC &r = *BtLCOCh[channel].leCredit;
    sup_mutex_lock(&r.mutex);
    // Added in 32 bits, since the 16-bit counter would wrap: 65000 + 600 = 65600 is above 65535
    // and costs the peer the channel, with TxCredits left as it was.
    const bool tooMany = uint32_t{r.TxCredits} + credits > kMaxCredits;
    if (!tooMany)
        r.TxCredits = static_cast<uint16_t>(r.TxCredits + credits);
    sup_mutex_unlock(&r.mutex);
    if (tooMany) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "LE flow control credit received - too much credits");
        BtL_SP_Disconnect_LECBFC(channel);
        return;
    }
    // K-frames may be waiting in Stock for want of credits, so the sender has to look again.
    BtL_Sender_SetSenderEvent(0);
}

// Tops the peer's credits up to the initial grant once half or more are used. With an initial 5,
// nothing is sent at 3 or 4; at 2 the peer gets 3 more.
void BtL_SP_SendCredits_LECBFC(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Trying to send credit with out of range index");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_LECBFC *r = ch.leCredit;
    if (r == nullptr || ch.Conn == nullptr)
        return;
    sup_mutex_lock(&r->mutex);
    if (r->RxCredits == kMaxCredits) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Trying to send credit as we reached the maximum allowed");
    } else if (r->RxCredits <= r->InitialRxCredits / 2) {
        const BLE_L2CAP_SIG_CREDIT credit = {
            ch.localCid, static_cast<uint16_t>(r->InitialRxCredits - r->RxCredits)};
        // Raised only when the command was queued. After a failure the counter still shows the
        // shortage, so the next call tries again.
        if (BtL_LeHost()->sendLEFlowControlCredit(link_index(ch.Conn), &credit) != 0)
            r->RxCredits = static_cast<uint16_t>(r->RxCredits + credit.credits);
    }
    sup_mutex_unlock(&r->mutex);
}

// Cuts waiting SDUs into ready K-frames until Stock is full or nothing waits. An SDU may be spread
// over several calls: Segmenting stays 1 and its remainder sits at the front of the waiting queue.
// With a peer MPS of 100, a 250-byte SDU becomes payloads of 98, 100 and 52, the first giving two
// bytes to the SDU length.
void BTL_LECBFC_FillStockWithWaitingStack(uint8_t channel)
{
    if (bad_channel(channel, __func__))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_LECBFC *r = ch.leCredit;
    if (r == nullptr || ch.locRfc.mode != BTL_MODE_LECBFC)
        return;
    sup_mutex_lock(&r->mutex);
    BLM_BUF *sdu = btl_queue_pop(ch.waiting);
    while (sdu != nullptr) {
        const uint32_t rest = static_cast<uint32_t>(BLM_Buf_DataLen(sdu));
        const uint32_t mtu = ch.remCfg.mtu;
        uint32_t seg = mtu < ch.remRfc.mps ? mtu : ch.remRfc.mps;
        // Checked at the start of an SDU only, where rest is its full length; later it is just the
        // remainder. An SDU above the peer's MTU is dropped, and the ones behind it wait for the
        // next call.
        if (r->Segmenting == 0 && rest > mtu) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : SDU size (%d) too high (MTU %d)",
                    static_cast<int>(rest), static_cast<int>(mtu));
            OZL_LOG(rt_post, SUP_LOG_ERR, "LECBFL waiting queue ERROR");
            BtK_Buf_FreeEx(sdu);
            break;
        }
        if (seg < kMinSegment) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : min MPS/MTU size (%d) too low (MTU %d;MPS %d)",
                    static_cast<int>(seg), static_cast<int>(mtu), static_cast<int>(ch.remRfc.mps));
            OZL_LOG(rt_post, SUP_LOG_ERR, "LECBFL waiting queue ERROR");
            BtK_Buf_FreeEx(sdu);
            break;
        }
        // A K-frame is built in one buffer of the largest pool.
        const uint32_t node =
            BLM_Pool_DataMax(&BtKPoolBufLarge) - kKframeRoom - kLecbfcSduLength - 1;
        if (seg > node)
            seg = node;
        bool added = false;
        bool stalled = false;
        // The full length of the SDU when cutting starts here. For a remainder the value is
        // smaller but goes unused, because only the first K-frame carries it.
        const uint16_t sduLength = static_cast<uint16_t>(rest);
        while (sdu != nullptr && r->Stock.q_count < r->Stock.q_max) {
            const uint32_t left = static_cast<uint32_t>(BLM_Buf_DataLen(sdu));
            const bool first = r->Segmenting == 0;
            const uint32_t n =
                first ? (left + kLecbfcSduLength <= seg ? left : seg - kLecbfcSduLength)
                      : (left > seg ? seg : left);
            if (n == 0 && !first) {
                OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : Trying to add empty PDU!");
                stalled = true;
                break;
            }
            BLM_BUF *k = cut_kframe(ch, sdu, n, first, sduLength);
            if (k == nullptr) {
                stalled = true;
                break;
            }
            // Bytes remain after this piece, so the next K-frame continues the SDU and carries no
            // SDU length.
            r->Segmenting = n < left ? 1 : 0;
            btl_queue_push_tail(r->Stock, k);
            ++r->KframesReady;
            added = true;
        }
        if (sdu != nullptr && (stalled || r->Segmenting != 0 || BLM_Buf_DataLen(sdu) > 0)) {
            // Back to the front and not the tail: the next K-frame must continue this SDU before
            // another one starts. This also covers a failed allocation, where the uncut bytes are
            // kept.
            btl_queue_push_front(ch.waiting, sdu);
            if (added)
                BtL_Sender_SetSenderEvent(0);
            break;
        }
        BtK_Buf_FreeEx(sdu);
        r->Segmenting = 0;
        sdu = btl_queue_pop(ch.waiting);
        BtL_Sender_SetSenderEvent(0);
        // The upper layer is told an SDU is sent once it is wholly cut into Stock, which can be
        // before its K-frames reach HCI. The call is made with the record's mutex held.
        BtL_Treat_DataSent(channel);
    }
    sup_mutex_unlock(&r->mutex);
}

// Sends K-frames from Stock while the peer's credits, the link and the controller's room allow. It
// adds the bytes taken to the caller's total and shares the stop flags with BtL_Tx_Data.
void BtL_LECBFC_SendPendingLEIframes(uint8_t channel, uint16_t *bytes, BtL_SenderStop *stop)
{
    if (bad_channel(channel, __func__) || bytes == nullptr || stop == nullptr)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_LECBFC *r = ch.leCredit;
    BTL_CONN *c = ch.Conn;
    if (r == nullptr || c == nullptr || c->LPConn == nullptr)
        return;
    sup_mutex_lock(&r->mutex);
    while (stop->LeFull == 0 && BtL_TxBlocked(c) == 0 && r->Stock.q_count != 0 &&
           r->TxCredits != 0) {
        // The link has used its share of controller packets. Marking it blocked also ends the loop
        // for any other channel of the same link that tests BtL_TxBlocked.
        if (blm_count(c->LPConn->pktsInFlight) >= c->MaxTxPackets) {
            BtL_SetTxBlocked(c, 1);
            break;
        }
        BLM_BUF *k = btl_queue_pop(r->Stock);
        // Read before the buffer is handed over, because it is no longer ours once BtL_Tx_Data has
        // taken it.
        const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(k));
        if (BtL_Tx_Data(k, c, 0, stop) != 1) {
            // Still ours when refused for want of room; otherwise HCI dropped it.
            if (stop->LeFull != 0 || BtL_TxBlocked(c) != 0)
                btl_queue_push_front(r->Stock, k);
            else
                --r->KframesReady;
            break;
        }
        *bytes = static_cast<uint16_t>(*bytes + length);
        --r->KframesReady;
        // One credit pays for one K-frame, whatever its size.
        --r->TxCredits;
        BtL_QosSend(&ch.qos, length);
        // Refills at once so the loop can go on within this call. The callee locks the same
        // record's mutex again on this thread, which requires that mutex to be recursive.
        if (r->Stock.q_count == 0)
            BTL_LECBFC_FillStockWithWaitingStack(channel);
    }
    sup_mutex_unlock(&r->mutex);
}

// Collects the fragments of a K-frame in RxPdu, then the K-frames of an SDU in SDUchain, and hands
// the whole SDU to readDest. The caller's ok flag says whether the fragment was consistent, and
// last marks the K-frame's end.
void BtL_Process_CO_LECBFC_Fragment(uint32_t ok, BLM_BUF *buf, uint8_t channel, uint32_t last,
                                    BTL_CONN *conn)
{
    if (conn == nullptr || channel >= BTL_MAX_CO_CH || buf == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : %s bad parameters (lidx = %d)", __func__, channel);
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_LECBFC *rp = ch.leCredit;
    if (rp == nullptr)
        return;
    BTL_LECBFC &r = *rp;
    sup_mutex_lock(&r.mutex);
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    // The buffer is held before it is stored, because RxPdu keeps it beyond this call until the
    // K-frame is complete.
    BLM_Buf_LockEx(buf);
    if (r.RxPdu == nullptr)
        r.RxPdu = buf;
    else
        BLM_Buf_Append(r.RxPdu, buf);
    ++r.RxPduFragments;
    // Summed in 32 bits and tested against the MPS on each fragment, so an oversized K-frame is
    // refused before its end arrives and the stored 16-bit count cannot hide it.
    const uint32_t kframe = r.RxPduBytes + length;
    r.RxPduBytes = static_cast<uint16_t>(kframe);
    BtL_QosReceive(&ch.qos, buf);
    if (ok == 0) {
        refuse_kframe(channel, r, "inconsistent K-frame");
    } else if (kframe > ch.locRfc.mps) {
        refuse_kframe(channel, r, "K-frame above MPS");
    } else if (last == 0) {
        conn->rxReceived = static_cast<uint16_t>(conn->rxReceived + length);
    } else {
        // The complete K-frame moves out of the record into k. From here reset_rx_sdu no longer
        // frees it, so the paths that refuse or drop it free k themselves.
        BLM_BUF *k = r.RxPdu;
        r.RxPdu = nullptr;
        r.RxPduFragments = 0;
        r.RxPduBytes = 0;
        bool refused = false;
        uint32_t payload = kframe;
        // Nothing collected and nothing delivered means this K-frame starts an SDU, and its first
        // two bytes are the SDU length. A K-frame of 0 or 1 byte cannot hold it and is refused.
        if (r.SDUdelivered == 0 && r.SDUchain == nullptr) {
            uint8_t scratch[kLecbfcSduLength];
            const uint8_t *p = kframe >= kLecbfcSduLength
                                   ? BLM_Buf_Read(k, scratch, 0, kLecbfcSduLength)
                                   : nullptr;
            if (p == nullptr) {
                refused = true;
                refuse_kframe(channel, r, "first K-frame without SDU length");
            } else if (BtH_U16(p) > ch.locCfg.mtu) {
                refused = true;
                refuse_kframe(channel, r, "SDU length above MTU");
            } else {
                r.SDUlength = BtH_U16(p);
                BLM_Buf_AdjustChainBufData(&k, kLecbfcSduLength);
                payload -= kLecbfcSduLength;
                BLM_BUF **dest = static_cast<BLM_BUF **>(ch.readDest);
                // Each SDU starts with an empty destination, so its data is not appended to the
                // chain placed there for the previous one. The old pointer is overwritten, not
                // freed.
                if (dest != nullptr && ch.psmSettings != nullptr &&
                    ch.psmSettings->dataInterface == BTL_IF_BUFFERS)
                    *dest = nullptr;
                r.SDUbuffers = 0;
                r.SDUbytes = 0;
            }
        }
        // The SDU must not outgrow its announced length: with 250 announced and 198 collected, a
        // payload of 60 would make 258 and costs the peer the channel.
        if (!refused && uint32_t{r.SDUdelivered} + r.SDUbytes + payload > r.SDUlength) {
            refused = true;
            refuse_kframe(channel, r, "K-frames beyond the SDU length");
        }
        if (refused) {
            BtK_Buf_FreeEx(k);
        } else {
            // The peer spent a credit on this K-frame even if it is dropped below. The test keeps
            // the 16-bit counter from wrapping below zero.
            if (r.RxCredits > 0)
                --r.RxCredits;
            if (ch.psmSettings == nullptr || ch.psmSettings->dataInterface != BTL_IF_BUFFERS) {
                OZL_LOG(rt_post, SUP_LOG_INFO, "LECBFL : %s data format %d (lidx = %d)", __func__,
                        ch.psmSettings != nullptr ? static_cast<int>(ch.psmSettings->dataInterface)
                                                  : -1,
                        channel);
                BtK_Buf_FreeEx(k);
            } else if (ch.readDest == nullptr) {
                AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                             "L2CAP: No SPReadDest specified, dropping packet.");
                BtK_Buf_FreeEx(k);
            } else {
                if (k != nullptr) {
                    if (r.SDUchain == nullptr)
                        r.SDUchain = k;
                    else
                        BLM_Buf_Append(r.SDUchain, k);
                    ++r.SDUbuffers;
                    r.SDUbytes = static_cast<uint16_t>(r.SDUbytes + payload);
                    compact_sdu_chain(r, payload);
                }
                // The chain is handed over once the whole SDU is there, so readDest does not
                // receive part of one. The record then forgets the chain, which belongs to the
                // reader.
                if (uint32_t{r.SDUdelivered} + r.SDUbytes >= r.SDUlength) {
                    BLM_BUF **dest = static_cast<BLM_BUF **>(ch.readDest);
                    if (r.SDUchain != nullptr) {
                        if (*dest == nullptr)
                            *dest = r.SDUchain;
                        else
                            BLM_Buf_Append(*dest, r.SDUchain);
                    }
                    r.SDUdelivered = static_cast<uint16_t>(r.SDUdelivered + r.SDUbytes);
                    r.SDUchain = nullptr;
                    r.SDUbuffers = 0;
                    r.SDUbytes = 0;
                }
                if (r.SDUdelivered < r.SDUlength) {
                    // The SDU is unfinished and the peer has no credits left. Without a grant here
                    // it could not send the rest, and the upper layer, not yet told of any data,
                    // would have nothing to read.
                    if (r.RxCredits == 0)
                        BtL_SP_SendCredits_LECBFC(channel);
                } else {
                    // Copied out and reset before the upper layer is called, so that the record is
                    // already prepared for the next SDU's first K-frame when the callback runs.
                    const uint16_t delivered = r.SDUdelivered;
                    r.SDUdelivered = 0;
                    r.SDUbytes = 0;
                    r.SDUlength = 0;
                    BtL_Treat_DataReady(channel, 0, delivered);
                }
            }
        }
    }
    sup_mutex_unlock(&r.mutex);
}

// Starts closing the channel from our side; what happens depends on how far it has come. Channels
// below the dynamic CIDs, of another mode or without a link are left alone, and a repeated call
// sends no second request.
void BtL_SP_Disconnect_LECBFC(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Trying to disconnect channel with out of range index");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.localCid < BTL_CID_DYNAMIC)
        return;
    if (ch.remRfc.mode != BTL_MODE_LECBFC) {
        OZL_LOG(rt_post, SUP_LOG_WARN,
                "Trying to disconnect channel without credit based flow control");
        return;
    }
    if (ch.Conn == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Trying to disconnect channel related to a down link");
        return;
    }
    switch (ch.state) {
    case BTL_ST_W4_L2CAP_CONNECT_RSP:
        // The peer's CID is not known yet, so no request can be built. The mark makes
        // BtL_LECBFC_ProcessConnectionResponse send it when the peer accepts.
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_CLOSE);
        break;
    case BTL_ST_OPEN: {
        BtL_ClearTimer_CO(channel);
        BtL_SetTimer_CO(BTL_TIMER_RTX, channel);
        // A new identifier replaces that of the connection request, so the disconnection response
        // or a reject finds the channel by it.
        ch.localSigId = BtL_GetSigId();
        ch.pendingRequest = kCodeDisconnectRequest;
        const BLE_L2CAP_SIG_DISCONNECTION req = {ch.remoteCid, ch.localCid};
        BtL_LeHost()->sendDisconnectionRequest(link_index(ch.Conn), ch.localSigId, &req);
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_DISCONNECT_RSP);
        break;
    }
    case BTL_ST_W4_L2CAP_DISCONNECT_RSP:
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP disconnect request already sent");
        break;
    case BTL_ST_W4_CLOSE:
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP disconnection already ongoing");
        break;
    default:
        break;
    }
}

// Returns 0 when the link index is bad or no channel has the CID, and 1 when the channel was
// found, even if the response could not be queued.
uint32_t BtL_LECBFC_ProcessDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                uint16_t destinationCid, uint16_t sourceCid)
{
    if (bad_link(link))
        return 0;
    const uint8_t channel = channel_by_cid(link, destinationCid, true);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "disc request received - no CO CH");
        return 0;
    }
    if (BtLCOCh[channel].Conn == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "disc request received - link is down");
        return 1;
    }
    // The CIDs go back in the order they came: the destination is still our end and the source the
    // peer's.
    const BLE_L2CAP_SIG_DISCONNECTION rsp = {destinationCid, sourceCid};
    // The channel is torn down only after the response is queued; otherwise it stays as it is.
    if (BtL_LeHost()->sendDisconnectionResponse(link, identifier, &rsp) != 0)
        BtL_Treat_Disconnection(channel);
    else
        OZL_LOG(rt_post, SUP_LOG_ERR, "BLE_L2CAP_Signaling_SendDisconnectionResponse failed");
    return 1;
}

// The two CIDs are ignored: the identifier finds the channel, and the state confirms that a
// disconnection was what we asked for.
void BtL_LECBFC_ProcessDisconnectionResponse(uint8_t link, uint8_t identifier, uint16_t, uint16_t)
{
    if (bad_link(link))
        return;
    const uint8_t channel = channel_by_request(link, identifier);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "disc response received - no CO CH");
        return;
    }
    if (BtLCOCh[channel].state == BTL_ST_W4_L2CAP_DISCONNECT_RSP)
        BtL_Treat_Disconnection(channel);
    else
        OZL_LOG(rt_post, SUP_LOG_ERR, "disc response received - unexpected");
}

// The peer did not accept a command of ours; the reason is not used. A rejected connection request
// is reported as a failed opening, while in other states the channel is treated as disconnected,
// since no further answer would come to end it.
void BtL_LECBFC_ProcessCommandReject(uint8_t link, uint8_t identifier, uint16_t)
{
    if (bad_link(link))
        return;
    const uint8_t channel = channel_by_request(link, identifier);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "cmd reject received - no CO CH");
        return;
    }
    if (BtLCOCh[channel].state == BTL_ST_W4_L2CAP_CONNECT_RSP)
        opening_failed(channel);
    else
        BtL_Treat_Disconnection(channel);
}

} // extern "C"
