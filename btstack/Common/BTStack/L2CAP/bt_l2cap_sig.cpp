// The BR/EDR signalling channel: the commands this side sends, and the processor of the
// commands a peer sends, one table row per code with its minimum length.
#include "bt_l2cap_sig.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "bt_hci_users.h"
#include "bt_hci_user_link_policy.h"
#include "bt_l2cap_log.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"

#include <cstring>

namespace
{

// BtL_Send_Signaling moves b_datap back 8 bytes to write the headers in front of the payload, so
// this room must never fall below 8.
constexpr uint32_t kRoom = 14;
constexpr uint16_t kHeader = 4;        // code, identifier, length
constexpr uint16_t kMaxCommand = 1024; // longer than any PDU the receive path keeps
constexpr uint16_t kInfoMtu = 1;
constexpr uint16_t kInfoFeatures = 2;
constexpr uint16_t kInfoFixed = 3;

// Allocates a command whose payload the caller fills at b_datap. b_datalen is set here because
// BtL_Send_Signaling takes the payload length from it. Returns null when no buffer can be had.
BLM_BUF *command(uint16_t length)
{
    BLM_BUF *b = BtK_Buf_AllocEx(length, kRoom);
    if (b != nullptr)
        b->b_datalen = length;
    return b;
}

// A channel can point to a link that is still a placeholder; only one with a real HCI connection
// has a handle to send on.
BTL_CONN *link_of_channel(const BTL_COCH &ch)
{
    return ch.Conn != nullptr && ch.Conn->LPConn != nullptr &&
                   ch.Conn->LPConn != BTL_CONN_PLACEHOLDER
               ? ch.Conn
               : nullptr;
}

// A response or request on the channel's link; false (buffer freed) without one.
bool send_on_channel(const BTL_COCH &ch, BLM_BUF *b, uint8_t code, uint8_t id)
{
    const BTL_CONN *c = link_of_channel(ch);
    if (c == nullptr) {
        BtK_Buf_FreeEx(b);
        return false;
    }
    // From here the buffer belongs to BtL_Send_Signaling, which also frees it when it cannot be
    // queued, so callers must not touch it after either result.
    BtL_Send_Signaling(c->ConnHnd, b, code, id);
    return true;
}

bool has_bredr_link(const BTL_COCH &ch)
{
    return BtL_FindConn(ch.bdAddr, BTH_CTRLR_TYPE_BREDR) != nullptr;
}

// Answers the peer's last configuration request: the identifier and the continuation flag come
// from the channel, where on_config_request stored them. Without options the payload is just the 6
// fixed bytes: CID, flags and result.
void send_config_response(uint8_t channel, uint16_t result, bool withOptions)
{
    BTL_COCH &ch = BtLCOCh[channel];
    uint8_t options[48];
    const uint16_t n = withOptions ? BtL_Build_ConfigResponseOptions(channel, result, options) : 0;
    BLM_BUF *b = command(static_cast<uint16_t>(6 + n));
    if (b == nullptr) {
        if (result != BTL_CFG_SUCCESS && result != BTL_CFG_PENDING)
            OZL_LOG(rt_post, SUP_LOG_INFO, "%.*s", 25, "Cannot allocate buffer!!!");
        else
            AZURN_CHECK(false, "BtL_Send_ConfigResponse");
        return;
    }
    uint8_t *p = b->b_datap;
    BtH_Put16(p, ch.remoteCid);
    BtH_Put16(p + 2, ch.continuation);
    BtH_Put16(p + 4, result);
    if (n != 0)
        memcpy(p + 6, options, n);
    send_on_channel(ch, b, BTL_CC_CONFIG_RSP, ch.peerSigId);
}

// One received command.
struct Command {
    uint16_t handle;
    uint8_t code;
    uint8_t id;
    // Points into the local array of BtL_Process_Sig_Event, so a handler must copy whatever it
    // needs after it returns.
    const uint8_t *data; // payload
    uint16_t length;     // payload bytes
};

enum class TooShort { Reject, Ignore };

// The trace of one command: its first three 16-bit fields (0 beyond its payload).
void trace(uint32_t direction, uint8_t code, uint8_t id, const uint8_t *payload, uint16_t length)
{
    // A payload of the three bytes 40 00 05 is traced as 0x0040, 5 and 0: the odd last byte counts
    // as a low byte, and nothing is read past the end.
    uint16_t field[3] = {0, 0, 0};
    for (uint16_t i = 0; i < 3; ++i) {
        const uint16_t at = static_cast<uint16_t>(2 * i);
        if (at + 2u <= length)
            field[i] = BtH_U16(payload + at);
        else if (at < length)
            field[i] = payload[at];
    }
    BtL_Log_Signaling(direction, code, field[0], field[1], field[2], id);
}

// BtL_Process_Sig_Event checks the minimum before it calls the handler, so handlers read their
// fixed fields without testing the length. Lowering a minimum means adding a test to its handler.
struct Row {
    uint8_t code;
    uint16_t minimum; // with the 4-byte command header
    TooShort tooShort;
    void (*handle)(const Command &);
};

BTL_CONN *link_of(uint16_t handle)
{
    return BtL_FindConnByHandle(handle);
}

uint8_t link_index(const BTL_CONN *c)
{
    return static_cast<uint8_t>(BtL_GetCidxFromConn(c));
}

void on_reject(const Command &c)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "BTL_CC_COMMAND_REJECT");
    // The row's minimum covers only the header, so the reason may be absent and is then logged as
    // 0.
    OZL_LOG(rt_post, SUP_LOG_INFO, "BTL_CC_COMMAND_REJECT reason: 0x%x",
            c.length >= 2 ? BtH_U16(c.data) : 0u);
}

void on_connect_request(const Command &c)
{
    BtL_Process_ConnectRequest(c.data, c.length, c.handle, c.id);
}

void on_connect_response(const Command &c)
{
    BtL_Process_ConnectResponse(c.data, c.length, c.handle, c.id);
}

// A request on an open channel starts a reconfiguration: the state changes and the progress is
// reset before the options are read, so that the answer is recorded against a fresh exchange. The
// subtraction of 4 cannot wrap because the row demands 8 bytes with the header.
BtL_CfgVerdict config_verdict(uint8_t channel, const Command &c)
{
    BTL_COCH &ch = BtLCOCh[channel];
    const uint8_t *options = c.data + 4;
    const uint16_t n = static_cast<uint16_t>(c.length - 4);
    if (ch.state == BTL_ST_OPEN) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Reconfiguring channel CID 0x%x", ch.localCid);
        BtL_Set_CO_Ch_State(&ch, BTL_ST_RECONFIG);
        ch.CfgSt = BTL_CFG_NONE;
        return BtL_Process_ReConfigRequestOptions(channel, options, n);
    }
    return BtL_Process_ConfigRequestOptions(channel, options, n);
}

void on_config_request(const Command &c)
{
    // The first field is the destination CID as the peer sees it, which is our local CID.
    const uint8_t channel = BtL_Find_CO_Ch_lcid(c.handle, BtH_U16(c.data), 1);
    if (channel == BTL_INVALID_CH)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    // Kept in the channel because send_config_response copies it into the answer.
    ch.continuation = static_cast<uint8_t>(BtH_U16(c.data + 2) & 1);
    if (ch.continuation != 0)
        OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP continuation flag !! inform AZURN please");
    // Must be stored before any of the answers below, since each goes out under this identifier.
    ch.peerSigId = c.id;
    if (ch.state != BTL_ST_CONFIG && ch.state != BTL_ST_OPEN) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Invalid state");
        BtL_Send_ConfigResponseFail(channel, BTL_CFG_REJECTED);
        return;
    }
    bool answered = false;
    switch (config_verdict(channel, c)) {
    case BTL_VERDICT_DISCONNECT:
        // Returns at once, so that nothing below works on a channel that is being closed.
        BtL_Disconnect(channel);
        return;
    case BTL_VERDICT_REJECT:
        BtL_Send_ConfigResponseFail(channel, BTL_CFG_REJECTED);
        break;
    case BTL_VERDICT_UNKNOWN:
        BtL_Send_ConfigResponseFail(channel, BTL_CFG_UNKNOWN);
        break;
    case BTL_VERDICT_UNACCEPTABLE:
        BtL_Send_ConfigResponseFail(channel, BTL_CFG_UNACCEPTABLE);
        break;
    case BTL_VERDICT_PENDING:
        send_config_response(channel, BTL_CFG_PENDING, true);
        BtL_CfgAnswerSent(channel, BTL_CFG_PENDING);
        answered = true;
        break;
    case BTL_VERDICT_SUCCESS:
        send_config_response(channel, BTL_CFG_SUCCESS, true);
        BtL_CfgAnswerSent(channel, BTL_CFG_SUCCESS);
        answered = true;
        break;
    }
    // Our own request follows only a success or pending answer. The state is read afresh, after
    // the answer has been recorded, so a channel no longer being configured sends none.
    if (answered && (ch.state == BTL_ST_CONFIG || ch.state == BTL_ST_RECONFIG))
        BtL_SendConfigRequestIfNeeded(channel);
    // While the peer's continuation flag is set, more options are to come and optsReceived is
    // kept; after the last part it is cleared for the next request.
    if (ch.continuation == 0 && ch.Conn != nullptr)
        ch.optsReceived = 0;
}

// Asks the peer for the rest of a continued response with a request that holds no options. It
// reuses the identifier in localSigId instead of drawing a new one.
void send_empty_config_request(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    BLM_BUF *b = command(4);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_EmptyConfigRequest"))
        return;
    BtH_Put16(b->b_datap, ch.remoteCid);
    BtH_Put16(b->b_datap + 2, 0);
    send_on_channel(ch, b, BTL_CC_CONFIG_REQ, ch.localSigId);
}

void on_config_response(const Command &c)
{
    const uint8_t channel = BtL_Find_CO_Ch_lcid(c.handle, BtH_U16(c.data), 1);
    if (channel == BTL_INVALID_CH)
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    // Dropped before the timer is cleared, so a response that arrives in one of these states
    // cannot stop a timer that is running for something else.
    if (ch.CfgSt == BTL_CFG_NONE || ch.CfgSt == BTL_CFG_REM_OK || ch.CfgSt == BTL_CFG_LOC_OK) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Discarded");
        return;
    }
    BtL_ClearTimer_CO(channel);
    // The remaining options are requested first, then the ones in this part are processed below
    // like those of a complete response.
    if ((BtH_U16(c.data + 2) & 1) != 0) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP continuation flag !! inform AZURN please");
        if (has_bredr_link(ch))
            send_empty_config_request(channel);
    }
    if (ch.state != BTL_ST_CONFIG && ch.state != BTL_ST_RECONFIG) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "Invalid state");
        return;
    }
    const uint16_t result = BtH_U16(c.data + 4);
    const uint8_t *options = c.data + 6;
    // The fixed fields are the CID, the flags and the result, 6 bytes in all. The row's minimum of
    // 10, with the 4-byte header, keeps this difference from going below zero.
    const uint16_t n = static_cast<uint16_t>(c.length - 6);
    switch (result) {
    case BTL_CFG_SUCCESS:
    case BTL_CFG_PENDING:
        // An answer whose options cannot be read is as unusable as a refusal.
        if (BtL_Process_ConfigResponseOptionsOK(channel, options, n) != 0)
            BtL_Disconnect(channel);
        else
            BtL_CfgAnswerReceived(channel, result);
        break;
    case BTL_CFG_UNACCEPTABLE:
        // A refusal of our values does not end the configuration by itself: this call either sends
        // a new request or closes the channel.
        BtL_Process_ConfigResponseOptionsFail(channel, options, n);
        break;
    case BTL_CFG_REJECTED:
        OZL_LOG(rt_post, SUP_LOG_ERR, "L2CAP : Config rejected");
        BtL_Disconnect(channel);
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_ERR, "L2CAP : Option failed");
        BtL_Disconnect(channel);
        break;
    }
}

// The peer gets a response even if no channel has that CID, with both CIDs returned as received.
// It is sent by the command's handle, not through the channel, and before BtL_Treat_Disconnection
// changes the channel's state.
void on_disconnect_request(const Command &c)
{
    const uint16_t dcid = BtH_U16(c.data);
    const uint16_t scid = BtH_U16(c.data + 2);
    const uint8_t channel = BtL_Find_CO_Ch_lcid(c.handle, dcid, 1);
    BLM_BUF *b = command(4);
    if (AZURN_CHECK(b != nullptr, "BtL_Send_DisconnectResponse")) {
        BtH_Put16(b->b_datap, dcid);
        BtH_Put16(b->b_datap + 2, scid);
        BtL_Send_Signaling(c.handle, b, BTL_CC_DISCONNECT_RSP, c.id);
    }
    if (channel != BTL_INVALID_CH)
        BtL_Treat_Disconnection(channel);
    else
        OZL_LOG(rt_post, SUP_LOG_ERR, "disc request receive - no CO CH");
}

void on_disconnect_response(const Command &c)
{
    // In a response the second field is the source CID of our own request, hence our local CID.
    const uint8_t channel = BtL_Find_CO_Ch_lcid(c.handle, BtH_U16(c.data + 2), 1);
    if (channel == BTL_INVALID_CH)
        return;
    // Only a channel that waits for this response is closed by it; a late or unsolicited one
    // changes nothing.
    const uint32_t state = BtLCOCh[channel].state;
    if (state == BTL_ST_W4_L2CAP_DISCONNECT_RSP || state == BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP)
        BtL_Treat_Disconnection(channel);
}

void on_echo_request(const Command &c)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtL_Process_EchoRequest");
    BTL_CONN *conn = link_of(c.handle);
    if (!AZURN_CHECK(conn != nullptr, "cidx < 6"))
        return;
    conn->u.bredr.peerSigId = c.id;
    // The response carries no data, whatever the request held.
    BLM_BUF *b = command(0);
    if (AZURN_CHECK(b != nullptr, "BtL_Send_EchoResponse"))
        BtL_Send_Signaling(c.handle, b, BTL_CC_ECHO_RSP, c.id);
}

// The echo is the first step of the link's exchange and its response starts the second, the
// information request. Outside that step a response only clears the link timer.
void on_echo_response(const Command &c)
{
    BTL_CONN *conn = link_of(c.handle);
    if (conn == nullptr || conn->type != BTH_CTRLR_TYPE_BREDR)
        return;
    const uint8_t link = link_index(conn);
    // Must come before BtL_Send_InformationRequest, which arms the same link timer again; clearing
    // it afterwards would leave the new request without a timeout.
    BtL_ClearTimer_LP(link);
    if (conn->u.bredr.exchangeState == BTL_XCHG_ECHO) {
        BtL_Send_InformationRequest(link);
        conn->u.bredr.exchangeState = BTL_XCHG_INFO;
    }
}

// Builds the data for the requested type, then one response for all cases. The MTU takes 2 bytes
// (48 is sent as 30 00), the feature mask 4 and the fixed channel map 8. Any other type gets
// result 1 and no data.
void on_info_request(const Command &c)
{
    BTL_CONN *conn = link_of(c.handle);
    if (conn == nullptr)
        return;
    conn->u.bredr.peerSigId = c.id;
    const uint16_t type = BtH_U16(c.data);
    uint8_t data[8] = {};
    uint16_t n = 0;
    uint16_t result = 0;
    if (type == kInfoMtu) {
        BtH_Put16(data, BTL_MIN_MTU);
        n = 2;
    } else if (type == kInfoFeatures) {
        // Two 16-bit halves, low one first, give the 32-bit mask in little-endian order.
        BtH_Put16(data, static_cast<uint16_t>(BtLExtFeatures));
        BtH_Put16(data + 2, static_cast<uint16_t>(BtLExtFeatures >> 16));
        // The channel map is reported only if our feature mask has bit 0x80 set; otherwise the
        // type is answered as unsupported.
        n = 4;
    } else if (type == kInfoFixed && (BtLExtFeatures & 0x80u) != 0) {
        // Bit 1 stands for CID 1, the signalling channel; the other seven bytes stay zero.
        data[0] = 0x02;
        n = 8;
    } else {
        result = 1;
    }
    BLM_BUF *b = command(static_cast<uint16_t>(4 + n));
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_InformationResponse"))
        return;
    BtH_Put16(b->b_datap, type);
    BtH_Put16(b->b_datap + 2, result);
    memcpy(b->b_datap + 4, data, n);
    BtL_Send_Signaling(c.handle, b, BTL_CC_INFO_RSP, c.id);
}

// Ends the link's information exchange: it stops the timer, stores the peer's features and lets
// the link's setup continue. A refused or short answer counts as no features and does not hold the
// setup up.
void on_info_response(const Command &c)
{
    BTL_CONN *conn = link_of(c.handle);
    if (!AZURN_CHECK(conn != nullptr, "cidx < 6") || conn->type != BTH_CTRLR_TYPE_BREDR)
        return;
    const uint8_t link = link_index(conn);
    BtL_ClearTimer_LP(link);
    BtH_UserLinkPolicy()->setReleaseTimer(BtH_Users()->userFromAddress(conn->bdAddr),
                                          BTL_RELEASE_AFTER_INFO_MS);
    const uint16_t type = BtH_U16(c.data);
    const uint16_t result = BtH_U16(c.data + 2);
    if (type == kInfoFeatures)
        // The mask is read only when the response holds it.
        conn->u.bredr.extFeatures = result == 0 && c.length >= 8 ? c.data[4] : 0;
    else
        AZURN_CHECK(type == kInfoMtu, "InfoType");
    // The state is reset before the setup is resumed, so a second response finds the exchange over
    // and does not resume it again.
    if (conn->u.bredr.exchangeState == BTL_XCHG_INFO) {
        conn->u.bredr.exchangeState = BTL_XCHG_NONE;
        BtL_Treat_LPconnection(link);
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Information response do not resume connection");
    }
}

// Minimum lengths with the command header; a connection or configuration response shorter
// than its fixed fields is ignored rather than read past its end.
constexpr Row kRows[] = {
    {BTL_CC_COMMAND_REJECT, 4, TooShort::Ignore, on_reject},
    {BTL_CC_CONNECT_REQ, 8, TooShort::Reject, on_connect_request},
    {BTL_CC_CONNECT_RSP, 12, TooShort::Ignore, on_connect_response},
    {BTL_CC_CONFIG_REQ, 8, TooShort::Reject, on_config_request},
    {BTL_CC_CONFIG_RSP, 10, TooShort::Ignore, on_config_response},
    {BTL_CC_DISCONNECT_REQ, 8, TooShort::Reject, on_disconnect_request},
    {BTL_CC_DISCONNECT_RSP, 8, TooShort::Ignore, on_disconnect_response},
    {BTL_CC_ECHO_REQ, 4, TooShort::Ignore, on_echo_request},
    {BTL_CC_ECHO_RSP, 4, TooShort::Ignore, on_echo_response},
    {BTL_CC_INFO_REQ, 6, TooShort::Reject, on_info_request},
    {BTL_CC_INFO_RSP, 8, TooShort::Ignore, on_info_response},
};

// One bit per identifier, 16 to a word, highest bit first: identifier 18 sets 0x8000 >> 2 = 0x2000
// in word 1.
void mark_used(uint8_t id)
{
    BtLUsedSigIds[id / 16] = static_cast<uint16_t>(BtLUsedSigIds[id / 16] | (0x8000u >> (id % 16)));
}

// Copies the buffer into one flat array, so that the handlers can read fields by offset. At most
// kMaxCommand bytes are taken, which is the size out must have. A failed copy returns 0, which the
// caller treats as too short a command.
uint16_t read_command(BLM_BUF *buf, uint8_t *out)
{
    const int32_t total = BLM_Buf_DataLen(buf);
    const uint16_t n = static_cast<uint16_t>(total < kMaxCommand ? total : kMaxCommand);
    return static_cast<uint16_t>(BLM_Buf_CopyToMemEx(buf, out, n, 0) < 0 ? 0 : n);
}

// Sends a request that belongs to the link rather than to a channel. The code, the identifier and
// the timer are set only once there is a buffer, so a failed allocation leaves the link's request
// state untouched.
void send_link_request(uint8_t link, uint8_t code, const uint8_t *payload, uint16_t n)
{
    if (link >= BTL_MAX_CONN)
        return;
    BTL_CONN &c = BtLConn[link];
    AZURN_CHECK(c.type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == BtLConn[cidx].type");
    BLM_BUF *b = command(n);
    if (b == nullptr)
        return;
    if (n != 0)
        memcpy(b->b_datap, payload, n);
    const uint8_t id = BtL_GetSigId();
    BtL_Send_Signaling(c.ConnHnd, b, code, id);
    c.u.bredr.pendingRequest = code;
    c.u.bredr.localSigId = id;
    BtL_SetTimer_LP(link);
}

} // namespace

extern "C" {

// Puts the L2CAP and command headers in front of the payload and queues the result. It takes over
// the buffer in every case. The buffer must have 8 free bytes before b_datap, and b_datalen must
// hold the payload length alone.
void BtL_Send_Signaling(uint16_t handle, BLM_BUF *buf, uint8_t code, uint8_t id)
{
    const BTL_CONN *c = BtL_FindConnByHandle(handle);
    const uint8_t link = c != nullptr ? link_index(c) : 0xFF;
    AZURN_CHECK(link < BTL_MAX_CONN, "cidx < 6");
    const uint16_t length = static_cast<uint16_t>(buf->b_datalen);
    buf->b_datap -= 8;
    buf->b_datalen += 8;
    uint8_t *p = buf->b_datap;
    // The outer length counts the command header, the inner one does not: a disconnection request
    // with 4 payload bytes has 8 here and 4 in the command header.
    BtH_Put16(p, static_cast<uint16_t>(length + kHeader));
    BtH_Put16(p + 2, BTL_CID_SIGNALING);
    p[4] = code;
    p[5] = id;
    BtH_Put16(p + 6, length);
    trace(1, code, id, p + 8, length);
    // Only a queued buffer passes to the sender; for any other result it is still ours to free.
    if (BtL_Sender_AddSignaling(link, buf) != BTL_SENDER_QUEUED)
        BtK_Buf_FreeEx(buf);
}

void BtL_Send_CommandReject(uint16_t handle, uint8_t id)
{
    BLM_BUF *b = command(2);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_CommandReject"))
        return;
    // Reason 0, command not understood, is used for unknown codes and bad lengths alike, and takes
    // no further data.
    BtH_Put16(b->b_datap, 0);
    BtL_Send_Signaling(handle, b, BTL_CC_COMMAND_REJECT, id);
}

void BtL_Send_ConnectResponse(uint8_t channel, uint16_t result, uint16_t status)
{
    BTL_COCH &ch = BtLCOCh[channel];
    BLM_BUF *b = command(8);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_ConnectResponse"))
        return;
    uint8_t *p = b->b_datap;
    // The CIDs are named from the requester's side: our local CID is its destination and the CID
    // it sent us is the source.
    BtH_Put16(p, ch.localCid);
    BtH_Put16(p + 2, ch.remoteCid);
    BtH_Put16(p + 4, result);
    // The status has a meaning only while the connection is pending; with any other result 0 is
    // sent, whatever the caller passed.
    BtH_Put16(p + 6, result == BTL_CONN_PENDING ? status : 0);
    send_on_channel(ch, b, BTL_CC_CONNECT_RSP, ch.peerSigId);
}

void BtL_Send_ConnectRefused(uint16_t handle, uint8_t id, uint16_t sourceCid, uint16_t result)
{
    BLM_BUF *b = command(8);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_ConnectRefused"))
        return;
    uint8_t *p = b->b_datap;
    BtH_Put16(p, 0xFFFF);
    // Returned as received, so that the peer can tell which of its channels was refused.
    BtH_Put16(p + 2, sourceCid);
    BtH_Put16(p + 4, result);
    BtH_Put16(p + 6, 0);
    BtL_Send_Signaling(handle, b, BTL_CC_CONNECT_RSP, id);
}

// Sends our options and starts waiting for the response. The pending code, the identifier and the
// timer are set only if the request was handed on, so a channel without a live link does not wait
// for an answer.
void BtL_Send_ConfigRequest(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    if (!has_bredr_link(ch))
        return;
    uint8_t options[48];
    const uint16_t n = BtL_Build_ConfigRequestOptions(channel, options);
    BLM_BUF *b = command(static_cast<uint16_t>(4 + n));
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_ConfigRequest"))
        return;
    BtH_Put16(b->b_datap, ch.remoteCid);
    BtH_Put16(b->b_datap + 2, 0);
    memcpy(b->b_datap + 4, options, n);
    const uint8_t id = BtL_GetSigId();
    if (!send_on_channel(ch, b, BTL_CC_CONFIG_REQ, id))
        return;
    ch.pendingRequest = BTL_CC_CONFIG_REQ;
    ch.localSigId = id;
    // One timer serves the channel, so the wait of an earlier request is ended before this one
    // starts.
    BtL_ClearTimer_CO(channel);
    BtL_SetTimer_CO(BTL_TIMER_RTX, channel);
}

void BtL_Send_ConfigResponseFail(uint8_t channel, uint16_t result)
{
    send_config_response(channel, result, true);
}

// Accepts without listing options, and records the success just as on_config_request does for a
// full answer, so the configuration can progress.
void BtL_Send_EmptyConfigResponseOK(uint8_t channel)
{
    if (!has_bredr_link(BtLCOCh[channel]))
        return;
    send_config_response(channel, BTL_CFG_SUCCESS, false);
    BtL_CfgAnswerSent(channel, BTL_CFG_SUCCESS);
}

void BtL_Send_DisconnectRequest(uint8_t channel)
{
    BTL_COCH &ch = BtLCOCh[channel];
    BLM_BUF *b = command(4);
    if (!AZURN_CHECK(b != nullptr, "BtL_Send_DisconnectRequest"))
        return;
    // The reverse of the connection response: in a request of ours the peer's CID is the
    // destination and our own is the source.
    BtH_Put16(b->b_datap, ch.remoteCid);
    BtH_Put16(b->b_datap + 2, ch.localCid);
    const uint8_t id = BtL_GetSigId();
    if (!send_on_channel(ch, b, BTL_CC_DISCONNECT_REQ, id))
        return;
    ch.pendingRequest = BTL_CC_DISCONNECT_REQ;
    ch.localSigId = id;
    BtL_ClearTimer_CO(channel);
    BtL_SetTimer_CO(BTL_TIMER_RTX, channel);
    // Remembers whether the channel was still being set up. on_disconnect_response accepts both
    // waiting states, so either one must be set before the peer's answer is processed.
    BtL_Set_CO_Ch_State(&ch, ch.state == BTL_ST_CONFIG || ch.state == BTL_ST_W4_CLOSE
                                 ? BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP
                                 : BTL_ST_W4_L2CAP_DISCONNECT_RSP);
}

void BtL_Send_EchoRequest(uint8_t link)
{
    send_link_request(link, BTL_CC_ECHO_REQ, nullptr, 0);
}

void BtL_Send_InformationRequest(uint8_t link)
{
    // The type as a little-endian 16-bit value: 2 is sent as 02 00.
    const uint8_t payload[2] = {kInfoFeatures, 0};
    send_link_request(link, BTL_CC_INFO_REQ, payload, 2);
}

// Copies the command, checks its length against the bytes present, finds its row, checks the row's
// minimum and only then calls the handler. The checks build on one another, so their order
// matters.
void BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle)
{
    uint8_t bytes[kMaxCommand];
    const uint16_t present = buf != nullptr ? read_command(buf, bytes) : 0;
    // Without the 4 header bytes there is no identifier to answer under, so the command is dropped
    // without a reject.
    if (!AZURN_CHECK(present >= kHeader, "length >= 4")) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP ignore sig command because bad length");
        return;
    }
    Command c{handle, bytes[0], bytes[1], bytes + kHeader, BtH_U16(bytes + 2)};
    // Marked before the remaining checks, so the identifier of a rejected command counts as used
    // too.
    mark_used(c.id);
    // The stated length may not exceed what was received: of 12 bytes, 8 can be payload, so a
    // stated 8 passes and a 9 is rejected. This is what lets handlers rely on c.length.
    if (!AZURN_CHECK(c.length <= present - kHeader, "length <= present")) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP reject sig command because bad length");
        BtL_Send_CommandReject(handle, c.id);
        return;
    }
    const Row *row = nullptr;
    for (const Row &r : kRows)
        if (r.code == c.code)
            row = &r;
    if (!AZURN_CHECK(row != nullptr, "known command code")) {
        BtL_Send_CommandReject(handle, c.id);
        return;
    }
    trace(0, c.code, c.id, c.data,
          static_cast<uint16_t>(c.length < present - kHeader ? c.length : present - kHeader));
    // Both sides include the header: a configuration request needs 8, so its payload must have at
    // least the 4 bytes of CID and flags. Short requests are rejected so that the peer gets an
    // answer, while short responses are dropped.
    if (!AZURN_CHECK(c.length + kHeader >= row->minimum, "command length")) {
        if (row->tooShort == TooShort::Reject)
            BtL_Send_CommandReject(handle, c.id);
        return;
    }
    row->handle(c);
}

} // extern "C"
