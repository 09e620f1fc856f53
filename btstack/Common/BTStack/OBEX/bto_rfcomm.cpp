// OBEX over RFCOMM: registration, opening and closing a slot's link, credits, sending, and the
// reassembly of OBEX packets from RFCOMM frames.
#include "bto_transport.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"

namespace
{

// Carries the packets of connection slots over RFCOMM links. BtO_RFCOMM_Init hands a table of
// functions to the transport layer, through which slots are opened, sent on and closed. Link
// events arrive in BtO_RFCOMM_CMCb, which finds the slot by its connection index, updates it and
// posts a command to the core. Frames arrive in BtO_RFCOMM_RdBufCb and gather in the slot's
// rxBuffer until the length in the OBEX prefix is reached. Credits given while opening,
// reassembling and sending let the peer go on.
constexpr uint8_t kRefusal[BTO_REFUSE_LENGTH] = {0x60, 0x00, 0x07, 0x10, 0x00, 0x00, 0xFF};
constexpr uint16_t kRfcommPrefix = 3;

// Both halves of the index are checked, session and DLC slot. BtO_RFCOMM_Open also uses this to
// recognise a failed open.
bool valid_id(BTR_CONN_IDX id)
{
    return BTR_CONN_SESSION(id) < BTR_MAX_CONN && BTR_CONN_SLOT(id) < BTR_MAX_DLCI;
}

// The slot of a live RFCOMM link, BTO_NONE when none.
uint16_t slot_of(BTR_CONN_IDX id)
{
    if (!valid_id(id))
        return BTO_NONE;
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++) {
        const BTO_CONN &c = BtOConn[i];
        // A free or disposed slot can still hold an old index, so the index alone proves nothing.
        // Those slots are left to stale_slot_of.
        if (c.rfcommConnId == id && c.lowerLayer != BTO_LL_L2CAP && c.state != BTO_SLOT_FREE &&
            c.state != BTO_SLOT_DISPOSED)
            return i;
    }
    return BTO_NONE;
}

// A slot that still names the link although it is free or disposed.
uint16_t stale_slot_of(BTR_CONN_IDX id)
{
    // The state is not looked at: the caller has already failed with slot_of for a valid index, so
    // a match here is free or disposed.
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++)
        if (BtOConn[i].rfcommConnId == id && BtOConn[i].lowerLayer != BTO_LL_L2CAP)
            return i;
    return BTO_NONE;
}

void incoming(BTR_CONN_IDX id)
{
    const uint16_t scn = BtR_API_GetLocalSCN(id);
    const uint16_t user = BtO_CONN_UserOf(BtR_API_GetBdaddr(id));
    const uint16_t slot = BtO_CORE_IncomingConn(user, BTO_LL_RFCOMM, scn);
    // The link itself is not closed here. If data arrives on it while no slot names it,
    // BtO_RFCOMM_RdBufCb answers with the refusal.
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "Allocating OBEX slot for incoming RFCOMM connection failed (sIdx:%d dIdx:%d)",
                BTR_CONN_SESSION(id), BTR_CONN_SLOT(id));
        return;
    }
    // The index has to be stored before the credits, since BtO_RFCOMM_GiveCredits does nothing for
    // a slot without a valid one.
    BtOConn[slot].rfcommConnId = id;
    BtOConn[slot].serverState = BTO_SVST_IDLE;
    BtO_RFCOMM_GiveCredits(slot, BTO_RFCOMM_OPEN_CREDITS);
}

// The link is gone: the slot lets go of it and hears why.
void closed(uint16_t slot, uint32_t code)
{
    BtO_RFCOMM_UnRegister_ByObexConnId(slot);
    BTO_CONN &c = BtOConn[slot];
    c.rfcommConnId = BTO_NO_RFCOMM_CONN;
    c.rfcommUlId = BTO_NONE;
    c.lowerLayer = BTO_LL_NONE;
    bto_timer_cancel(slot);
    // The core is told last, so whoever handles the event finds the link fields cleared and the
    // timer stopped.
    BtO_CORE_CmdMsg(slot, code);
}

// Releases the lock taken in BtO_RFCOMM_RdBufCb. The null pointer makes the next frame begin a new
// packet.
void drop_rx(BTO_CONN &c)
{
    BtO_BUFFER_FreeBuffer(c.rxBuffer);
    c.rxBuffer = nullptr;
}

// One more frame on the slot's packet: delivered when complete, else a credit for the next.
void reassemble(uint16_t slot, BTR_CONN_IDX id)
{
    BTO_CONN &c = BtOConn[slot];
    const int32_t held = BLM_Buf_DataLen(c.rxBuffer);
    // The packet length is unknown until the 3 prefix bytes are in, and they may be spread over
    // several frames.
    if (held < kRfcommPrefix) {
        BtO_RFCOMM_GiveCredits(slot, 1);
        return;
    }
    uint8_t prefix[kRfcommPrefix];
    if (BLM_Buf_CopyToMemEx(c.rxBuffer, prefix, kRfcommPrefix, 0) != kRfcommPrefix) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Reassemble ready Error", slot);
        BtO_RFCOMM_GiveCredits(slot, 1);
        return;
    }
    // The length is big-endian, follows the first byte and counts the whole packet with its
    // prefix: 01 2C means 300 bytes.
    const uint16_t length = static_cast<uint16_t>((prefix[1] << 8) | prefix[2]);
    // A peer may not make the stack hold more than the packet size agreed.
    if (length < kRfcommPrefix || length > c.inMtu) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "[%02d]: RFCOMM Invalid packet length %d (in MTU %d) - Closing Connection sIdx:%d "
                "dIdx:%d",
                slot, length, c.inMtu, BTR_CONN_SESSION(id), BTR_CONN_SLOT(id));
        // The partial packet goes before the close, so nothing of it is left on the slot.
        drop_rx(c);
        BtO_RFCOMM_Close(slot);
        return;
    }
    // A packet of 300 bytes in frames of 127, 127 and 46 gets a credit at 127 and another at 254,
    // and is delivered at 300.
    if (length > held) {
        BtO_RFCOMM_GiveCredits(slot, 1);
        return;
    }
    // The surplus is only logged. The whole chain is delivered, and nothing is kept back for a
    // next packet.
    if (length < held)
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "[%02d]: Reassemble error: There is more data in buffer then expected![%d/%d]",
                slot, static_cast<int>(held), length);
    // No credit is given on delivery; the next one comes with BtO_RFCOMM_Send. The slot's lock is
    // dropped right after, so a receiver that keeps the data needs a lock of its own, as
    // BtO_PACKET_Alloc takes.
    BtO_CORE_DataReady(slot, c.rxBuffer, BTO_ORIGIN_RFCOMM);
    drop_rx(c);
}

} // namespace

extern "C" {

// The length is both input and output: the room in the buffer going in, 7 coming out. If the check
// fails, neither is changed.
void BtO_CORE_GetRefuseConnData(uint8_t *buffer, uint16_t *length)
{
    if (!AZURN_CHECK(buffer != nullptr && length != nullptr && *length >= BTO_REFUSE_LENGTH,
                     "length>=7"))
        return;
    for (uint16_t i = 0; i < BTO_REFUSE_LENGTH; i++)
        buffer[i] = kRefusal[i];
    *length = BTO_REFUSE_LENGTH;
}

void BtO_RFCOMM_Init(void)
{
    // The table is static because its address is handed on and must stay valid after this function
    // returns. Users of the table have to test the null entries before calling them.
    static const BTO_TRANSPORT kRfcomm = {
        .registerService = BtO_RFCOMM_Register,
        .changeSecurityLevel = BtO_RFCOMM_ChangeSecurityLevel,
        .send = BtO_RFCOMM_Send,
        .pauseIncoming = nullptr,
        .resumeIncoming = nullptr,
        .getPdu = nullptr,
        .addTrafficRequirement = nullptr,
        .clearTrafficRequirement = nullptr,
        .allocBuffer =
            [](uint16_t slot, uint16_t header, uint32_t length) {
                return BtR_API_AllocBuffer(BtOConn[slot].rfcommConnId, header, length);
            },
        .footerSpace =
            [](uint16_t slot) { return BtR_FooterRequiredSpace(BtOConn[slot].rfcommConnId); },
        .open = BtO_RFCOMM_Open,
        .close = BtO_RFCOMM_Close,
        .unregister = BtO_RFCOMM_UnRegister_ByObexConnId,
    };
    BtO_RegisterRfcommTransport(&kRfcomm);
}

// The registration id is reduced to success or failure here, whereas BtO_RFCOMM_Open keeps its id
// on the slot so that it can be unregistered.
uint32_t BtO_RFCOMM_Register(uint16_t scn, uint16_t securityLevel, uint32_t service)
{
    return BtR_API_RegisterBlmBufUL(BtO_RFCOMM_CMCb, BtO_RFCOMM_RdBufCb, BtO_RFCOMM_AcceptCB, scn,
                                    securityLevel, service) == BTR_NONE
               ? 0
               : 1;
}

// Every link is accepted at this point. Whether a slot can take it is settled later, in incoming.
uint32_t BtO_RFCOMM_AcceptCB(uint16_t, BTR_CONN_IDX)
{
    return 1;
}

uint32_t BtO_RFCOMM_ChangeSecurityLevel(uint16_t scn, uint16_t level)
{
    return BtR_API_UpdateSecLvl_ByScn(scn, level) == BTR_NONE ? 0 : 1;
}

// Clearing the id makes a second call do nothing, so a failed open, a lost link and the transport
// table can all use it.
void BtO_RFCOMM_UnRegister_ByObexConnId(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].rfcommUlId == BTO_NONE)
        return;
    BtR_API_UnRegisterUL(BtOConn[slot].rfcommUlId);
    BtOConn[slot].rfcommUlId = BTO_NONE;
}

// Does nothing, without a log, while the slot is not on RFCOMM or has no valid index. The slot's
// credits field adds up what has been given.
void BtO_RFCOMM_GiveCredits(uint16_t slot, uint8_t count)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    if (c.lowerLayer != BTO_LL_RFCOMM || !valid_id(c.rfcommConnId))
        return;
    BtR_API_SendCredit(c.rfcommConnId, count);
    c.credits += count;
}

// A 1 means the attempt has started, not that the link is up; that arrives as
// BTO_LL_EVT_CONNECTED. Once the slot is accepted, a 0 has already been announced as
// BTO_LL_EVT_CONNECT_FAILED, so the caller need not post it again.
uint32_t BtO_RFCOMM_Open(uint16_t slot, uint16_t remoteScn)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    c.lowerLayer = BTO_LL_RFCOMM;
    c.rfcommUlId =
        BtR_API_RegisterBlmBufUL(BtO_RFCOMM_CMCb, BtO_RFCOMM_RdBufCb, BtO_RFCOMM_AcceptCB,
                                 BTR_SCN_NONE, c.secLevel, c.service);
    if (c.rfcommUlId == BTR_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: No more RFCOMM Upper Layer slots available", slot);
        BtO_CORE_CmdMsg(slot, BTO_LL_EVT_CONNECT_FAILED);
        return 0;
    }
    c.rfcommConnId = BtR_API_Open(c.user, static_cast<uint8_t>(remoteScn), c.rfcommUlId);
    if (!valid_id(c.rfcommConnId)) {
        // The marker replaces the invalid result so that no later event matches it, and the
        // registration made above is given back.
        c.rfcommConnId = BTO_NO_RFCOMM_CONN;
        BtO_RFCOMM_UnRegister_ByObexConnId(slot);
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Opening RFCOMM failed", slot);
        BtO_CORE_CmdMsg(slot, BTO_LL_EVT_CONNECT_FAILED);
        return 0;
    }
    c.remoteScn = remoteScn;
    // Limits the wait for the link. The connect confirmation or the loss of the link cancels it.
    bto_timer_arm(slot, c.timeouts[BTO_TIMEOUT_CONNECT_LL]);
    return 1;
}

uint32_t BtO_RFCOMM_Close(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    if (c.lowerLayer != BTO_LL_RFCOMM) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: RFCOMM Close Ignored (Wrong LowerLayer %d)", slot,
                c.lowerLayer);
        return 0;
    }
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: RFCOMM Closing (DLCI:%d)", slot,
            BtR_API_GetDLCI(c.rfcommConnId));
    // The state is set before the close is asked for. A terminating slot is still found by
    // slot_of, so the disconnect event reaches it, and only then are its link fields cleared.
    c.state = BTO_SLOT_TERMINATING;
    BtR_API_Close(c.rfcommConnId);
    return 1;
}

uint32_t BtO_RFCOMM_Send(uint16_t slot, BLM_BUF *buffer)
{
    if (buffer == nullptr || !bto_slot_ok(slot, __func__))
        return 0;
    // The credit goes out ahead of the data, so the peer already has leave to send its answer. It
    // is given even if the write then fails.
    BtO_RFCOMM_GiveCredits(slot, 1);
    // The caller's reference goes with the chain: RFCOMM cuts it into frames, which L2CAP's
    // sender thread may be sending and freeing before the write returns.
    if (BtR_API_WriteBuf(BtOConn[slot].rfcommConnId, buffer) == BTR_NONE)
        return 0;
    // This says that RFCOMM took the chain. BTO_LL_EVT_SENT follows separately, on
    // BTR_CM_TX_READY.
    BtO_CORE_CmdMsg(slot, BTO_LL_EVT_WRITTEN);
    return 1;
}

void BtO_RFCOMM_CMCb(BTR_CONN_IDX rfcommId, uint32_t event, uint32_t)
{
    // A new incoming link has no slot yet, so it must be handled before the lookup below, which
    // would report it as unknown.
    if (event == BTR_CM_CONNECT_IND && valid_id(rfcommId))
        return incoming(rfcommId);
    const uint16_t slot = slot_of(rfcommId);
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "BtO_RFCOMM_CMCb with unknown RfCommId : sIdx:%d dIdx:%d (Unknown Connection)",
                BTR_CONN_SESSION(rfcommId), BTR_CONN_SLOT(rfcommId));
        return;
    }
    switch (event) {
    case BTR_CM_CONNECT_CFM:
        BtO_RFCOMM_GiveCredits(slot, BTO_RFCOMM_OPEN_CREDITS);
        bto_timer_cancel(slot);
        BtO_CORE_CmdMsg(slot, BTO_LL_EVT_CONNECTED);
        break;
    case BTR_CM_DISCONNECT_CFM:
        closed(slot, BTO_LL_EVT_CLOSED);
        break;
    case BTR_CM_DISCONNECT_IND:
        closed(slot, BTO_LL_EVT_DISCONNECTED);
        break;
    case BTR_CM_CONNECT_FAILED:
        closed(slot, BTO_LL_EVT_CONNECT_FAILED);
        break;
    case BTR_CM_TX_READY:
        BtO_CORE_CmdMsg(slot, BTO_LL_EVT_SENT);
        break;
    case BTR_CM_ALREADY_EXIST:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: RFCOMM BTR_CM_ALREADY_EXIST: Someone is trying to use our connection",
                slot);
        break;
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: RFCOMM Unwanted message", slot);
        AZURN_CHECK(false, "FALSE");
    }
}

void BtO_RFCOMM_RdBufCb(BTR_CONN_IDX rfcommId, BLM_BUF *buffer, uint32_t dataEvent)
{
    if (!valid_id(rfcommId))
        return;
    const uint16_t slot = slot_of(rfcommId);
    if (slot == BTO_NONE) {
        // A link that no slot has ever named, or names any longer, gets the refusal bytes. One
        // still named by a free or disposed slot is only logged.
        const uint16_t stale = stale_slot_of(rfcommId);
        if (stale == BTO_NONE)
            BtR_API_Write(rfcommId, kRefusal, BTO_REFUSE_LENGTH);
        else if (BtOConn[stale].state == BTO_SLOT_DISPOSED)
            OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                    "[%02d]: RFCOMM Traffic on disposed slot sIdx:%d dIdx:%d", stale,
                    BTR_CONN_SESSION(rfcommId), BTR_CONN_SLOT(rfcommId));
        else
            OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                    "[%02d]: RFCOMM Traffic on valid but free slot : sIdx:%d dIdx:%d", stale,
                    BTR_CONN_SESSION(rfcommId), BTR_CONN_SLOT(rfcommId));
        return;
    }
    if (dataEvent != BTR_DATA_IND || buffer == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "[%02d]: RFCOMM CRC Error - Closing Connection sIdx:%d dIdx:%d", slot,
                BTR_CONN_SESSION(rfcommId), BTR_CONN_SLOT(rfcommId));
        BtO_RFCOMM_Close(slot);
        return;
    }
    BTO_CONN &c = BtOConn[slot];
    // The buffer is kept after this callback returns, so the slot needs its own lock on it.
    BLM_Buf_LockEx(buffer);
    if (c.rxBuffer == nullptr)
        c.rxBuffer = buffer;
    else
        BLM_Buf_Append(c.rxBuffer, buffer);
    reassemble(slot, rfcommId);
}

} // extern "C"
