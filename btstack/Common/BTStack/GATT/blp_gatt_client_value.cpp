// The client's value procedures: reads (long ones with Read Blob), read by UUID, read
// multiple, writes without response, writes (long ones as prepared writes) and reliable writes.
#include "blp_gatt_client_state.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// Starts the client's read and write procedures on a connection's record and carries them on as
// responses come in. The API calls go through start, which under the record lock refuses a busy
// record, notes the procedure, lets a prepare step store handles and data, and launches the first
// request. A response is matched against the request and procedure held in the record, and its
// handler then either sends the next request or ends the procedure with a result. The position,
// chunk length and result kept in the record link one response to the next.
constexpr uint16_t kSignature = BT_ATT_SIGNATURE_LENGTH;

uint16_t smaller(uint32_t a, uint32_t b)
{
    return static_cast<uint16_t>(a < b ? a : b);
}

// The chunk of a prepared write: all the rest when it fits, else MTU - 5.
uint16_t chunk_of(const BLP_GATT_CLIENT_CONNECTION &c, uint32_t rest)
{
    // A Prepare Write Request spends 5 bytes on opcode, handle and offset. With an MTU of 23 a
    // chunk is at most 18 bytes, so 40 bytes go as 18, 18 and 4; a rest of exactly 18 is below 19
    // and goes whole.
    return static_cast<uint16_t>(rest < c.mtu - 4u ? rest : c.mtu - 5u);
}

// A procedure started on the user's record: prepare fills it under the record lock.
template <typename Prepare>
BLP_GATT_STATUS start(uint16_t userHandle, const char *fn, uint32_t procedure, uint32_t request,
                      BLP_GATT_CLIENT_CALLBACK callback, uint32_t context, Prepare prepare)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // Held until the launch returns, so that the busy check, the filling of the record and the
    // launch form one step for other users of the lock.
    AzurnLocked lock(c->lock);
    if (const BLP_GATT_STATUS busy = blpGattClientBusy(*c, fn); busy != BLP_GATT_OK)
        return busy;
    // Comes before prepare because prepare may still change what is set here: write swaps the
    // prepared request for a plain one when the value fits.
    blpGattClientSetProcedure(*c, procedure, request, callback, context);
    prepare(*c);
    return blpGattClientLaunch(*c);
}

bool null_data(const uint8_t *data, const char *fn)
{
    if (data != nullptr)
        return false;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL attribute data", fn);
    return true;
}

// Both read calls share this and differ only in the procedure. A plain Read Request carries no
// offset, so a start other than 0 opens with Read Blob.
BLP_GATT_STATUS read(uint16_t userHandle, const char *fn, uint32_t procedure, uint16_t handle,
                     uint16_t offset, BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    return start(userHandle, fn, procedure,
                 offset == 0 ? BLP_GATT_REQ_READ : BLP_GATT_REQ_READ_BLOB, callback, context,
                 [&](BLP_GATT_CLIENT_CONNECTION &c) {
                     c.readHandle = handle;
                     c.readOffset = offset;
                     // Needed for a read that opens with Read Blob, whose response handler appends
                     // to the held value without emptying it first.
                     c.result.data.read.length = 0;
                 });
}

// Writes and reliable-write additions keep the value whole; a longer one cannot be written.
BLP_GATT_STATUS write(uint16_t userHandle, const char *fn, uint32_t procedure, uint16_t handle,
                      uint16_t offset, uint16_t length, const uint8_t *data,
                      BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    if (blpGattClientFind(userHandle, fn) == nullptr || null_data(data, fn))
        return BLP_GATT_WRONG_PARAMETER;
    // The whole length is copied into c.value further down, so the limit must be enforced first.
    // The value is refused here, not cut as in a write without response.
    if (length > BLP_GATT_MAX_VALUE) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : value of %d octets too long", fn, length);
        return BLP_GATT_VALUE_TOO_LONG;
    }
    return start(userHandle, fn, procedure, BLP_GATT_REQ_PREPARE_WRITE, callback, context,
                 [&](BLP_GATT_CLIENT_CONNECTION &c) {
                     c.writeHandle = handle;
                     c.writeOffset = offset;
                     // Copied during the call: later chunks are taken from the record, and the
                     // caller's buffer is no longer needed once the call returns.
                     memcpy(c.value, data, length);
                     c.valueLength = length;
                     c.position = 0;
                     // One Write Request does when the value starts at offset 0 and fits behind
                     // the 3 bytes of opcode and handle. With an MTU of 23, 20 bytes go in one
                     // request, while 21 go as chunks of 18 and 3. An offset needs the prepared
                     // form, as a Write Request has no field for it, and reliable writes use it at
                     // any length because they must wait in the server's queue.
                     if (procedure != BLP_GATT_PROC_RELIABLE_WRITES && offset == 0 &&
                         length <= c.mtu - 3u)
                         c.request = BLP_GATT_REQ_WRITE;
                     else
                         c.chunkLength = chunk_of(c, length);
                 });
}

// The read value grown by a response; ends at its last part or at 512 bytes.
void continue_read_long(BLP_GATT_CLIENT_CONNECTION &c, uint16_t length, const uint8_t *value)
{
    uint16_t &held = c.result.data.read.length;
    // Only what still fits is kept: with 506 bytes held and a limit of 512, a 22-byte part adds 6.
    const uint16_t kept = smaller(length, BLP_GATT_MAX_VALUE - held);
    memcpy(c.result.data.read.value + held, value, kept);
    held = static_cast<uint16_t>(held + kept);
    // A part of exactly MTU - 1 bytes may have more behind it, a shorter one is the last. With an
    // MTU of 23, a value of 50 bytes comes as 22, 22 and 6; one of 44 bytes takes a third request,
    // and an empty part ends it.
    if (held >= BLP_GATT_MAX_VALUE || length != c.mtu - 1u) {
        blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
        return;
    }
    // Counts from the offset the user asked for, not from the bytes held: a read begun at 10 goes
    // on at 32 after a 22-byte part.
    c.readOffset = static_cast<uint16_t>(c.readOffset + length);
    c.request = BLP_GATT_REQ_READ_BLOB;
    blpGattClientSendPending(c);
}

void next_chunk(BLP_GATT_CLIENT_CONNECTION &c)
{
    c.chunkLength = chunk_of(c, c.valueLength - c.position);
    c.request = BLP_GATT_REQ_PREPARE_WRITE;
    blpGattClientSendPending(c);
}

// Procedures 15 and 20 after an accepted chunk.
void continue_write(BLP_GATT_CLIENT_CONNECTION &c)
{
    c.position = static_cast<uint16_t>(c.position + c.chunkLength);
    if (c.position < c.valueLength) {
        next_chunk(c);
        return;
    }
    // The server has only queued the chunks so far; flag 1 makes it write them.
    c.executeFlag = 1;
    c.request = BLP_GATT_REQ_EXECUTE_WRITE;
    blpGattClientSendPending(c);
}

// Unlike continue_write it sends no Execute Write Request at the end, so the chunks stay queued at
// the server and further additions can join them until BLP_GATT_API_Client_ReliableWritesExecute.
void continue_reliable_write(BLP_GATT_CLIENT_CONNECTION &c)
{
    c.position = static_cast<uint16_t>(c.position + c.chunkLength);
    if (c.position < c.valueLength) {
        next_chunk(c);
        return;
    }
    c.result.data.reliable.queued = c.position;
    c.result.data.reliable.queueFull = 0;
    blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
}

// Whether a Prepare Write Response echoes the chunk sent.
bool echoes(const BLP_GATT_CLIENT_CONNECTION &c, uint16_t handle, uint16_t offset, uint16_t length,
            BLM_BUF *buf)
{
    // The position has not moved past this chunk yet, so it still gives the offset sent:
    // writeOffset 10 with 18 bytes accepted expects 28. Comparing the length first also bounds the
    // copy below to the size of that chunk.
    if (handle != c.writeHandle || offset != static_cast<uint16_t>(c.writeOffset + c.position) ||
        length != c.chunkLength)
        return false;
    uint8_t echo[BT_ATT_MTU_MAX];
    return blpGattClientCopy(buf, length, echo) == length &&
           memcmp(echo, c.value + c.position, length) == 0;
}

void execute_written(BLP_GATT_CLIENT_CONNECTION &c)
{
    if (c.procedure == BLP_GATT_PROC_RELIABLE_WRITES) {
        // An execute leaves nothing queued, whether its flag had the values written or dropped.
        c.result.data.reliable.queued = 0;
        blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
    } else if (c.position < c.valueLength) {
        // The server's queue was full: what it held is written, the rest follows.
        next_chunk(c);
    } else {
        c.result.data.write.written = c.position;
        blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
    }
}

// Each list names the procedures that may be waiting for a given response, closed by a 0. A
// procedure that comes to use another request must be added to the list of that request's
// response.
constexpr uint32_t kRead[] = {BLP_GATT_PROC_INCLUDED_SERVICES, BLP_GATT_PROC_READ_VALUE,
                              BLP_GATT_PROC_READ_DESCRIPTOR, 0};
constexpr uint32_t kReadBlob[] = {BLP_GATT_PROC_READ_VALUE, BLP_GATT_PROC_READ_DESCRIPTOR, 0};
constexpr uint32_t kReadMultiple[] = {BLP_GATT_PROC_READ_MULTIPLE, 0};
constexpr uint32_t kWrite[] = {BLP_GATT_PROC_WRITE_VALUE, BLP_GATT_PROC_WRITE_DESCRIPTOR,
                               BLP_GATT_PROC_ENABLE_NOTIFICATIONS, 0};
constexpr uint32_t kPrepared[] = {BLP_GATT_PROC_WRITE_VALUE, BLP_GATT_PROC_RELIABLE_WRITES,
                                  BLP_GATT_PROC_WRITE_DESCRIPTOR, 0};

} // namespace

// Handles one Read By Type Response, a list of equal elements made of a 2-byte handle and a value.
// Each element is reported as a result, then the search goes on behind the last handle, or a
// result with handle 0xFFFF and length 0 marks the end. Elements of 4 bytes in a list of 8 give
// two results with 2-byte values.
void blpGattClientReadByUuid(BLP_GATT_CLIENT_CONNECTION &c, uint8_t element, uint16_t length,
                             const uint8_t *list)
{
    // An element must at least hold its handle. This also keeps element - 2 from wrapping and the
    // loop from standing still at a step of 0.
    if (element < 2) {
        blpGattClientEnd(c, BLP_GATT_INVALID_PACKET);
        return;
    }
    uint16_t last = c.startHandle;
    for (uint32_t at = 0; at + element <= length; at += element) {
        BLP_GATT_CLIENT_DATA &d = c.result.data;
        d.handleValue.handle = BtH_U16(list + at);
        d.handleValue.length = smaller(element - 2u, BLP_GATT_MAX_VALUE);
        memcpy(d.handleValue.value, list + at + 2, d.handleValue.length);
        last = d.handleValue.handle;
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "-          Found characteristic %s with handle 0x%04X",
                BLP_ATT_UUID_GetDebugString(&c.uuid), last);
        // Each element is a result of its own; the record waits again between them.
        if (!blpGattClientMayContinue(c, blpGattClientEnd(c, BLP_GATT_FINISHED_OK)))
            return;
    }
    if (last >= c.endHandle) {
        c.result.data.handleValue.handle = 0xFFFF;
        c.result.data.handleValue.length = 0;
        blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
        return;
    }
    // A handle below the range would send the search backwards, so it does not go on from there.
    // Otherwise, in a range of 0x10 to 0x20 with 0x15 as the last handle, the next request starts
    // at 0x16; the end test above keeps last + 1 inside the range.
    if (last < c.startHandle)
        blpGattClientStalled(c);
    else
        blpGattClientSearchFrom(c, BLP_GATT_REQ_READ_BY_TYPE, last + 1u);
}

extern "C" {

BLP_GATT_STATUS BLP_GATT_API_Client_ReadCharacteristicValue(uint16_t userHandle, uint16_t handle,
                                                            uint16_t offset,
                                                            BLP_GATT_CLIENT_CALLBACK callback,
                                                            uint32_t context)
{
    return read(userHandle, __func__, BLP_GATT_PROC_READ_VALUE, handle, offset, callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_ReadCharacteristicDescriptor(uint16_t userHandle,
                                                                 uint16_t handle, uint16_t offset,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context)
{
    return read(userHandle, __func__, BLP_GATT_PROC_READ_DESCRIPTOR, handle, offset, callback,
                context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_ReadUsingCharacteristicUUID(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_ATT_UUID uuid,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    const char *fn = __func__;
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr || blpGattClientBadService(service, fn))
        return BLP_GATT_WRONG_PARAMETER;
    // Busy is checked here as well as in start, so that a busy record says so before the range is
    // judged. start takes the same lock again while this one is held, so the lock must let its
    // owner in twice.
    AzurnLocked lock(c->lock);
    if (const BLP_GATT_STATUS busy = blpGattClientBusy(*c, fn); busy != BLP_GATT_OK)
        return busy;
    // A range of one handle holds just the service declaration, so there is no characteristic
    // value to ask for.
    if (service->startHandle == service->endHandle)
        return BLP_GATT_NOT_NECESSARY;
    return start(userHandle, fn, BLP_GATT_PROC_READ_BY_UUID, BLP_GATT_REQ_READ_BY_TYPE, callback,
                 context, [&](BLP_GATT_CLIENT_CONNECTION &r) {
                     r.uuid = uuid;
                     r.startHandle = service->startHandle;
                     r.endHandle = service->endHandle;
                 });
}

BLP_GATT_STATUS BLP_GATT_API_Client_ReadMultipleCharacteristicValues(
    uint16_t userHandle, uint16_t count, const uint16_t *handles, BLP_GATT_CLIENT_CALLBACK callback,
    uint32_t context)
{
    const char *fn = __func__;
    if (blpGattClientFind(userHandle, fn) == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (handles == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL set of attribute handle", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    if (count < 2) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : set of attribute handle with less than 2 handles", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    return start(userHandle, fn, BLP_GATT_PROC_READ_MULTIPLE, BLP_GATT_REQ_READ_MULTIPLE, callback,
                 context, [&](BLP_GATT_CLIENT_CONNECTION &c) {
                     // After its opcode the request has room for (MTU - 1) / 2 handles, 11 with an
                     // MTU of 23. Handles beyond that or beyond the record's limit are left out
                     // without an error, so the result may cover fewer than asked for.
                     const uint16_t n =
                         smaller(smaller(count, (c.mtu - 1u) / 2u), BLP_GATT_CLIENT_MAX_HANDLES);
                     for (uint16_t i = 0; i < n; ++i)
                         BtH_Put16(c.value + 2 * i, handles[i]);
                     // Counts handles here, not bytes as in the writes.
                     c.valueLength = n;
                 });
}

BLP_GATT_STATUS BLP_GATT_API_Client_WriteWithoutResponse(uint16_t userHandle, uint8_t isSigned,
                                                         uint16_t handle, uint16_t length,
                                                         const uint8_t *data)
{
    const char *fn = __func__;
    if (blpGattClientFind(userHandle, fn) == nullptr || null_data(data, fn))
        return BLP_GATT_WRONG_PARAMETER;
    return start(userHandle, fn,
                 isSigned != 0 ? BLP_GATT_PROC_SIGNED_WRITE : BLP_GATT_PROC_WRITE_WITHOUT_RESPONSE,
                 isSigned != 0 ? BLP_GATT_REQ_SIGNED_WRITE_COMMAND : BLP_GATT_REQ_WRITE_COMMAND,
                 nullptr, 0, [&](BLP_GATT_CLIENT_CONNECTION &c) {
                     // The signature takes its room from the value: with an MTU of 23 and ATT's
                     // 12-byte signature, a signed write carries 8 bytes and an unsigned one 20. A
                     // longer value is cut, and the status does not tell.
                     const uint32_t room = c.mtu - 3u - (isSigned != 0 ? kSignature : 0u);
                     c.writeHandle = handle;
                     c.valueLength = smaller(smaller(length, room), BLP_GATT_MAX_VALUE);
                     memcpy(c.value, data, c.valueLength);
                 });
}

BLP_GATT_STATUS BLP_GATT_API_Client_WriteCharacteristicValue(uint16_t userHandle, uint16_t handle,
                                                             uint16_t offset, uint16_t length,
                                                             const uint8_t *data,
                                                             BLP_GATT_CLIENT_CALLBACK callback,
                                                             uint32_t context)
{
    return write(userHandle, __func__, BLP_GATT_PROC_WRITE_VALUE, handle, offset, length, data,
                 callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_WriteCharacteristicDescriptor(
    uint16_t userHandle, uint16_t handle, uint16_t offset, uint16_t length, const uint8_t *data,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    return write(userHandle, __func__, BLP_GATT_PROC_WRITE_DESCRIPTOR, handle, offset, length, data,
                 callback, context);
}

// Each addition is a procedure of its own, so the next one must wait until this one has ended;
// before that, start refuses it as busy.
BLP_GATT_STATUS BLP_GATT_API_Client_ReliableWritesAdd(uint16_t userHandle, uint16_t handle,
                                                      uint16_t offset, uint16_t length,
                                                      const uint8_t *data,
                                                      BLP_GATT_CLIENT_CALLBACK callback,
                                                      uint32_t context)
{
    return write(userHandle, __func__, BLP_GATT_PROC_RELIABLE_WRITES, handle, offset, length, data,
                 callback, context);
}

// Closes a run of additions. flags goes out as the execute flag, where ATT takes 1 for writing the
// queue and 0 for dropping it; the final result looks the same for both.
BLP_GATT_STATUS BLP_GATT_API_Client_ReliableWritesExecute(uint16_t userHandle, uint32_t flags,
                                                          BLP_GATT_CLIENT_CALLBACK callback,
                                                          uint32_t context)
{
    return start(userHandle, __func__, BLP_GATT_PROC_RELIABLE_WRITES, BLP_GATT_REQ_EXECUTE_WRITE,
                 callback, context, [&](BLP_GATT_CLIENT_CONNECTION &c) { c.executeFlag = flags; });
}

void BLP_GATT_Client_ReadResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_READ, kRead, "READ_RESPONSE",
                            [&](BLP_GATT_CLIENT_CONNECTION &c) {
                                uint8_t value[BT_ATT_MTU_MAX];
                                const uint16_t n = blpGattClientCopy(buf, length, value);
                                OZL_LOG(BT_GATT, SUP_LOG_INFO,
                                        "%02d - Rx READ_RESPONSE with %d octets", c.userHandle, n);
                                if (c.procedure == BLP_GATT_PROC_INCLUDED_SERVICES) {
                                    blpGattClientIncludeRead(c, n, value);
                                } else {
                                    // This is the first part of a value; the blob handler leaves
                                    // the reset out in order to append.
                                    c.result.data.read.length = 0;
                                    continue_read_long(c, n, value);
                                }
                            });
}

void BLP_GATT_Client_ReadBlobResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_READ_BLOB, kReadBlob,
                            "READ_BLOB_RESPONSE", [&](BLP_GATT_CLIENT_CONNECTION &c) {
                                uint8_t value[BT_ATT_MTU_MAX];
                                const uint16_t n = blpGattClientCopy(buf, length, value);
                                OZL_LOG(BT_GATT, SUP_LOG_INFO,
                                        "%02d - Rx READ_BLOB_RESPONSE with %d octets", c.userHandle,
                                        n);
                                continue_read_long(c, n, value);
                            });
}

void BLP_GATT_Client_ReadMultipleResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    blpGattClientOnResponse(
        connIdx, __func__, BLP_GATT_REQ_READ_MULTIPLE, kReadMultiple, "READ_MULTIPLE_RESPONSE",
        [&](BLP_GATT_CLIENT_CONNECTION &c) {
            uint8_t value[BT_ATT_MTU_MAX];
            // The values arrive joined without separators, so the user must know their lengths to
            // split them.
            const uint16_t n = smaller(blpGattClientCopy(buf, length, value), BLP_GATT_MAX_VALUE);
            OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx READ_MULTIPLE_RESPONSE with %d octets",
                    c.userHandle, n);
            c.result.data.read.length = n;
            memcpy(c.result.data.read.value, value, n);
            blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
        });
}

void BLP_GATT_Client_WriteResponse(uint16_t connIdx)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_WRITE, kWrite, "WRITE_RESPONSE",
                            [&](BLP_GATT_CLIENT_CONNECTION &c) {
                                if (c.procedure == BLP_GATT_PROC_ENABLE_NOTIFICATIONS) {
                                    blpGattClientConfigurationWritten(c);
                                } else {
                                    // A plain Write Request is chosen only for a value that fits
                                    // whole, so its response covers every byte.
                                    c.result.data.write.written = c.valueLength;
                                    blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
                                }
                            });
}

void BLP_GATT_Client_PrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                          uint16_t length, BLM_BUF *buf)
{
    blpGattClientOnResponse(
        connIdx, __func__, BLP_GATT_REQ_PREPARE_WRITE, kPrepared, "PREPARE_WRITE_RESPONSE",
        [&](BLP_GATT_CLIENT_CONNECTION &c) {
            // A wrong echo ends the procedure: neither a further chunk nor an execute request is
            // sent from here, so this procedure does not have the queued chunks written.
            if (!echoes(c, handle, offset, length, buf)) {
                OZL_LOG(BT_GATT, SUP_LOG_WARN,
                        "%02d - Rx PREPARE_WRITE_RESPONSE - response doesn't match", c.userHandle);
                blpGattClientEnd(c, BLP_GATT_RESPONSE_NOT_MATCHING);
            } else {
                OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx PREPARE_WRITE_RESPONSE", c.userHandle);
                if (c.procedure == BLP_GATT_PROC_RELIABLE_WRITES)
                    continue_reliable_write(c);
                else
                    continue_write(c);
            }
        });
}

void BLP_GATT_Client_ExecuteWriteResponse(uint16_t connIdx)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_EXECUTE_WRITE, kPrepared,
                            "EXECUTE_WRITE_RESPONSE",
                            [&](BLP_GATT_CLIENT_CONNECTION &c) { execute_written(c); });
}

} // extern "C"
