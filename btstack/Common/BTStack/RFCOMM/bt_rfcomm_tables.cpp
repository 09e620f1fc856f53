// The session and DLC tables: allocation, lookup and release of their records.
#include <string.h>

#include "azurn_assert.h"
#include "azurn_iop.h"
#include "azurn_log.h"
#include "btk_buf.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_hci_users.h"
#include "bt_l2cap_ul_security.h"
#include "bt_rfcomm_int.h"
#include "ozl/sup_timer.h"

namespace
{

// Releases the queued frames from the oldest on, wrapping at the end of the ring, and leaves an
// empty queue that starts at index 0.
void free_sig_queue(BtR_SigQueue &q)
{
    for (; q.count > 0; --q.count) {
        BLM_BUF *&b = q.frames[q.first];
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM: Freeing SigQueue Element");
        BtK_Buf_FreeEx(b);
        b = nullptr;
        q.first = (q.first + 1) % BTR_SIG_QUEUE_CAPACITY;
    }
    q.first = 0;
    q.capacity = BTR_SIG_QUEUE_CAPACITY;
}

// What RFCOMM's users require, for L2CAP's PSM row of RFCOMM.
const BTL_UL_SECURITY kUlSecurity = {
    BtR_API_GetRequiredSecLevel, BtR_API_GetAuthenticationRequirements,
    BtR_API_GetMaxRequiredSecLevel, BtR_API_GetMinRequiredSecLevel};

// Marks the row as free but leaves its address in place, so lookups have to test l2capChannel
// before they compare addresses.
void free_session(BtR_Conn &c)
{
    c.l2capChannel = BTR_L2CAP_FREE;
    c.initiator = 0;
    c.state = BTR_SESSION_IDLE;
}

} // namespace

extern "C" {

BtR_Conn BtRConn[BTR_MAX_CONN];
// One pool shared by all sessions; a slot whose dlci is 0 is free.
BtR_Dlci BtRDLCI[BTR_MAX_DLCI];
BtR_UpperLayer BtRRegisteredUl[BTR_MAX_UL];
BtR_AcceptConnCb BtRAacceptConnCB;
uint8_t BufferRFCOMM[BTR_MAX_CONN][BTR_RX_AREA];

// Records are overwritten without releasing buffers they point to, so this must run while none are
// held.
void BtR_Init(void)
{
    for (BtR_Conn &c : BtRConn) {
        c = BtR_Conn{};
        free_session(c);
        c.authRequirements = BTR_AUTH_NONE;
        c.sigQueue.capacity = BTR_SIG_QUEUE_CAPACITY;
        c.creditFlow = 1;
    }
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        BtR_Init_Dlci(slot);
    for (BtR_UpperLayer &ul : BtRRegisteredUl) {
        ul = BtR_UpperLayer{};
        ul.channel = BTR_SCN_NONE;
    }
    BtRAacceptConnCB = nullptr;
    // Registration comes last, so that callbacks from L2CAP find the tables ready.
    BtL_RegisterULSecurity(&kUlSecurity);
    BtL_RegisterPSMConnect(BTL_PSM_RFCOMM, BtR_L2CAP_ConnectCB);
}

void BtR_Init_Dlci(uint16_t slot)
{
    if (!AZURN_CHECK(slot < BTR_MAX_DLCI, "dIdx < BTR_MAX_DLCI"))
        return;
    BtRDLCI[slot] = BtR_Dlci{};
    BtRDLCI[slot].warningId = AZURN_IOP_NO_TIMER;
    // Session 0 is a valid index, so an unused slot needs this marker. It must be set before
    // BtR_Reset_Dlci, which looks at the session.
    BtRDLCI[slot].session = BTR_NO_SESSION;
    BtR_Reset_Dlci(slot);
}

void BtR_Reset_Dlci(uint16_t slot)
{
    if (!AZURN_CHECK(slot < BTR_MAX_DLCI, "dIdx < BTR_MAX_DLCI"))
        return;
    BtR_Dlci &d = BtRDLCI[slot];
    // The opening is cancelled while the slot still has its session and DLCI, which the lines
    // below wipe.
    if (d.session < BTR_MAX_CONN)
        BtR_CancelOpening(slot);
    d.dlci = 0;
    d.state = 0;
    d.txCredits = 0;
    d.frameSize = BTR_N1_DEFAULT;
    d.ulIdx = BTR_NONE;
    d.txBusy = 0;
    d.noDelay = 0;
    d.warningId = AZURN_IOP_NO_TIMER;
    d.session = BTR_NO_SESSION;
    if (d.txBuf != nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "%s: Previous BLMBufPtr not null! (Freeing and setting to NULL)", __func__);
        BtK_Buf_FreeEx(d.txBuf);
        d.txBuf = nullptr;
    }
}

// Passing BTR_L2CAP_FREE as the channel makes this side start the L2CAP connection; another value
// only prepares the row. Either way a successful call leaves the row pending. The result is the
// session index or BTR_NONE.
uint16_t BtR_Alloc_Conn(const uint8_t *address, uint8_t l2capChannel, uint32_t secLevel,
                        uint32_t authRequirements)
{
    if (address == nullptr)
        return BTR_NONE;
    uint16_t s = 0;
    while (s < BTR_MAX_CONN && BtRConn[s].l2capChannel != BTR_L2CAP_FREE &&
           BtRConn[s].l2capChannel != BTR_L2CAP_PENDING)
        ++s;
    if (s == BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM: Could not Alloc Conn: No free connections");
        return BTR_NONE;
    }
    BtR_Conn &c = BtRConn[s];
    memcpy(c.bdAddr, address, sizeof c.bdAddr);
    c.userHandle = BtH_Users()->userFromAddress(address);
    c.secLevel = secLevel;
    c.authRequirements = authRequirements;
    c.l2capChannel = BTR_L2CAP_PENDING;
    c.timedOutMask = 0;
    c.creditFlow = 1;
    free_sig_queue(c.sigQueue);
    c.nextSlot = 0;
    if (l2capChannel == BTR_L2CAP_FREE) {
        // The settings object is shared between connections, so the row index has to be stored
        // just before each connect call.
        BtR_L2CAP_Settings.blob = s;
        if (BtL_SP_Connect(address, 3, &BtR_L2CAP_Settings, nullptr, nullptr) == BTR_L2CAP_FREE) {
            // The connect request failed, so the row is given back instead of staying pending.
            free_session(c);
            return BTR_NONE;
        }
    }
    return s;
}

// Pending rows match too, so a second request for the same peer finds the connection already being
// set up.
uint16_t BtR_Find_Link(const uint8_t *address)
{
    if (address == nullptr)
        return BTR_NONE;
    for (uint16_t s = 0; s < BTR_MAX_CONN; ++s)
        if (BtRConn[s].l2capChannel != BTR_L2CAP_FREE && memcmp(BtRConn[s].bdAddr, address, 6) == 0)
            return s;
    return BTR_NONE;
}

// Bit 15 of the result tells that the link exists and is no longer pending: session 2 comes back
// as 0x8002 when up and as 2 while pending. Callers must strip the bit before using the value as
// an index.
uint16_t BtR_Conn_CheckAlloc(const uint8_t *address, uint32_t secLevel, uint32_t authRequirements)
{
    const uint16_t s = BtR_Find_Link(address);
    if (s != BTR_NONE)
        return BtRConn[s].l2capChannel != BTR_L2CAP_PENDING ? static_cast<uint16_t>(s | 0x8000u)
                                                            : s;
    return BtR_Alloc_Conn(address, BTR_L2CAP_FREE, secLevel, authRequirements);
}

void BtR_Remove_Conn(uint16_t session)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: Clear connection %d", session);
    BtR_Conn &c = BtRConn[session];
    // The row is already free when the upper layers hear of the disconnect below.
    free_session(c);
    sup_clear_timers_by_callback(BtR_DisconnectControlChannelTimeoutCb, session);
    free_sig_queue(c.sigQueue);
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot) {
        BtR_Dlci &d = BtRDLCI[slot];
        if (d.session != session || d.dlci == 0)
            continue;
        // The upper layer is told before the reset, while the slot still holds its DLCI and user.
        BtR_NotifyUpperLayer(slot, BTR_CM_DISCONNECT_IND, 0);
        // A timer left running could fire after the slot has been given to another DLC.
        sup_clear_timers_by_callback(BtR_DisconnectDLCITimeoutCb, BTR_CONN_IDX_MAKE(session, slot));
        BtR_Reset_Dlci(slot);
    }
}

uint16_t BtR_dlci2idx(uint16_t session, uint8_t dlci)
{
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "BtR_dlci2idx invalid index: %d", session);
        AZURN_CHECK(false, "sIdx < BTR_MAX_CONN");
        return BTR_NONE;
    }
    // Zero marks free slots, so searching for it could return an unused record.
    if (dlci == 0)
        return BTR_NONE;
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        if (BtRDLCI[slot].session == session && BtRDLCI[slot].dlci == dlci)
            return slot;
    return BTR_NONE;
}

// The returned slot has its session set but its dlci still 0. The caller must fill in dlci, or the
// next call may hand out the same slot.
uint16_t BtR_open_new_dlci(uint16_t session, uint8_t dlci)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return BTR_NONE;
    // A DLCI already in use gives BTR_NONE as well, so that result does not always mean a full
    // table.
    if (BtR_dlci2idx(session, dlci) != BTR_NONE)
        return BTR_NONE;
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        if (BtRDLCI[slot].dlci == 0) {
            BtR_Reset_Dlci(slot);
            BtRDLCI[slot].session = session;
            return slot;
        }
    return BTR_NONE;
}

uint16_t BtR_find_pending_dlci(uint16_t session)
{
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "BtR_find_pending_dlci invalid index: %d", session);
        return BTR_NONE;
    }
    return BtR_find_dlci_byState(session, BTR_DLC_WAIT_SESSION);
}

// The state is compared as a whole, not as a mask: a DLC with a further bit set does not match.
// With several matches the lowest slot wins.
uint16_t BtR_find_dlci_byState(uint16_t session, uint32_t state)
{
    if (session >= BTR_MAX_CONN) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_ERR, "BtR_find_dlci_byState invalid index: %d", session);
        AZURN_CHECK(false, "sIdx < BTR_MAX_CONN");
        return BTR_NONE;
    }
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        if (BtRDLCI[slot].session == session && BtRDLCI[slot].dlci != 0 &&
            BtRDLCI[slot].state == state)
            return slot;
    return BTR_NONE;
}
}
