// One send function per ATT PDU: the fixed fields in a small header, the value appended from
// the caller's memory. Requests start the transaction timer and keep their handlers.
#include "BLE_SM.h"
#include "azurn_log.h"
#include "bt_att_bearer.h"
#include "bt_hci_bytes.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Builds the fixed part of a PDU by chained calls, as in Header{}.u8(0x0A).u16(handle). The
// temporary lives until the end of the full expression, so it can be passed straight to send().
struct Header {
    // The largest header built here takes 7 bytes: an opcode and three 16-bit fields. The writers
    // don't check the bound, so a longer layout needs a larger array.
    uint8_t bytes[8];
    uint16_t length = 0;

    Header &u8(uint8_t v)
    {
        bytes[length++] = v;
        return *this;
    }
    Header &u16(uint16_t v)
    {
        // ATT fields go out low byte first: 0x1234 becomes 34 12.
        BtH_Put16(bytes + length, v);
        length = static_cast<uint16_t>(length + 2);
        return *this;
    }
};

// Returns true when the index must not be used, and has then already logged it, so callers just
// return.
bool bad_index(uint16_t connIdx, const char *name)
{
    if (connIdx < BT_ATT_MAX_BEARERS)
        return false;
    OZL_LOG(BT_ATT, SUP_LOG_WARN, "XX - Tx %s bad parameters (connIdx = %d)", name, connIdx);
    return true;
}

// A PDU whose response is awaited (request: its opcode), or any other (request 0).
BT_ATT_STATUS send(uint16_t connIdx, const char *name, const Header &h,
                   const uint8_t *data = nullptr, uint16_t length = 0,
                   const BtAttClientHandlers *handlers = nullptr, bool request = false)
{
    if (bad_index(connIdx, name))
        return BT_ATT_BAD_PARAMETERS;
    // The opcode is always the first header byte, so it can be taken from there. The receive side
    // expects the answer under that opcode plus one, or as an error response; 0 says that no
    // answer is awaited.
    return bt_att_send(connIdx, h.bytes, h.length, data, length, handlers,
                       request ? h.bytes[0] : 0);
}

// The same for a PDU with a value: a null value is refused, whatever its length.
BT_ATT_STATUS send_value(uint16_t connIdx, const char *name, const Header &h, const uint8_t *data,
                         uint16_t length, const BtAttClientHandlers *handlers = nullptr,
                         bool request = false)
{
    // An empty value therefore needs a non-null pointer with length 0. The index is tested inside
    // so that a call with both faults logs only the bad index.
    if (data == nullptr) {
        if (!bad_index(connIdx, name))
            OZL_LOG(BT_ATT, SUP_LOG_ERR, "%s : NULL packet or data", "btAttSendPacketWithData");
        return BT_ATT_BAD_PARAMETERS;
    }
    return send(connIdx, name, h, data, length, handlers, request);
}

BT_ATT_STATUS uuid_request(uint16_t connIdx, const char *name, uint8_t opcode, uint16_t start,
                           uint16_t end, const BLP_ATT_UUID &uuid,
                           const BtAttClientHandlers *handlers)
{
    // The pointer leads into the caller's UUID, which must stay alive until send() returns. The
    // callers hold it as a by-value parameter, so it does.
    const uint8_t *wire = BLP_ATT_UUID_GetDataPtr(&uuid);
    const uint16_t length = static_cast<uint16_t>(BLP_ATT_UUID_GetLength(&uuid));
    if (wire == nullptr)
        return BT_ATT_BAD_PARAMETERS;
    // A 2-byte UUID makes a PDU of 7 bytes and a 16-byte one makes 21, the two sizes that the
    // receive table accepts for these requests.
    return send(connIdx, name, Header{}.u8(opcode).u16(start).u16(end), wire, length, handlers,
                true);
}

bool error_code_sent(uint8_t code)
{
    // Codes 1 to 18 and 128 to 255 pass; 0 and 19 to 127 are refused, so 19 never goes out in an
    // error response.
    return (code >= 1 && code <= 18) || code >= 128;
}

} // namespace

extern "C" {

// start and end go out as given; the range isn't checked here.
BT_ATT_STATUS Bt_ATT_SendFindInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                const BtAttClientHandlers *handlers)
{
    return send(connIdx, "FIND_INFORMATION_REQUEST", Header{}.u8(0x04).u16(start).u16(end), nullptr,
                0, handlers, true);
}

// The value follows 7 fixed bytes, the same split that the receive side makes for this opcode.
BT_ATT_STATUS Bt_ATT_SendFindByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                uint16_t type, const uint8_t *value,
                                                uint16_t length,
                                                const BtAttClientHandlers *handlers)
{
    return send_value(connIdx, "FIND_BY_TYPE_VALUE_REQUEST",
                      Header{}.u8(0x06).u16(start).u16(end).u16(type), value, length, handlers,
                      true);
}

BT_ATT_STATUS Bt_ATT_SendReadByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                           BLP_ATT_UUID uuid, const BtAttClientHandlers *handlers)
{
    return uuid_request(connIdx, "READ_BY_TYPE_REQUEST", 0x08, start, end, uuid, handlers);
}

// As with the other requests, the result only tells whether the request went out. The value
// arrives later through handlers.
BT_ATT_STATUS Bt_ATT_SendReadRequest(uint16_t connIdx, uint16_t handle,
                                     const BtAttClientHandlers *handlers)
{
    return send(connIdx, "READ_REQUEST", Header{}.u8(0x0A).u16(handle), nullptr, 0, handlers, true);
}

BT_ATT_STATUS Bt_ATT_SendReadBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                         const BtAttClientHandlers *handlers)
{
    return send(connIdx, "READ_BLOB_REQUEST", Header{}.u8(0x0C).u16(handle).u16(offset), nullptr, 0,
                handlers, true);
}

BT_ATT_STATUS Bt_ATT_SendReadMultipleRequest(uint16_t connIdx, const uint16_t *handles,
                                             uint16_t count, const BtAttClientHandlers *handlers)
{
    // This has to be tested here because send_value() sees only the converted copy, never the
    // caller's array.
    if (handles == nullptr)
        return BT_ATT_BAD_PARAMETERS;
    // The handles little-endian whatever the host's order.
    uint8_t *wire = static_cast<uint8_t *>(malloc(count * 2u + 1u));
    // The extra byte in the allocation keeps its size above 0 even for count 0, so a null result
    // really means that memory ran out.
    if (wire == nullptr)
        return BT_ATT_NO_MEMORY;
    // Three handles fill 6 bytes, at offsets 0, 2 and 4.
    for (uint16_t i = 0; i < count; ++i)
        BtH_Put16(wire + 2 * i, handles[i]);
    const BT_ATT_STATUS result =
        send_value(connIdx, "READ_MULTIPLE_REQUEST", Header{}.u8(0x0E), wire,
                   static_cast<uint16_t>(count * 2u), handlers, true);
    // The copy is released as soon as the send returns, on success and failure alike, so the
    // bearer must be done with the bytes by then.
    free(wire);
    return result;
}

BT_ATT_STATUS Bt_ATT_SendReadByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                                BLP_ATT_UUID uuid,
                                                const BtAttClientHandlers *handlers)
{
    return uuid_request(connIdx, "READ_BY_GROUP_TYPE_REQUEST", 0x10, start, end, uuid, handlers);
}

BT_ATT_STATUS Bt_ATT_SendWriteRequest(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                      uint16_t length, const BtAttClientHandlers *handlers)
{
    return send_value(connIdx, "WRITE_REQUEST", Header{}.u8(0x12).u16(handle), value, length,
                      handlers, true);
}

// offset is the place of this part within the attribute's value, not within the caller's buffer:
// value already points at the part to send.
BT_ATT_STATUS Bt_ATT_SendPrepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                             const uint8_t *value, uint16_t length,
                                             const BtAttClientHandlers *handlers)
{
    return send_value(connIdx, "PREPARE_WRITE_REQUEST", Header{}.u8(0x16).u16(handle).u16(offset),
                      value, length, handlers, true);
}

// The flags byte is passed on unchecked, and the PDU is always 2 bytes long.
BT_ATT_STATUS Bt_ATT_SendExecuteWriteRequest(uint16_t connIdx, uint8_t flags,
                                             const BtAttClientHandlers *handlers)
{
    return send(connIdx, "EXECUTE_WRITE_REQUEST", Header{}.u8(0x18).u8(flags), nullptr, 0, handlers,
                true);
}

// No handlers are taken and no answer is awaited, so BT_ATT_OK says nothing about whether the peer
// accepted the write.
BT_ATT_STATUS Bt_ATT_SendWriteCommand(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                      uint16_t length)
{
    return send_value(connIdx, "WRITE_COMMAND", Header{}.u8(0x52).u16(handle), value, length);
}

// This doesn't go through Header and send_value() because signing needs the opcode, handle, value
// and room for the signature in one contiguous block.
BT_ATT_STATUS Bt_ATT_SendSignedWriteCommand(uint16_t connIdx, uint16_t handle, const uint8_t *value,
                                            uint16_t length)
{
    // The index test must come first, as it guards the access to BtAttBearer below. A null value
    // is refused without a log line.
    if (bad_index(connIdx, "SIGNED_WRITE_COMMAND") || value == nullptr)
        return BT_ATT_BAD_PARAMETERS;
    BtAttBearerRec &b = BtAttBearer[connIdx];
    sup_mutex_lock(&b.lock);
    // The user is copied under the lock and the lock given back at once, so it isn't held while
    // signing and sending.
    const uint16_t user = b.userHandle;
    sup_mutex_unlock(&b.lock);
    // The block is laid out as opcode, handle, value, signature: 5 value bytes need 1 + 2 + 5 + 12
    // = 20. The sum is made in size_t so that it can't wrap at 16 bits.
    const size_t total = size_t{length} + 3 + BT_ATT_SIGNATURE_LENGTH;
    uint8_t *image = static_cast<uint8_t *>(calloc(total, 1));
    if (image == nullptr) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Tx SIGNED_WRITE_COMMAND memory allocation failed",
                user);
        return BT_ATT_NO_MEMORY;
    }
    image[0] = BT_ATT_SIGNED_WRITE_COMMAND;
    BtH_Put16(image + 1, handle);
    memcpy(image + 3, value, length);
    BT_ATT_STATUS result;
    // Only the first length + 3 bytes are named as the data to sign; the space for the signature
    // lies right behind them in the same block.
    if (BLE_SM_SignData(user, image, static_cast<uint16_t>(length + 3)) == 0) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN,
                "%02d - Tx SIGNED_WRITE_COMMAND FAILED [SIGN DATA] - Handle [%04X]", user, handle);
        // Nothing is sent in this case, so an unsigned PDU doesn't leave here. The function still
        // runs on to the free below.
        result = BT_ATT_SIGN_FAILED;
    } else {
        // The whole block goes in the header argument with no separate value. The closing 0 marks
        // it as a PDU without an answer.
        result = bt_att_send(connIdx, image, static_cast<uint16_t>(total), nullptr, 0, nullptr, 0);
    }
    free(image);
    return result;
}

BT_ATT_STATUS Bt_ATT_SendHandleValueConfirmation(uint16_t connIdx)
{
    // The confirmation is itself the answer to an indication, so it starts no transaction of its
    // own.
    return send(connIdx, "HANDLE_VALUE_CONFIRMATION", Header{}.u8(0x1E));
}

// The user handle comes first here, unlike in the other send functions, and both numbers have the
// same type, so the compiler won't notice a swap. It is used only for the log lines.
BT_ATT_STATUS Bt_ATT_SendErrorResponse(uint16_t userHandle, uint16_t connIdx, uint8_t requestOpcode,
                                       uint16_t handle, uint8_t errorCode)
{
    if (!error_code_sent(errorCode)) {
        OZL_LOG(BT_ATT, SUP_LOG_CRIT, "%02d - Tx ERROR_RESPONSE bad error code %d", userHandle,
                errorCode);
        return BT_ATT_BAD_PARAMETERS;
    }
    // The same test as in bad_index(), made here so that the log line names the user.
    if (connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Tx ERROR_RESPONSE bad parameters", userHandle);
        return BT_ATT_BAD_PARAMETERS;
    }
    // A read of handle 0x1234 refused with code 0x01 goes out as 01 0A 34 12 01, the 5 bytes that
    // the receive table demands.
    const BT_ATT_STATUS result = send(
        connIdx, "ERROR_RESPONSE", Header{}.u8(0x01).u8(requestOpcode).u16(handle).u8(errorCode));
    OZL_LOG(BT_ATT, SUP_LOG_INFO,
            "%02d - Tx ERROR_RESPONSE %s (op 0x%02X, hnd 0x%04X, code 0x%02X:%s)", userHandle,
            result != BT_ATT_OK ? "FAILED" : "", requestOpcode, handle, errorCode,
            Bt_ATT_GetErrorString(errorCode));
    return result;
}

BT_ATT_STATUS Bt_ATT_SendExchangeMTUResponse(uint16_t connIdx, uint16_t mtu)
{
    return send(connIdx, "EXCHANGE_MTU_RESPONSE", Header{}.u8(0x03).u16(mtu));
}

// Neither format nor the list is checked here. The caller must give 4-byte entries for format 1
// and 18-byte ones for format 2, or a receiver that checks as this stack does will refuse the PDU.
BT_ATT_STATUS Bt_ATT_SendFindInformationResponse(uint16_t connIdx, uint8_t format,
                                                 const uint8_t *data, uint16_t length)
{
    return send_value(connIdx, "FIND_INFORMATION_RESPONSE", Header{}.u8(0x05).u8(format), data,
                      length);
}

// The list is made of 4-byte pairs of handles, so length should be a non-zero multiple of 4.
BT_ATT_STATUS Bt_ATT_SendFindByTypeValueResponse(uint16_t connIdx, const uint8_t *data,
                                                 uint16_t length)
{
    return send_value(connIdx, "FIND_BY_TYPE_VALUE_RESPONSE", Header{}.u8(0x07), data, length);
}

// length is the size of the whole list and must be a multiple of elementLength. Both are sent as
// given.
BT_ATT_STATUS Bt_ATT_SendReadByTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                            const uint8_t *data, uint16_t length)
{
    return send_value(connIdx, "READ_BY_TYPE_RESPONSE", Header{}.u8(0x09).u8(elementLength), data,
                      length);
}

// An attribute with an empty value is still answered, with the opcode alone, as long as data is
// not null.
BT_ATT_STATUS Bt_ATT_SendReadResponse(uint16_t connIdx, const uint8_t *data, uint16_t length)
{
    return send_value(connIdx, "READ_RESPONSE", Header{}.u8(0x0B), data, length);
}

BT_ATT_STATUS Bt_ATT_SendReadBlobResponse(uint16_t connIdx, const uint8_t *data, uint16_t length)
{
    return send_value(connIdx, "READ_BLOB_RESPONSE", Header{}.u8(0x0D), data, length);
}

BT_ATT_STATUS Bt_ATT_SendReadMultipleResponse(uint16_t connIdx, const uint8_t *data,
                                              uint16_t length)
{
    return send_value(connIdx, "READ_MULTIPLE_RESPONSE", Header{}.u8(0x0F), data, length);
}

// The same layout as the read by type response, but an element needs at least 4 bytes for its two
// handles.
BT_ATT_STATUS Bt_ATT_SendReadByGroupTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                                 const uint8_t *data, uint16_t length)
{
    return send_value(connIdx, "READ_BY_GROUP_TYPE_RESPONSE", Header{}.u8(0x11).u8(elementLength),
                      data, length);
}

BT_ATT_STATUS Bt_ATT_SendWriteResponse(uint16_t connIdx)
{
    return send(connIdx, "WRITE_RESPONSE", Header{}.u8(0x13));
}

// The header has the layout of the prepare write request with another opcode, which lets the
// client compare handle, offset and value with what it sent.
BT_ATT_STATUS Bt_ATT_SendPrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                              const uint8_t *value, uint16_t length)
{
    return send_value(connIdx, "PREPARE_WRITE_RESPONSE", Header{}.u8(0x17).u16(handle).u16(offset),
                      value, length);
}

BT_ATT_STATUS Bt_ATT_SendExecuteWriteResponse(uint16_t connIdx)
{
    return send(connIdx, "EXECUTE_WRITE_RESPONSE", Header{}.u8(0x19));
}

// This needs no answer, so it neither starts the transaction timer nor disturbs a request that is
// still pending on the bearer.
BT_ATT_STATUS Bt_ATT_SendHandleValueNotification(uint16_t connIdx, uint16_t handle,
                                                 const uint8_t *value, uint16_t length)
{
    return send_value(connIdx, "HANDLE_VALUE_NOTIFICATION", Header{}.u8(0x1B).u16(handle), value,
                      length);
}

// The peer answers this with a confirmation, yet no answer is registered here. The confirmation
// (0x1E) comes in through the server's handleValueConfirmation, so keeping to one indication at a
// time is up to the caller.
BT_ATT_STATUS Bt_ATT_SendHandleValueIndication(uint16_t connIdx, uint16_t handle,
                                               const uint8_t *value, uint16_t length)
{
    return send_value(connIdx, "HANDLE_VALUE_INDICATION", Header{}.u8(0x1D).u16(handle), value,
                      length);
}

} // extern "C"
