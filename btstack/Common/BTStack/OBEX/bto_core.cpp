// The OBEX data path: received data to jobs, sending with the response timer, the resend of
// one packet, the error report, flow control and Single Response Mode.
#include "bto_core.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "btk_buf.h"
#include "bto_conn.h"
#include "bto_debug.h"
#include "bto_job.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "bto_transport.h"

namespace
{

// Moves OBEX packets between a slot's lower layer and the job queue. Received buffers are wrapped
// in packets and queued as data jobs; outgoing packets get a three-byte prefix, go to the slot's
// transport and may arm its response timer. Failed sends end in BtO_CORE_SendError, which turns
// the client's state into a failure event or ends the connection. A buffer the lower layer accepts
// is no longer the sender's; a refused one is freed here. In Single Response Mode, made-up packets
// enter through the same receive path.
constexpr uint16_t kCorePrefix = 3;
// Whole packets of a code and the big-endian length 3, with no headers. 0x10 is a continue
// response without the final bit; 0x83 is GET (0x03) with it.
constexpr uint8_t kPutContinue[kCorePrefix] = {0x10, 0x00, 0x03};
constexpr uint8_t kGetFinal[kCorePrefix] = {0x83, 0x00, 0x03};

// Level-0 inconsistencies: logged, flushed and soft-asserted.
void inconsistent(const char *text, uint16_t slot)
{
    OZL_LOG(BT_OBEX, SUP_LOG_CRIT, text, slot);
    sup_log_flush_m(nullptr);
    AZURN_CHECK(false, "FALSE");
}

// Hands the buffer to the slot's lower layer; true when it took it.
bool send_lower(uint16_t slot, BLM_BUF *buffer)
{
    switch (const uint32_t layer = BtOConn[slot].lowerLayer) {
    case BTO_LL_RFCOMM:
    case BTO_LL_L2CAP:
        return BtO_TransportOf(layer)->send(slot, buffer) != 0;
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: No Lower layer specified!", slot);
        return false;
    }
}

// Takes the packet's buffer for the lower layer, the packet letting go of it.
BLM_BUF *detach_buffer(BTO_PACKET *packet)
{
    // The lock adds a hold before the packet gives up its own, so the buffer outlives the release.
    // From here the caller has to hand it to a lower layer or free it.
    BLM_BUF *buffer = packet->buffer;
    BtO_BUFFER_LockBuffer(buffer);
    BtO_PACKET_FreeBufferReferences(packet);
    return buffer;
}

uint32_t failed_event(uint8_t state)
{
    switch (state) {
    case BTO_CLMAINST_SDPPND:
    case BTO_CLMAINST_CONNPND:
        return BTO_EVT_CONNECTION_FAILED;
    case BTO_CLMAINST_OP_CONNECT:
        return BTO_EVT_CONNECT_FAILED;
    case BTO_CLMAINST_OP_DISCONNECT:
        return BTO_EVT_DISCONNECT_FAILED;
    case BTO_CLMAINST_OP_PUT:
        return BTO_EVT_PUT_FAILED;
    case BTO_CLMAINST_OP_GET:
        return BTO_EVT_GET_FAILED;
    case BTO_CLMAINST_OP_SETPATH:
        return BTO_EVT_SETPATH_FAILED;
    case BTO_CLMAINST_OP_ACTION:
        return BTO_EVT_ACTION_FAILED;
    case BTO_CLMAINST_OP_ABORT:
        return BTO_EVT_ABORT_FAILED;
    default:
        return BTO_EVT_NONE;
    }
}

} // namespace

extern "C" {

// Queues received data for the slot instead of handling it within the call. The caller's hold on
// the buffer is left alone, so the caller still frees it, as BtO_FLOW_Event_DataWrite does.
void BtO_CORE_DataReady(uint16_t slot, BLM_BUF *buffer, uint32_t origin)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    if (BtOConn[slot].state == BTO_SLOT_FREE)
        return inconsistent(
            "[%02d]: DataReady: Data arrived for a free connection. This should not happen!", slot);
    if (buffer == nullptr)
        return inconsistent("[%02d]: DataReady: No buffer in dataReady. This should not happen!",
                            slot);
    BTO_PACKET *packet = nullptr;
    if (!BtO_PACKET_Alloc(slot, &packet, buffer, origin))
        return inconsistent("[%02d]: Packet could not be allocated. This should not happen!", slot);
    BtO_JOB_AddJob(slot, packet, BTO_JOB_DATA, 0, 0);
    BtO_PACKET_Free(packet);
}

uint32_t BtO_CORE_AllocPacketAndBuffer(uint16_t slot, BTO_PACKET **packet)
{
    BLM_BUF *buffer = BtO_BUFFER_AllocBuffer(slot);
    if (buffer == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Unable to allocate buffer for Packet. Returning Error.",
                __func__);
        return 0;
    }
    const uint32_t result = BtO_PACKET_Alloc(slot, packet, buffer, BTO_ORIGIN_LOCAL);
    // The packet holds the buffer now, so the local hold goes; when the packet could not be made,
    // this same call gives the buffer back.
    BtO_BUFFER_FreeBuffer(buffer);
    return result;
}

// A result of 1 means the slot carries on, either because the lower layer took the packet or
// because a client's failure was reported and its slot kept. The packet loses its buffer at the
// detach, so it cannot be sent twice; freeing the packet itself stays with the caller.
uint32_t BtO_CORE_SendPacket(uint16_t slot, BTO_PACKET *packet, uint8_t code, uint32_t timeoutMs)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    const char *name = BtO_DEBUG_GetCodeString(code);
    if (packet == nullptr || packet->buffer == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                packet == nullptr
                    ? "[%02d]: Sending Packet %s Failed (API misuse or missing packet)"
                    : "[%02d]: Sending Packet %s Failed (no buffer)",
                slot, name);
        return BtO_CORE_SendError(slot, BTO_ERR_SEND);
    }
    // The length field counts the prefix too: 300 bytes of headers with code 0x82 give 303, sent
    // as 82 01 2F.
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(packet->buffer)) + kCorePrefix;
    const uint8_t prefix[kCorePrefix] = {code, static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length)};
    BLM_BUF *buffer = nullptr;
    if (BtO_PACKET_PrependData(packet, prefix, kCorePrefix) != kCorePrefix) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Prepending data Failed", slot);
    } else {
        BtO_PACKET_FreeUnusedBuffers(packet);
        buffer = detach_buffer(packet);
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Sending %s(0x%x)%s [%d Bytes]", slot, name, code,
                (code & BTO_FINAL_BIT) != 0 ? " + FB" : "", static_cast<int>(length));
        if (send_lower(slot, buffer)) {
            // The timer starts only after the lower layer accepted the data; 0 means the answer is
            // not timed.
            if (timeoutMs != 0)
                bto_timer_arm(slot, timeoutMs);
            return 1;
        }
    }
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Sending %s Failed", slot, name);
    if (buffer != nullptr)
        BtO_BUFFER_FreeBuffer(buffer);
    return BtO_CORE_SendError(slot, BTO_ERR_SEND);
}

uint32_t BtO_CORE_Send(uint16_t slot, uint8_t code, uint32_t timeoutMs)
{
    BTO_PACKET *packet = nullptr;
    if (!BtO_CORE_AllocPacketAndBuffer(slot, &packet)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Sending Packet %s Failed (Unable to alloc packet)",
                slot, BtO_DEBUG_GetCodeString(code));
        return BtO_CORE_SendError(slot, BTO_ERR_SEND);
    }
    const uint32_t result = BtO_CORE_SendPacket(slot, packet, code, timeoutMs);
    BtO_PACKET_Free(packet);
    return result;
}

// The buffer goes out as it stands, with no new prefix and no timer armed. Unlike
// BtO_CORE_SendPacket, a failure gives 0 whatever the error report returns.
uint32_t BtO_CORE_ReSend(uint16_t slot, BTO_PACKET *packet)
{
    if (packet == nullptr || packet->buffer == nullptr || !bto_slot_ok(slot, __func__))
        return 0;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Re-sending", slot);
    BLM_BUF *buffer = detach_buffer(packet);
    const uint32_t lowerLayer = BtOConn[slot].lowerLayer;
    if (send_lower(slot, buffer))
        return 1;
    if (lowerLayer == BTO_LL_RFCOMM || lowerLayer == BTO_LL_L2CAP)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Re-Sending Failed", slot);
    BtO_BUFFER_FreeBuffer(buffer);
    BtO_CORE_SendError(slot, BTO_ERR_SEND);
    return 0;
}

// The slot has room for one kept buffer. No lock is taken: on 1 the caller's hold passes to the
// slot, to be freed by BtO_CORE_CheckResending; on 0 it stays with the caller.
uint32_t BtO_CORE_SaveBufferForResending(uint16_t slot, BLM_BUF *buffer)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    if (BtOConn[slot].resendBuffer != nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Possible Memory Leak with L2CAP_ResendBuffer!");
        sup_log_flush_m(nullptr);
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    BtOConn[slot].resendBuffer = buffer;
    return 1;
}

uint32_t BtO_CORE_CheckResending(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].resendBuffer == nullptr)
        return 0;
    BLM_BUF *buffer = BtOConn[slot].resendBuffer;
    // Emptied before the job is queued, so that a resend refused again can be saved anew.
    BtOConn[slot].resendBuffer = nullptr;
    BTO_PACKET *packet = nullptr;
    const uint32_t built = BtO_PACKET_Alloc(slot, &packet, buffer, BTO_ORIGIN_LOCAL);
    BtO_BUFFER_FreeBuffer(buffer);
    if (!built) {
        OZL_LOG(BT_OBEX, SUP_LOG_CRIT, "Could not allocate packet for resending");
        sup_log_flush_m(nullptr);
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
    BtO_JOB_AddJob(slot, packet, BTO_JOB_RESEND, 0, 0);
    BtO_PACKET_Free(packet);
    return 1;
}

// Ends the operation in progress and reports it. 1 means a client slot lives on in its idle state;
// 0 means a bad index or a connection being terminated. A PUT that could not be sent queues event
// 13 with error 0xFF01.
uint32_t BtO_CORE_SendError(uint16_t slot, uint32_t error)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    // Both timers stop first, or a later expiry could report the same operation again.
    bto_timer_cancel(slot);
    BtO_TIMER_ClearPopUpWarningTimer(slot);
    BTO_CONN &c = BtOConn[slot];
    if (c.role != BTO_ROLE_CLIENT) {
        BtO_CORE_TerminateConn(slot);
        return 0;
    }
    const uint8_t state = c.clientMainState;
    c.clientMainState = BTO_CLMAINST_IDLE;
    c.clientSubState = BTO_CLSUBST_IDLE;
    const uint32_t event = failed_event(state);
    if (event != BTO_EVT_NONE)
        BtO_JOB_AddJob(slot, nullptr, BTO_JOB_EVENT, event, static_cast<uint16_t>(error));
    // The connection is not up yet in these states, so the slot is given up, but only after its
    // event has been queued.
    if (state == BTO_CLMAINST_SDPPND || state == BTO_CLMAINST_CONNPND) {
        BtO_CORE_TerminateConn(slot);
        return 0;
    }
    // A session operation has no failure event yet keeps its slot. The other states without one
    // are not expected here and end the connection.
    if (event == BTO_EVT_NONE && state != BTO_CLMAINST_OP_SESSION) {
        AZURN_CHECK(false, "FALSE");
        BtO_CORE_TerminateConn(slot);
        return 0;
    }
    return 1;
}

void BtO_CORE_PauseIncomingDataFlow(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    if (BtOConn[slot].lowerLayer == BTO_LL_L2CAP)
        BtO_L2capTransport()->pauseIncoming(slot);
    else
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: RFCOMM Flow control not supported", slot);
}

void BtO_CORE_ResumeIncomingDataFlow(uint16_t slot)
{
    if (bto_slot_ok(slot, __func__) && BtOConn[slot].lowerLayer == BTO_LL_L2CAP)
        BtO_L2capTransport()->resumeIncoming(slot);
}

// Returns what the buffer layer settles on. Over L2CAP the wish is capped: an MTU of 4096 with a
// PDU of 1000 becomes 1000, so an OBEX packet is not larger than one PDU.
uint16_t BtO_CORE_SetOutMtu(uint16_t slot, uint16_t mtu)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_NONE;
    if (BtOConn[slot].lowerLayer == BTO_LL_L2CAP) {
        const uint16_t pdu = BtO_L2capTransport()->getPdu(slot);
        AZURN_CHECK(pdu != 0, "pdu!=0");
        if (pdu < mtu) {
            OZL_LOG(BT_OBEX, SUP_LOG_WARN,
                    "[%02d]: Remote set a OBEX MTU > L2CAP PDU.(using PDU size as MTU)", slot);
            mtu = pdu;
        }
    }
    return BtO_BUFFER_SetOutMTU(slot, mtu);
}

uint32_t BtO_CORE_AddDataTrafficRequirements(uint16_t slot, uint32_t a, uint32_t b)
{
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].lowerLayer != BTO_LL_L2CAP)
        return 0;
    return BtO_L2capTransport()->addTrafficRequirement(slot, a, b);
}

uint32_t BtO_CORE_ClearDataTrafficRequirements(uint16_t slot, uint32_t a)
{
    if (!bto_slot_ok(slot, __func__) || BtOConn[slot].lowerLayer != BTO_LL_L2CAP)
        return 0;
    return BtO_L2capTransport()->clearTrafficRequirement(slot, a);
}

// In Single Response Mode the peer does not answer each packet, so once data has been written a
// made-up packet triggers the next step. A client in PUT sees a continue response, a server in GET
// sees a further final GET.
void BtO_FLOW_Event_DataWrite(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    const BTO_CONN &c = BtOConn[slot];
    if (!c.srmEnabled || !c.srmActive || c.srmWaitToSend || c.srmWaitSent || c.srmServerGet)
        return;
    const uint8_t *simulated = nullptr;
    if (c.role == BTO_ROLE_CLIENT && c.clientMainState == BTO_CLMAINST_OP_PUT) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Simulating Response (PUT_CONT)", slot);
        simulated = kPutContinue;
    } else if (c.role == BTO_ROLE_SERVER && c.serverState == BTO_SVST_OP_GET) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Simulating Request (GET)", slot);
        simulated = kGetFinal;
    } else {
        return;
    }
    BLM_BUF *buffer = BtK_Buf_AllocEx(kCorePrefix, BTO_LOWER_HEADER_ROOM);
    if (!AZURN_CHECK(buffer != nullptr, "buffer"))
        return;
    BLM_Buf_ConcatFromMemEx(buffer, simulated, kCorePrefix, 0);
    BtO_CORE_DataReady(slot, buffer, BTO_ORIGIN_SRM);
    BtO_BUFFER_FreeBuffer(buffer);
}

// Leaves srmSupported as it is, since that describes the transport rather than the running
// operation.
void BtO_FLOW_TerminateSRM(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    c.srmEnabled = c.srmActive = c.srmWaitToSend = c.srmWaitSent = c.srmServerGet = 0;
}

// The buffer is not looked at; only the wait for the GET's final bit is cleared, which removes one
// obstacle to simulating in BtO_FLOW_Event_DataWrite.
void BtO_FLOW_ProcessSRM(uint16_t slot, BLM_BUF *)
{
    if (bto_slot_ok(slot, __func__))
        BtOConn[slot].srmServerGet = 0;
}

} // extern "C"
