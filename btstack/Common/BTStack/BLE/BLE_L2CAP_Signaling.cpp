// The LE signalling channel: its commands built and queued, and the peer's commands checked
// (length first, then fields) and answered or handed to the LE credit-based channels.
#include "BLE_L2CAP_Signaling.h"
#include "bt_l2cap_lecbfc.h"

#include "BLE_GAP.h"
#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "bt_hci_conn.h"
#include "bt_hci_le_cmd.h"
#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"
#include "ozl/supervis.h"

#include <initializer_list>
#include <string.h>

namespace
{

// Builds and parses the commands of the LE signalling channel. An incoming PDU is copied to the
// stack, its code looked up in a table of rows and its length checked against the row before a
// handler reads any field. Handlers answer directly, or pass credit-based channel commands to the
// BtL_LECBFC functions. Outgoing commands, replies included, go through one send function that
// frames them and queues them for the link. No state is kept here between calls; request
// identifiers come from the caller or from BtL_GetSigId.
constexpr uint32_t kHeaderRoom = 10;
constexpr uint32_t kCommandHeader = 4;
constexpr uint32_t kBasicHeader = 4;
constexpr uint16_t kMaxLinks = 6;
constexpr uint16_t kMinMtu = 23;
constexpr uint16_t kMaxMps = 65533;
constexpr uint16_t kFirstDynamicCid = 0x40;
constexpr uint16_t kLastDynamicCid = 0x7F;

// One received command: the link, the code, the identifier and its data (length checked).
struct Command {
    // The index used for sending and for the credit-based channels; connIdx is the one the HCI and
    // user lookups take.
    uint8_t link;
    uint16_t connIdx;
    uint8_t code;
    uint8_t id;
    // Points into the receive buffer on the stack of BLE_L2CAP_Signaling_DataCb, so a handler must
    // not keep it.
    const uint8_t *data;
    uint16_t length;
    // Does no bounds check. It may be used only for offsets that the length checks have already
    // covered.
    uint16_t u16(uint16_t at) const { return BtH_U16(data + at); }
};

uint16_t user_of(uint16_t connIdx)
{
    return BLE_User_GetUserHandleFromConnIdx(connIdx);
}

// Guards requests that would otherwise be answered: when the user is not connected, the command is
// dropped with a log and no reply.
bool physical_link(uint16_t connIdx)
{
    if (BLE_User_IsConnected(user_of(connIdx)) != 0)
        return true;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "No physical link");
    return false;
}

// The two CIDs go out only with the invalid-CID reason, giving 6 bytes of data; other reasons send
// the 2-byte reason alone.
uint32_t send_reject(uint8_t link, uint8_t id, uint16_t reason, uint16_t localCid = 0,
                     uint16_t remoteCid = 0)
{
    uint8_t data[6];
    BtH_Put16(data, reason);
    BtH_Put16(data + 2, localCid);
    BtH_Put16(data + 4, remoteCid);
    return BLE_L2CAP_Signaling_Send(link, BLE_L2CAP_SIG_COMMAND_REJECT, id, data,
                                    reason == BLE_L2CAP_SIG_REJECT_INVALID_CID ? 6 : 2);
}

uint32_t send_fields(uint8_t link, uint8_t code, uint8_t id, std::initializer_list<uint16_t> fields)
{
    // Room for five 16-bit fields, which the connection request and response use in full. A
    // command with more fields needs a larger array.
    uint8_t data[10];
    uint16_t at = 0;
    for (uint16_t f : fields) {
        BtH_Put16(data + at, f);
        at = static_cast<uint16_t>(at + 2);
    }
    return BLE_L2CAP_Signaling_Send(link, code, id, data, at);
}

void command_reject(const Command &c)
{
    const uint16_t reason = c.u16(0);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_WARN, "%#hx cmd reject by remote device (reason %#x)", c.link,
            reason);
    // The identifier goes along with the reason, as it is what ties the reject to a request sent
    // earlier.
    BtL_LECBFC_ProcessCommandReject(c.link, c.id, reason);
}

void disconnection_request(const Command &c)
{
    const uint16_t dcid = c.u16(0), scid = c.u16(2);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "LECBFC rcv disconn req dcid=%#x scid=%#x", dcid, scid);
    if (!physical_link(c.connIdx))
        return;
    // A zero return means that the CIDs fit no channel, and the peer gets them back in the reject.
    // Otherwise nothing more is sent from here.
    if (BtL_LECBFC_ProcessDisconnectionRequest(c.link, c.id, dcid, scid) == 0) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid LECBFC disconnection request dcid",
                c.link);
        send_reject(c.link, c.id, BLE_L2CAP_SIG_REJECT_INVALID_CID, dcid, scid);
    }
}

void disconnection_response(const Command &c)
{
    const uint16_t dcid = c.u16(0), scid = c.u16(2);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "LECBFC rcv disconn rsp dcid=%#x scid=%#x", dcid, scid);
    BtL_LECBFC_ProcessDisconnectionResponse(c.link, c.id, dcid, scid);
}

// Only the central is asked for new parameters: the peripheral's request is not understood.
bool central(const Command &c)
{
    // Role 0 is the central in HCI.
    if (BtH_GetRole(c.connIdx) == 0)
        return true;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx unexpected ParameterUpdate request", c.link);
    send_reject(c.link, c.id, BLE_L2CAP_SIG_REJECT_NOT_UNDERSTOOD);
    return false;
}

void parameter_update_request(const Command &c)
{
    // This check comes first, so a peripheral answers with a command reject and never with a
    // parameter update response.
    if (!central(c))
        return;
    const uint16_t min = c.u16(0), max = c.u16(2), latency = c.u16(4), timeout = c.u16(6);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "int_min=%#x int_max=%#x latency=%#x timeout=%#x", min,
            max, latency, timeout);
    // The timeout must also cover the maximum interval times (1 + latency), or the controller
    // refuses what we accepted.
    if (BLE_GAP_CheckConnectionParameters(min, max, latency, timeout, 0, 0xFFFF) != 0) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid ParameterUpdate value", c.link);
        // Result 1 tells the peer that the parameters are rejected, and 0 below that they are
        // accepted. The reply carries the identifier of the request.
        send_fields(c.link, BLE_L2CAP_SIG_PARAMETER_UPDATE_RESPONSE, c.id, {1});
        return;
    }
    BtH_LE_UpdateConnection(BtH_GetConnHandle(c.connIdx), min, max, latency, timeout, 0, 0xFFFF);
    send_fields(c.link, BLE_L2CAP_SIG_PARAMETER_UPDATE_RESPONSE, c.id, {0});
}

void parameter_update_response(const Command &c)
{
    // Only a rejection is passed on, as a message with the user handle. Acceptance and unknown
    // results are just logged, and the identifier is not compared with that of a request.
    switch (c.u16(0)) {
    case 0:
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "%#hx connection parameters update accepted",
                c.link);
        break;
    case 1:
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "%#hx connection parameters update rejected",
                c.link);
        sup_post_message(BLE, MBLE_CONNECTION_UPDATE_ERROR, user_of(c.connIdx));
        break;
    default:
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO,
                "invalid connection parameters update response result");
        break;
    }
}

// Both values need at least 23. The MPS also has an upper limit of 65533, while the MTU is limited
// only by its 16 bits. An MTU of 23 with an MPS of 22 fails.
bool valid_mtu_mps(uint16_t mtu, uint16_t mps)
{
    return mtu >= kMinMtu && mps >= kMinMtu && mps <= kMaxMps;
}

// The dynamic CID range on LE links, both ends included: 0x40 and 0x7F pass, 0x3F and 0x80 do not.
bool dynamic_cid(uint16_t cid)
{
    return cid >= kFirstDynamicCid && cid <= kLastDynamicCid;
}

// Checks only what can be judged without knowing the channels. The PSM and the credits are handed
// on as received, and a request that passes gets no response from this function itself.
void connection_request(const Command &c)
{
    const uint16_t psm = c.u16(0), scid = c.u16(2), mtu = c.u16(4), mps = c.u16(6),
                   credits = c.u16(8);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO,
            "LECBFC rcv conn req cidx=%d le_psm=%#x scid=%#x mtu=%d mps=%d initialCredits=%d",
            c.link, psm, scid, mtu, mps, credits);
    if (!physical_link(c.connIdx))
        return;
    // Zeroed, so a refusal carries zero for CID, MTU, MPS and credits beside its result.
    BLE_L2CAP_SIG_CONN_RSP refusal{};
    // The CID is tested before the sizes, so a request that is wrong in both is refused for its
    // source CID.
    if (!dynamic_cid(scid)) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid source CID", c.link);
        refusal.result = BLE_L2CAP_SIG_RESULT_INVALID_SOURCE_CID;
    } else if (!valid_mtu_mps(mtu, mps)) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid MTU or MPS", c.link);
        refusal.result = BLE_L2CAP_SIG_RESULT_NO_RESOURCES;
    } else {
        BtL_LECBFC_ProcessConnectionRequest(c.link, c.id, psm, scid, mtu, mps, credits);
        return;
    }
    BLE_L2CAP_Signaling_SendConnectionResponse(c.link, c.id, &refusal);
}

void connection_response(const Command &c)
{
    const uint16_t dcid = c.u16(0), mtu = c.u16(2), mps = c.u16(4), credits = c.u16(6),
                   result = c.u16(8);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO,
            "LECBFC rcv conn rsp dcid=%#x mtu=%d mps=%d initialCredits=%d result=%d", dcid, mtu,
            mps, credits, result);
    // The fields are checked only when the result is 0, since a refusal need not carry usable
    // values. A bad success response is still handed on with valid at 0, so the channel code
    // learns that an answer came.
    uint32_t valid = 1;
    if (result == 0 && !dynamic_cid(dcid)) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid destination CID", c.link);
        valid = 0;
    } else if (result == 0 && !valid_mtu_mps(mtu, mps)) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid MTU or MPS", c.link);
        valid = 0;
    }
    BtL_LECBFC_ProcessConnectionResponse(c.link, c.id, dcid, mtu, mps, credits, result, valid);
}

void flow_control_credit(const Command &c)
{
    const uint16_t cid = c.u16(0), credits = c.u16(2);
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "LECBFC rcv credits scid=%#x credit=%d", cid, credits);
    // The credit count is passed on without a range check here.
    BtL_LECBFC_ProcessLEFlowControlCredit(c.link, cid, credits);
}

// A sender's record not given: logged with the sender's name.
bool missing(const void *record, const char *sender, uint8_t link)
{
    // True means that the caller must return before it touches the record.
    if (record != nullptr)
        return false;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_WARN, "%s (%d) : Bad parameters", sender, link);
    return true;
}

void log_size(const Command &c, const char *name)
{
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid %s size", c.link, name);
}

// Requests of the wrong length, answered after the checks their handlers make first.
void malformed_disconnection_request(const Command &c, const char *name)
{
    // Without a connected user the malformed request is dropped unanswered, just like a
    // well-formed one.
    if (!physical_link(c.connIdx))
        return;
    log_size(c, name);
    send_reject(c.link, c.id, BLE_L2CAP_SIG_REJECT_NOT_UNDERSTOOD);
}

void malformed_parameter_update_request(const Command &c, const char *name)
{
    // A peripheral has already sent its reject inside central(), so returning here avoids a second
    // answer to the same identifier.
    if (!central(c))
        return;
    log_size(c, name);
    // A request of the wrong size gets the same answer as one with invalid values: result 1.
    send_fields(c.link, BLE_L2CAP_SIG_PARAMETER_UPDATE_RESPONSE, c.id, {1});
}

void malformed_connection_request(const Command &c, const char *name)
{
    if (!physical_link(c.connIdx))
        return;
    log_size(c, name);
    // Answered with a connection response and not a command reject. The zeroed record makes all
    // fields but the result 0.
    BLE_L2CAP_SIG_CONN_RSP refusal{};
    refusal.result = BLE_L2CAP_SIG_RESULT_NO_RESOURCES;
    BLE_L2CAP_Signaling_SendConnectionResponse(c.link, c.id, &refusal);
}

// A command reject carries its reason, the signalling MTU for reason 1, both CIDs for reason 2.
uint16_t reject_size(uint16_t reason)
{
    // The reason itself takes 2 bytes. Reason 1 adds a 2-byte MTU to make 4, and the invalid-CID
    // reason adds two CIDs to make 6.
    return reason == 1 ? 4 : reason == BLE_L2CAP_SIG_REJECT_INVALID_CID ? 6 : 2;
}

// The commands handled: their code, the sizes their data may have, the handler, and how a
// request of the wrong length is answered (other malformed commands are only logged).
struct Row {
    uint8_t code;
    // Both bounds are inclusive and count the data after the 4-byte command header.
    uint16_t minimum, maximum;
    void (*handle)(const Command &);
    // Null for commands that get no answer when malformed. Handlers set here must not read fields,
    // because the length has just failed its check.
    void (*malformed)(const Command &, const char *name);
    const char *name;
};
// Each minimum must cover the highest offset its handler reads: the connection handlers read up to
// u16(8) and so need 10 bytes. Only the command reject has a variable size, narrowed further by
// reject_size. Codes must be unique, since the lookup keeps the last match.
constexpr Row kRows[] = {
    {BLE_L2CAP_SIG_COMMAND_REJECT, 2, 6, command_reject, nullptr, "command reject"},
    {BLE_L2CAP_SIG_DISCONNECTION_REQUEST, 4, 4, disconnection_request,
     malformed_disconnection_request, "LECBFC disconnection request"},
    {BLE_L2CAP_SIG_DISCONNECTION_RESPONSE, 4, 4, disconnection_response, nullptr,
     "LECBFC disconnection response"},
    {BLE_L2CAP_SIG_PARAMETER_UPDATE_REQUEST, 8, 8, parameter_update_request,
     malformed_parameter_update_request, "ParameterUpdate request"},
    {BLE_L2CAP_SIG_PARAMETER_UPDATE_RESPONSE, 2, 2, parameter_update_response, nullptr,
     "ParameterUpdate response"},
    {BLE_L2CAP_SIG_LE_CONNECTION_REQUEST, 10, 10, connection_request, malformed_connection_request,
     "LECBFC connection request"},
    {BLE_L2CAP_SIG_LE_CONNECTION_RESPONSE, 10, 10, connection_response, nullptr,
     "LECBFC connection response"},
    {BLE_L2CAP_SIG_LE_FLOW_CONTROL_CREDIT, 4, 4, flow_control_credit, nullptr, "LECBFC credit"},
};

} // namespace

extern "C" {

// Nothing is set up or torn down per connection, so this callback and the next are empty.
void BLE_L2CAP_Signaling_ConnectionCb(uint16_t) {}

void BLE_L2CAP_Signaling_DisconnectionCb(uint16_t) {}

// Takes the PDU without its basic header, so the command code is the first byte. The buffer is
// only read here, not freed.
void BLE_L2CAP_Signaling_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    const uint16_t link = BtL_GetCidxFromConnIdx(connIdx);
    // Tested at full 16-bit width, before the index is narrowed to 8 bits for the command.
    if (link >= kMaxLinks) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_WARN, "No logical connection connected to this ACL");
        return;
    }
    uint8_t pdu[BTL_LE_SIGNALING_MAX];
    const int32_t total = buf != nullptr ? BLM_Buf_DataLen(buf) : 0;
    // The order matters: a missing buffer counts as 0 bytes and fails the first test, and the copy
    // runs only once the size is known to fit pdu. A short copy is refused too.
    if (total < static_cast<int32_t>(kCommandHeader) || total > static_cast<int32_t>(sizeof pdu) ||
        BLM_Buf_CopyToMemEx(buf, pdu, static_cast<uint32_t>(total), 0) != total) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_ERR, "%#hx invalid command size %d", link, total);
        return;
    }
    // Byte 0 is the code, byte 1 the identifier and bytes 2 and 3 the data length the peer states,
    // which is not yet verified at this point.
    const Command c{static_cast<uint8_t>(link), connIdx,         pdu[0], pdu[1],
                    pdu + kCommandHeader,       BtH_U16(pdu + 2)};
    const Row *row = nullptr;
    for (const Row &r : kRows)
        if (r.code == c.code)
            row = &r;
    if (row == nullptr) {
        OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_WARN, "%#hx reject unexpected command %#02x", c.link,
                c.code);
        // The peer's own identifier is sent back, so it can tell which command was not understood.
        send_reject(c.link, c.id, BLE_L2CAP_SIG_REJECT_NOT_UNDERSTOOD);
        return;
    }
    // No field is read from a command whose length is not what its code carries, or not what
    // arrived.
    const bool fits = c.length == total - static_cast<int32_t>(kCommandHeader) &&
                      c.length >= row->minimum && c.length <= row->maximum &&
                      (c.code != BLE_L2CAP_SIG_COMMAND_REJECT || c.length == reject_size(c.u16(0)));
    // The stated length must equal what arrived, so a PDU holds exactly one command: a
    // disconnection request has 8 bytes, 4 of header and 4 of data. The reject's reason is read
    // only after the minimum of 2 has passed. A reject with reason 1 and 6 bytes of data fails, as
    // 4 are expected.
    if (!fits) {
        if (row->malformed != nullptr)
            row->malformed(c, row->name);
        else
            log_size(c, row->name);
        return;
    }
    row->handle(c);
}

// Returns 1 once the command is queued. It returns 0 for a link out of range, null data with a
// nonzero length, a failed allocation or a refusal by the sender.
uint32_t BLE_L2CAP_Signaling_Send(uint8_t link, uint8_t code, uint8_t identifier,
                                  const uint8_t *data, uint16_t length)
{
    if (link >= kMaxLinks || (data == nullptr && length != 0))
        return 0;
    // Sized for command header and data; the extra room is for headers put in front afterwards.
    BLM_BUF *buf = BtK_Buf_AllocEx(uint32_t{length} + kCommandHeader, kHeaderRoom);
    if (buf == nullptr)
        return 0;
    // Bytes 2 and 3 start at zero and receive the data length on the next line.
    uint8_t header[kCommandHeader] = {code, identifier};
    BtH_Put16(header + 2, length);
    BLM_Buf_ConcatFromMemEx(buf, header, sizeof header, 0);
    if (length != 0)
        BLM_Buf_ConcatFromMemEx(buf, data, length, 0);
    uint8_t basic[kBasicHeader];
    // The basic header counts the command header as well. A connection request has 10 bytes of
    // data, so the command header says 10, this one says 14, and 18 bytes are queued.
    BtH_Put16(basic, static_cast<uint16_t>(length + kCommandHeader));
    BtH_Put16(basic + 2, BTL_CID_LE_SIGNALING);
    BLM_Buf_PrependFromMem(buf, basic, sizeof basic);
    // A queued buffer belongs to the sender and must not be touched again. When it is not queued
    // it is still ours and must be freed here.
    if (BtL_Sender_AddLeSignaling(link, buf) != BTL_SENDER_QUEUED) {
        BtK_Buf_FreeEx(buf);
        return 0;
    }
    return 1;
}

uint32_t BLE_L2CAP_Signaling_UpdateConnectionParameters(uint8_t link, uint16_t intervalMin,
                                                        uint16_t intervalMax, uint16_t latency,
                                                        uint16_t timeout)
{
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "int_min=%#x int_max=%#x latency=%#x timeout=%#x",
            intervalMin, intervalMax, latency, timeout);
    // The identifier is taken here and not returned, so a caller cannot match the response by it.
    // The field order is the one parameter_update_request reads.
    return send_fields(link, BLE_L2CAP_SIG_PARAMETER_UPDATE_REQUEST, BtL_GetSigId(),
                       {intervalMin, intervalMax, latency, timeout});
}

// The caller supplies the identifier; the peer's response brings it back to the credit-based
// channel code through connection_response.
uint32_t BLE_L2CAP_Signaling_SendConnectionRequest(uint8_t link, uint8_t identifier,
                                                   const BLE_L2CAP_SIG_CONN_REQ *request)
{
    // Must come before the reference below is formed from the pointer.
    if (missing(request, __func__, link))
        return 0;
    const BLE_L2CAP_SIG_CONN_REQ &r = *request;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO,
            "LECBFC send conn req le_psm=%#x scid=%#x mtu=%d mps=%d initial_credits=%d", r.lePsm,
            r.sourceCid, r.mtu, r.mps, r.initialCredits);
    return send_fields(link, BLE_L2CAP_SIG_LE_CONNECTION_REQUEST, identifier,
                       {r.lePsm, r.sourceCid, r.mtu, r.mps, r.initialCredits});
}

// Used for acceptances and refusals alike; the identifier must be that of the request being
// answered.
uint32_t BLE_L2CAP_Signaling_SendConnectionResponse(uint8_t link, uint8_t identifier,
                                                    const BLE_L2CAP_SIG_CONN_RSP *response)
{
    if (missing(response, __func__, link))
        return 0;
    const BLE_L2CAP_SIG_CONN_RSP &r = *response;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO,
            "LECBFC send conn rsp dcid=%#x mtu=%d mps=%d initial_credits=%d result=%d",
            r.destinationCid, r.mtu, r.mps, r.initialCredits, r.result);
    // The result goes last, at offset 8, where connection_response reads it.
    return send_fields(link, BLE_L2CAP_SIG_LE_CONNECTION_RESPONSE, identifier,
                       {r.destinationCid, r.mtu, r.mps, r.initialCredits, r.result});
}

uint32_t BLE_L2CAP_Signaling_SendLEFlowControlCredit(uint8_t link,
                                                     const BLE_L2CAP_SIG_CREDIT *credit)
{
    if (missing(credit, __func__, link))
        return 0;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_DEBUG, "LECBFC send credits cid=%#x credits=%d", credit->cid,
            credit->credits);
    // Credits have no response of their own, so a fresh identifier is taken here and the caller
    // does not see it.
    return send_fields(link, BLE_L2CAP_SIG_LE_FLOW_CONTROL_CREDIT, BtL_GetSigId(),
                       {credit->cid, credit->credits});
}

uint32_t BLE_L2CAP_Signaling_SendDisconnectionRequest(uint8_t link, uint8_t identifier,
                                                      const BLE_L2CAP_SIG_DISCONNECTION *request)
{
    if (missing(request, __func__, link))
        return 0;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "LECBFC send disconn req dcid=%#x scid=%#x",
            request->destinationCid, request->sourceCid);
    // Destination CID first, then source CID, the order in which disconnection_request reads them.
    return send_fields(link, BLE_L2CAP_SIG_DISCONNECTION_REQUEST, identifier,
                       {request->destinationCid, request->sourceCid});
}

// The identifier must repeat that of the disconnection request. The fields have the same layout as
// in the request.
uint32_t BLE_L2CAP_Signaling_SendDisconnectionResponse(uint8_t link, uint8_t identifier,
                                                       const BLE_L2CAP_SIG_DISCONNECTION *response)
{
    if (missing(response, __func__, link))
        return 0;
    OZL_LOG(BT_LE_L2CAP_SIGN, SUP_LOG_INFO, "LECBFC send disconn rsp dcid=%#x scid=%#x",
            response->destinationCid, response->sourceCid);
    return send_fields(link, BLE_L2CAP_SIG_DISCONNECTION_RESPONSE, identifier,
                       {response->destinationCid, response->sourceCid});
}
}
