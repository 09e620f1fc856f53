// The receive dispatcher: every PDU of a bearer checked against one table {opcode, accepted
// lengths, handler}, then handed to the GATT server (requests, commands, the confirmation) or
// to the bearer's handler table (responses, notifications, indications).
#include "BLE_SM.h"
#include "azurn_log.h"
#include "bt_att_bearer.h"
#include "bt_att_gatt_server.h"
#include "blm_buf_data.h"

#include <cstring>

namespace
{

// This is the largest uint16_t, so as an upper bound it lets every length through without a
// special case in accept().
constexpr uint16_t kAny = 0xFFFF;
// This is a marker, not a length: accept() swaps it for the MTU of the bearer, so no entry can use
// 0xFFFE as a real maximum.
constexpr uint16_t kMtu = 0xFFFE;

// What one received PDU is, read under the bearer lock.
struct Pdu {
    uint16_t connIdx;
    uint16_t user;
    // The total over all nodes of the chain, cut to 0xFFFF. It stays the full PDU length even
    // after behind() has moved the data start.
    uint16_t length;
    uint16_t mtu;
    BLM_BUF *buf;
    // Only the pointer is taken under the lock and it is used after the unlock, so the table must
    // stay valid until the handler returns.
    const BtAttClientHandlers *handlers; // the bearer's, or the GATT client's
    const BT_ATT_GATT_SERVER *server;    // the server in force
    // An error response sets this too, so a handler that cares about a certain response has to
    // look at the opcode as well.
    bool answersRequest;                 // the response to our outstanding request
    uint8_t opcode;

    // Offsets count from the current data start of the chain, so both readers give PDU fields only
    // until behind() has run.
    uint16_t u16(uint32_t offset) const { return Bt_ATT_ExtractU16(buf, offset); }
    uint8_t u8(uint32_t offset) const { return BLM_Buf_ReadChar(buf, offset); }
};

// The chain with its data start moved behind n fixed bytes, releasing nothing (empty nodes
// stay); unchanged when nothing follows them.
BLM_BUF *behind(const Pdu &p, uint32_t n)
{
    // A write request of exactly 3 bytes comes back whole, opcode included, and its handler passes
    // length 0 with it.
    if (p.length <= n)
        return p.buf;
    uint32_t rest = n;
    // With n = 7 and nodes of 5 and 20 bytes, the first node gives up 5 and becomes empty, the
    // second gives up 2 and keeps 18.
    for (BLM_BUF *b = p.buf; b != nullptr && rest > 0; b = blm_buf_next(b)) {
        const uint32_t step = b->b_datalen < rest ? b->b_datalen : rest;
        b->b_datap += step;
        b->b_datalen -= step;
        rest -= step;
    }
    return p.buf;
}

uint16_t rest_of(const Pdu &p, uint16_t fixed)
{
    // fixed must not exceed the minimum length in the PDU's table entry, or the subtraction would
    // wrap: 2 - 3 would give 65535.
    return static_cast<uint16_t>(p.length - fixed);
}

// A type UUID of a request: 16 bits at bytes 5..6, or 128 bits at bytes 5..20.
BLP_ATT_UUID type_uuid(const Pdu &p)
{
    BLP_ATT_UUID uuid{};
    // The table accepts only 7 or 21 bytes for the two requests that come here, so the other
    // branch can rely on all 16 UUID bytes being there.
    if (p.length == 7) {
        BLP_ATT_CreateUUID16(&uuid, p.u16(5));
    } else {
        uint8_t bytes[16];
        Bt_ATT_ExtractBuffer(p.buf, bytes, 5, sizeof bytes);
        BLP_ATT_CreateUUID128_FromU8(&uuid, bytes, 0);
    }
    return uuid;
}

const char *yes(bool b)
{
    return b ? "yes" : "no";
}

// A handler table may leave entries null, so this and every response function test the pointer
// before the call; a missing handler means the event is dropped.
void att_error(const Pdu &p, BT_ATT_STATUS status)
{
    if (p.handlers->attLevelError != nullptr)
        p.handlers->attLevelError(p.connIdx, status);
}

// This only logs. The caller still has to report the failure through att_error().
void invalid(const Pdu &p, const char *name)
{
    OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Rx %s invalid packet", p.user, name);
}

// Requests and commands.

void exchange_mtu_request(const Pdu &p)
{
    // The MTU belongs to the bearer, so this request goes to the bearer code and not through
    // p.server as the others do.
    bt_att_exchange_mtu_request(p.connIdx, p.u16(1));
}

void find_information_request(const Pdu &p)
{
    p.server->findInformationRequest(p.connIdx, p.u16(1), p.u16(3));
}

void find_by_type_value_request(const Pdu &p)
{
    // The fields are read into locals first because behind() changes the chain and C++ doesn't fix
    // the order in which arguments are evaluated. Read inside the call, they could come from bytes
    // 7 and up. The other handlers with a fixed field and a value follow the same rule.
    const uint16_t start = p.u16(1), end = p.u16(3), type = p.u16(5);
    p.server->findByTypeValueRequest(p.connIdx, start, end, type, rest_of(p, 7), behind(p, 7));
}

void read_by_type_request(const Pdu &p)
{
    p.server->readByTypeRequest(p.connIdx, p.u16(1), p.u16(3), type_uuid(p));
}

void read_request(const Pdu &p)
{
    p.server->readRequest(p.connIdx, p.u16(1));
}

void read_blob_request(const Pdu &p)
{
    p.server->readBlobRequest(p.connIdx, p.u16(1), p.u16(3));
}

void read_multiple_request(const Pdu &p)
{
    p.server->readMultipleRequest(p.connIdx, rest_of(p, 1), behind(p, 1));
}

void read_by_group_type_request(const Pdu &p)
{
    p.server->readByGroupTypeRequest(p.connIdx, p.u16(1), p.u16(3), type_uuid(p));
}

void write_request(const Pdu &p)
{
    const uint16_t handle = p.u16(1);
    p.server->writeRequest(p.connIdx, handle, rest_of(p, 3), behind(p, 3));
}

void prepare_write_request(const Pdu &p)
{
    const uint16_t handle = p.u16(1), offset = p.u16(3);
    p.server->prepareWriteRequest(p.connIdx, handle, offset, rest_of(p, 5), behind(p, 5));
}

void execute_write_request(const Pdu &p)
{
    p.server->executeWriteRequest(p.connIdx, p.u8(1));
}

void handle_value_confirmation(const Pdu &p)
{
    p.server->handleValueConfirmation(p.connIdx);
}

void write_command(const Pdu &p)
{
    const uint16_t handle = p.u16(1);
    p.server->writeCommandRequest(p.connIdx, handle, rest_of(p, 3), behind(p, 3));
}

void signed_write_command(const Pdu &p)
{
    // The check needs the whole PDU, so it must run before behind() hides the opcode and handle. A
    // bad signature ends in a log line only, since a command gets no answer.
    if (BLE_SM_CheckSignature(p.user, p.buf) == 0) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Tx SIGNED_WRITE_COMMAND invalid signature", p.user);
        return;
    }
    // A 20-byte PDU with the 12-byte ATT signature leaves 20 - 3 - 12 = 5 value bytes. The table
    // minimum of 15 keeps this from wrapping.
    const uint16_t length = static_cast<uint16_t>(p.length - 3 - BT_ATT_SIGNATURE_LENGTH);
    const uint16_t handle = p.u16(1);
    // With an empty value behind() would still find bytes to move to, namely the signature.
    // Passing the untouched chain gives the server the same picture as any other empty write.
    p.server->signedWriteCommandRequest(p.connIdx, handle, length,
                                        length != 0 ? behind(p, 3) : p.buf);
}

// Responses, notifications and indications.

void error_response(const Pdu &p)
{
    if (p.handlers->errorResponse != nullptr)
        p.handlers->errorResponse(p.connIdx, p.u8(1), p.u16(2), p.u8(4));
}

void exchange_mtu_response(const Pdu &p)
{
    // The last argument is false for a response that nobody asked for, so the bearer can tell it
    // from the answer to our own request. The handler then gets the returned MTU, not the raw
    // field.
    const uint16_t mtu = bt_att_exchange_mtu_response(
        p.connIdx, p.u16(1), p.answersRequest && p.opcode == BT_ATT_EXCHANGE_MTU_RESPONSE);
    if (p.handlers->exchangeMTUResponse != nullptr)
        p.handlers->exchangeMTUResponse(p.connIdx, mtu);
}

void find_information_response(const Pdu &p)
{
    const uint8_t format = p.u8(1);
    const uint16_t list = rest_of(p, 2);
    // The lower bound matters because 0 % 4 is 0: a 2-byte PDU passes the table with an empty list
    // and is refused here. A list of 36 bytes fits both entry sizes, so format decides whether it
    // is nine entries or two.
    const bool by4 = list >= 4 && list % 4 == 0;
    const bool by18 = list >= 18 && list % 18 == 0;
    if (!((format == 1 && by4) || (format == 2 && by18))) {
        invalid(p, "FIND_INFORMATION_RESPONSE");
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "-          Format: 0x%02X", format);
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "-          Length (%d) multiple of 4 : %s", list,
                yes(list % 4 == 0));
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "-          Length (%d) multiple of 18: %s", list,
                yes(list % 18 == 0));
        att_error(p, BT_ATT_INVALID_PACKET);
        return;
    }
    if (p.handlers->findInformationResponse != nullptr)
        p.handlers->findInformationResponse(p.connIdx, format, list, behind(p, 2));
}

void find_by_type_value_response(const Pdu &p)
{
    const uint16_t list = rest_of(p, 1);
    // The table lets a lone opcode through, which gives list 0. The modulo alone would accept
    // that, hence the test against 4.
    if (list < 4 || list % 4 != 0) {
        invalid(p, "FIND_BY_TYPE_VALUE_RESPONSE");
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "-          {Handle, EndGroupHandle} array total length: %d",
                list);
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "-          is multiple of 4: %s", yes(list % 4 == 0));
        att_error(p, BT_ATT_INVALID_PACKET);
        return;
    }
    if (p.handlers->findByTypeValueResponse != nullptr)
        p.handlers->findByTypeValueResponse(p.connIdx, list, behind(p, 1));
}

// A list of elements of the length in byte 1: valid when at least one whole element of at
// least minimum bytes.
bool element_list(const Pdu &p, const char *name, uint16_t minimum)
{
    const uint8_t element = p.u8(1);
    const uint16_t list = rest_of(p, 2);
    // The zero test comes first so that an element length of 0 from the peer never reaches the
    // modulo as a divisor.
    const bool whole = element != 0 && list % element == 0;
    const bool some = list >= element;
    // An element of 7 with a list of 21 makes three elements and passes; a list of 20 leaves a
    // remainder of 6 and fails. An element longer than the list fails through some, even when the
    // list is empty.
    if (element >= minimum && list >= minimum && some && whole)
        return true;
    invalid(p, name);
    OZL_LOG(BT_ATT, SUP_LOG_WARN,
            " -          returned {handle, value} list total length=%d (should be >= %d)", list,
            minimum);
    OZL_LOG(BT_ATT, SUP_LOG_WARN,
            " -          returned {handle, value} element    length=%d (should be >= %d)", element,
            minimum);
    OZL_LOG(BT_ATT, SUP_LOG_WARN, "-           is multiple of element length: %s", yes(whole));
    OZL_LOG(BT_ATT, SUP_LOG_WARN, "-           has more than one element : %s", yes(some));
    att_error(p, BT_ATT_INVALID_PACKET);
    return false;
}

void read_by_type_response(const Pdu &p)
{
    const uint8_t element = p.u8(1);
    // The list is checked before the handler pointer, so a malformed list is reported through
    // attLevelError even when nobody handles the response itself. 2 is the size of a bare
    // attribute handle.
    if (element_list(p, "READ_BY_TYPE_RESPONSE", 2) && p.handlers->readByTypeResponse != nullptr)
        p.handlers->readByTypeResponse(p.connIdx, element, rest_of(p, 2), behind(p, 2));
}

void read_by_group_type_response(const Pdu &p)
{
    const uint8_t element = p.u8(1);
    // The minimum is 4 because each group starts with two handles, its first and its last.
    if (element_list(p, "READ_BY_GROUP_TYPE_RESPONSE", 4) &&
        p.handlers->readByGroupTypeResponse != nullptr)
        p.handlers->readByGroupTypeResponse(p.connIdx, element, rest_of(p, 2), behind(p, 2));
}

void read_response(const Pdu &p)
{
    // A lone opcode is a valid empty value: the handler then gets length 0 and the chain unmoved.
    if (p.handlers->readResponse != nullptr)
        p.handlers->readResponse(p.connIdx, rest_of(p, 1), behind(p, 1));
}

void read_blob_response(const Pdu &p)
{
    if (p.handlers->readBlobResponse != nullptr)
        p.handlers->readBlobResponse(p.connIdx, rest_of(p, 1), behind(p, 1));
}

void read_multiple_response(const Pdu &p)
{
    if (p.handlers->readMultipleResponse != nullptr)
        p.handlers->readMultipleResponse(p.connIdx, rest_of(p, 1), behind(p, 1));
}

void write_response(const Pdu &p)
{
    if (p.handlers->writeResponse != nullptr)
        p.handlers->writeResponse(p.connIdx);
}

void prepare_write_response(const Pdu &p)
{
    const uint16_t handle = p.u16(1), offset = p.u16(3);
    if (p.handlers->prepareWriteResponse != nullptr)
        p.handlers->prepareWriteResponse(p.connIdx, handle, offset, rest_of(p, 5), behind(p, 5));
}

void execute_write_response(const Pdu &p)
{
    if (p.handlers->executeWriteResponse != nullptr)
        p.handlers->executeWriteResponse(p.connIdx);
}

void handle_value_notification(const Pdu &p)
{
    const uint16_t handle = p.u16(1);
    if (p.handlers->handleValueNotification != nullptr)
        p.handlers->handleValueNotification(p.connIdx, handle, rest_of(p, 3), behind(p, 3));
}

void handle_value_indication(const Pdu &p)
{
    const uint16_t handle = p.u16(1);
    if (p.handlers->handleValueIndication != nullptr)
        p.handlers->handleValueIndication(p.connIdx, handle, rest_of(p, 3), behind(p, 3));
}

// Accepted lengths: min..max (kMtu: the bearer's MTU, kAny: no bound), or exactly alt.
struct Lengths {
    // alt is 0 where there is no second length. That is harmless because Bt_ATT_DataCb drops empty
    // PDUs before they are checked here.
    uint16_t min, max, alt;
    bool accept(uint16_t length, uint16_t mtu) const
    {
        // For {7, 7, 21} the lengths 7 and 21 pass and 8 to 20 fail. For {3, kMtu, 0} and an MTU
        // of 23, 3 to 23 pass.
        const uint16_t top = max == kMtu ? mtu : max;
        return (length >= min && length <= top) || length == alt;
    }
};

struct Entry {
    uint8_t opcode;
    const char *name;
    Lengths lengths;
    void (*handle)(const Pdu &);
};

// The minimum of an entry must cover every byte its handler reads or subtracts without a further
// check. 5 for READ_MULTIPLE_REQUEST is the opcode and two handles. Opcodes must be unique, as the
// search takes the first match.
const Entry kEntries[] = {
    {0x01, "ERROR_RESPONSE", {5, 5, 0}, error_response},
    {0x02, "EXCHANGE_MTU_REQUEST", {3, 3, 0}, exchange_mtu_request},
    {0x03, "EXCHANGE_MTU_RESPONSE", {3, 3, 0}, exchange_mtu_response},
    {0x04, "FIND_INFORMATION_REQUEST", {5, 5, 0}, find_information_request},
    {0x05, "FIND_INFORMATION_RESPONSE", {2, kMtu, 0}, find_information_response},
    {0x06, "FIND_BY_TYPE_VALUE_REQUEST", {7, kAny, 0}, find_by_type_value_request},
    {0x07, "FIND_BY_TYPE_VALUE_RESPONSE", {1, kMtu, 0}, find_by_type_value_response},
    {0x08, "READ_BY_TYPE_REQUEST", {7, 7, 21}, read_by_type_request},
    {0x09, "READ_BY_TYPE_RESPONSE", {2, kMtu, 0}, read_by_type_response},
    {0x0A, "READ_REQUEST", {3, 3, 0}, read_request},
    {0x0B, "READ_RESPONSE", {1, kMtu, 0}, read_response},
    {0x0C, "READ_BLOB_REQUEST", {5, 5, 0}, read_blob_request},
    {0x0D, "READ_BLOB_RESPONSE", {1, kMtu, 0}, read_blob_response},
    {0x0E, "READ_MULTIPLE_REQUEST", {5, kAny, 0}, read_multiple_request},
    {0x0F, "READ_MULTIPLE_RESPONSE", {1, kMtu, 0}, read_multiple_response},
    {0x10, "READ_BY_GROUP_TYPE_REQUEST", {7, 7, 21}, read_by_group_type_request},
    {0x11, "READ_BY_GROUP_TYPE_RESPONSE", {2, kMtu, 0}, read_by_group_type_response},
    {0x12, "WRITE_REQUEST", {3, kAny, 0}, write_request},
    {0x13, "WRITE_RESPONSE", {1, 1, 0}, write_response},
    {0x16, "PREPARE_WRITE_REQUEST", {5, kAny, 0}, prepare_write_request},
    {0x17, "PREPARE_WRITE_RESPONSE", {5, kMtu, 0}, prepare_write_response},
    {0x18, "EXECUTE_WRITE_REQUEST", {2, kAny, 0}, execute_write_request},
    {0x19, "EXECUTE_WRITE_RESPONSE", {1, 1, 0}, execute_write_response},
    {0x1B, "HANDLE_VALUE_NOTIFICATION", {3, kMtu, 0}, handle_value_notification},
    {0x1D, "HANDLE_VALUE_INDICATION", {3, kMtu, 0}, handle_value_indication},
    {0x1E, "HANDLE_VALUE_CONFIRMATION", {1, 1, 0}, handle_value_confirmation},
    {0x52, "WRITE_COMMAND", {3, kAny, 0}, write_command},
    {0xD2, "SIGNED_WRITE_COMMAND", {15, kAny, 0}, signed_write_command},
};

const Entry *entry_of(uint8_t opcode)
{
    for (const Entry &e : kEntries)
        if (e.opcode == opcode)
            return &e;
    return nullptr;
}

bool is_response(uint8_t opcode)
{
    // ATT gives odd opcodes to what a server sends, so this also holds for notifications (0x1B)
    // and indications (0x1D). The confirmation (0x1E) is even and counts with the requests.
    return (opcode & 1) != 0;
}

bool is_command(uint8_t opcode)
{
    return (opcode & BT_ATT_COMMAND_BIT) != 0;
}

// A PDU the peer waits an answer for: a request, or any opcode we do not know without the
// command bit.
void refuse(const Pdu &p, uint16_t handle, uint8_t error)
{
    Bt_ATT_SendErrorResponse(p.user, p.connIdx, p.opcode, handle, error);
}

// Only a known response, notification or indication skips the first block. Everything else is held
// against the MTU and then the table, so e is not null once the block is passed.
void dispatch(const Pdu &p)
{
    const Entry *e = entry_of(p.opcode);
    if (!is_response(p.opcode) || e == nullptr) {
        // Commands are never answered, also when too long or unknown.
        if (p.length > p.mtu) {
            // The size is judged before the opcode, so an unknown request that is also too long
            // gets INVALID_PDU and not REQUEST_NOT_SUPPORTED.
            if (!is_command(p.opcode))
                refuse(p, 0xFFFF, BT_ATT_ERR_INVALID_PDU);
            return;
        }
        if (e == nullptr) {
            if (!is_command(p.opcode))
                refuse(p, 0x0000, BT_ATT_ERR_REQUEST_NOT_SUPPORTED);
            return;
        }
    }
    // For server-bound PDUs this mostly catches short ones, as those above the MTU are gone by
    // now. For responses it is also the MTU check, through kMtu.
    if (!e->lengths.accept(p.length, p.mtu)) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Rx %s wrong PDU size (%d)", p.user, e->name,
                p.length);
        // A bad response is reported to our own client side, a bad request is answered to the
        // peer, and a bad command is dropped after the log line.
        if (is_response(p.opcode))
            att_error(p, BT_ATT_WRONG_SIZE);
        else if (!is_command(p.opcode))
            refuse(p, 0xFFFF, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    e->handle(p);
}

} // namespace

extern "C" void Bt_ATT_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    // The index must be checked before it is used on BtAttBearer below.
    if (connIdx >= BT_ATT_MAX_BEARERS || buf == nullptr || !bt_att_initialised()) {
        OZL_LOG(BT_ATT, SUP_LOG_ERR, "%s : bad parameters", __func__);
        return;
    }
    BtAttBearerRec &b = BtAttBearer[connIdx];
    const int32_t length = BLM_Buf_DataLen(buf);
    // The server is fetched before the lock is taken; the bearer's own fields are filled in while
    // it is held.
    Pdu p{connIdx, 0, 0, 0, buf, nullptr, Bt_ATT_GattServer(), false, 0};
    sup_mutex_lock(&b.lock);
    p.user = b.userHandle;
    if (p.user == BT_ATT_NO_USER) {
        sup_mutex_unlock(&b.lock);
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : user is disconnected", __func__);
        return;
    }
    // An empty buffer gives opcode 0, so no byte is read from it.
    p.opcode = length > 0 ? BLM_Buf_ReadChar(buf, 0) : 0;
    // Only the answer to our outstanding request ends the transaction; notifications and the
    // peer's own requests leave it running.
    p.answersRequest = b.pendingOpcode != 0 && length > 0 &&
                       (p.opcode == BT_ATT_ERROR_RESPONSE || p.opcode == b.pendingOpcode + 1);
    // With 0x0A pending, either 0x0B or the error response 0x01 ends the wait. The timer stops
    // before the PDU is checked, so a malformed answer ends it as well.
    if (p.answersRequest)
        bt_att_stop_timer(b);
    p.mtu = b.mtu;
    // A bearer without its own table falls back to the common client handlers, so p.handlers can
    // be used without a null test on the table.
    p.handlers = b.handlers != nullptr ? b.handlers : bt_att_client_handlers();
    // The lock must be released before dispatch: a handler may send on the same bearer, and
    // Bt_ATT_SendSignedWriteCommand, for one, takes this very lock.
    sup_mutex_unlock(&b.lock);
    if (length <= 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - empty PDU", p.user);
        return;
    }
    // Without the cut a length of 65536 would become 0 in 16 bits and defeat the length checks.
    p.length = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
    dispatch(p);
}
