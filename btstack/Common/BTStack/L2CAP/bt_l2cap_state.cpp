// The life of a BR/EDR dynamic channel up to its opening: incoming and outgoing connection,
// configuration progress, opening, and the timers that guard each step.
#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_users.h"
#include "bt_hci_service_acceptance.h"
#include "bt_hci_link_settings.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "btk_bytes.h"
#include "ozl/sup_timer.h"

namespace
{

constexpr uint16_t kSdpPsm = 0x0001;
constexpr uint16_t kPsmService10 = 0x000F;
constexpr uint16_t kPsmService23 = 0x0011;
// Compared with connAttempts, which counts requests already sent. Refusals of the first and second
// request (1 < 3, 2 < 3) lead to a retry, and the refusal of the third ends the opening.
constexpr uint16_t kMaxAttempts = 3;
constexpr uint8_t kPeerErtm = 0x08;
constexpr uint16_t kLinkTOMax = 40959;
// A channel asking for this value on a link with nothing applied yet sends no command; the value
// is just noted in the link record.
constexpr uint16_t kLinkTODefault = 4000;

bool link_live(const BTL_CONN *c)
{
    // The placeholder is a non-null marker, so a plain null test on LPConn would take it for a
    // real link.
    return c != nullptr && c->LPConn != nullptr && c->LPConn != BTL_CONN_PLACEHOLDER;
}

// Tells the upper layer how the opening ended: 0 for open, 1 for failed, 2 when the peer's own
// connect request replaced our waiting retry. The callback may change the channel, so a caller
// that goes on using it has to read its state again.
void opening_result(uint8_t channel, uint32_t result)
{
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.OpeningResultCB != nullptr)
        ch.OpeningResultCB(channel, result, ch.blob);
}

void accept_incoming(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    // State and configuration progress are set before the success goes out, because the peer may
    // start configuring as soon as it has that answer.
    BtL_Set_CO_Ch_State(&ch, BTL_ST_CONFIG);
    ch.CfgSt = BTL_CFG_NONE;
    BtL_Send_ConnectResponse(channel, BTL_CONN_SUCCESS, BTL_STATUS_NONE);
    // Our own configuration request is not sent here. The timer sends it later if it is still
    // needed, whereas an outgoing channel sends it as soon as the connect response arrives.
    BtL_SetTimer_Config(channel);
}

uint32_t service_of(uint16_t psm)
{
    // The caller has already limited psm to the two service PSMs, so everything that is not the
    // first can be taken as the second.
    return psm == kPsmService10 ? 10u : 23u;
}

// 1 while the user manager stops the user's services; an idle one stops none.
uint32_t being_stopped(uint16_t user)
{
    return BtH_Users()->isBeingStopped(user);
}

// Timeouts belong to the link, which several channels may share, so the values already applied are
// kept in the link record and compared first. The caller makes sure that this is a BR/EDR channel
// with a link, since u.bredr is read without a test.
void apply_link_timeouts(BTL_COCH &ch)
{
    BTL_CONN &c = *ch.Conn;
    // Unlike the link timeout below, a differing flush timeout replaces the old one in either
    // direction: the last channel to open decides.
    if (c.u.bredr.flushTO != ch.locCfg.flushTO) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "applying special FlushTO");
        OZL_LOG(rt_post, SUP_LOG_INFO, "%d", ch.locCfg.flushTO);
        c.u.bredr.flushTO = ch.locCfg.flushTO;
        BtH_Set_FlushTO(c.ConnHnd, ch.locCfg.flushTO);
    }
    // A linkTO of 0 means that nothing has been recorded for this link. After that the value can
    // only go down: with 8000 recorded, a channel asking 5000 lowers it, and a later one asking
    // 6000 changes nothing.
    const bool applied = c.u.bredr.linkTO != 0;
    if ((applied && c.u.bredr.linkTO > ch.LinkTO) || (!applied && ch.LinkTO != kLinkTODefault)) {
        if (ch.LinkTO > kLinkTOMax)
            ch.LinkTO = kLinkTOMax;
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "applying special LinkTO");
        OZL_LOG(rt_post, SUP_LOG_INFO, "%d", ch.LinkTO);
        BtH_Set_LinkTO(c.ConnHnd, ch.LinkTO);
        c.u.bredr.linkTO = ch.LinkTO;
    } else if (!applied) {
        // The first channel asked for the default. Recording it without a command lets the next
        // channel be compared with 4000 instead of 0.
        c.u.bredr.linkTO = ch.LinkTO;
    }
}

// Settles the transfer mode from what the peer configured, not from what we asked for: a peer in
// basic mode brings our side down to basic as well.
void open_modes(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    AzurnLocked lock(ch.mutex);
    switch (ch.remRfc.mode) {
    case BTL_MODE_BASIC:
        ch.locRfc.mode = BTL_MODE_BASIC;
        ch.locCfg.fcs = 0;
        ch.remCfg.fcs = 0;
        // Basic mode has no retransmission, so a structure prepared while that mode was still
        // possible is released.
        if (ch.ERTR != nullptr)
            BtL_ERTR_FreeStruct(channel);
        break;
    case BTL_MODE_LECBFC:
        BtL_LECBFC_TreatChannelOpened(channel);
        ch.locRfc.mode = BTL_MODE_LECBFC;
        ch.locCfg.fcs = 0;
        ch.remCfg.fcs = 0;
        break;
    default:
        BtL_ERTR_TreatChannelOpened(channel);
        // One side wanting the checksum is enough to use it in both directions: local 0 and remote
        // 1 become 1 and 1. It is left out when both values are 0.
        if (ch.remCfg.fcs != 0 || ch.locCfg.fcs != 0) {
            ch.locCfg.fcs = 1;
            ch.remCfg.fcs = 1;
        } else {
            OZL_LOG(rt_post, SUP_LOG_INFO, "using NO FCS");
        }
        break;
    }
}

// The peer's request accepted before ours was: the same step for a success or pending answer.
bool remote_accepted(BTL_COCH &ch)
{
    // True means the answer is fully accounted for and the caller must stop. False leaves CfgSt
    // untouched, because our request was already answered or lockstep has begun, and there success
    // and pending differ.
    if (ch.CfgSt == BTL_CFG_NONE)
        ch.CfgSt = BTL_CFG_REM_OK;
    else if (ch.CfgSt == BTL_CFG_LOC_SENT)
        ch.CfgSt = BTL_CFG_LOC_SENT_REM_OK;
    else
        return false;
    return true;
}

} // namespace

extern "C" {

// The line is the caller's, so the log shows which timer could not be set. A failure is logged and
// not returned, so the caller goes on as if the timer were running.
void BtL_ArmTimer(void (*callback)(uint32_t, uint32_t), uint32_t delayMs, uint32_t param, int line)
{
    if (sup_set_timer(callback, delayMs, param, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, line,
                __FILE__);
}

uint32_t BtL_RetryDelay(uint8_t id)
{
    // This is the smaller of a rising and a falling line, which cross between 61 and 62.
    // Identifier 1 gives 1345 ms, 61 gives 4045, 62 gives 4080 and 255 gives 2150, so the delay
    // stays between 1300 and 4080 ms and differs from one request to the next.
    return 55u * id <= 3400u ? 1300u + 45u * id : 4700u - 10u * id;
}

// A kind other than BTL_TIMER_RTX gets the extended delay. A timer already running is not
// replaced, so callers clear it first; otherwise the older one would still fire and close the
// channel.
void BtL_SetTimer_CO(uint16_t kind, uint8_t channel)
{
    BtLCOCh[channel].timerKind = kind;
    BtL_ArmTimer(BtL_XtndTimer_CBack_CO, kind == BTL_TIMER_RTX ? BTL_RTX_MS : BTL_ERTX_MS, channel,
                 __LINE__);
}

void BtL_ClearTimer_CO(uint8_t channel)
{
    // Timers are matched by callback and channel together, so the channel's configuration and
    // retry timers keep running.
    sup_clear_timers_by_callback(BtL_XtndTimer_CBack_CO, channel);
    BtLCOCh[channel].timerKind = 0;
}

void BtL_SetTimer_Config(uint8_t channel)
{
    BtL_ArmTimer(BtL_Call_XtndTimer_CBack_Config, BTL_CONFIG_MS, channel, __LINE__);
}

void BtL_XtndTimer_CBack_CO(uint32_t, uint32_t channel)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Timeout CO");
    // The range is tested on the full 32-bit value, before the cast: 256 would otherwise become
    // channel 0.
    if (channel >= BTL_MAX_CO_CH)
        return;
    BtLCOCh[channel].timerKind = 0;
    // No answer came in time, so the channel is handled as if it had been disconnected.
    BtL_Treat_Disconnection(static_cast<uint8_t>(channel));
}

void BtL_Call_XtndTimer_CBack_Config(uint32_t, uint32_t channel)
{
    if (channel >= BTL_MAX_CO_CH)
        return;
    // The timer may fire after the channel has left configuration. It then does nothing, so a late
    // expiry cannot send a request on an open or closing channel.
    const uint32_t state = BtLCOCh[channel].state;
    if (state != BTL_ST_CONFIG && state != BTL_ST_RECONFIG)
        return;
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_Call_XtndTimer_CBack_Config %d", static_cast<int>(channel));
    BtL_SendConfigRequestIfNeeded(static_cast<uint8_t>(channel));
}

void BtL_DelayedConnectRetry_CBack(uint32_t, uint32_t channel)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_DelayedConnectRetry_CBack %d", static_cast<int>(channel));
    if (channel >= BTL_MAX_CO_CH)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    // The link may have gone during the wait, up to about four seconds. No request is sent then,
    // and the channel's state is left as it is.
    if (!link_live(ch.Conn)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP uncleared timer");
        return;
    }
    // The state must be set before the request is sent, because a success or pending answer is
    // discarded in any state other than this one and BTL_ST_W4_CLOSE.
    BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_CONNECT_RSP);
    BtL_Send_ConnectRequest(static_cast<uint8_t>(channel));
}

// Sends one request, starts the response timer and counts the attempt. It serves both the first
// try, after security, and the delayed retries. When a required mode is missing at the peer, it
// reports failure and frees the channel, so callers must not use the channel afterwards.
void BtL_Send_ConnectRequest(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    // Without a link the features read as 0, so a channel that requires enhanced retransmission
    // fails here, before the link check below.
    const uint8_t features = ch.Conn != nullptr ? ch.Conn->u.bredr.extFeatures : 0;
    if (ch.modeRequired != 0 && ch.locRfc.mode == BTL_MODE_ERTM && (features & kPeerErtm) == 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "Enhanced retransmission mode is mandatory but not supported by the device!");
        opening_result(channel, 1);
        BtL_Free_CO_Ch(channel);
        return;
    }
    if (!AZURN_CHECK(link_live(ch.Conn), "BtL_Send_ConnectRequest"))
        return;
    BLM_BUF *b = BtK_Buf_AllocEx(4, 14);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_ConnectRequest"))
        return;
    b->b_datalen = 4;
    // The request carries the PSM and then our own channel identifier, two bytes each. The peer
    // returns that identifier in its response, where it is used to find this channel again.
    BtH_Put16(b->b_datap, ch.psm);
    BtH_Put16(b->b_datap + 2, ch.localCid);
    const uint8_t id = BtL_GetSigId();
    BtL_Send_Signaling(ch.Conn->ConnHnd, b, BTL_CC_CONNECT_REQ, id);
    ch.pendingRequest = BTL_CC_CONNECT_REQ;
    // Refusals are matched by this identifier, while success and pending answers are matched by
    // channel identifier.
    ch.localSigId = id;
    // Clearing before setting leaves a single response timer for the channel.
    BtL_ClearTimer_CO(channel);
    BtL_SetTimer_CO(BTL_TIMER_RTX, channel);
    ++ch.connAttempts;
}

// Finds the channel whose outstanding request has this identifier. The link handle is compared
// too, because an answer on one link must not touch a channel of another. The lock is released on
// return, so the index is a snapshot.
uint8_t BtL_Find_CO_Ch_SigId(uint8_t id, uint16_t handle)
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        AzurnLocked lock(BtLCOCh[i].mutex);
        const BTL_CONN *c = BtL_ChannelLink(&BtLCOCh[i]);
        // Idle entries are skipped because a freed channel may still hold an old identifier.
        if (BtLCOCh[i].state != BTL_ST_IDLE && BtLCOCh[i].localSigId == id && link_live(c) &&
            c->ConnHnd == handle)
            return i;
    }
    return BTL_INVALID_CH;
}

// Takes the peer's request through its checks, clears away a retry of ours for the same service,
// allocates a channel and gets its settings from the upper layer. BtL_Treat_PendingConnection then
// decides on the real answer. Refusals before the allocation go out by handle and identifier,
// later ones through the channel.
void BtL_Process_ConnectRequest(const uint8_t *payload, uint16_t length, uint16_t handle,
                                uint8_t id)
{
    if (!AZURN_CHECK(length >= 4, "length >= 8")) {
        BtL_Send_CommandReject(handle, id);
        return;
    }
    BTL_CONN *c = BtL_FindConnByHandle(handle);
    if (c == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "no conn");
        return;
    }
    const uint16_t psm = BtH_U16(payload);
    const uint16_t scid = BtH_U16(payload + 2);
    // The fixed channels' identifiers name no channel of the peer's: nothing may be bound to them.
    if (scid < BTL_CID_DYNAMIC) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "invalid source CID 0x%04x, reject conn", scid);
        BtL_Send_ConnectRefused(handle, id, scid, BTL_CONN_INVALID_SOURCE_CID);
        return;
    }
    // The peer's identifier is already bound on this link, so this is a repeat. It is dropped
    // without an answer, and the existing channel carries on.
    if (BtL_Find_CO_Ch_lcid(handle, scid, 0) != BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_WARN,
                "PATCH BLUEZ channel already exists, discard connect request");
        return;
    }
    // Both sides may try to connect the same service at once. If ours is waiting to retry towards
    // this device, the peer's request wins and our waiting channel is ended with result 2. SDP is
    // left out, so its retries go on beside an incoming SDP channel.
    if (psm != kSdpPsm) {
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
            BTL_COCH &r = BtLCOCh[i];
            if (r.state != BTL_ST_W4_CONNECT_RETRY || r.psm != psm ||
                !BtK_CompareBDAdd(r.bdAddr, c->bdAddr))
                continue;
            OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP Cancel retry !!!");
            opening_result(i, 2);
            // The state is read again because the callback has just run. A channel still waiting
            // is freed at once. One that has moved on is marked abandoned, and a later refusal
            // frees it without reporting a second result.
            if (r.state == BTL_ST_W4_CONNECT_RETRY) {
                // The retry timer must go before the channel is freed, or it would fire on
                // whatever channel takes this entry next.
                sup_clear_timers_by_callback(BtL_DelayedConnectRetry_CBack, i);
                BtL_Free_CO_Ch(i);
            } else {
                BtL_Set_CO_Ch_State(&r, BTL_ST_ABANDONED);
            }
        }
    }
    const BTH_USERS *users = BtH_Users();
    // Checked before the allocation, so a user being stopped does not take up a channel.
    if (users->isBeingStopped(users->userFromAddress(c->bdAddr)) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "User in stopping state");
        BtL_Send_ConnectRefused(handle, id, scid, BTL_CONN_NO_RESOURCES);
        return;
    }
    const uint8_t channel = BtL_Alloc_CO_Ch(c->bdAddr, psm, BTH_CTRLR_TYPE_BREDR, nullptr);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "out of channel, reject conn");
        BtL_Send_ConnectRefused(handle, id, scid, BTL_CONN_NO_RESOURCES);
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    {
        // The link pointer is written under the channel's lock because BtL_Find_CO_Ch_SigId reads
        // it under the same lock from other channels' processing.
        AzurnLocked lock(ch.mutex);
        ch.Conn = c;
    }
    // The response has to name the peer's channel and repeat the request's identifier, yet
    // BtL_Send_ConnectResponse is given just our index. Both values must therefore be stored
    // before the first answer.
    ch.remoteCid = scid;
    ch.peerSigId = id;
    // Marks the accepting side. BtL_DelayedConnReq4SecurityCb goes on for role 0 alone, so this
    // channel never sends a connect request from there.
    ch.role = 1;
    BtL_AmpSwitch_Ind_StartingConnectionChannel(channel, 1, 0);
    const BtL_PSMSettings *row = ch.psmSettings;
    if (row == nullptr || row->connectCb == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BAD PSM");
        BtL_Send_ConnectResponse(channel, BTL_CONN_BAD_PSM, 0);
        BtL_Free_CO_Ch(channel);
        return;
    }
    void *ul = nullptr;
    void *ertr = nullptr;
    // The upper layer hands its settings back through the two pointers. Returning 0 or giving no
    // general settings refuses the connection, while the retransmission settings may be absent.
    if (row->connectCb(channel, &ul, &ertr) == 0 || ul == nullptr) {
        BtL_Send_ConnectResponse(channel, BTL_CONN_NO_RESOURCES, 0);
        BtL_Free_CO_Ch(channel);
        return;
    }
    BtL_Set_ULsettings(channel, static_cast<const BtL_ULsettings *>(ul));
    if (ertr != nullptr)
        BtL_Set_ERTRsettings(channel, static_cast<const BtL_ERTRsettings *>(ertr));
    BtL_Treat_PendingConnection(channel);
}

// Success and pending carry our identifier in scid and are matched by it. A refusal is matched by
// the signalling identifier and leads to a retry or to the end of the opening.
void BtL_Process_ConnectResponse(const uint8_t *payload, uint16_t, uint16_t handle, uint8_t id)
{
    const uint16_t dcid = BtH_U16(payload);
    const uint16_t scid = BtH_U16(payload + 2);
    const uint16_t result = BtH_U16(payload + 4);
    if (result == BTL_CONN_SUCCESS || result == BTL_CONN_PENDING) {
        const uint8_t channel = BtL_Find_CO_Ch_lcid(handle, scid, 1);
        if (channel == BTL_INVALID_CH) {
            OZL_LOG(rt_post, SUP_LOG_WARN,
                    result == BTL_CONN_SUCCESS ? "Discard connect response" : "Discarded");
            return;
        }
        BTL_COCH &ch = BtLCOCh[channel];
        if (result == BTL_CONN_PENDING) {
            if (ch.state != BTL_ST_W4_L2CAP_CONNECT_RSP && ch.state != BTL_ST_W4_CLOSE) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "Discarded: invalid state");
                return;
            }
            // The peer has already named its end and asks for more time. The short response timer
            // gives way to the extended one, which starts again with each further pending answer.
            ch.remoteCid = dcid;
            BtL_ClearTimer_CO(channel);
            BtL_SetTimer_CO(BTL_TIMER_ERTX, channel);
        } else if (ch.state == BTL_ST_W4_CLOSE) {
            // A close was asked while the request was under way. The channel now exists at the
            // peer, so its identifier is stored first and a disconnect request is sent to it.
            ch.remoteCid = dcid;
            BtL_Send_DisconnectRequest(channel);
        } else if (ch.state == BTL_ST_W4_L2CAP_CONNECT_RSP) {
            BtL_ClearTimer_CO(channel);
            BtL_Set_CO_Ch_State(&ch, BTL_ST_CONFIG);
            // Must be set before the configuration request, which is addressed to the peer's
            // channel.
            ch.remoteCid = dcid;
            ch.CfgSt = BTL_CFG_NONE;
            BtL_SendConfigRequestIfNeeded(channel);
        } else {
            OZL_LOG(rt_post, SUP_LOG_WARN, "Discarded: invalid state");
        }
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "ERROR code 0x%x", result);
    const uint8_t channel = BtL_Find_CO_Ch_SigId(id, handle);
    if (channel == BTL_INVALID_CH) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Discarded");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    // With the identifier cleared, a repeated copy of this refusal no longer finds the channel.
    ch.localSigId = 0;
    BtL_ClearTimer_CO(channel);
    if (ch.connAttempts < kMaxAttempts && ch.Conn != nullptr && ch.state != BTL_ST_W4_CLOSE &&
        being_stopped(ch.UserHandle) == 0) {
        // The upper layer was already told the outcome when the channel was abandoned, so it is
        // freed in silence.
        if (ch.state == BTL_ST_ABANDONED) {
            BtL_Free_CO_Ch(channel);
            return;
        }
        OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP retry");
        // The delay depends on the refused request's identifier. If it was the 10th, the wait is
        // 1300 + 450 = 1750 ms.
        const uint32_t delay = BtL_RetryDelay(id);
        BtL_ArmTimer(BtL_DelayedConnectRetry_CBack, delay, channel, __LINE__);
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_CONNECT_RETRY);
        // An earlier pending answer may have stored an identifier, which no longer holds after the
        // refusal.
        ch.remoteCid = 0;
        OZL_LOG(rt_post, SUP_LOG_INFO, "retry = %d ms", static_cast<int>(delay));
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP too many retry or user in stopping state");
    if (ch.state != BTL_ST_ABANDONED)
        opening_result(channel, 1);
    BtL_Free_CO_Ch(channel);
}

// Runs an incoming channel through its conditions in order: link ready, security, upper layer
// consent. While one is unmet the peer is told to wait and the function returns. It can be called
// again, as the security callback does, and then starts from the first test.
void BtL_Treat_PendingConnection(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_CONN *c = ch.Conn;
    if (c == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "BtL_Treat_PendingConnection on NULL conn");
        return;
    }
    if (!AZURN_CHECK(c->type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == conn->type"))
        return;
    if (c->u.bredr.exchangeState == BTL_XCHG_INFO || c->u.bredr.ready == 0) {
        BtL_Send_ConnectResponse(channel, BTL_CONN_PENDING, BTL_STATUS_NONE);
        return;
    }
    if (BtL_NeedsSecurity(channel) != 0) {
        // HCI answers inside the request when it decides without pairing; a channel still short
        // after that answer would only get it again, so it is refused as a failed request is.
        if (BtL_IsRequestingSecurity(channel) != 0) {
            BtL_Send_ConnectResponse(channel, BTL_CONN_SECURITY_BLOCK, 0);
            BtL_Treat_Disconnection(channel);
            return;
        }
        BtL_Send_ConnectResponse(channel, BTL_CONN_PENDING, BTL_STATUS_AUTHENTICATION);
        // The state must be set before security is requested, because HCI may answer inside that
        // call and the callback goes on from this state alone.
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_SECURITY);
        BtL_RequestSecurity(channel, BtL_DelayedConnResp4SecurityCb);
        return;
    }
    // Sent even when the channel is accepted a moment later, so the peer sees a pending answer
    // followed by success.
    BtL_Send_ConnectResponse(channel, BTL_CONN_PENDING, BTL_STATUS_AUTHORIZATION);
    if (ch.psmSettings != nullptr && ch.psmSettings->upperLayerAck != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "idx:%d - Pending for upper layer ack", channel);
        // The user manager's answer comes back later; with none deciding, the channel is taken.
        if ((ch.psm == kPsmService10 || ch.psm == kPsmService23) &&
            BtH_ServiceAcceptance()->accept(service_of(ch.psm), ch.UserHandle, channel) != 0)
            return;
    }
    accept_incoming(channel);
}

void BtL_AckIncomingConn(uint8_t channel, uint32_t accept)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    // The channel may have been freed or lost its link while the decision was pending, and there
    // is then nobody left to answer.
    if (ch.state == BTL_ST_IDLE || ch.Conn == nullptr)
        return;
    if (accept != 0) {
        accept_incoming(channel);
        return;
    }
    BtL_Send_ConnectResponse(channel, BTL_CONN_NO_RESOURCES, 0);
    opening_result(channel, 1);
    BtL_Free_CO_Ch(channel);
}

void BtL_DelayedConnResp4SecurityCb(uint8_t channel, uint32_t success, BtHConnRec *)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s - idx %d | success %x", __func__, channel,
            static_cast<unsigned>(success));
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8") || BtLCOCh[channel].state == BTL_ST_IDLE)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    if (success == 0) {
        BtL_Send_ConnectResponse(channel, BTL_CONN_SECURITY_BLOCK, 0);
        BtL_Treat_Disconnection(channel);
    } else if (ch.state == BTL_ST_W4_SECURITY) {
        // Security being done does not accept the channel yet. All the conditions are tested
        // again, including the link's security level.
        BtL_Treat_PendingConnection(channel);
    } else {
        // Security succeeded, but the channel left the waiting state in the meantime, for example
        // to close, so the peer is refused.
        BtL_Send_ConnectResponse(channel, BTL_CONN_NO_RESOURCES, 0);
        BtL_Treat_Disconnection(channel);
    }
}

// Continues an outgoing channel once HCI has dealt with security: it binds the channel to its
// link, checks that the level is now sufficient and sends the connect request. It passes itself as
// the callback when more security is needed, so it may run more than once for a channel.
void BtL_DelayedConnReq4SecurityCb(uint8_t channel, uint32_t success, BtHConnRec *link)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s - idx %d | success %x", __func__, channel,
            static_cast<unsigned>(success));
    if (!AZURN_CHECK(link != nullptr && channel < BTL_MAX_CO_CH, "lpconn && idx < 8"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.state == BTL_ST_IDLE)
        return;
    // A close asked while security ran ends here, as a failure does.
    if (success == 0 || being_stopped(ch.UserHandle) != 0 || ch.state == BTL_ST_W4_CLOSE) {
        BtL_Treat_Disconnection(channel);
        return;
    }
    BTL_CONN *c = BtL_FindConnByHandle(link->ConnHnd);
    if (!AZURN_CHECK(c != nullptr, "cidx < 6") ||
        !AZURN_CHECK(c->type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == conn->type"))
        return;
    // Nothing is sent while the information exchange runs, from an unexpected state, or for a
    // channel that the peer opened.
    if (c->u.bredr.exchangeState == BTL_XCHG_INFO ||
        (ch.state != BTL_ST_CLOSED && ch.state != BTL_ST_W4_SECURITY) || ch.role != 0)
        return;
    {
        AzurnLocked lock(ch.mutex);
        ch.Conn = c;
    }
    if (BtL_NeedsSecurity(channel) != 0) {
        // Short after HCI's answer inside its own request, the channel would only get that
        // answer again: it fails as after a failed request.
        if (BtL_IsRequestingSecurity(channel) != 0) {
            BtL_Treat_Disconnection(channel);
            return;
        }
        BtL_RequestSecurity(channel, BtL_DelayedConnReq4SecurityCb);
        return;
    }
    // Fixed channels exist without a connect request, so this one goes straight to open.
    if (BtL_IsFixedChannel(channel) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "Fixed Channel %d should not have Security CB (Should not happen)", channel);
        BtL_Set_CO_Ch_State(&ch, BTL_ST_OPEN);
        return;
    }
    BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_CONNECT_RSP);
    BtL_Send_ConnectRequest(channel);
}

// Reached when both directions of configuration are agreed, for a new channel and at the end of a
// reconfiguration. The queue, the mode and the opening result belong to the first case; the link
// timeouts are looked at in both.
void BtL_Treat_ChannelOpened(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    // Read before it is overwritten, since it is what tells a reconfiguration from a first
    // opening.
    const uint32_t previous = ch.state;
    BtL_Set_CO_Ch_State(&ch, BTL_ST_OPEN);
    ch.CfgSt = BTL_CFG_NONE;
    const bool first = previous != BTL_ST_RECONFIG;
    if (first) {
        ch.connAttempts = 0;
        sup_clear_timers_by_callback(BtL_Call_XtndTimer_CBack_Config, channel);
        // From here on a late refusal with the old identifier no longer matches this channel.
        ch.localSigId = 0;
        {
            // The sender, which sees the channel open, reads its queue under these two.
            AzurnLocked lock(ch.mutex);
            BtL_Sender_LockBasicMutex();
            ch.waiting.q_head = nullptr;
            ch.waiting.q_tail = nullptr;
            ch.waiting.q_count = 0;
            ch.waiting.q_max = ch.queueDepth;
            BtL_Sender_UnlockBasicMutex();
        }
        // open_modes takes the channel's lock itself, so the block above has to release it first.
        open_modes(channel);
    }
    if (ch.ctrlType == BTH_CTRLR_TYPE_BREDR && ch.Conn != nullptr)
        apply_link_timeouts(ch);
    if (!first) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Channel reconfiguration asked");
        return;
    }
    if (!AZURN_CHECK(ch.OpeningResultCB != nullptr, "OpeningResultCB"))
        return;
    if (ch.ctrlType != BTH_CTRLR_TYPE_LE && being_stopped(ch.UserHandle) != 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "Connectionn just opened while user in stopping state, disconnect");
        opening_result(channel, 1);
        // The upper layer has just been told that the opening failed. Its callbacks are removed
        // before the disconnect, so it hears nothing more about this channel.
        ch.DataReadyCB = nullptr;
        ch.DisconnectCB = nullptr;
        BtL_SP_Disconnect(channel);
        return;
    }
    // Reported last, so that the callback finds the queue, the mode and the timeouts already set.
    opening_result(channel, 0);
}

// Advances CfgSt after our answer to the peer's request. In the plain case, LOC_SENT becomes
// LOC_OK when the peer accepts, and our success then opens the channel. In lockstep both sides
// first answer pending and then success.
void BtL_CfgAnswerSent(uint8_t channel, uint16_t result)
{
    BTL_COCH &ch = BtLCOCh[channel];
    // An answer in several parts counts once, when its last part is done.
    if (ch.continuation != 0)
        return;
    if (remote_accepted(ch))
        return;
    if (result == BTL_CFG_SUCCESS) {
        switch (ch.CfgSt) {
        case BTL_CFG_LOC_OK:
        case BTL_CFG_LOCKSTEP_LOC_OK:
            BtL_Treat_ChannelOpened(channel);
            break;
        case BTL_CFG_LOCKSTEP:
            ch.CfgSt = BTL_CFG_LOCKSTEP_REM_OK;
            break;
        default:
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "L2CAP bad state CfgSt");
            break;
        }
        return;
    }
    switch (ch.CfgSt) {
    case BTL_CFG_LOC_SENT_REM_OK:
        break;
    case BTL_CFG_LOC_OK:
        // Set before the final answer: a success counted in LOC_OK would open the channel at once,
        // while in LOCKSTEP it still waits for the peer's own success.
        ch.CfgSt = BTL_CFG_LOCKSTEP;
        if (ch.Conn != nullptr && ch.Conn->type == BTH_CTRLR_TYPE_BREDR) {
            OZL_LOG(rt_post, SUP_LOG_WARN,
                    "TODO: Should configure the BR/EDR controller with this EXTFLOWSPEC");
            BtL_Send_EmptyConfigResponseOK(channel);
        } else {
            AZURN_CHECK(false, "BTH_CTRLR_TYPE_BREDR == conn->type");
        }
        break;
    default:
        AZURN_CHECK(false, "CfgSt");
        break;
    }
}

// The counterpart of BtL_CfgAnswerSent for the peer's answer to our request; whichever of the two
// completes the pair opens the channel. In lockstep, a pending answer takes LOC_SENT to LOC_OK,
// our pending makes it LOCKSTEP, our success LOCKSTEP_REM_OK, and the peer's success opens it.
void BtL_CfgAnswerReceived(uint8_t channel, uint16_t result)
{
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.continuation != 0)
        return;
    const bool lockstep = BtL_IsLockStep(channel) != 0;
    if (result == BTL_CFG_SUCCESS) {
        switch (ch.CfgSt) {
        case BTL_CFG_LOC_SENT:
        case BTL_CFG_LOC_SENT_REM_OK:
            // In lockstep a pending answer must come first. A success before it breaks the
            // sequence, and the channel is disconnected.
            if (lockstep) {
                OZL_LOG(rt_post, SUP_LOG_ERR, "L2CAP: Unexpected CFG RSP OK received");
                BtL_Disconnect(channel);
            } else if (ch.CfgSt == BTL_CFG_LOC_SENT) {
                ch.CfgSt = BTL_CFG_LOC_OK;
            } else {
                BtL_Treat_ChannelOpened(channel);
            }
            break;
        case BTL_CFG_LOCKSTEP:
            ch.CfgSt = BTL_CFG_LOCKSTEP_LOC_OK;
            break;
        case BTL_CFG_LOCKSTEP_REM_OK:
            BtL_Treat_ChannelOpened(channel);
            break;
        default:
            AZURN_CHECK(false, "CfgSt");
            break;
        }
        return;
    }
    // Without lockstep a pending answer has no meaning on BR/EDR, so it is ignored and CfgSt stays
    // as it was.
    if (ch.ctrlType == BTH_CTRLR_TYPE_BREDR && !lockstep) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "L2CAP: Unexpected CFG RSP PND received");
        return;
    }
    switch (ch.CfgSt) {
    case BTL_CFG_LOC_SENT_REM_OK:
        // Our pending answer went out earlier and the peer's has now arrived, so both sides are
        // ready for the final success, which is sent at once.
        ch.CfgSt = BTL_CFG_LOCKSTEP;
        OZL_LOG(rt_post, SUP_LOG_WARN,
                "TODO: Should configure the BR/EDR controller with this EXTFLOWSPEC");
        BtL_Send_EmptyConfigResponseOK(channel);
        break;
    case BTL_CFG_LOCKSTEP_REM_OK:
        // Our final success is already out. A further pending answer changes nothing, and the
        // peer's success is still awaited.
        OZL_LOG(rt_post, SUP_LOG_WARN, "DROP");
        break;
    case BTL_CFG_LOC_SENT:
        // The peer's pending answer counts as agreement to our request; our own answer is still to
        // come.
        ch.CfgSt = BTL_CFG_LOC_OK;
        break;
    default:
        AZURN_CHECK(false, "CfgSt");
        break;
    }
}

} // extern "C"
