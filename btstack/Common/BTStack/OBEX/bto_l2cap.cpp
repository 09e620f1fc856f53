// OBEX over L2CAP in enhanced retransmission mode: the settings every channel copies, opening
// and closing a slot's channel, sending with the resend of one packet, local-busy flow control,
// and L2CAP's callbacks. Connections never choose it in this system; its entries stay usable.
#include "bto_transport.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_l2cap_ertr.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"

namespace
{

// Bytes kept free ahead of the payload given to BtL_SP_Write; BtO_L2CAP_DataReadyCB builds its
// refusal behind them.
constexpr uint16_t kWriteRoom = 10;
constexpr uint8_t kNoChannel = 255;
constexpr uint32_t kBrEdr = 0;

// L2CAP's record has no result for a move: the answer is only logged by L2CAP's caller.
void move_cb(uint8_t channel, uint32_t controllerId, uint32_t context)
{
    BtO_L2CAP_MoveCB(channel, controllerId, context);
}

// The settings handed for a channel that belongs to no slot.
BtL_ULsettings unwantedSettings;
// This pair has static storage because BtO_L2CAP_ConnectCB hands out its addresses, which must
// stay valid after the call. Each unwanted channel rewrites it with the same values, so sharing it
// mixes nothing up.
BtL_ERTRsettings unwantedErtr;

// A channel without slot: only logged.
bool unwanted(uint32_t context, const char *what)
{
    // The context is the blob of the settings the channel was given: a slot number, or
    // BTO_L2CAP_NO_SLOT from the unwanted pair.
    if (context != BTO_L2CAP_NO_SLOT)
        return false;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: L2CAP Unwanted connection %s", what);
    return true;
}

bool slot_context(uint32_t context)
{
    // A context too wide for a slot number becomes 0xFFFF before the check. A plain cast would
    // turn 0x10002 into slot 2 and act on someone else's connection.
    return context != BTO_L2CAP_NO_SLOT &&
           bto_slot_ok(static_cast<uint16_t>(context > 0xFFFF ? 0xFFFF : context),
                       "BtO_L2CAP callback");
}

// Gives the slot its own copy of both templates, so that its blob and MTU can differ from those of
// other slots. The blob is set after the copy, which would overwrite it.
void copy_settings(uint16_t slot)
{
    BTO_CONN &c = BtOConn[slot];
    c.l2capSettings = BTO_L2CAPSettings;
    c.l2capErtr = BTO_L2CAPSettingsERTR;
    c.l2capSettings.blob = slot;
}

} // namespace

extern "C" {

// Filled by position, so the order has to follow BtL_ULsettings. Being const, it is never handed
// out itself: slots and the unwanted pair get copies.
const BtL_ULsettings BTO_L2CAPSettings = {
    BtO_L2CAP_DisconnectCB,
    BtO_L2CAP_OpeningResultCB,
    BtO_L2CAP_DataReadyCB,
    BtO_L2CAP_DataSentCB,
    move_cb,
    0xFFFF,
    4000,
    BTO_MTU_MAX,
    BTO_MTU_MAX,
    0,
    0,
    1,
    0xFFFF,
};

const BtL_ERTRsettings BTO_L2CAPSettingsERTR = {3,     1,    20,     20, 0,      2000,
                                                12000, 1013, 0xFFFF, 1,  nullptr};

// Unlike the two templates above, this one is passed to BtL_SP_ForceConnect directly and not
// copied into the slot.
const BtL_PSMSettings BTO_L2CAPPSMSettings = {BTO_L2CAP_OBEX_PSM, 1, 3, nullptr, 0, 0};

BLM_BUF *BtO_L2CAP_AllocBuffer(uint16_t slot, uint16_t header, uint32_t length)
{
    // The slot indexes BtOConn unchecked here, as in the footer query below, so callers must pass
    // a valid slot whose channel is set.
    return BtL_SP_AllocBuffer(static_cast<uint8_t>(BtOConn[slot].l2capChannel), header, length);
}

uint32_t BtO_L2CAP_FooterRequiredSpace(uint16_t slot)
{
    return BtL_SP_FooterRequiredSpace(static_cast<uint8_t>(BtOConn[slot].l2capChannel));
}

void BtO_L2CAP_Init(void)
{
    // Static because the registration receives its address. A user of the table has to expect null
    // for registerService, open and unregister.
    static const BTO_TRANSPORT kL2cap = {
        .registerService = nullptr,
        .changeSecurityLevel = BtO_L2CAP_ChangeSecurityLevel,
        .send = BtO_L2CAP_Send,
        .pauseIncoming = BtO_L2CAP_PauseIncomingDataFlow,
        .resumeIncoming = BtO_L2CAP_ResumeIncomingDataFlow,
        .getPdu = BtO_L2CAP_GetPDU,
        .addTrafficRequirement = BtO_L2CAP_AddDataTrafficRequirement,
        .clearTrafficRequirement = BtO_L2CAP_ClearDataTrafficRequirement,
        .allocBuffer = BtO_L2CAP_AllocBuffer,
        .footerSpace = BtO_L2CAP_FooterRequiredSpace,
        // The engine opens no link over L2CAP; a channel has no registration of its own.
        .open = nullptr,
        .close = BtO_L2CAP_Close,
        .unregister = nullptr,
    };
    BtO_RegisterL2capTransport(&kL2cap);
}

uint32_t BtO_L2CAP_Register(void)
{
    return 1;
}

uint32_t BtO_L2CAP_ChangeSecurityLevel(uint16_t psm, uint16_t level)
{
    // The level is cut to 8 bits, so callers must keep it at 255 or below; 0x102 would arrive as
    // 2.
    return BtL_SetRequiredSecurityLevel(psm, static_cast<uint8_t>(level));
}

// Starts an outgoing channel. With a valid slot, a return of 0 means the failure has already gone
// through BtO_CORE_CmdMsg, so the caller must not report it again.
uint32_t BtO_L2CAP_Open(uint16_t slot, uint16_t remotePsm, uint8_t controllerId)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    c.remotePsm = remotePsm;
    c.lowerLayer = BTO_LL_L2CAP;
    copy_settings(slot);
    // Replaces the template's BTO_MTU_MAX with the slot's own limit; it has to follow
    // copy_settings, which would reset it.
    c.l2capSettings.inMTU = c.inMtu;
    // Armed before the connect call, so that a result arriving early finds a timer to cancel.
    // BtO_L2CAP_OpeningResultCB stops it for a client, and the failure path below stops it too.
    bto_timer_arm(slot, c.timeouts[BTO_TIMEOUT_CONNECT_LL]);
    if (controllerId == kBrEdr) {
        const uint8_t channel = BtL_SP_ForceConnect(c.bdAddr, remotePsm, &c.l2capSettings,
                                                    &c.l2capErtr, &BTO_L2CAPPSMSettings);
        if (channel != kNoChannel) {
            c.l2capChannel = channel;
            // L2CAP gets the address of rxBuffer, from which BtO_L2CAP_DataReadyCB later takes the
            // received buffer.
            BtL_SP_ReadBuf(channel, &c.rxBuffer);
            return 1;
        }
    } else {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "BtO_L2CAP_Open over AMP not supported");
    }
    bto_timer_cancel(slot);
    c.l2capChannel = BTO_NONE;
    // Takes the same way as a failure reported later by callback: a client slot that is not
    // terminating then either tries its next protocol or is disposed.
    BtO_CORE_CmdMsg(slot, BTO_LL_EVT_CONNECT_FAILED);
    return 0;
}

uint32_t BtO_L2CAP_Close(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: L2CAP Closing", slot);
    BTO_CONN &c = BtOConn[slot];
    if (c.lowerLayer != BTO_LL_L2CAP) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: L2CAP Close but no L2CAP connection", slot);
        return 0;
    }
    // Set before the disconnect, so that a failure event raised meanwhile ends the slot instead of
    // making BtO_CORE_CmdMsg_Client try another protocol. The slot is not disposed here; that
    // follows from the event of BtO_L2CAP_DisconnectCB.
    c.state = BTO_SLOT_TERMINATING;
    BtL_SP_Disconnect(static_cast<uint8_t>(c.l2capChannel));
    // With the layer cleared, a second close stops at the check above and returns 0.
    c.lowerLayer = BTO_LL_NONE;
    return 1;
}

uint32_t BtO_L2CAP_Send(uint16_t slot, BLM_BUF *buffer)
{
    if (buffer == nullptr || !bto_slot_ok(slot, __func__))
        return 0;
    // A queued packet raises WRITTEN before this call returns, so callers must be ready for the
    // flow event inside their send. A full channel keeps the packet for resending, which
    // BTO_LL_EVT_SENT triggers later. Other results return 0 and raise no event.
    switch (BtL_SP_WriteBuf(static_cast<uint8_t>(BtOConn[slot].l2capChannel), buffer)) {
    case BTL_WRITE_QUEUED:
        BtO_CORE_CmdMsg(slot, BTO_LL_EVT_WRITTEN);
        return 1;
    case BTL_WRITE_FULL:
        return BtO_CORE_SaveBufferForResending(slot, buffer);
    default:
        return 0;
    }
}

// In enhanced retransmission mode a busy receiver tells its peer to hold back data frames, so
// traffic waits at the sender. The state lasts until the resume call below clears it.
void BtO_L2CAP_PauseIncomingDataFlow(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__))
        BtL_ERTR_Evt_LocalBusyDetected(static_cast<uint8_t>(BtOConn[slot].l2capChannel));
}

void BtO_L2CAP_ResumeIncomingDataFlow(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__))
        BtL_ERTR_Evt_LocalBusyClear(static_cast<uint8_t>(BtOConn[slot].l2capChannel));
}

uint16_t BtO_L2CAP_GetPDU(uint16_t slot)
{
    // Closing clears lowerLayer but leaves the old number in l2capChannel; the layer check keeps
    // that stale channel from being asked for its MTU.
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].lowerLayer != BTO_LL_L2CAP)
        return 0;
    return BtL_SP_GetOutMTU(static_cast<uint8_t>(BtOConn[slot].l2capChannel));
}

uint32_t BtO_L2CAP_AddDataTrafficRequirement(uint16_t slot, uint32_t a, uint32_t b)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    return BtL_SP_AddDataTrafficRequirements(static_cast<uint8_t>(BtOConn[slot].l2capChannel), a,
                                             b);
}

uint32_t BtO_L2CAP_ClearDataTrafficRequirement(uint16_t slot, uint32_t a)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    return BtL_SP_ClearDataTrafficRequirements(static_cast<uint8_t>(BtOConn[slot].l2capChannel), a);
}

// Answers L2CAP's question for the settings of an incoming channel. A channel that gets no slot is
// still accepted, with BTO_L2CAP_NO_SLOT as its context, so that BtO_L2CAP_DataReadyCB can answer
// its first data with an OBEX refusal. 0 is returned just for null output pointers.
uint32_t BtO_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings)
{
    if (settings == nullptr || ertrSettings == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[XX]: BtO_L2CAP_ConnectCB with invalid pointers");
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    const BTL_COCH *ch = BtL_SP_GetLPconn(channel);
    const uint16_t user = BtO_CONN_UserOf(BtL_SP_GetRemBdaddr(channel));
    // A channel L2CAP has no record of gets no slot and goes the unwanted way.
    const uint16_t slot =
        ch != nullptr ? BtO_CORE_IncomingConn(user, BTO_LL_L2CAP, ch->psm) : BTO_NONE;
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: L2CAP Unwanted connection connecting...");
        unwantedSettings = BTO_L2CAPSettings;
        unwantedSettings.blob = BTO_L2CAP_NO_SLOT;
        unwantedErtr = BTO_L2CAPSettingsERTR;
        *settings = &unwantedSettings;
        *ertrSettings = &unwantedErtr;
        return 1;
    }
    BTO_CONN &c = BtOConn[slot];
    c.l2capChannel = channel;
    copy_settings(slot);
    *settings = &c.l2capSettings;
    *ertrSettings = &c.l2capErtr;
    BtL_SP_ReadBuf(channel, &c.rxBuffer);
    return 1;
}

// Result 0 is success. The result counts just while the slot still waits for it; one that comes
// after ProcessDispose has reset the states matches neither branch and is dropped.
void BtO_L2CAP_OpeningResultCB(uint8_t, uint32_t result, uint32_t context)
{
    if (unwanted(context, "connected"))
        return;
    if (!slot_context(context))
        return;
    const uint16_t slot = static_cast<uint16_t>(context);
    BTO_CONN &c = BtOConn[slot];
    if (c.role == BTO_ROLE_CLIENT && c.clientMainState == BTO_CLMAINST_CONNPND) {
        bto_timer_cancel(slot);
        if (result != 0)
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: L2CAP Opening Result Failed (Client state: %d)",
                    slot, c.clientMainState);
        BtO_CORE_CmdMsg(slot, result == 0 ? BTO_LL_EVT_CONNECTED : BTO_LL_EVT_CONNECT_FAILED);
    } else if (c.role == BTO_ROLE_SERVER && c.serverState == BTO_SVST_LL_OPENING) {
        if (result != 0)
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: L2CAP Opening Result Failed (Server state: %d)",
                    slot, c.serverState);
        // Set here because BtO_CORE_CmdMsg_Server does nothing on CONNECTED; for a client, the
        // event handler sets the state itself.
        c.serverState = result == 0 ? BTO_SVST_IDLE : BTO_SVST_NONE;
        BtO_CORE_CmdMsg(slot, result == 0 ? BTO_LL_EVT_CONNECTED : BTO_LL_EVT_CONNECT_FAILED);
    }
}

uint32_t BtO_L2CAP_MoveCB(uint8_t, uint32_t controllerId, uint32_t context)
{
    if (unwanted(context, "move"))
        return 0;
    // Accepts a move to controller 0 and refuses others, though move_cb drops this answer.
    return controllerId == kBrEdr ? 1 : 0;
}

void BtO_L2CAP_DisconnectCB(uint8_t, uint32_t reason, uint32_t context)
{
    if (unwanted(context, "disconnected"))
        return;
    if (!slot_context(context))
        return;
    // Cleared before the event, so that a termination it leads to does not close a channel that is
    // already gone. Both event codes take the same branch in the client and server handlers.
    BtOConn[context].lowerLayer = BTO_LL_NONE;
    BtO_CORE_CmdMsg(static_cast<uint16_t>(context),
                    reason != 0 ? BTO_LL_EVT_CLOSED : BTO_LL_EVT_DISCONNECTED);
}

void BtO_L2CAP_DataSentCB(uint8_t, uint32_t context)
{
    if (unwanted(context, "data sent"))
        return;
    if (slot_context(context))
        BtO_CORE_CmdMsg(static_cast<uint16_t>(context), BTO_LL_EVT_SENT);
}

void BtO_L2CAP_DataReadyCB(uint8_t channel, uint32_t status, uint32_t, uint32_t context)
{
    // A damaged frame leaves rxBuffer untouched and reaches no handler.
    if (status == 1) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                "[%02d]: L2CAP Incoming CORRUPTED/OVERFLOW/UNDERFLOW data (ignoring)", context);
        return;
    }
    if (context >= BTO_MAX_CONN) {
        // L2CAP reads the data after room for its own header.
        uint8_t frame[kWriteRoom + BTO_REFUSE_LENGTH] = {};
        uint16_t length = BTO_REFUSE_LENGTH;
        BtO_CORE_GetRefuseConnData(frame + kWriteRoom, &length);
        // The pointer is the start of the frame, while the length counts just the refusal: its
        // bytes begin at offset 10. Passing frame + kWriteRoom would make L2CAP skip the room
        // twice.
        BtL_SP_Write(channel, length, frame);
        return;
    }
    BTO_CONN &c = BtOConn[context];
    BLM_BUF *buffer = c.rxBuffer;
    // Detached before processing, so that the slot no longer points at a buffer that is freed at
    // the end of this call.
    c.rxBuffer = nullptr;
    if (buffer == nullptr)
        return;
    BtO_CORE_DataReady(static_cast<uint16_t>(context), buffer, BTO_ORIGIN_L2CAP);
    BtO_BUFFER_FreeBuffer(buffer);
}

} // extern "C"
