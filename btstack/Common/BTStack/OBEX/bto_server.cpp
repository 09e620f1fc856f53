// The server's requests: checks, server states, the events raised to the profile, the
// responses, refusals on a refused connection, and the Connect decision.
#include "bto_server.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_service_acceptance.h"
#include "bto_auth.h"
#include "bto_client.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_debug.h"
#include "bto_job.h"
#include "bto_lifecycle.h"
#include "bto_requests.h"

#include <string.h>

namespace
{

// An OBEX packet opens with the opcode byte and a 16-bit length. A header holding text or bytes
// opens with an id byte and a 16-bit length as well, so the same 3 is also compared with header
// sizes below.
constexpr uint16_t kServerPrefix = 3;
// The 3 common bytes, then version, flags and a 16-bit maximum packet length.
constexpr uint16_t kConnectPrefix = 7;
// The 3 common bytes, then one byte of flags and one of constants.
constexpr uint16_t kSetPathPrefix = 5;
constexpr uint32_t kDump = 128;
constexpr uint8_t kHiTarget = 0x46;
constexpr uint8_t kHiWho = 0x4A;
constexpr uint8_t kSetPathBackup = 0x1;
constexpr uint8_t kSetPathNoCreate = 0x2;

using Response = uint32_t (*)(uint16_t, BTO_PACKET *, uint8_t);

// Response codes are passed around without the final bit, and it is set here just before sending:
// 0x40 goes out as 0xC0. A code that already carries the bit is unchanged.
uint8_t final_code(uint8_t code)
{
    return static_cast<uint8_t>((code & 0x7F) | BTO_FINAL_BIT);
}

const char *with(uint8_t final)
{
    return final != 0 ? "with" : "no";
}

void dump(BTO_PACKET *packet)
{
    if (packet != nullptr)
        BtO_DEBUG_DumpBufferForInfo(packet->buffer, kDump);
}

// Takes the bytes off the front of the chain, so that later header searches start at the first
// OBEX header. Anything read from the fixed prefix has to be read before this call.
void strip(BTO_PACKET *packet, uint16_t n)
{
    BLM_Buf_AdjustChainBufData(&packet->buffer, n);
}

// A response without headers, the state left as it is.
uint32_t bare(uint16_t slot, uint8_t code)
{
    return BtO_CORE_Send(slot, final_code(code), 0);
}

// What a request needs before it is taken: the states it may arrive in, its name in the log
// (empty for Connect), the length it must pass and whether an upper layer must be bound.
struct Rules {
    const char *word;   // in the wrong-state message
    const char *prefix; // before the other messages ("" or "PUT ")
    uint32_t states;    // bit per server state
    // Exclusive bound: with 2, a bare 3-byte packet passes.
    uint16_t minimum;   // the length must be above it
    bool upperLayer;
    // Answers the failures found after the state check; it also puts the server state back to
    // idle.
    Response respond;
};

// The state must be below 32 to fit the mask.
constexpr uint32_t bit(uint32_t state)
{
    return 1u << state;
}

// The shared checks; false when the request was answered. length gets the packet's length.
bool accepted(uint16_t slot, BTO_PACKET *packet, const Rules &r)
{
    BTO_CONN &c = BtOConn[slot];
    // This check comes first because the later failures are answered through r.respond, which sets
    // the state to idle. A stray SETPATH during a Put must not get that far.
    if ((r.states & bit(c.serverState)) == 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Received %s in wrong state (state: %d)", slot,
                r.word, c.serverState);
        dump(packet);
        // A stray request does not end the operation in progress.
        bare(slot, BTO_RC_BADREQ);
        return false;
    }
    uint8_t opcode = 0, final = 0;
    uint16_t length = 0;
    const char *failure = nullptr;
    // The length is only compared once the extraction has succeeded; otherwise it would still be
    // the initial 0.
    if (!BtO_HEADER_ExtractDefaultHeader(slot, packet->buffer, &opcode, &length, &final))
        failure = "[%02d]: %sUnable to extract Default Header";
    else if (length <= r.minimum)
        failure = "[%02d]: [Spec Violation] %sIncorrect packet length";
    if (failure != nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, failure, slot, r.prefix);
        dump(packet);
        r.respond(slot, nullptr, BTO_RC_BADREQ);
        return false;
    }
    // A binding index at or above BTO_MAX_UL means that no upper layer is bound. Connect and
    // Disconnect do not ask for one, so they pass even then.
    if (r.upperLayer && c.bindingIndex >= BTO_MAX_UL) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: %sNo upper layer (Sending BTO_RC_INTSERVERROR)",
                slot, r.prefix);
        dump(packet);
        r.respond(slot, nullptr, BTO_RC_INTSERVERROR);
        return false;
    }
    return true;
}

// Reads the first byte of the packet, which is the opcode only until strip has run; callers must
// ask before stripping.
bool is_final(BTO_PACKET *packet)
{
    return (BLM_Buf_ReadChar(packet->buffer, 0) & BTO_FINAL_BIT) != 0;
}

// Gives back the hold that the Connect request took with BtO_PACKET_Lock. The pointer is cleared,
// so a second call does nothing.
void release_connect_packet(BTO_CONN &c)
{
    if (c.connectPacket != nullptr) {
        BtO_PACKET_Free(c.connectPacket);
        c.connectPacket = nullptr;
    }
}

// Sends the response with the slot's own packet when none is given; fill adds the headers.
template <typename Fill>
uint32_t respond(uint16_t slot, BTO_PACKET *packet, uint8_t code, uint32_t timeoutMs, Fill fill,
                 const char *noPacket = nullptr)
{
    // Covers the senders that do no check of their own, before fill indexes BtOConn with the slot.
    if (!bto_slot_ok(slot, "BtO_SERVER_Send"))
        return 0;
    BTO_PACKET *own = nullptr;
    if (packet == nullptr) {
        // When no packet can be had, fill does not run: the server state and any parameter still
        // owed stay as they were, and the caller sees 0.
        if (!BtO_CORE_AllocPacketAndBuffer(slot, &own)) {
            if (noPacket != nullptr)
                OZL_LOG(BT_OBEX, SUP_LOG_ERR, noPacket, slot);
            return 0;
        }
        packet = own;
    }
    // The headers must be in the chain before it is sent. The state changes made by fill also
    // happen here, so they stand even if the send then fails.
    fill(packet);
    const uint32_t result = BtO_CORE_SendPacket(slot, packet, final_code(code), timeoutMs);
    // Only a packet allocated here is freed here; one passed in by the caller is not.
    if (own != nullptr)
        BtO_PACKET_Free(own);
    return result;
}

// The Single Response Mode parameter owed to the peer goes with the response.
void add_srm_parameter(BTO_CONN &c, BTO_PACKET *packet)
{
    // The debt is cleared once the parameter is in a packet, so it goes out with one response
    // only. If no packet could be allocated, this code is not reached and the next response
    // carries it.
    if (c.srmWaitToSend) {
        BtO_PACKET_PrependSRMParam(packet, 1);
        c.srmWaitToSend = 0;
        c.srmWaitSent = 1;
    }
}

// The bound is 6, so the shortest packet taken is the 7-byte prefix without headers. A Connect
// during another operation is rejected.
constexpr Rules kConnect{"CONNECT",          "",    bit(BTO_SVST_IDLE),
                         kConnectPrefix - 1, false, BtO_SERVER_Send_OP_Connect_Rsp};
constexpr Rules kDisconnect{
    "DISCONNECT", "", bit(BTO_SVST_IDLE), 2, false, BtO_SERVER_Send_OP_Disconnect_Rsp};
// Idle starts a Put and the Put state continues one, since an object may span several packets.
constexpr Rules kPut{"PUT", "PUT ", bit(BTO_SVST_IDLE) | bit(BTO_SVST_OP_PUT),
                     2,     true,   BtO_SERVER_Send_OP_Put_Rsp};
constexpr Rules kGet{"GET", "GET ", bit(BTO_SVST_IDLE) | bit(BTO_SVST_OP_GET),
                     2,     true,   BtO_SERVER_Send_OP_Get_Rsp};
constexpr Rules kSetPath{"SETPATH",          "SETPATH ", bit(BTO_SVST_IDLE),
                         kSetPathPrefix - 1, true,       BtO_SERVER_Send_OP_SetPath_Rsp};
// Idle is let in here although there is nothing to abort; the process function then answers it
// with BTO_RC_BADREQ through the Abort response.
constexpr Rules kAbort{
    "ABORT", "ABORT ", bit(BTO_SVST_IDLE) | bit(BTO_SVST_OP_PUT) | bit(BTO_SVST_OP_GET),
    2,       true,     BtO_SERVER_Send_OP_Abort_Rsp};
constexpr Rules kAction{"ACTION", "ACTION ", bit(BTO_SVST_IDLE),
                        2,        true,      BtO_SERVER_Send_OP_Action_Rsp};

struct Request {
    uint8_t opcode;
    const char *word;
    // Null for a request that is recognised but not supported, which is answered with
    // BTO_RC_NOTIMP.
    uint32_t (*process)(uint16_t, BTO_PACKET *);
    Response respond; // the answer on a refused connection
};

// Opcodes are listed without the final bit, as request_of masks it off before comparing. A row
// with a null process must be caught before the call, as must one with a null respond.
constexpr Request kRequests[] = {
    {BTO_OP_CONNECT, "Connect", BtO_SERVER_Process_OP_Connect_Req, BtO_SERVER_Send_OP_Connect_Rsp},
    {BTO_OP_DISCONNECT, "Disconnect", BtO_SERVER_Process_OP_Disconnect_Req,
     BtO_SERVER_Send_OP_Disconnect_Rsp},
    {BTO_OP_PUT, "Put", BtO_SERVER_Process_OP_Put_Req, BtO_SERVER_Send_OP_Put_Rsp},
    {BTO_OP_GET, "Get", BtO_SERVER_Process_OP_Get_Req, BtO_SERVER_Send_OP_Get_Rsp},
    {BTO_OP_SETPATH, "SetPath", BtO_SERVER_Process_OP_SetPath_Req, BtO_SERVER_Send_OP_SetPath_Rsp},
    {BTO_OP_ACTION, "Action", BtO_SERVER_Process_OP_Action_Req, BtO_SERVER_Send_OP_Action_Rsp},
    {BTO_OP_SESSION, "Session", nullptr, nullptr},
    {BTO_OP_ABORT, "Abort", BtO_SERVER_Process_OP_Abort_Req, BtO_SERVER_Send_OP_Abort_Rsp},
};

// Finds a request with or without its final bit: 0x02 and 0x82 both give Put. Null means that the
// opcode is not in the table.
const Request *request_of(uint8_t opcode)
{
    for (const Request &r : kRequests)
        if (r.opcode == (opcode & 0x7F))
            return &r;
    return nullptr;
}

} // namespace

extern "C" {

// Returns the event for the caller to raise, or BTO_EVT_NONE when the request was answered here or
// its decision comes later, as for Connect.
uint32_t BtO_CORE_ProcessData_Server(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_EVT_NONE;
    // Masked, this is 0x04, which has no row in the table, so a missing or empty packet ends in
    // the BADREQ answer instead of being taken for a Connect, whose opcode is 0.
    uint8_t opcode = 0x84; // unknown, for a packet without its first byte
    if (packet == nullptr || BLM_Buf_CopyToMemEx(packet->buffer, &opcode, 1, 0) != 1)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ProcessData_Server - Invalid Header", slot);
    // Comes before the lookup, so that on a refused connection no process function runs and no
    // operation is started.
    if (BtOConn[slot].state == BTO_SLOT_REFUSED) {
        BtO_SERVER_RefuseRequest(slot, opcode);
        return BTO_EVT_NONE;
    }
    // The null test also guarantees that the process functions called below get a packet.
    const Request *r = packet != nullptr ? request_of(opcode) : nullptr;
    if (r == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: Receiving Unknown Command (Sending BADREQ) '%s'",
                slot, BtO_DEBUG_GetCodeString(opcode));
        bare(slot, BTO_RC_BADREQ);
        return BTO_EVT_NONE;
    }
    if (r->opcode == BTO_OP_ABORT)
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Receiving Abort Request", slot);
    else
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Receiving %s Request (%s final bit set)", slot,
                r->word, with(opcode & BTO_FINAL_BIT));
    if (r->process == nullptr) {
        bare(slot, BTO_RC_NOTIMP);
        return BTO_EVT_NONE;
    }
    return r->process(slot, packet);
}

// Raises no event itself. The request is parked in the slot until authentication and the
// accept-service manager have decided; BtO_SERVER_AckIncomingConn then queues BTO_SVEVT_CONNECT.
uint32_t BtO_SERVER_Process_OP_Connect_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kConnect))
        return BTO_EVT_NONE;
    BTO_CONN &c = BtOConn[slot];
    uint8_t version = 0, flags = 0;
    uint16_t maxLength = 0;
    // The fields lie in the 7-byte prefix, so they are read before it is stripped.
    if (!BtO_HEADER_ExtractConnectHeader(slot, packet->buffer, &version, &flags, &maxLength)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Unable to extract Connect Header", slot);
        dump(packet);
        BtO_SERVER_Send_OP_Connect_Rsp(slot, nullptr, BTO_RC_BADREQ);
        return BTO_EVT_NONE;
    }
    c.remoteVersion = version;
    c.remoteFlags = flags;
    // Must be set before the acceptance is asked for: BtO_SERVER_AckIncomingConn ignores an answer
    // for a slot in any other state.
    c.serverState = BTO_SVST_OP_CONNECT;
    const uint16_t outMtu = BtO_CORE_SetOutMtu(slot, maxLength);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Remote Max MTU %d (using out MTU:%d)", slot, maxLength,
            outMtu);
    strip(packet, kConnectPrefix);
    uint16_t position = BTO_NONE, size = 0, copied = 0;
    // Forgets the values of an earlier Connect. Without this, a Connect that has no Target header
    // would be answered with the old Who and connection id.
    c.whoLength = 0;
    c.connectionId = BTO_NO_CONNECTION_ID;
    // A Target makes this a directed connection: the slot number serves as connection id, and the
    // target bytes, at most sizeof c.who, are kept to be sent back in the Who header.
    if (BtO_PACKET_FindHeader(packet, kHiTarget, &position, &size)) {
        c.connectionId = slot;
        BtO_PACKET_ExtractHeaderPayload(packet, position, size, c.who, sizeof c.who, &copied);
        c.whoLength = copied;
    }
    // A packet still held from an earlier Connect is released before the pointer is overwritten,
    // or its hold could never be given back.
    release_connect_packet(c);
    // The decision may come after this call has returned, so the slot takes its own hold on the
    // packet; release_connect_packet gives it back.
    BtO_PACKET_Lock(packet);
    c.connectPacket = packet;
    // Runs with the packet already stored, because both the acceptance and the refusal path work
    // on c.connectPacket. Without an authentication header the request goes on to the acceptance;
    // when the upper layer has to decide, nothing is sent and the packet stays held; any other
    // result is refused.
    switch (BtO_AUTH_ProcessAuthentication(slot, packet)) {
    case BTO_AUTH_NO_HEADER:
        BtO_SERVER_Treat_Connection_Req(slot, BTO_RC_OK);
        break;
    case BTO_AUTH_WITH_UPPER_LAYER:
        break;
    default:
        BtO_SERVER_Treat_Connection_Req(slot, BTO_RC_BADREQ);
    }
    return BTO_EVT_NONE;
}

uint32_t BtO_SERVER_Process_OP_Disconnect_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kDisconnect))
        return BTO_EVT_NONE;
    // Holds until the response is sent, so that BtO_SERVER_Send_Rsp picks the Disconnect answer.
    BtOConn[slot].serverState = BTO_SVST_OP_DISCONNECT;
    strip(packet, kServerPrefix);
    return BTO_SVEVT_DISCONNECT;
}

uint32_t BtO_SERVER_Process_OP_Put_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kPut))
        return BTO_EVT_NONE;
    BTO_CONN &c = BtOConn[slot];
    // Both this and the next value must be taken now: the strip removes the opcode byte, and the
    // state is overwritten further down.
    const bool final = is_final(packet);
    const bool first = c.serverState != BTO_SVST_OP_PUT;
    strip(packet, kServerPrefix);
    BtO_FLOW_ProcessSRM(slot, packet->buffer);
    c.serverState = BTO_SVST_OP_PUT;
    // Lifted again by BtO_SERVER_Send_OP_Put_Rsp, so each Put event needs its response.
    BtO_JOB_BlockRateControl(slot);
    if (!final)
        return BTO_SVEVT_PUT;
    uint16_t position = BTO_NONE, size = 0;
    const bool endOfBody = BtO_PACKET_FindHeader(packet, BTO_HI_END_OF_BODY, &position, &size) != 0;
    // Header sizes count the id and length bytes, so a size of 3 is an empty End of Body and 13
    // carries 10 bytes. A final packet that continues a Put always completes it; a first one does
    // so only with a body that is not empty.
    if (!first || (endOfBody && size > kServerPrefix)) {
        if (!first)
            BtO_FLOW_TerminateSRM(slot);
        return BTO_SVEVT_PUT_FINAL;
    }
    // Reached only by a Put that is a single packet without content. An empty End of Body creates
    // an empty object, and no End of Body at all means delete.
    BtO_FLOW_TerminateSRM(slot);
    return endOfBody ? BTO_SVEVT_PUT_CREATE_EMPTY : BTO_SVEVT_PUT_DELETE;
}

uint32_t BtO_SERVER_Process_OP_Get_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kGet))
        return BTO_EVT_NONE;
    BTO_CONN &c = BtOConn[slot];
    // Read before the strip, which removes the opcode byte.
    const bool final = is_final(packet);
    c.serverState = BTO_SVST_OP_GET;
    // Lifted again by BtO_SERVER_Send_OP_Get_Rsp.
    BtO_JOB_BlockRateControl(slot);
    strip(packet, kServerPrefix);
    BtO_FLOW_ProcessSRM(slot, packet->buffer);
    // The final bit on a Get says that the peer has sent all its request headers; without it more
    // may follow.
    if (final)
        return BTO_SVEVT_GET_FINAL;
    c.srmServerGet = 1;
    return BTO_SVEVT_GET;
}

uint32_t BtO_SERVER_Process_OP_SetPath_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kSetPath))
        return BTO_EVT_NONE;
    uint8_t flags = 0, constants = 0;
    // Flags and constants lie in the 5-byte prefix, so they are read before the strip. On failure
    // the state has not yet left idle.
    if (!BtO_HEADER_ExtractSetPathHeader(slot, packet->buffer, &flags, &constants)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: SETPATH Unable to extract Full Header", slot);
        dump(packet);
        BtO_SERVER_Send_OP_SetPath_Rsp(slot, nullptr, BTO_RC_BADREQ);
        return BTO_EVT_NONE;
    }
    BtOConn[slot].serverState = BTO_SVST_OP_SETPATH;
    // Flags go in the low byte and constants in the high one: flags 0x02 with constants 0x01 give
    // 0x0102. They travel with the packet, since the strip removes them from the data.
    packet->requestParameter = static_cast<uint16_t>(flags | constants << 8);
    strip(packet, kSetPathPrefix);
    // Backup wins over everything else; a Name in the same request is not looked at.
    if ((flags & kSetPathBackup) != 0)
        return BTO_SVEVT_BACKUPPATH;
    uint16_t position = BTO_NONE, size = 0;
    if (BtO_PACKET_FindHeader(packet, BTO_HI_NAME, &position, &size)) {
        // A size of 3 is a Name header without text, which asks for the path to be reset. With a
        // name, flags 0x02 give SETPATH and flags 0x00 give MAKEPATH, which may create the folder.
        if (size == kServerPrefix)
            return BTO_SVEVT_RESETPATH;
        return (flags & kSetPathNoCreate) != 0 ? BTO_SVEVT_SETPATH : BTO_SVEVT_MAKEPATH;
    }
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ERROR SetPath has no Name field and has no backupflags",
            slot);
    dump(packet);
    // Besides answering, this takes the state from BTO_SVST_OP_SETPATH back to idle, so the next
    // request is accepted.
    BtO_SERVER_Send_OP_SetPath_Rsp(slot, nullptr, BTO_RC_BADREQ);
    return BTO_EVT_NONE;
}

uint32_t BtO_SERVER_Process_OP_Abort_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kAbort))
        return BTO_EVT_NONE;
    BTO_CONN &c = BtOConn[slot];
    strip(packet, kServerPrefix);
    // The state still names the interrupted operation and so selects the event. It then becomes
    // the abort state, which makes BtO_SERVER_Send_Rsp answer the Abort and no longer the Put or
    // Get.
    switch (c.serverState) {
    case BTO_SVST_OP_PUT:
        c.serverState = BTO_SVST_OP_ABORT;
        return BTO_SVEVT_PUT_ABORT;
    case BTO_SVST_OP_GET:
        c.serverState = BTO_SVST_OP_ABORT;
        return BTO_SVEVT_GET_ABORT;
    // Only idle arrives here, as the rules admit no state besides Put, Get and idle.
    default:
        BtO_SERVER_Send_OP_Abort_Rsp(slot, nullptr, BTO_RC_BADREQ);
        return BTO_EVT_NONE;
    }
}

uint32_t BtO_SERVER_Process_OP_Action_Req(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__) || !accepted(slot, packet, kAction))
        return BTO_EVT_NONE;
    // From here on each failure is answered with the Action response, which brings the state back
    // to idle.
    BtOConn[slot].serverState = BTO_SVST_OP_ACTION;
    strip(packet, kServerPrefix);
    uint16_t position = BTO_NONE, size = 0, copied = 0;
    uint8_t action = 0xFF;
    const char *failure = nullptr;
    // The action id is a header with a one-byte value and no length field, so id and value make a
    // size of exactly 2.
    if (!BtO_PACKET_FindHeader(packet, BTO_HI_ACTION_ID, &position, &size))
        failure = "[%02d]: [Spec Violation] ACTION Missing action header";
    else if (size != 2 ||
             !BtO_PACKET_ExtractHeaderPayload(packet, position, size, &action, 1, &copied))
        failure = "[%02d]: [Spec Violation] ACTION Incorrect action header";
    if (failure != nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, failure, slot);
        BtO_SERVER_Send_OP_Action_Rsp(slot, nullptr, BTO_RC_BADREQ);
        return BTO_EVT_NONE;
    }
    // A well-formed but unknown action gets BTO_RC_NOTIMP, unlike the malformed ones above, which
    // get BTO_RC_BADREQ.
    switch (action) {
    case BTO_ACTION_COPY:
        return BTO_SVEVT_COPY;
    case BTO_ACTION_MOVE:
        return BTO_SVEVT_MOVE;
    case BTO_ACTION_PERMISSIONS:
        return BTO_SVEVT_SETPERMISSIONS;
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ACTION ERROR - Unsupported action type (%d)", slot,
                action);
        BtO_SERVER_Send_OP_Action_Rsp(slot, nullptr, BTO_RC_NOTIMP);
        return BTO_EVT_NONE;
    }
}

uint32_t BtO_SERVER_Send_OP_Connect_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    // The prepends run in reverse of the order in the packet: the connection id goes in front of
    // the other headers, then the four fixed bytes go in front of that. Swapping them would put a
    // header where the peer expects the version.
    return respond(slot, packet, code, 0, [slot](BTO_PACKET *p) {
        BTO_CONN &c = BtOConn[slot];
        bto_auth_add_prepared(c.auth, p);
        if (c.whoLength != 0)
            BtO_PACKET_AddHeader(p, kHiWho, BTO_HDR_FORM_RAW, c.who, c.whoLength);
        if (c.connectionId != BTO_NO_CONNECTION_ID)
            BtO_PACKET_PrependConnId(p, c.connectionId);
        // Version, flags, then the local MTU with its high byte first: 0x2000 is written as 0x20
        // 0x00.
        const uint8_t fields[4] = {BTO_DEFAULT_VERSION, 0x00, static_cast<uint8_t>(c.inMtu >> 8),
                                   static_cast<uint8_t>(c.inMtu)};
        BtO_PACKET_PrependData(p, fields, sizeof fields);
        // Idle whatever the code, so after a refusal the peer may send another Connect.
        c.serverState = BTO_SVST_IDLE;
    });
}

uint32_t BtO_SERVER_Send_OP_Disconnect_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    // Needed besides the check in respond, because the timeout argument below indexes BtOConn
    // before respond is entered.
    if (!bto_slot_ok(slot, __func__))
        return 0;
    return respond(slot, packet, code, BtOConn[slot].timeouts[BTO_TIMEOUT_DISCONNECT],
                   [slot](BTO_PACKET *) { BtOConn[slot].serverState = BTO_SVST_IDLE; });
}

uint32_t BtO_SERVER_Send_OP_Put_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    const uint32_t result = respond(
        slot, packet, code, 0,
        [slot, code](BTO_PACKET *p) {
            BTO_CONN &c = BtOConn[slot];
            // Idle at this point means that the response belongs to no Put in progress, such as
            // the rejection of a malformed first packet; Single Response Mode still active is
            // ended.
            if (c.serverState == BTO_SVST_IDLE && c.srmActive)
                BtO_FLOW_TerminateSRM(slot);
            add_srm_parameter(c, p);
            // Continue keeps the Put state, so the next Put packet counts as a continuation. Any
            // other code ends the operation.
            if (code != BTO_RC_CONT)
                c.serverState = BTO_SVST_IDLE;
        },
        "[%02d]: Could not Allocate Packet for Put Rsp");
    // Done even when nothing could be sent; otherwise the block set by the Put request would
    // remain.
    BtO_JOB_UnBlockRateControl(slot);
    return result;
}

uint32_t BtO_SERVER_Send_OP_Get_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    const uint32_t result = respond(slot, packet, code, 0, [slot, code](BTO_PACKET *p) {
        BTO_CONN &c = BtOConn[slot];
        // Set before the test below, which reads the state. With Continue, that test is true only
        // if no Get was in progress; with any other code it always is, so the mode ends together
        // with the Get.
        if (code != BTO_RC_CONT)
            c.serverState = BTO_SVST_IDLE;
        if ((code != BTO_RC_CONT || c.serverState == BTO_SVST_IDLE) && c.srmActive)
            BtO_FLOW_TerminateSRM(slot);
        add_srm_parameter(c, p);
    });
    // Undoes the block set by the Get request, also when the send failed.
    BtO_JOB_UnBlockRateControl(slot);
    return result;
}

uint32_t BtO_SERVER_Send_OP_SetPath_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    return respond(slot, packet, code, 0,
                   [slot](BTO_PACKET *) { BtOConn[slot].serverState = BTO_SVST_IDLE; });
}

uint32_t BtO_SERVER_Send_OP_Abort_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    return respond(slot, packet, code, 0, [slot](BTO_PACKET *) {
        // The aborted Put or Get may have left Single Response Mode active; it must not carry over
        // into the next operation.
        if (BtOConn[slot].srmActive)
            BtO_FLOW_TerminateSRM(slot);
        BtOConn[slot].serverState = BTO_SVST_IDLE;
    });
}

uint32_t BtO_SERVER_Send_OP_Action_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    return respond(slot, packet, code, 0,
                   [slot](BTO_PACKET *) { BtOConn[slot].serverState = BTO_SVST_IDLE; });
}

// The profile need not know which request it answers, as the server state selects the response. A
// final answer sets the state to idle, so a second one for the same request falls into the default
// branch, fails the check and returns 0.
uint32_t BtO_SERVER_Send_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    switch (BtOConn[slot].serverState) {
    case BTO_SVST_OP_CONNECT:
        return BtO_SERVER_Send_OP_Connect_Rsp(slot, packet, code);
    case BTO_SVST_OP_DISCONNECT:
        return BtO_SERVER_Send_OP_Disconnect_Rsp(slot, packet, code);
    case BTO_SVST_OP_PUT:
        return BtO_SERVER_Send_OP_Put_Rsp(slot, packet, code);
    case BTO_SVST_OP_GET:
        return BtO_SERVER_Send_OP_Get_Rsp(slot, packet, code);
    case BTO_SVST_OP_SETPATH:
        return BtO_SERVER_Send_OP_SetPath_Rsp(slot, packet, code);
    case BTO_SVST_OP_ACTION:
        return BtO_SERVER_Send_OP_Action_Rsp(slot, packet, code);
    case BTO_SVST_OP_ABORT:
        return BtO_SERVER_Send_OP_Abort_Rsp(slot, packet, code);
    default:
        AZURN_CHECK(false, "FALSE");
        return 0;
    }
}

uint32_t BtO_SERVER_RefuseRequest(uint16_t slot, uint8_t opcode)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    const Request *r = request_of(opcode);
    if (r == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: Refusing Unknown Command (Sending BADREQ) '%s'",
                slot, BtO_DEBUG_GetCodeString(opcode));
        return bare(slot, BTO_RC_BADREQ);
    }
    // On a refused connection there is no operation to stop, so the Abort simply succeeds.
    if (r->opcode == BTO_OP_ABORT) {
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Refusing Abort Request", slot);
        return r->respond(slot, nullptr, BTO_RC_OK);
    }
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Refusing %s Request (%s final bit set)", slot, r->word,
            with(opcode & BTO_FINAL_BIT));
    // Session has no response function and must be caught before the call below.
    if (r->respond == nullptr)
        return bare(slot, BTO_RC_NOTIMP);
    // Every other known request gets the same refusal: a Put, 0x02 or 0x82, is answered with 0x60,
    // sent as 0xE0.
    return r->respond(slot, nullptr, BTO_RC_DBASEFULL);
}

uint32_t BtO_SERVER_Treat_Connection_Req(uint16_t slot, uint8_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return 0;
    BTO_CONN &c = BtOConn[slot];
    // The result 1 only says that the question was passed on. The Connect packet stays held and
    // the peer gets no response until the answer arrives.
    if (code == BTO_RC_OK) {
        // The user manager's answer comes back through BtO_API_AckIncomingConn.
        BtH_ServiceAcceptance()->accept(BtO_UL_GetAzurnService(c.bindingIndex), c.user,
                                        static_cast<uint8_t>(slot));
        return 1;
    }
    // A refused Connect raises no event, so its packet is no longer needed.
    release_connect_packet(c);
    // If the refusal cannot be sent, the peer would wait for an answer in vain, so the connection
    // is ended instead.
    const uint32_t result = BtO_SERVER_Send_OP_Connect_Rsp(slot, nullptr, code);
    if (result == 0)
        BtO_CORE_TerminateConn(slot);
    return result;
}

void BtO_SERVER_AckIncomingConn(uint16_t slot, uint32_t accept)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    // A late answer must not act on a slot that no longer waits for it.
    if (c.serverState != BTO_SVST_OP_CONNECT || c.connectPacket == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: No Connect waits for the acceptance (state: %d)",
                slot, c.serverState);
        return;
    }
    if (accept != 0) {
        // The job is queued while the slot still holds the packet, and only then is the hold given
        // back. The state stays BTO_SVST_OP_CONNECT, so the profile's BtO_SERVER_Send_Rsp goes out
        // as the Connect response.
        BtO_JOB_AddJob(slot, c.connectPacket, BTO_JOB_EVENT, BTO_SVEVT_CONNECT, c.remoteFlags);
        release_connect_packet(c);
        return;
    }
    release_connect_packet(c);
    // Refused by the manager: the peer is told so and may try again, or the connection is ended if
    // the response could not be sent.
    if (BtO_SERVER_Send_OP_Connect_Rsp(slot, nullptr, BTO_RC_FORBIDDEN) == 0)
        BtO_CORE_TerminateConn(slot);
}

} // extern "C"
