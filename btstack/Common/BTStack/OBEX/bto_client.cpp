// The client's requests and the interpretation of their responses.
#include "bto_client.h"

#include "azurn_assert.h"
#include "azurn_iop.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bto_auth.h"
#include "bto_conn.h"
#include "bto_core.h"
#include "bto_debug.h"
#include "bto_job.h"
#include "bto_lifecycle.h"
#include "bto_requests.h"
#include "bto_timer.h"

namespace
{

// Builds each OBEX client request, sends it with the timeout kept for its kind, and turns the
// response into an event for the upper layer. Every request passes through start, which stores the
// operation in the slot's clientMainState; BtO_CORE_ProcessData_Client looks that state up in
// kDispatch to pick the interpreter, so the response itself never names its request. Interpreters
// read the common prefix, strip it so that the headers come first in the buffer, and return the
// slot to idle. Put and Get also drive the SRM flow and the blocking of the slot's jobs. The
// connection id learnt from a Connect response is prepended to later requests.
constexpr uint16_t kClientPrefix = 3;
// The three common bytes plus the four Connect fields: version, flags and a two-byte maximum
// packet length.
constexpr uint16_t kConnectPrefix = 7;
constexpr uint8_t kHiTarget = 0x46;
constexpr uint8_t kHiAppParam = 0x4C;
constexpr uint8_t kHiType = 0x42;
constexpr uint8_t kHiDestName = 0x15;
constexpr uint8_t kHiPermissions = 0xD6;
constexpr uint8_t kTagFeatures = 0x10;
constexpr uint8_t kForbiddenWarning = 2;

// The request goes out in this state; without a packet it fails as the operation's error.
bool start(uint16_t slot, BTO_PACKET *packet, uint8_t state, const char *word, uint32_t *result)
{
    // On a bad slot the result is left as the caller set it, so the callers here, which start it
    // at 0, return 0.
    if (!bto_slot_ok(slot, "BtO_CLIENT_Send"))
        return false;
    // Set before the packet is checked, so BtO_CORE_SendError already finds the slot in the
    // failing operation's state.
    BtOConn[slot].clientMainState = state;
    if (packet != nullptr)
        return true;
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Sending %s Packet Failed (missing packet)", slot, word);
    *result = BtO_CORE_SendError(slot, BTO_ERR_SEND);
    return false;
}

// Optional header: a null text adds nothing, which is how Put and Get leave out a name or type.
void add_text(BTO_PACKET *packet, uint8_t identifier, const void *text, uint32_t encoding)
{
    if (text != nullptr)
        BtO_PACKET_AddHeader(packet, identifier, encoding, text, 0);
}

// A new client slot holds BTO_NO_CONNECTION_ID and keeps it when the Connect response brings no
// id; requests then go out without the header.
void prepend_connection_id(uint16_t slot, BTO_PACKET *packet)
{
    if (BtOConn[slot].connectionId != BTO_NO_CONNECTION_ID)
        BtO_PACKET_PrependConnId(packet, BtOConn[slot].connectionId);
}

// The timeout argument is an index into the slot's own timeout table, not a duration.
uint32_t send(uint16_t slot, BTO_PACKET *packet, uint8_t code, uint32_t timeout)
{
    return BtO_CORE_SendPacket(slot, packet, code, BtOConn[slot].timeouts[timeout]);
}

// Disconnect and Abort: nothing but the ConnectionId, the slot's jobs running again.
uint32_t bare_request(uint16_t slot, BTO_PACKET *packet, uint8_t state, const char *word,
                      uint8_t code, uint32_t timeout)
{
    uint32_t result = 0;
    if (!start(slot, packet, state, word, &result))
        return result;
    // A preceding Put or Get answered with Continue may have left the jobs blocked; without this
    // they would stay held after the transfer is given up.
    BtO_JOB_UnBlockRateControl(slot);
    prepend_connection_id(slot, packet);
    return send(slot, packet, code, timeout);
}

// The checked 3-byte prefix of a response; its code is kept in the packet.
bool read_prefix(uint16_t slot, BTO_PACKET *packet, uint16_t *length)
{
    uint8_t code = 0, final = 0;
    // The buffer is only read here, not shortened. The Connect interpreter needs the prefix still
    // in place to read its fields, so stripping is left to the callers.
    if (packet == nullptr ||
        !BtO_HEADER_ExtractDefaultHeader(slot, packet->buffer, &code, length, &final)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Unable to extract Default Header", slot);
        return false;
    }
    // The length counts the whole packet including the prefix itself, so 3 is the smallest valid
    // value: a bare response with no headers.
    if (*length <= 2) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: [Spec Violation] Incorrect packet length", slot);
        return false;
    }
    packet->responseCode = code;
    return true;
}

// Moves the start of the buffer past n bytes. It must run once per response, after everything in
// those bytes has been read, because later header searches start at the new front.
void strip(BTO_PACKET *packet, uint16_t n)
{
    BLM_Buf_AdjustChainBufData(&packet->buffer, n);
}

// The response code of a plain response, or -1 after a failed prefix.
int32_t response_code(uint16_t slot, BTO_PACKET *packet)
{
    uint16_t length = 0;
    if (!read_prefix(slot, packet, &length))
        return -1;
    // The code survives the stripping because read_prefix has copied it into the packet.
    strip(packet, kClientPrefix);
    return packet->responseCode;
}

// Shared by operations answered in a single packet. The slot goes idle before the response is
// examined, so even a malformed one lets the next request start, and any code other than OK counts
// as failure.
uint32_t plain_response(uint16_t slot, BTO_PACKET *packet, uint32_t ok, uint32_t failed)
{
    if (!bto_slot_ok(slot, "BtO_CLIENT_Process"))
        return BTO_EVT_NONE;
    BtOConn[slot].clientMainState = BTO_CLMAINST_IDLE;
    return response_code(slot, packet) == BTO_RC_OK ? ok : failed;
}

// Put and Get: Continue holds the slot's jobs until the next packet of the operation.
uint32_t transfer_response(uint16_t slot, BTO_PACKET *packet, uint32_t ok, uint32_t more,
                           uint32_t failed)
{
    if (!bto_slot_ok(slot, "BtO_CLIENT_Process"))
        return BTO_EVT_NONE;
    BtOConn[slot].clientMainState = BTO_CLMAINST_IDLE;
    // Signed and wider than the code byte, so that -1 for a broken prefix cannot be mistaken for a
    // response code.
    const int32_t code = response_code(slot, packet);
    if (code < 0)
        return failed;
    // Runs after the prefix is gone, so the buffer handed over begins with the headers. A broken
    // prefix has already returned and leaves the SRM state untouched.
    BtO_FLOW_ProcessSRM(slot, packet->buffer);
    if (code == BTO_RC_CONT) {
        // The next Put, Get, Abort or Disconnect request on the slot lifts this block again.
        BtO_JOB_BlockRateControl(slot);
        return more;
    }
    // Reached by OK and by every error code alike: whatever is not Continue ends the transfer, and
    // SRM must not carry over into the next one.
    BtO_FLOW_TerminateSRM(slot);
    return code == BTO_RC_OK ? ok : failed;
}

uint32_t connection_id_of(BTO_PACKET *packet)
{
    uint16_t position = 0, size = 0, copied = 0;
    uint32_t id = 0; // a four-byte header's payload is read as a host-order word
    // A missing header, a failed extraction and a payload shorter than four bytes all give the "no
    // id" value, so a partly filled id is never stored.
    if (!BtO_PACKET_FindHeader(packet, BTO_HI_CONNECTION_ID, &position, &size) ||
        !BtO_PACKET_ExtractHeaderPayload(packet, position, size, &id, sizeof id, &copied) ||
        copied != sizeof id)
        return BTO_NO_CONNECTION_ID;
    return id;
}

// Ties a client main state to the word used in the log and to the function that interprets the
// response; a null function marks an operation whose response is not expected here.
struct Dispatch {
    uint8_t state;
    const char *word;
    uint32_t (*process)(uint16_t, BTO_PACKET *);
};

// Each state appears once, since the search stops at the first match. Idle has no entry, so data
// arriving with no request outstanding is discarded. A new operation needs a row here or its
// responses are dropped as unexpected.
constexpr Dispatch kDispatch[] = {
    {BTO_CLMAINST_OP_CONNECT, "Connect", BtO_CLIENT_Process_OP_Connect_Rsp},
    {BTO_CLMAINST_OP_DISCONNECT, "Disconnect", BtO_CLIENT_Process_OP_Disconnect_Rsp},
    {BTO_CLMAINST_OP_PUT, "Put", BtO_CLIENT_Process_OP_Put_Rsp},
    {BTO_CLMAINST_OP_GET, "Get", BtO_CLIENT_Process_OP_Get_Rsp},
    {BTO_CLMAINST_OP_SETPATH, "Set Path", BtO_CLIENT_Process_OP_SetPath_Rsp},
    {BTO_CLMAINST_OP_ACTION, "Action", BtO_CLIENT_Process_OP_Action_Rsp},
    {BTO_CLMAINST_OP_SESSION, "Session", nullptr},
    {BTO_CLMAINST_OP_ABORT, "Abort", BtO_CLIENT_Process_OP_Abort_Rsp},
};

} // namespace

extern "C" {

// Entry point for received client data. The prefix is peeked at for the log only; the chosen
// interpreter reads and checks it again, and its event is returned unchanged.
uint32_t BtO_CORE_ProcessData_Client(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_EVT_NONE;
    uint8_t prefix[kClientPrefix] = {};
    if (packet == nullptr ||
        BLM_Buf_CopyToMemEx(packet->buffer, prefix, kClientPrefix, 0) != kClientPrefix) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ProcessData_Client - Invalid Header", slot);
        // Clears bytes of a partial copy so the log shows zeros. Dispatch still goes on, and the
        // interpreter's own prefix check turns the bad packet into that operation's failure event.
        prefix[0] = prefix[1] = prefix[2] = 0;
    }
    const uint8_t code = prefix[0];
    // The length is big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300. The code byte logged
    // beside it still has its final bit, so an OK shows as 0xA0 and not as 0x20.
    const int length = (prefix[1] << 8) | prefix[2];
    BTO_CONN &c = BtOConn[slot];
    for (const Dispatch &d : kDispatch) {
        if (d.state != c.clientMainState)
            continue;
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: %s Response: %s(0x%02x) [%d Bytes]", slot, d.word,
                BtO_DEBUG_GetCodeString(code), code, length);
        // Stopped only once a waiting operation has been found. Unexpected data falls through the
        // loop and leaves the timer alone.
        bto_timer_cancel(slot);
        // The counterpart of the warning timer that the Connect request starts; any response to
        // the Connect ends it, success or not.
        if (d.state == BTO_CLMAINST_OP_CONNECT)
            BtO_TIMER_ClearPopUpWarningTimer(slot);
        if (d.process == nullptr) {
            AZURN_CHECK(false, "FALSE");
            return BTO_EVT_NONE;
        }
        return d.process(slot, packet);
    }
    OZL_LOG(BT_OBEX, SUP_LOG_WARN,
            "[%02d]: Unexpected data ready (%s (0x%02x))(discarding data & keeping connection "
            "alive) [%d Bytes]",
            slot, BtO_DEBUG_GetCodeString(code), code, length);
    return BTO_EVT_NONE;
}

// Headers are appended first and the fixed Connect fields are prepended afterwards, so the fields
// end up ahead of all headers. No connection id is added, as it only comes with the response.
uint32_t BtO_CLIENT_Send_OP_Connect_Req(uint16_t slot, BTO_PACKET *packet)
{
    uint32_t result = 0;
    if (!start(slot, packet, BTO_CLMAINST_OP_CONNECT, "Connect", &result))
        return result;
    BTO_CONN &c = BtOConn[slot];
    BTO_AUTH_BLOCK &auth = c.auth;
    // Remembers whether this request carries an answer to a challenge. The response handler uses
    // it to tell a rejected password from a first demand for authentication.
    c.clientSubState = auth.responseLength != 0 ? BTO_CLSUBST_AUTH : BTO_CLSUBST_IDLE;
    if (c.target != nullptr)
        BtO_PACKET_AddHeader(packet, kHiTarget, c.targetEncoding, c.target, 0);
    bto_auth_add_prepared(auth, packet);
    if (c.localFeatures != 0) {
        const uint32_t f = c.localFeatures;
        // One tag, length, value triplet with the value big-endian: features 0x0000021F are sent
        // as 10 04 00 00 02 1F. A feature word of zero sends no parameter at all.
        const uint8_t triplet[6] = {kTagFeatures,
                                    4,
                                    static_cast<uint8_t>(f >> 24),
                                    static_cast<uint8_t>(f >> 16),
                                    static_cast<uint8_t>(f >> 8),
                                    static_cast<uint8_t>(f)};
        BtO_PACKET_AddHeader(packet, kHiAppParam, BTO_HDR_FORM_RAW, triplet, sizeof triplet);
    }
    // The receive limit is told to the peer high byte first, so an inMtu of 0x0400 goes out as 04
    // 00.
    const uint8_t fields[4] = {BTO_DEFAULT_VERSION, 0x00, static_cast<uint8_t>(c.inMtu >> 8),
                               static_cast<uint8_t>(c.inMtu)};
    BtO_PACKET_PrependData(packet, fields, sizeof fields);
    // The attempt time and the warning timer are set before sending, so both are in place whatever
    // the send leads to.
    BtO_TIMER_SaveConnectionAttemptTime(slot);
    BtO_TIMER_SetPopUpWarningTimer(slot);
    return send(slot, packet, BTO_OC_CONNECT, BTO_TIMEOUT_CONNECT);
}

uint32_t BtO_CLIENT_Process_OP_Connect_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_EVT_NONE;
    BTO_CONN &c = BtOConn[slot];
    // Copied before the reset below, because the unauthorized branch at the end still needs to
    // know whether credentials were sent.
    const uint8_t subState = c.clientSubState;
    c.clientMainState = BTO_CLMAINST_IDLE;
    c.clientSubState = BTO_CLSUBST_IDLE;
    uint16_t length = 0;
    if (!read_prefix(slot, packet, &length))
        return BTO_EVT_CONNECT_FAILED;
    const uint8_t code = packet->responseCode;
    // A peer may refuse with a response of 3 to 6 bytes that lacks the Connect fields. The code is
    // still usable, so it is classified as refused or failed instead of being dropped.
    if (length < kConnectPrefix) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: [Spec Violation] Incorrect connect packet length (%d)", slot, length);
        return BtO_CLIENT_DetermineConnectionError(slot, code);
    }
    uint8_t version = 0, flags = 0;
    uint16_t maxLength = 0;
    if (!BtO_HEADER_ExtractConnectHeader(slot, packet->buffer, &version, &flags, &maxLength)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Unable to extract Connect Header", slot);
        return BTO_EVT_CONNECT_FAILED;
    }
    c.remoteVersion = version;
    c.remoteFlags = flags;
    // The peer's maximum is an offer; the size actually used for sending is what
    // BtO_CORE_SetOutMtu returns.
    const uint16_t outMtu = BtO_CORE_SetOutMtu(slot, maxLength);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Remote Max MTU %d (using out MTU:%d)", slot, maxLength,
            outMtu);
    // All seven bytes go at once, and only after both extractions, so that the searches for the
    // connection id and the challenge start at the first header.
    strip(packet, kConnectPrefix);
    if (code == BTO_RC_OK) {
        BtO_AUTH_ProcessResult(slot, 1);
        // Stored on success only; requests sent from here on take it from the slot.
        c.connectionId = connection_id_of(packet);
        return BTO_EVT_CONNECTED;
    }
    if (code != BTO_RC_UNAUTH)
        return BtO_CLIENT_DetermineConnectionError(slot, code);
    // Credentials were already sent and the peer still says unauthorized, so its challenge is not
    // processed a second time.
    if (subState == BTO_CLSUBST_AUTH) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: Authentication failed. (Wrong password?)", slot);
        BtO_AUTH_ProcessResult(slot, 0);
        return BTO_EVT_CONNECT_FAILED;
    }
    switch (BtO_AUTH_ProcessAuthentication(slot, packet)) {
    case BTO_AUTH_NO_HEADER:
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: UNAUTH response but no Digest Challenge", slot);
        return BtO_CLIENT_DetermineConnectionError(slot, code);
    // No event yet: the challenge now waits for the upper layer, so the connection has neither
    // succeeded nor failed.
    case BTO_AUTH_WITH_UPPER_LAYER:
        return BTO_EVT_NONE;
    default:
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: UNAUTH with incorrect Challenge", slot);
        return BTO_EVT_CONNECT_FAILED;
    }
}

// Splits an unsuccessful Connect into refused and failed. Forbidden always counts as refused and
// also raises a warning for the user; for other codes the timer module decides. An invalid slot
// gives failed.
uint32_t BtO_CLIENT_DetermineConnectionError(uint16_t slot, uint8_t code)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_EVT_CONNECT_FAILED;
    if (code == BTO_RC_FORBIDDEN) {
        OZL_LOG(BT_OBEX, SUP_LOG_WARN, "[%02d]: FORBIDDEN response. User refused conn?", slot);
        Azurn_Iop_SendWarning(kForbiddenWarning, static_cast<uint8_t>(BtOConn[slot].service),
                              BtOConn[slot].user);
        return BTO_EVT_CONNECT_REFUSED;
    }
    return BtO_TIMER_IsConnectionAttemptRefused(slot) ? BTO_EVT_CONNECT_REFUSED
                                                      : BTO_EVT_CONNECT_FAILED;
}

uint32_t BtO_CLIENT_Send_OP_Disconnect_Req(uint16_t slot, BTO_PACKET *packet)
{
    return bare_request(slot, packet, BTO_CLMAINST_OP_DISCONNECT, "Disconnect", BTO_OC_DISCONNECT,
                        BTO_TIMEOUT_DISCONNECT);
}

uint32_t BtO_CLIENT_Process_OP_Disconnect_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    return plain_response(slot, packet, BTO_EVT_DISCONNECT_OK, BTO_EVT_DISCONNECT_FAILED);
}

// One packet of a Put. Name and type are appended, while the connection id is prepended and so
// comes first whatever the order of the calls. Only the packet marked first carries the id.
uint32_t BtO_CLIENT_Send_OP_Put_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                    uint32_t final, uint32_t first)
{
    uint32_t result = 0;
    if (!start(slot, packet, BTO_CLMAINST_OP_PUT, "Put", &result))
        return result;
    BtO_JOB_UnBlockRateControl(slot);
    add_text(packet, BTO_HI_NAME, name, nameEncoding);
    add_text(packet, kHiType, type, typeEncoding);
    // The last packet asks for an ordinary response, so SRM is ended before it is sent.
    if (final)
        BtO_FLOW_TerminateSRM(slot);
    if (first)
        prepend_connection_id(slot, packet);
    // The Put code is defined without its final bit, so intermediate packets send 0x02 and the
    // last one 0x82. The other request codes already include the bit.
    return send(slot, packet, final ? BTO_OC_PUT | BTO_FINAL_BIT : BTO_OC_PUT, BTO_TIMEOUT_PUT);
}

uint32_t BtO_CLIENT_Process_OP_Put_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    return transfer_response(slot, packet, BTO_EVT_PUT_OK, BTO_EVT_PUT_CONTINUE,
                             BTO_EVT_PUT_FAILED);
}

uint32_t BtO_CLIENT_Send_OP_Get_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                    uint32_t first)
{
    uint32_t result = 0;
    if (!start(slot, packet, BTO_CLMAINST_OP_GET, "Get", &result))
        return result;
    BTO_CONN &c = BtOConn[slot];
    BtO_JOB_UnBlockRateControl(slot);
    add_text(packet, BTO_HI_NAME, name, nameEncoding);
    add_text(packet, kHiType, type, typeEncoding);
    // Prepended before the connection id, because whatever is prepended last stands first and the
    // id has to lead the headers.
    if (c.srmWaitToSend)
        BtO_PACKET_PrependSRMParam(packet, 1);
    if (first)
        prepend_connection_id(slot, packet);
    // The wait request works once: the slot records whether this packet carried it, then clears
    // the flag so the next Get does not repeat it.
    c.srmWaitSent = c.srmWaitToSend;
    c.srmWaitToSend = 0;
    return send(slot, packet, BTO_OC_GET, BTO_TIMEOUT_GET);
}

uint32_t BtO_CLIENT_Process_OP_Get_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    return transfer_response(slot, packet, BTO_EVT_GET_OK, BTO_EVT_GET_CONTINUE,
                             BTO_EVT_GET_FAILED);
}

uint32_t BtO_CLIENT_Send_OP_SetPath_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                        uint32_t nameEncoding, uint8_t flags)
{
    uint32_t result = 0;
    if (!start(slot, packet, BTO_CLMAINST_OP_SETPATH, "Setpath", &result))
        return result;
    // Without the backup flag a name is required, and a header that could not be added counts as
    // missing too. With the flag set the condition stops early, so a name passed in is not sent.
    if ((flags & BTO_SETPATH_BACKUP) == 0 &&
        (name == nullptr ||
         BtO_PACKET_AddHeader(packet, BTO_HI_NAME, nameEncoding, name, 0) <= 0)) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Name is mandatory for Backup Folder feature", slot);
        return BtO_CORE_SendError(slot, BTO_ERR_NO_NAME);
    }
    prepend_connection_id(slot, packet);
    // Flags and a zero byte are prepended after the connection id, since these fixed fields must
    // precede every header.
    const uint8_t fields[2] = {flags, 0};
    BtO_PACKET_PrependData(packet, fields, sizeof fields);
    return send(slot, packet, BTO_OC_SETPATH, BTO_TIMEOUT_SETPATH);
}

uint32_t BtO_CLIENT_Process_OP_SetPath_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    return plain_response(slot, packet, BTO_EVT_SETPATH_OK, BTO_EVT_SETPATH_FAILED);
}

uint32_t BtO_CLIENT_Send_OP_Abort_Req(uint16_t slot, BTO_PACKET *packet)
{
    return bare_request(slot, packet, BTO_CLMAINST_OP_ABORT, "Abort", BTO_OC_ABORT,
                        BTO_TIMEOUT_ABORT);
}

uint32_t BtO_CLIENT_Process_OP_Abort_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    if (!bto_slot_ok(slot, __func__))
        return BTO_EVT_NONE;
    const int32_t code = response_code(slot, packet);
    // Continue does not answer the abort, so the slot stays in the abort state and the next
    // response is dispatched here again.
    if (code == BTO_RC_CONT)
        return BTO_EVT_NONE;
    // Also reached with -1 after a broken prefix, which is reported as a failed abort and still
    // frees the slot for a new request.
    BtOConn[slot].clientMainState = BTO_CLMAINST_IDLE;
    return code == BTO_RC_OK ? BTO_EVT_ABORT_OK : BTO_EVT_ABORT_FAILED;
}

uint32_t BtO_CLIENT_Send_OP_Action_Req(uint16_t slot, BTO_PACKET *packet, uint8_t action,
                                       const void *name, uint32_t nameEncoding,
                                       const void *destName, uint32_t destNameEncoding,
                                       uint32_t permissions)
{
    uint32_t result = 0;
    if (!start(slot, packet, BTO_CLMAINST_OP_ACTION, "Action", &result))
        return result;
    // For headers holding a plain number the value travels in the argument that otherwise gives
    // the text encoding, with no data pointer; the permissions below do the same.
    BtO_PACKET_AddHeader(packet, BTO_HI_ACTION_ID, action, nullptr, 0);
    if (name != nullptr) {
        BtO_PACKET_AddHeader(packet, BTO_HI_NAME, nameEncoding, name, 0);
    } else {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Name is mandatory for Action feature", slot);
        AZURN_CHECK(false, "name");
    }
    if (action == BTO_ACTION_COPY || action == BTO_ACTION_MOVE) {
        if (destName != nullptr) {
            BtO_PACKET_AddHeader(packet, kHiDestName, destNameEncoding, destName, 0);
        } else {
            OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                    "[%02d]: DestName is mandatory for Copy/Move/Rename feature", slot);
            AZURN_CHECK(false, "destName");
        }
    } else if (action == BTO_ACTION_PERMISSIONS) {
        // The low byte of the permission word must be zero: 0x00070500 is accepted, 0x00070501 is
        // not.
        if ((permissions & 0xFFu) == 0) {
            BtO_PACKET_AddHeader(packet, kHiPermissions, permissions, nullptr, 0);
        } else {
            OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: Invalid Permission bits set", slot);
            AZURN_CHECK(false, "permissions");
        }
    } else {
        AZURN_CHECK(false, "action");
    }
    prepend_connection_id(slot, packet);
    return send(slot, packet, BTO_OC_ACTION, BTO_TIMEOUT_ACTION);
}

uint32_t BtO_CLIENT_Process_OP_Action_Rsp(uint16_t slot, BTO_PACKET *packet)
{
    return plain_response(slot, packet, BTO_EVT_ACTION_OK, BTO_EVT_ACTION_FAILED);
}

} // extern "C"
