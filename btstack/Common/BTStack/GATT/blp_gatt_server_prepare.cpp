// Prepared writes: fragments of all users wait in one queue of 15 until their user's Execute
// Write (or its disconnection); executing merges each handle's fragments into a new value and
// commits it as a write.
#include "azurn_log.h"
#include "blp_gatt_list.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_bytes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Collects the fragments of long writes and applies them when the client says so. Each Prepare
// Write is checked, copied into a buffer as large as the whole attribute value and appended to a
// queue that the connections share. Execute Write takes the user's fragments out of that queue,
// merges neighbouring ones for the same handle and commits each merged value through the usual
// write callback. Cancelling, disconnecting or destroying the server drops the fragments instead.
// A fragment is owned by the queue first and by the vector it is taken into afterwards.
BlpGATTServerState &prepare_server = BlpGATTServer;
BLP_GATT_PREPARED_QUEUE &Q = prepare_server.preparedWrites;

// Clears the caller's pointer as well, so dropping the same entry twice does nothing. The clean-up
// loop in execute depends on that.
void drop(BLP_GATT_PREPARED_WRITE *&w)
{
    if (w == nullptr)
        return;
    free(w->data);
    free(w);
    w = nullptr;
}

// The user's fragments taken out of the shared queue, in order: callbacks during the
// execution release the server lock, and a disconnection meanwhile only sees the others'.
std::vector<BLP_GATT_PREPARED_WRITE *> take_fragments(uint16_t user)
{
    std::vector<BLP_GATT_PREPARED_WRITE *> out;
    for (BLP_GATT_PREPARED_WRITE *w = Q.head; w != nullptr;) {
        // Read before the unlink, which may change the links of w.
        BLP_GATT_PREPARED_WRITE *next = w->next;
        if (w->userHandle == user) {
            blp_gatt_list_unlink(Q, w);
            out.push_back(w);
        }
        w = next;
    }
    return out;
}

void execute_response(const BlpGATTServerConnection &c)
{
    if (Bt_ATT_SendExecuteWriteResponse(c.connIndex) == BT_ATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx EXECUTE_WRITE_RESPONSE", c.userHandle);
    else
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx EXECUTE_WRITE_RESPONSE FAILED", c.userHandle);
}

// The fragment's place in the value: 0, or the ATT error.
uint8_t fragment_error(const BLP_GATT_ATTRIBUTE_VALUE &v, const BLP_GATT_PREPARED_WRITE &w)
{
    // A value of variable length may grow to its maximum, while a fixed one keeps its length.
    const uint16_t limit = v.variable != 0 ? v.maxLength : v.length;
    // With a maximum of 20, a variable value accepts offset 20, an append of nothing, and refuses
    // 21. A fixed value of 4 bytes already refuses offset 4. Both give 0x07.
    if (v.variable != 0 ? w.offset > v.maxLength : w.offset >= v.length)
        return 0x07;
    // The sum is computed as int, so it cannot wrap at 16 bits. Offset 18 with 4 bytes gives 22,
    // which exceeds a limit of 20 and returns 0x0D.
    return w.offset + w.length > limit ? 0x0D : 0;
}

// The first fragment of a handle becomes the new value: the stored bytes around it.
void start_value(const BLP_GATT_ATTRIBUTE_VALUE &v, BLP_GATT_PREPARED_WRITE &w)
{
    const uint16_t end = static_cast<uint16_t>(w.offset + w.length);
    // The fragment already lies at its own offset in w.data, so only the bytes around it are
    // filled in. With 10 stored bytes and a fragment of 3 at offset 2, bytes 0 to 1 and 5 to 9
    // come from the stored value.
    memcpy(w.data, v.data, w.offset);
    if (v.length > end)
        memcpy(w.data + end, v.data + end, static_cast<size_t>(v.length - end));
    const uint16_t size = v.variable == 0 ? v.length : (v.length > end ? v.length : end);
    // From here on size means the length of the new value and no longer the capacity of the
    // buffer, which the caller must have saved beforehand. It cannot exceed that capacity.
    w.size = size < w.size ? size : w.size;
}

// A later fragment of the same handle copied into the new value.
void merge(const BLP_GATT_ATTRIBUTE_VALUE &v, BLP_GATT_PREPARED_WRITE &value, uint16_t capacity,
           const BLP_GATT_PREPARED_WRITE &w)
{
    const uint16_t end = static_cast<uint16_t>(w.offset + w.length);
    // The target is the first fragment's buffer, so its capacity is the bound, whatever the
    // attribute allows by now.
    if (end > capacity)
        return;
    // Where fragments overlap, the later one wins.
    memcpy(value.data + w.offset, w.data + w.offset, w.length);
    // Only a variable value grows: at size 10, a fragment of 6 at offset 8 makes it 14. A fixed
    // value has had its full length from the start.
    if (v.variable != 0 && end > value.size)
        value.size = end;
}

// The new value written as a Write Request would be: 0 or the notification pass's result, 49
// refused (answered), 6 the connection went away.
BLP_GATT_STATUS commit(BlpGATTServerConnection &c, BLP_GATT_PREPARED_WRITE &w)
{
    BLP_GATT_ATTRIBUTE *a =
        BLP_GATT_Database_SearchAttributeByHandle(&prepare_server.database, w.handle);
    // The attribute may have been removed since the fragments were merged; its write is then
    // skipped and the execution goes on.
    if (a == nullptr)
        return BLP_GATT_OK;
    uint16_t configuration = 0;
    if (blp_gatt_ccc(a) != nullptr) {
        // A configuration is exactly two bytes. Any other size becomes 0xFFFF and is left to the
        // configuration check to judge.
        configuration = w.size == 2 ? BtH_U16(w.data) : 0xFFFF;
        const uint8_t wrong = blp_gatt_check_configuration(*a, configuration);
        if (wrong != 0) {
            blp_gatt_error(c, BT_ATT_EXECUTE_WRITE_REQUEST, w.handle, wrong);
            return BLP_GATT_EXECUTE_WRITE_FAILED;
        }
    }
    bool gone = false;
    uint32_t result = blp_gatt_call_write(c, *a, w.data, w.size, &gone);
    // Nothing may be sent or stored for a connection that has gone, so this comes before any look
    // at the error codes.
    if (gone || result == BLP_GATT_DROP)
        return BLP_GATT_DROP;
    if (result == BLP_GATT_OUT_OF_RANGE || result >= BLP_GATT_APPLICATION_ERROR) {
        // Application errors carry the ATT code as an offset from the base: base + 0x85 is sent as
        // 0x85, while base + 0x100 does not fit in a byte and becomes 0x0E. The subtraction means
        // nothing for OUT_OF_RANGE, which is therefore chosen first.
        const uint32_t n = result - BLP_GATT_APPLICATION_ERROR;
        const uint8_t error = result == BLP_GATT_OUT_OF_RANGE ? 0xFF
                              : n <= 0xFF                     ? static_cast<uint8_t>(n)
                                                              : 0x0E;
        blp_gatt_error(c, BT_ATT_EXECUTE_WRITE_REQUEST, w.handle, error);
        return BLP_GATT_EXECUTE_WRITE_FAILED;
    }
    // Executed writes notify every subscriber but the writer unless the value was meant for all.
    if (result == BLP_GATT_OK_NOTIFY_USER)
        result = BLP_GATT_OK;
    return blp_gatt_commit_write(c, *a, w.data, w.size, configuration, result);
}

void execute(BlpGATTServerConnection &c)
{
    std::vector<BLP_GATT_PREPARED_WRITE *> fragments = take_fragments(c.userHandle);
    BLP_GATT_STATUS status = BLP_GATT_OK;
    BLP_GATT_PREPARED_WRITE *value = nullptr;
    uint16_t capacity = 0;
    // Fragments are merged only while neighbours share a handle. The sequence A, A, B, A gives
    // three commits, the last A starting from the value that the first one stored. A failure stops
    // the loop, but handles committed before it keep their new values.
    for (size_t i = 0; i < fragments.size() && status == BLP_GATT_OK; ++i) {
        BLP_GATT_PREPARED_WRITE *w = fragments[i];
        const uint16_t handle = w->handle;
        BLP_GATT_ATTRIBUTE *a =
            BLP_GATT_Database_SearchAttributeByHandle(&prepare_server.database, w->handle);
        // A handle that has vanished is logged and skipped; it does not fail the whole request.
        if (a == nullptr) {
            OZL_LOG(BT_GATT, SUP_LOG_ERR,
                    "%02d - EXECUTE_WRITE_REQUEST: unable to find handle [%04X]", c.userHandle,
                    w->handle);
        } else if (const uint8_t error = fragment_error(a->value, *w)) {
            blp_gatt_error(c, BT_ATT_EXECUTE_WRITE_REQUEST, w->handle, error);
            status = BLP_GATT_EXECUTE_WRITE_FAILED;
            break;
        } else if (value == nullptr) {
            // Saved now, because start_value turns size into the length of the new value.
            capacity = w->size;
            start_value(a->value, *w);
            value = w;
        } else {
            merge(a->value, *value, capacity, *w);
            drop(fragments[i]);
        }
        // The local copy of the handle is needed because w may just have been dropped by the
        // merge.
        const bool last = i + 1 == fragments.size() || fragments[i + 1]->handle != handle;
        if (value != nullptr && last) {
            status = commit(c, *value);
            // Dropped through the vector so that its entry becomes null. Freeing it through value
            // alone would leave a dangling pointer for the clean-up loop at the end.
            for (BLP_GATT_PREPARED_WRITE *&f : fragments)
                if (f == value)
                    drop(f);
            value = nullptr;
        }
    }
    // Exactly one answer goes out. A failed write has been answered where it failed, a lost
    // connection gets none, and any other status becomes error 0x0E.
    if (status == BLP_GATT_OK)
        execute_response(c);
    else if (status != BLP_GATT_EXECUTE_WRITE_FAILED && status != BLP_GATT_DROP)
        blp_gatt_error(c, BT_ATT_EXECUTE_WRITE_REQUEST, BLP_GATT_NO_HANDLE, 0x0E);
    // Frees what an early stop left over; entries already dropped are null.
    for (BLP_GATT_PREPARED_WRITE *&f : fragments)
        drop(f);
}

} // namespace

void blp_gatt_drop_prepared(uint16_t userHandle)
{
    // Here w is a copy of the vector's entry, which is enough because the vector itself goes away
    // with the loop.
    for (BLP_GATT_PREPARED_WRITE *w : take_fragments(userHandle))
        drop(w);
}

extern "C" {

void BLP_GATT_Server_PrepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset,
                                         uint16_t length, BLM_BUF *value)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr || value == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx PREPARE_WRITE_REQUEST (hnd %04X, offset %d)",
            c->userHandle, handle, offset);
    constexpr uint8_t op = BT_ATT_PREPARE_WRITE_REQUEST;
    BLP_GATT_ATTRIBUTE *a =
        BLP_GATT_Database_SearchAttributeByHandle(&prepare_server.database, handle);
    if (a == nullptr)
        return blp_gatt_error(*c, op, handle, 0x01);
    if (blp_gatt_refused_while_waiting(*c, op, true))
        return;
    if (!blp_gatt_bearer_allows(*c, *a))
        return blp_gatt_error(*c, op, handle, 0x80);
    // Whether writing is possible at all is settled first, with 0x03; the check after it deals
    // with what this connection has to fulfil.
    if ((a->permissions.write.flags & BLP_GATT_ACCESS_ALLOWED) == 0)
        return blp_gatt_error(*c, op, handle, 0x03);
    uint8_t error = 0x80;
    const BlpGattCheck allowed =
        blp_gatt_check_permission(*c, *a, a->permissions.write, &error, false);
    if (allowed == BLP_GATT_GONE)
        return;
    if (allowed == BLP_GATT_REFUSED)
        return blp_gatt_error(*c, op, handle, error);
    // From here on the client's bytes are read from c->request, both for the queue entry and for
    // the echo in the response.
    if (!blp_gatt_copy_request(*c, value, length))
        return blp_gatt_error(*c, op, handle, 0x0D);
    // The buffer spans the whole value, not just the fragment, so that execution can complete it
    // in place.
    const uint16_t size = a->value.variable != 0 ? a->value.maxLength : a->value.length;
    auto *w = static_cast<BLP_GATT_PREPARED_WRITE *>(calloc(1, sizeof(BLP_GATT_PREPARED_WRITE)));
    // At least one byte is requested, because calloc may return null for size 0 and that would
    // look like lack of memory.
    uint8_t *data = static_cast<uint8_t *>(calloc(size != 0 ? size : 1, 1));
    if (w == nullptr || data == nullptr) {
        free(w);
        free(data);
        return blp_gatt_error(*c, op, BLP_GATT_NO_HANDLE, 0x11);
    }
    *w = BLP_GATT_PREPARED_WRITE{w, w, c->userHandle, handle, size, offset, length, data};
    // Only what fits is copied, but the entry keeps the client's offset and length. With size 20,
    // 4 bytes at offset 18 store 2 here, and Execute Write then reports 0x0D. An offset beyond the
    // size copies nothing and is reported there too.
    if (size >= offset) {
        const uint16_t room = static_cast<uint16_t>(size - offset);
        memcpy(data + offset, c->request, length < room ? length : room);
    }
    // The limit counts the fragments of all users together. The entry is not linked yet, so
    // dropping it is enough.
    if (Q.count >= Q.maximum) {
        drop(w);
        return blp_gatt_error(*c, op, BLP_GATT_NO_HANDLE, 0x09);
    }
    blp_gatt_list_append(Q, w);
    // The response repeats the fragment as received, so it is taken from the request copy and not
    // from the queued data, which may have been cut.
    const BT_ATT_STATUS r =
        Bt_ATT_SendPrepareWriteResponse(connIdx, handle, offset, c->request, length);
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx PREPARE_WRITE_RESPONSE%s (hnd %04X, offset %d)",
            c->userHandle, r != BT_ATT_OK ? " FAILED" : "", handle, offset);
    Bt_ATT_PostU8ArrayContent("prepared", c->request, length, 16);
}

void BLP_GATT_Server_ExecuteWriteRequest(uint16_t connIdx, uint8_t flags)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx EXECUTE_WRITE_REQUEST (flags %02X)", c->userHandle,
            flags);
    // The fragments stay queued, so the client can repeat the request after confirming.
    if (c->waitingConfirmation == BLP_GATT_WAITING_BLOCKING) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Rx We're waiting for a confirmation from this user!",
                c->userHandle);
        return blp_gatt_error(*c, BT_ATT_EXECUTE_WRITE_REQUEST, BLP_GATT_NO_HANDLE, 0x80);
    }
    // Needs no drop afterwards, as execute takes the fragments out of the queue and frees them
    // itself.
    if (flags == 1)
        return execute(*c);
    // Flag 0 cancels and is confirmed like a success. Any value other than 0 and 1 is an error,
    // yet the fragments are dropped in that case as well.
    if (flags == 0)
        execute_response(*c);
    else
        blp_gatt_error(*c, BT_ATT_EXECUTE_WRITE_REQUEST, BLP_GATT_NO_HANDLE, 0x0E);
    blp_gatt_drop_prepared(c->userHandle);
}

} // extern "C"
