// Sessions and DLCs coming and going: opening as initiator and as acceptor, the security
// procedure between, closing, the reactions to SABM, UA, DM and DISC, L2CAP's callbacks and
// the timers that bound every wait.
#include "azurn_assert.h"
#include "azurn_iop.h"
#include "azurn_log.h"
#include "bt_hci_interface.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"
#include "bt_hci_user_policy.h"
#include "bt_rfcomm_int.h"
#include "bt_sdp_visibility.h"
#include "ozl/sup_timer.h"

namespace
{

// L2CAP's fixed PSM for RFCOMM.
constexpr uint8_t kPsmRfcomm = 3;
constexpr uint8_t kIopWarningCode = 1;
// Shorter than BTR_OPEN_TIMEOUT_MS, so the warning comes 10 seconds before a stalled opening is
// given up.
constexpr uint64_t kIopWarningDelayMs = 20000;
// The highest DLCI, channel 30 with the direction bit set. Checking against it keeps the shifts
// into the 64-bit timedOutMask in range.
constexpr uint8_t kDlciMaskMax = 61;

const uint8_t *address_of(const BtR_Conn &c)
{
    return reinterpret_cast<const uint8_t *>(c.bdAddr);
}

// The DLCIs still on a session (those waiting in state 1 left out when asked), each logged.
uint32_t active_dlcis(uint16_t session, bool skipWaiting, const char *format)
{
    // The result is a sum of DLCIs, not a count: 4 and 10 give 14. Since DLCI 0 is skipped, it is
    // zero exactly when no DLC was found, which is the one thing callers test.
    uint32_t sum = 0;
    for (const BtR_Dlci &d : BtRDLCI) {
        if (d.session != session || d.dlci == 0 || (skipWaiting && d.state == BTR_DLC_WAIT_SESSION))
            continue;
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, format, d.dlci);
        sum += d.dlci;
    }
    return sum;
}

// The record is reset before BtR_CheckForDisc runs; otherwise the refused DLC would still count as
// active and hold the session open.
void refuse_dlc(uint16_t session, uint16_t slot, uint8_t dlci)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "Service not connectable DM");
    BtR_send_all_except_uih(session, dlci, BTR_DM);
    BtR_Reset_Dlci(slot);
    BtR_CheckForDisc(session);
}

// Completes an incoming DLC, either straight from BtR_AckIncomingConn or from the security
// callback. The slot's ulIdx and noDelay must be filled in by then, as the QoS setup reads them.
void accept_dlc(uint16_t session, uint16_t slot)
{
    BtR_Dlci &d = BtRDLCI[slot];
    BtR_send_all_except_uih(session, d.dlci, BTR_UA);
    BtR_NotifyUpperLayer(slot, BTR_CM_CONNECT_IND, 0);
    Bt_QOS_RFCOMM_Setup(session, slot, d.ulIdx, 0, 0, 1, d.noDelay);
}

// The callback is set before the request, so that it is in place whenever the result comes. The
// caller must have put the DLC in its waiting state first, because the callback decides by that
// state what to do next.
void request_security(BtR_Conn &c, uint32_t level, uint32_t authRequirements)
{
    BtL_Set_SecurityCb(c.l2capChannel, BtR_DelayedRfcommProcess4SecurityCb);
    BtK_RequestSecuredLink(address_of(c), static_cast<uint8_t>(level),
                           static_cast<uint8_t>(authRequirements));
}

// Brings up a new L2CAP channel for a session record that is kept because a DLC still waits on it.
void reconnect_l2cap(uint16_t session, BtR_Conn &c)
{
    BtR_L2CAP_Settings.blob = session;
    // Pending has to be set before the connect call: BtR_L2CAP_OpeningResultCB takes a free
    // channel to mean that the session was removed, and would close the new channel.
    c.l2capChannel = BTR_L2CAP_PENDING;
    if (BtL_SP_Connect(address_of(c), kPsmRfcomm, &BtR_L2CAP_Settings, nullptr, nullptr) ==
        BTR_L2CAP_FREE) {
        const uint16_t slot = BtR_find_pending_dlci(session);
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
                "RFCOMM: Cannot create l2cap connection for session %d and DLCI %d", session,
                slot != BTR_NONE ? BtRDLCI[slot].dlci : 0);
        BtR_Remove_Conn(session);
    }
}

// Decides on a peer's SABM for a data DLCI. The checks run in order: slot, connectable service,
// the global accept callback, registered upper layer, security, and last the upper layer's own
// acceptCb. A refusal sends DM; a pass ends in BtR_AckIncomingConn, at once or later.
void accept_sabm(uint16_t session, uint8_t dlci)
{
    BtR_Conn &c = BtRConn[session];
    uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot != BTR_NONE) {
        // A SABM on a DLC that is already open gets DM and leaves the open DLC as it is. In other
        // states the existing record is reused.
        if (BtRDLCI[slot].state == BTR_DLC_OPEN) {
            BtR_send_all_except_uih(session, dlci, BTR_DM);
            return;
        }
    } else {
        slot = BtR_open_new_dlci(session, dlci);
        if (slot == BTR_NONE) {
            BtR_send_all_except_uih(session, dlci, BTR_DM);
            return;
        }
        BtRDLCI[slot].dlci = dlci;
    }
    BtR_Dlci &d = BtRDLCI[slot];
    d.state = BTR_DLC_ACCEPTED;
    // Dropping the direction bit gives the server channel: DLCI 10 and 11 both belong to channel
    // 5.
    const uint8_t channel = dlci >> 1;
    const uint16_t ul = BtR_Find_SCN_Ul(channel);
    d.ulIdx = ul;
    if (ul != BTR_NONE && BtRRegisteredUl[ul].connectable == 0) {
        refuse_dlc(session, slot, dlci);
        return;
    }
    // Asked before the missing upper layer is handled, so this callback also sees channels nobody
    // has registered. Zero means refuse.
    if (BtRAacceptConnCB != nullptr &&
        BtRAacceptConnCB(c.userHandle, BtS_API_GetServiceRechandleFromLocalSCN(channel), channel) ==
            0) {
        refuse_dlc(session, slot, dlci);
        return;
    }
    if (ul == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "SCN forbidden or UL not found");
        BtR_Reset_Dlci(slot);
        BtR_send_all_except_uih(session, dlci, BTR_DM);
        BtR_CheckForDisc(session);
        return;
    }
    const BtR_UpperLayer &r = BtRRegisteredUl[ul];
    d.noDelay = r.noDelay;
    const uint8_t level = static_cast<uint8_t>(r.secLevel);
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: Check secLevel | current %d | required %d",
            BtH_GetCurrentSecLevelEx(address_of(c)), level);
    if (BtH_IsSecLevelOK(address_of(c), level) == 0) {
        // No answer goes to the peer yet. BtR_DelayedRfcommProcess4SecurityCb looks for this state
        // and then sends UA or DM.
        d.state = BTR_DLC_WAIT_SECURITY;
        request_security(c, level, r.authRequirements & 0xFFu);
        return;
    }
    BtR_CancelOpening(slot);
    if (r.acceptCb == nullptr) {
        BtR_AckIncomingConn(slot, 1);
        return;
    }
    // Zero refuses. Otherwise, with ackNeeded set, nothing is sent here and the upper layer must
    // call BtR_AckIncomingConn itself; without it the DLC is accepted right away.
    if (r.acceptCb(ul, BTR_CONN_IDX_MAKE(session, slot)) == 0)
        BtR_AckIncomingConn(slot, 0);
    else if (r.ackNeeded == 0)
        BtR_AckIncomingConn(slot, 1);
}

} // namespace

extern "C" {

// One record shared by all sessions. The code that connects or accepts an L2CAP channel writes the
// session index into blob just before handing the record over, so the two steps must stay
// together. The initialisers are positional and follow the field order of BtL_ULsettings.
BtL_ULsettings BtR_L2CAP_Settings = {BtR_L2CAP_DisconnectCB,
                                     BtR_L2CAP_OpeningResultCB,
                                     BtR_L2CAP_DataReadyCB,
                                     BtR_L2CAP_DataSentCB,
                                     nullptr,
                                     0xFFFF,
                                     0x0FA0,
                                     BTR_N1_MAX,
                                     BTR_N1_MAX,
                                     1,
                                     0x00,
                                     0x05,
                                     0};

// Must run while the record still holds its session, since the timer is found by the index made of
// session and slot. Clearing warningId keeps a second call from cancelling the same warning again.
void BtR_CancelOpening(uint16_t slot)
{
    if (slot >= BTR_MAX_DLCI)
        return;
    BtR_Dlci &d = BtRDLCI[slot];
    if (d.session < BTR_MAX_CONN)
        sup_clear_timers_by_callback(BtR_RejConn_onTimeout, BTR_CONN_IDX_MAKE(d.session, slot));
    Azurn_Iop_CancelWarningTimed(d.warningId);
    d.warningId = AZURN_IOP_NO_TIMER;
}

void BtR_FailOpening(uint16_t slot)
{
    BtR_CancelOpening(slot);
    // Notified before the reset, while the record still names its upper layer.
    BtR_NotifyUpperLayer(slot, BTR_CM_CONNECT_FAILED, 0);
    BtR_Reset_Dlci(slot);
}

// Starts an outgoing DLC and returns its index, or BTR_CONN_IDX_INVALID if nothing was started.
// The index doesn't mean connected: depending on the session, the DLC waits for it, waits for
// security or sends PN at once, and the outcome arrives later as an event.
BTR_CONN_IDX BtR_Open_ChannelEx(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                                uint32_t secLevel, uint8_t authRequirements, uint8_t noDelay)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "BtR_Open_Channel | channel %d | secLevel = %d", channel,
            secLevel);
    if (channel < 1 || channel > 30) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: invalid remote channel %d", channel);
        return BTR_CONN_IDX_INVALID;
    }
    if (!AZURN_CHECK(ulIdx < BTR_MAX_UL, "Ulid < BTR_MAX_UL"))
        return BTR_CONN_IDX_INVALID;
    const uint16_t found = BtR_Conn_CheckAlloc(address, secLevel, authRequirements);
    if (found == BTR_NONE)
        return BTR_CONN_IDX_INVALID;
    // The low 15 bits are the session and the top bit marks one that is already open: 0x8001 is
    // open session 1. BTR_NONE must be ruled out before this split.
    const uint16_t session = found & 0x7FFFu;
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "rfcomm Open failed : %d", session);
        return BTR_CONN_IDX_INVALID;
    }
    BtR_Conn &c = BtRConn[session];
    const bool open = (found & 0x8000u) != 0;
    if (open) {
        // A session shared by several DLCs only has its level raised, so a later, less demanding
        // service can't lower what an earlier one asked for. The authentication requirements
        // follow the same rule, with BTR_AUTH_NONE replaced by whatever comes.
        if (secLevel > c.secLevel)
            c.secLevel = secLevel;
        if (c.authRequirements == BTR_AUTH_NONE ||
            (authRequirements != BTR_AUTH_NONE && authRequirements > c.authRequirements))
            c.authRequirements = authRequirements;
    } else {
        if (c.state == BTR_DISCONNECTING)
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM BTR_DISCONNECTING state");
        c.state = BTR_SESSION_CONNECTING;
        c.secLevel = secLevel;
    }
    // The low bit depends on who started the session. Channel 5 becomes DLCI 10 when this side is
    // the initiator, or will be for a new session, and 11 when the peer is.
    const uint8_t dlci = static_cast<uint8_t>(channel * 2u + (open && c.initiator == 0 ? 1u : 0u));
    const uint16_t existing = BtR_dlci2idx(session, dlci);
    if (existing != BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "DLCI already in use");
        // The requester learns the index of the DLC that holds the DLCI through the event, while
        // the return value stays invalid. The existing DLC isn't touched.
        if (BtRRegisteredUl[ulIdx].eventCb != nullptr)
            BtRRegisteredUl[ulIdx].eventCb(BTR_CONN_IDX_MAKE(session, existing),
                                           BTR_CM_ALREADY_EXIST, 0);
        return BTR_CONN_IDX_INVALID;
    }
    const uint16_t slot = BtR_open_new_dlci(session, dlci);
    if (slot == BTR_NONE) {
        // With no slot left, a session that carries no other DLC has no use and is closed.
        BtR_CheckForDisc(session);
        return BTR_CONN_IDX_INVALID;
    }
    // Forgets an earlier timeout on this DLCI, so that BtR_Rx_UA doesn't answer a UA with DISC on
    // account of the old attempt.
    c.timedOutMask &= ~(1ull << dlci);
    BtR_Dlci &d = BtRDLCI[slot];
    d.dlci = dlci;
    d.ulIdx = ulIdx;
    d.noDelay = noDelay;
    if (!open) {
        d.state = BTR_DLC_WAIT_SESSION;
    } else if (c.state == BTR_DISCONNECTING) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
                "RFCOMM session %d is disconnecting, saving connection request in dlci %d", session,
                dlci);
        // The request outlives the closing session: BtR_L2CAP_DisconnectCB finds a DLC in this
        // state and connects L2CAP again for it.
        d.state = BTR_DLC_WAIT_SESSION;
    } else {
        // Set before security is requested, because the security callback sends PN for DLCs in
        // exactly this state.
        d.state = BTR_DLC_PN;
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: Check secLevel | current %d | required %d",
                BtH_GetCurrentSecLevelEx(address_of(c)), c.secLevel);
        if (BtH_IsSecLevelOK(address_of(c), static_cast<uint8_t>(c.secLevel)) == 0)
            request_security(c, c.secLevel, c.authRequirements);
        else
            BtR_message_PN(session, BTR_CR, dlci, btr_offer_n1(c));
    }
    const BTR_CONN_IDX idx = BTR_CONN_IDX_MAKE(session, slot);
    Bt_QOS_RFCOMM_Setup(session, slot, ulIdx, 0, 0, 1, noDelay);
    // Slots are reused, so a timer left from an earlier DLC with the same index is cleared before
    // the new 30 second limit is armed.
    sup_clear_timers_by_callback(BtR_RejConn_onTimeout, idx);
    btr_set_timer(BtR_RejConn_onTimeout, BTR_OPEN_TIMEOUT_MS, idx, nullptr);
    Azurn_Iop_CancelWarningTimed(d.warningId);
    d.warningId = Azurn_Iop_SendWarningTimed(kIopWarningCode,
                                             static_cast<uint8_t>(BtR_API_GetAzurnService(idx)),
                                             c.userHandle, kIopWarningDelayMs);
    return idx;
}

BTR_CONN_IDX BtR_Open_Channel(const uint8_t *address, uint8_t channel, uint16_t ulIdx,
                              uint32_t secLevel, uint8_t authRequirements)
{
    return BtR_Open_ChannelEx(address, channel, ulIdx, secLevel, authRequirements, 0);
}

// Takes the security level and authentication requirements from the upper layer's registration, so
// ulIdx must be a registered one. A user without a known address gives BTR_CONN_IDX_INVALID.
BTR_CONN_IDX BtR_API_OpenEx(uint16_t user, uint8_t channel, uint16_t ulIdx, uint8_t noDelay)
{
    if (!AZURN_CHECK(ulIdx < BTR_MAX_UL, "Ulid < BTR_MAX_UL"))
        return BTR_CONN_IDX_INVALID;
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    const uint8_t *address = users != nullptr ? users->addressOf(user) : nullptr;
    if (address == nullptr)
        return BTR_CONN_IDX_INVALID;
    BtK_CM_BBSetConnMode(user, 0, nullptr);
    const BtR_UpperLayer &r = BtRRegisteredUl[ulIdx];
    return BtR_Open_ChannelEx(address, channel, ulIdx, r.secLevel,
                              static_cast<uint8_t>(r.authRequirements), noDelay);
}

BTR_CONN_IDX BtR_API_Open(uint16_t user, uint8_t channel, uint16_t ulIdx)
{
    return BtR_API_OpenEx(user, channel, ulIdx, 0);
}

// The second half of accepting, called by accept_sabm or later by an upper layer with ackNeeded.
// It takes a slot, not a connection index. An answer for a slot whose record is empty is ignored.
void BtR_AckIncomingConn(uint16_t slot, uint32_t accept)
{
    if (slot >= BTR_MAX_DLCI || BtRDLCI[slot].dlci == 0 || BtRDLCI[slot].session >= BTR_MAX_CONN)
        return;
    const uint16_t session = BtRDLCI[slot].session;
    if (accept == 0)
        refuse_dlc(session, slot, BtRDLCI[slot].dlci);
    else
        accept_dlc(session, slot);
}

// Returns 1 when DISC was sent or the DLC is already gone, and 0 for an invalid index or an
// opening cancelled on the spot. After DISC, the upper layer gets BTR_CM_DISCONNECT_CFM from
// BtR_Rx_UA or from the timeout.
uint32_t BtR_API_Close(BTR_CONN_IDX idx)
{
    if (!btr_valid(idx)) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "Rfcomm_write : invalid rfcommidx");
        return 0;
    }
    const uint16_t session = BTR_CONN_SESSION(idx);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    BtR_Conn &c = BtRConn[session];
    BtK_CM_BBSetConnMode(c.userHandle, 0, nullptr);
    BtR_Dlci &d = BtRDLCI[slot];
    // The session is compared too, as the slot may by now belong to a DLC of another session.
    if (d.state == 0 || d.session != session) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "dlci already disc");
        return 1;
    }
    // There is no L2CAP channel yet to carry a DISC, so the opening is failed locally. The session
    // record goes only if no other DLC is left on it.
    if (d.state == BTR_DLC_WAIT_SESSION && c.l2capChannel == BTR_L2CAP_PENDING) {
        BtR_FailOpening(slot);
        if (active_dlcis(session, false, "BtR_API_Close Active DLCI: %d") == 0) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "BtR_API_Close No active channel: Remove conn %d",
                    session);
            BtR_Remove_Conn(session);
        }
        return 0;
    }
    // The timeout callback acts only on a DLC in this state, so it must be set before the wait
    // begins.
    d.state = BTR_DISCONNECTING;
    BtR_send_all_except_uih(session, d.dlci, BTR_DISC);
    sup_clear_timers_by_callback(BtR_DisconnectDLCITimeoutCb, idx);
    btr_set_timer(BtR_DisconnectDLCITimeoutCb, BTR_RELEASE_TIMEOUT_MS, idx, nullptr);
    return 1;
}

// Closes the session once no DLC needs it. To be called after a DLC's record has been reset, or
// that DLC still counts. The steps are DISC on DLCI 0, then UA or a 10 second timeout, then the
// L2CAP disconnection.
void BtR_CheckForDisc(uint16_t session)
{
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "BtR_CheckForDisc RFCOMM invalid index: %d", session);
        AZURN_CHECK(false, "sIdx < BTR_MAX_CONN");
        return;
    }
    BtR_Conn &c = BtRConn[session];
    // This check replaces a delayed one that may still be running.
    sup_clear_timers_by_callback(BTR_CheckForDiscTimeout, session);
    if (c.state == BTR_SESSION_IDLE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "BtR_CheckForDisc RFCOMM channel %d not connected any more", session);
        return;
    }
    // DLCs in state 1 don't hold the session. If only DLCI 10 is waiting, the sum is 0 and the
    // session closes; BtR_L2CAP_DisconnectCB then reconnects for it.
    if (active_dlcis(session, true, "BtR_CheckForDisc Active DLCI: %d") != 0)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
            "BtR_CheckForDisc No active channel: Disconnecting signaling channel");
    c.state = BTR_DISCONNECTING;
    BtR_send_all_except_uih(session, 0, BTR_DISC);
    btr_set_timer(BtR_DisconnectControlChannelTimeoutCb, BTR_RELEASE_TIMEOUT_MS, session, nullptr);
}

void BTR_CheckForDiscTimeout(uint32_t, uint32_t session)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "BTR_CheckForDiscTimeout");
    BtR_CheckForDisc(static_cast<uint16_t>(session));
}

// Releases every waiting DLC of the session, not just the first. The state changes before the
// command goes out, so a further call doesn't send PN twice. The offered frame size is the smaller
// of the MTU and 1013: an MTU of 672 offers 672, one of 2000 offers 1013.
void BtR_SendPendingPN(uint16_t session)
{
    BtR_Conn &c = BtRConn[session];
    for (BtR_Dlci &d : BtRDLCI)
        if (d.session == session && d.dlci != 0 && d.state == BTR_DLC_WAIT_SESSION) {
            d.state = BTR_DLC_PN;
            BtR_message_PN(session, BTR_CR, d.dlci, btr_offer_n1(c));
        }
}

void BtR_Rx_SABM(uint16_t session, uint8_t dlci)
{
    BtR_Conn &c = BtRConn[session];
    if (dlci != 0) {
        accept_sabm(session, dlci);
        return;
    }
    c.state = BTR_SESSION_OPEN;
    // The peer opened the multiplexer, so this side is the acceptor. This must be set before the
    // UA, whose C/R bit is derived from it.
    c.initiator = 0;
    BtR_send_all_except_uih(session, 0, BTR_UA);
}

// A UA doesn't say what it acknowledges, so the state decides. On DLCI 0 it ends a disconnection
// or opens the session; on a DLC in state 4 it accepts the opening, and in the other states it is
// taken as the answer to DISC.
void BtR_Rx_UA(uint16_t session, uint8_t dlci)
{
    BtR_Conn &c = BtRConn[session];
    if (dlci == 0) {
        if (c.state == BTR_DISCONNECTING) {
            sup_clear_timers_by_callback(BtR_DisconnectControlChannelTimeoutCb, session);
            // The record is not cleaned here; that is left to BtR_L2CAP_DisconnectCB.
            BtL_SP_Disconnect(c.l2capChannel);
            return;
        }
        c.state = BTR_SESSION_OPEN;
        c.initiator = 1;
        BtR_SendPendingPN(session);
        return;
    }
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "UA - Unable to find DLCI %d (sIdx=%d)", dlci, session);
        // The peer accepted a DLC that this side had already given up, and holds it open. DISC
        // closes it there, and clearing the bit makes this happen once per timeout.
        if (dlci <= kDlciMaskMax && (c.timedOutMask & (1ull << dlci)) != 0) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "Connection of DLCI %d has timed out, disconnect it",
                    dlci);
            BtR_send_all_except_uih(session, dlci, BTR_DISC);
            c.timedOutMask &= ~(1ull << dlci);
        }
        return;
    }
    BtR_Dlci &d = BtRDLCI[slot];
    if (d.state == BTR_DLC_PN_RSP) {
        // Both bits are kept, 4 + 16 = 20: the DLC is accepted, but the modem status exchange is
        // still under way, so it is not open yet.
        d.state = BTR_DLC_PN_RSP | BTR_DLC_MSC_SENT;
        // The first value byte is the DLCI with EA and C/R set: DLCI 10 gives 43, or 0x2B.
        const uint8_t own[2] = {static_cast<uint8_t>(dlci * 4u + 3u), BTR_OWN_SIGNALS};
        BtR_message_MSC(session, BTR_CR, own);
        BtR_SendPendingPN(session);
        return;
    }
    const BTR_CONN_IDX idx = BTR_CONN_IDX_MAKE(session, slot);
    sup_clear_timers_by_callback(BtR_DisconnectDLCITimeoutCb, idx);
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "Disconnection Acknowledged (sIdx:%d dIdx:%d state %d)",
            session, slot, d.state);
    BtR_NotifyUpperLayer(slot, BTR_CM_DISCONNECT_CFM, 0);
    BtR_Reset_Dlci(slot);
    BtR_CheckForDisc(session);
}

// The state gives a DM its meaning: the loss of an open or closing DLC, or the refusal of one
// being opened. The upper layer gets a different event for each.
void BtR_Rx_DM(uint16_t session, uint8_t dlci)
{
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "DM - Unable to find DLCI %d (sIdx=%d)", dlci, session);
        return;
    }
    BtR_Dlci &d = BtRDLCI[slot];
    // Nothing has been sent for this DLC yet, so the DM can't be an answer to it. The waiting
    // request is kept.
    if (d.state == BTR_DLC_WAIT_SESSION) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "DM - On pending DLCI %d (sIdx=%d)", dlci, session);
        return;
    }
    if (d.state == BTR_DLC_OPEN || d.state == BTR_DISCONNECTING) {
        OZL_LOG(
            BT_RFCOMM, SUP_LOG_WARN,
            "DM - Received while in Connected or Disconnecting state, treat is as a disconnection");
        BtR_NotifyUpperLayer(slot, BTR_CM_DISCONNECT_IND, 0);
    } else {
        BtR_NotifyUpperLayer(slot, BTR_CM_CONNECT_FAILED, 0);
        // The opening timer is cancelled before the reset, while the record still gives its index.
        BtR_CancelOpening(slot);
    }
    BtR_Reset_Dlci(slot);
    BtR_CheckForDisc(session);
}

void BtR_Rx_DISC(uint16_t session, uint8_t dlci)
{
    BtR_Conn &c = BtRConn[session];
    if (dlci == 0) {
        sup_clear_timers_by_callback(BTR_CheckForDiscTimeout, session);
        BtR_send_all_except_uih(session, 0, BTR_UA);
        // Closing L2CAP is left to the peer after the UA. If it hasn't done so within 10 seconds,
        // the timer does it.
        btr_set_timer(BtR_DisconnectControlChannelTimeoutCb, BTR_RELEASE_TIMEOUT_MS, session,
                      nullptr);
        return;
    }
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (slot == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "DISC - Unable to find DLCI %d (sIdx=%d)", dlci, session);
        // RFCOMM answers DISC on a DLCI that isn't connected with DM rather than UA.
        BtR_send_all_except_uih(session, dlci, BTR_DM);
        return;
    }
    BtR_NotifyUpperLayer(slot, BTR_CM_DISCONNECT_IND, 0);
    sup_clear_timers_by_callback(BtR_DisconnectDLCITimeoutCb, BTR_CONN_IDX_MAKE(session, slot));
    BtR_Reset_Dlci(slot);
    if (active_dlcis(session, false, "DISC Active DLCI: %d") == 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "DISC No active channel");
        // The session isn't closed at once: the peer has one second to do it before
        // BTR_CheckForDiscTimeout sends DISC on DLCI 0. An opening requested meanwhile sees this
        // state and is saved as waiting.
        c.state = BTR_DISCONNECTING;
        sup_clear_timers_by_callback(BTR_CheckForDiscTimeout, session);
        btr_set_timer(BTR_CheckForDiscTimeout, BTR_LAST_DLC_TIMEOUT_MS, session, nullptr);
    }
    BtR_send_all_except_uih(session, dlci, BTR_UA);
}

// Resumes whatever waited for the security procedure; a nonzero result is success. On an open
// session these are incoming DLCs in state 1024 and outgoing ones in state 2. On a connecting
// session it is the L2CAP channel itself, not created yet.
void BtR_DelayedRfcommProcess4SecurityCb(uint8_t channel, uint32_t result, BtHConnRec *)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "%s %x", __func__, result);
    const uint8_t *address = BtL_SP_GetRemBdaddr(channel);
    if (address == nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "invalid SecurityCb entry");
        return;
    }
    const uint16_t session = BtR_Find_Link(address);
    if (session == BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "Rfcomm link not found: sIdx = %x", session);
        return;
    }
    BtR_Conn &c = BtRConn[session];
    if (c.state == BTR_SESSION_OPEN) {
        // One result serves the whole link, so every DLC of the session is looked at, not only the
        // one that asked.
        for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot) {
            BtR_Dlci &d = BtRDLCI[slot];
            if (d.session != session || d.dlci == 0)
                continue;
            if (d.state == BTR_DLC_WAIT_SECURITY) {
                if (result != 0 && d.ulIdx < BTR_MAX_UL) {
                    d.state = BTR_DLC_ACCEPTED;
                    BtR_CancelOpening(slot);
                    accept_dlc(session, slot);
                } else {
                    // Copied because the DM is sent after the record has been reset.
                    const uint8_t dlci = d.dlci;
                    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "security fails or UL not found");
                    BtR_Reset_Dlci(slot);
                    BtR_send_all_except_uih(session, dlci, BTR_DM);
                }
            } else if (d.state == BTR_DLC_PN) {
                // On failure the DLC stays in state 2, and its opening timer later reports the
                // failed connection. It still counts as active in the check after the loop.
                if (result != 0)
                    BtR_message_PN(session, BTR_CR, d.dlci, btr_offer_n1(c));
                else
                    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "security fails");
            }
        }
        if (result == 0)
            BtR_CheckForDisc(session);
        return;
    }
    if (c.state != BTR_SESSION_CONNECTING)
        return;
    const uint16_t pending = BtR_find_pending_dlci(session);
    if (pending == BTR_NONE)
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "dlci pending on dIdx = %x not found", pending);
    if (result == 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "cannot create l2cap conn: security failed");
        // Each waiting DLC gets its failure event before the session record they depend on is
        // removed.
        for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
            if (BtRDLCI[slot].session == session && BtRDLCI[slot].dlci != 0 &&
                BtRDLCI[slot].state == BTR_DLC_WAIT_SESSION)
                BtR_FailOpening(slot);
        BtR_Remove_Conn(session);
        return;
    }
    BtR_L2CAP_Settings.blob = session;
    c.l2capChannel = BTR_L2CAP_PENDING;
    if (BtL_SP_Connect(address_of(c), kPsmRfcomm, &BtR_L2CAP_Settings, nullptr, nullptr) ==
        BTR_L2CAP_FREE)
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "cannot create l2cap conn !!! clean rfcomm slot ?");
}

// Answers a peer's request for an L2CAP channel: 1 accepts and hands over the settings, 0 refuses.
// The session is allocated here, but is opened only by the peer's SABM on DLCI 0.
uint32_t BtR_L2CAP_ConnectCB(uint8_t channel, void **settings, void **)
{
    const uint8_t *address = BtL_SP_GetRemBdaddr(channel);
    if (!AZURN_CHECK(address != nullptr && settings != nullptr, "bdaddr && settings"))
        return 0;
    // One session per peer address: a second channel is refused even while the first is still
    // being set up.
    if (BtR_Find_Link(address) != BTR_NONE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM connection already exist or setting up");
        return 0;
    }
    // The service isn't known before a SABM names its DLCI, so the session takes the highest level
    // that any upper layer requires.
    const uint16_t session =
        BtR_Alloc_Conn(address, channel, BtR_API_GetMaxRequiredSecLevel(), BTR_AUTH_NONE);
    if (session == BTR_NONE)
        return 0;
    BtR_L2CAP_Settings.blob = session;
    *settings = &BtR_L2CAP_Settings;
    return 1;
}

// A result of 0 means the channel is open. An initiator goes on with SABM on DLCI 0, while an
// acceptor just waits for the peer's. Any other result fails the outgoing DLCs and removes the
// session.
void BtR_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t session)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    BtR_Conn &c = BtRConn[session];
    if (result == 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM L2CAP opened");
        // The session was removed while its channel was coming: nothing would ever close it.
        if (c.l2capChannel == BTR_L2CAP_FREE) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM: no session %d any more, closing L2CAP",
                    session);
            BtL_SP_Disconnect(channel);
            return;
        }
        c.l2capChannel = channel;
        c.l2capOutMTU = BtL_SP_GetOutMTU(channel);
        BtL_SP_ReadBuf(channel, &c.rxBuf);
        // The state tells the two roles apart. The initiator flag is set first since the SABM's
        // C/R bit comes from it, which makes the address byte 0x03.
        if (c.state == BTR_SESSION_CONNECTING) {
            c.initiator = 1;
            BtR_send_all_except_uih(static_cast<uint16_t>(session), 0, BTR_SABM);
        }
        return;
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM L2CAP open failed");
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot) {
        const BtR_Dlci &d = BtRDLCI[slot];
        if (d.session != session || d.dlci == 0)
            continue;
        // States 1 and 2 are openings the upper layer still waits for, so these get the failure
        // event.
        if (d.state == BTR_DLC_WAIT_SESSION || d.state == BTR_DLC_PN)
            BtR_FailOpening(slot);
        else if (d.state != 0)
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                    "RFCOMM: L2CAP KO but (s:%d/d:%d) is still in state %d", session, slot,
                    d.state);
    }
    BtR_Remove_Conn(static_cast<uint16_t>(session));
}

// The last step of closing, whichever side began it. The session is removed, unless a DLC was
// saved in state 1 during the disconnection; then the same record is used for a new connection.
void BtR_L2CAP_DisconnectCB(uint8_t, uint32_t, uint32_t session)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN")) {
        sup_clear_timers_by_callback(BtR_DisconnectControlChannelTimeoutCb, session);
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: L2CAP Disconnection  for unknown session %d",
                session);
        return;
    }
    BtR_Conn &c = BtRConn[session];
    sup_clear_timers_by_callback(BtR_DisconnectControlChannelTimeoutCb, session);
    c.rxBuf = nullptr;
    const uint16_t slot = BtR_find_pending_dlci(static_cast<uint16_t>(session));
    if (slot == BTR_NONE) {
        BtR_Remove_Conn(static_cast<uint16_t>(session));
        return;
    }
    // With this state BtR_L2CAP_OpeningResultCB sends SABM when the new channel opens, and the UA
    // to it releases the waiting DLC.
    c.state = BTR_SESSION_CONNECTING;
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: Reconnecting L2CAP for session %d and DLCI %d",
            session, BtRDLCI[slot].dlci);
    reconnect_l2cap(static_cast<uint16_t>(session), c);
}

// Gives up an opening that took too long. The upper layer is told first, while the record is
// intact; then the DLCI is remembered, the record reset and the session checked.
void BtR_RejConn_onTimeout(uint32_t msgId, uint32_t idx)
{
    if (msgId != SUP_MSG_TIMER_ONESHOT)
        return;
    if (!btr_valid(static_cast<BTR_CONN_IDX>(idx))) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "Timeout: invalid IDX");
        return;
    }
    const uint16_t session = BTR_CONN_SESSION(idx);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    BtR_Conn &c = BtRConn[session];
    sup_clear_timers_by_callback(BtR_RejConn_onTimeout, idx);
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // Pairing may wait on the user, so the opening isn't failed meanwhile. The timer is armed
    // again for 3 seconds, as often as needed.
    if (users != nullptr && users->isPairing(c.userHandle) != 0) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "BtR_RejConn_onTimeout RESCHEDULED");
        btr_set_timer(BtR_RejConn_onTimeout, BTR_OPEN_RETRY_MS, idx, nullptr);
        return;
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "BtR_RejConn_onTimeout");
    BtR_NotifyUpperLayer(slot, BTR_CM_CONNECT_FAILED, 0);
    const uint8_t dlci = BtRDLCI[slot].dlci;
    // Remembers the DLCI for a UA that comes too late: DLCI 10 sets bit 10, 0x400, which BtR_Rx_UA
    // tests. The DLCI is read before the reset.
    if (dlci != 0 && dlci <= kDlciMaskMax)
        c.timedOutMask |= 1ull << dlci;
    BtR_Reset_Dlci(slot);
    BtR_CheckForDisc(session);
}

void BtR_DisconnectDLCITimeoutCb(uint32_t, uint32_t idx)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "BtR_DisconnectDLCITimeoutCb");
    // A DLC that has left the disconnecting state was already dealt with, so a late expiry must
    // not end whatever uses the slot now.
    if (!btr_valid(static_cast<BTR_CONN_IDX>(idx)) ||
        BtRDLCI[BTR_CONN_SLOT(idx)].state != BTR_DISCONNECTING) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "Invalid conn");
        return;
    }
    const uint16_t session = BTR_CONN_SESSION(idx);
    const uint16_t slot = BTR_CONN_SLOT(idx);
    // The event carries the state, 512, where an acknowledged disconnection carries 0.
    BtR_NotifyUpperLayer(slot, BTR_CM_DISCONNECT_CFM, BtRDLCI[slot].state);
    BtR_Reset_Dlci(slot);
    BtR_Conn &c = BtRConn[session];
    if (c.state == BTR_SESSION_IDLE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "Wrong state");
        return;
    }
    // Unlike in BtR_CheckForDisc, waiting DLCs count here, so a saved request keeps the session.
    if (active_dlcis(session, false, "BtR_CheckForDisconnectControlOnTimeout Active DLCI: %d") != 0)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
            "BtR_CheckForDisconnectControlOnTimeout No active channel: Disconnecting signaling "
            "channel");
    c.state = BTR_DISCONNECTING;
    // The peer left a DISC unanswered, so no further one is sent on DLCI 0 and L2CAP is closed
    // directly.
    BtR_DisconnectControlChannelTimeoutCb(SUP_MSG_TIMER_ONESHOT, session);
}

// Ends a session whose orderly close got no answer. It is also called directly when a DLC's DISC
// timed out.
void BtR_DisconnectControlChannelTimeoutCb(uint32_t, uint32_t session)
{
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "BtR_DisconnectControlChannelTimeoutCb Wrong sIdx");
        return;
    }
    BtR_Conn &c = BtRConn[session];
    if (c.state == BTR_SESSION_IDLE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "BtR_DisconnectControlChannelTimeoutCb Wrong state");
        return;
    }
    // Neither value is a real channel, so there is nothing to disconnect and no disconnection
    // callback to wait for; the record is removed here. With a real channel,
    // BtR_L2CAP_DisconnectCB does the removal.
    if (c.l2capChannel == BTR_L2CAP_PENDING || c.l2capChannel == BTR_L2CAP_FREE) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
                "BtR_DisconnectControlChannelTimeoutCb Triggered. Removing Conn.");
        BtR_Remove_Conn(static_cast<uint16_t>(session));
        return;
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO,
            "BtR_DisconnectControlChannelTimeoutCb Triggered. Disconnecting L2CAP.");
    BtL_SP_Disconnect(c.l2capChannel);
}
}

// The callers in this module pass a null id and cancel by callback and parameter instead. The
// parameter must therefore be the same when arming and clearing: a session index or a connection
// index, depending on the callback.
void btr_set_timer(void (*callback)(uint32_t, uint32_t), uint64_t delayMs, uint32_t param,
                   int32_t *id)
{
    if (sup_set_timer(callback, delayMs, param, id, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
}
