// Read, Read Blob and Read Multiple: one engine over a list of handles. Values whose read
// callback reported a change are notified to the other subscribers once the response left.
#include "azurn_log.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_bytes.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Serves the three read requests over one path. Each handler finds the connection record, takes
// both locks, gives up if an indication still waits, and leaves a handle list in the record's
// request area. generic_read then walks that list: check_handle accepts or refuses each handle and
// may run the application's read callback, and accepted values are packed one after another into
// the response area. Both areas belong to the connection, so the request lock must stay held until
// the list has been used for the last time, in the notification loop.
BlpGATTServerState &read_server = BlpGATTServer;

// The name serves the log alone; the send function is what makes the three kinds differ once the
// bytes are packed.
struct ReadKind {
    uint8_t opcode;
    const char *name;
    BT_ATT_STATUS (*send)(uint16_t, const uint8_t *, uint16_t);
};
constexpr ReadKind kKinds[] = {
    {BT_ATT_READ_REQUEST, "READ_RESPONSE", Bt_ATT_SendReadResponse},
    {BT_ATT_READ_BLOB_REQUEST, "READ_BLOB_RESPONSE", Bt_ATT_SendReadBlobResponse},
    {BT_ATT_READ_MULTIPLE_REQUEST, "READ_MULTIPLE_RESPONSE", Bt_ATT_SendReadMultipleResponse},
};

const ReadKind *kind_of(uint8_t opcode)
{
    for (const ReadKind &k : kKinds)
        if (k.opcode == opcode)
            return &k;
    return nullptr;
}

// One handle's checks and callback: 0 to go on (skip set for a value left out), the ATT error,
// or -1 when the connection went away.
int check_handle(BlpGATTServerConnection &c, uint8_t opcode, BLP_GATT_ATTRIBUTE *a, uint16_t offset,
                 bool last, bool *skip, bool *changed)
{
    *skip = *changed = false;
    if (a == nullptr)
        return 0x01;
    if (!blp_gatt_bearer_allows(c, *a))
        return 0x80;
    // Only a characteristic value has a declaration in front of it. Other attributes get null here
    // and rest on the permission check alone.
    const BLP_GATT_ATTRIBUTE *declaration = blp_gatt_declaration_of(a);
    if (declaration != nullptr && (declaration->value.data[0] & BLP_GATT_PROP_READ) == 0)
        return 0x02;
    uint8_t error = 0x80;
    const BlpGattCheck allowed = blp_gatt_check_read(c, *a, &error);
    if (allowed == BLP_GATT_GONE)
        return -1;
    if (allowed == BLP_GATT_REFUSED)
        return error;
    BLP_GATT_ATTRIBUTE_VALUE &v = a->value;
    // A fixed value that is too short is refused with 0x0B: at MTU 23 a value of 20 bytes is
    // refused and one of 21 goes on.
    if (opcode == BT_ATT_READ_BLOB_REQUEST && v.variable == 0 && v.length < c.mtu - 2)
        return 0x0B;
    // The response carries no lengths, so a requester could not tell where a variable value ends
    // unless it comes last.
    if (opcode == BT_ATT_READ_MULTIPLE_REQUEST && v.variable != 0 && !last) {
        *skip = true;
        return 0;
    }
    // An offset equal to the length passes and gives an empty part, which is how a blob reader
    // learns that the value has ended.
    if (offset > v.length)
        return 0x07;
    blp_gatt_show_configuration(c, *a);
    // Later parts of a long value come from the stored bytes without another callback. It also
    // means that a callback which shortens the value cannot push the offset past its end.
    if (offset == 0 && v.readCb != nullptr) {
        // The callback rewrites the stored value in place; it may not make it longer than
        // its buffer.
        const uint16_t before = v.length;
        const uint16_t room = v.variable != 0 ? v.maxLength : before;
        bool gone = false;
        *changed = blp_gatt_call_read(c, *a, &gone) != 0;
        if (gone)
            return -1;
        // The old length is put back before refusing, so that later reads do not run past the
        // buffer.
        if (v.length > room) {
            OZL_LOG(BT_GATT, SUP_LOG_ERR, "%02d - read callback of %04X set length %d above %d",
                    c.userHandle, a->handle, v.length, room);
            v.length = before;
            return 0x0E;
        }
    }
    return 0;
}

// Expects both locks held and listLength bytes of handles in c.request; a single read is a list of
// one.
void generic_read(uint8_t opcode, BlpGATTServerConnection &c, uint16_t listLength, uint16_t offset)
{
    const ReadKind *k = kind_of(opcode);
    if (k == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_ERR, "%02d - %s : bad requested type", c.userHandle, __func__);
        return;
    }
    const uint16_t count = static_cast<uint16_t>(listLength / 2);
    // One mark per handle. An empty list still asks for one byte, because calloc may return null
    // for size 0 and that would pass for a lack of memory.
    auto *marked = static_cast<uint8_t *>(calloc(listLength != 0 ? listLength : 1, 1));
    if (marked == nullptr) {
        blp_gatt_error(c, opcode, BLP_GATT_NO_HANDLE, 0x11);
        return;
    }
    uint16_t used = 0;
    bool answered = true;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t handle = BtH_U16(c.request + 2 * i);
        BLP_GATT_ATTRIBUTE *a =
            BLP_GATT_Database_SearchAttributeByHandle(&read_server.database, handle);
        bool skip = false, changed = false;
        const int error = check_handle(c, opcode, a, offset, i + 1 == count, &skip, &changed);
        // The first failing handle ends the whole request: values already packed are dropped, and
        // -1 sends nothing at all.
        if (error != 0) {
            if (error > 0)
                blp_gatt_error(c, opcode, handle, static_cast<uint8_t>(error));
            answered = false;
            break;
        }
        marked[i] = changed ? 1 : 0;
        if (skip)
            continue;
        const uint16_t rest = static_cast<uint16_t>(a->value.length - offset);
        // One byte of the MTU goes to the opcode. At MTU 23 with 20 bytes used, a value of 5 gives
        // 25, so only the 2 that still fit are copied; once 22 are used, nothing more is.
        const uint16_t room = used + 1 < c.mtu ? static_cast<uint16_t>(c.mtu - 1 - used) : 0;
        const uint16_t n = used + rest < c.mtu ? rest : room;
        if (n != 0)
            memcpy(c.response + used, a->value.data + offset, n);
        used = static_cast<uint16_t>(used + n);
    }
    if (answered) {
        const BT_ATT_STATUS r = k->send(c.connIndex, c.response, used);
        if (r == BT_ATT_OK)
            OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx %s)", c.userHandle, k->name);
        else
            OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx %s FAILED)", c.userHandle, k->name);
        // A failed send notifies nobody. The reader is left out of the pass, as the response
        // already gave it the new value.
        for (uint16_t i = 0; r == BT_ATT_OK && i < count; ++i) {
            if (marked[i] == 0)
                continue;
            const uint16_t handle = BtH_U16(c.request + 2 * i);
            if (BLP_GATT_ATTRIBUTE *a =
                    BLP_GATT_Database_SearchAttributeByHandle(&read_server.database, handle))
                blp_gatt_notify_pass(c.userHandle, false, *a);
        }
    }
    free(marked);
}

void put_handle(BlpGATTServerConnection &c, uint16_t handle)
{
    BtH_Put16(c.request, handle);
}

} // namespace

extern "C" {

void BLP_GATT_Server_ReadRequest(uint16_t connIdx, uint16_t handle)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx READ_REQUEST (mtu %d, hnd 0x%04X)", c->userHandle,
            c->mtu, handle);
    if (blp_gatt_refused_while_waiting(*c, BT_ATT_READ_REQUEST, true))
        return;
    put_handle(*c, handle);
    generic_read(BT_ATT_READ_REQUEST, *c, 2, 0);
}

void BLP_GATT_Server_ReadBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx READ_BLOB_REQUEST (mtu %d, hnd %04X, offset %d)",
            c->userHandle, c->mtu, handle, offset);
    if (blp_gatt_refused_while_waiting(*c, BT_ATT_READ_BLOB_REQUEST, true))
        return;
    put_handle(*c, handle);
    generic_read(BT_ATT_READ_BLOB_REQUEST, *c, 2, offset);
}

void BLP_GATT_Server_ReadMultipleRequest(uint16_t connIdx, uint16_t length, BLM_BUF *handles)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr || handles == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx READ_MULTIPLE_REQUEST (mtu %d)", c->userHandle,
            c->mtu);
    // The copy comes first because generic_read takes its handles from the request area, not from
    // the buffer.
    if (!blp_gatt_copy_request(*c, handles, length) ||
        blp_gatt_refused_while_waiting(*c, BT_ATT_READ_MULTIPLE_REQUEST, true))
        return;
    generic_read(BT_ATT_READ_MULTIPLE_REQUEST, *c, length, 0);
}

} // extern "C"
