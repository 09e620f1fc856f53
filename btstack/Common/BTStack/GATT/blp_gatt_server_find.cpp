// The discovery requests: MTU exchange, Find Information, Find By Type Value, Read By Type
// and Read By Group Type, packed up to the connection's MTU.
#include "azurn_log.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// Answers the ATT requests with which a client explores the attribute database. The search
// requests fetch the connection's record, take the request locks, walk the attribute list upward
// from the start handle, pack matches into the connection's response buffer and hand that buffer
// to ATT. Both read-by-type requests share one engine, steered by a small constant table entry. A
// walk that ends with nothing collected is answered with error 0x0A and the start handle. The MTU
// exchange walks nothing, but sets the size that the other answers are packed to.
BlpGATTServerState &find_server = BlpGATTServer;

// start 0 or past end: Error Response (Invalid Handle).
bool bad_range(const BlpGATTServerConnection &c, uint8_t opcode, uint16_t start, uint16_t end)
{
    // A range of one handle is valid: 5..5 passes, while 6..5 and 0..5 are refused.
    if (start != 0 && start <= end)
        return false;
    // True tells the caller that the error has already gone out, so it must return without sending
    // a second answer.
    blp_gatt_error(c, opcode, start, 0x01);
    return true;
}

// The next service declaration after a group's last attribute, null when none.
BLP_GATT_ATTRIBUTE *after_group(BLP_GATT_ATTRIBUTE *service)
{
    return blp_gatt_group_end(service)->next;
}

// The read-by-type engine: {handle, value} items (group: {handle, end group, value}).
struct TypeEngine {
    // Request opcode, named in the error responses so that the client can match them to its
    // request.
    uint8_t opcode;
    // Bytes in front of the value in an item: 2 for the handle alone, 4 when the group's end
    // handle follows it.
    uint16_t header;
    const char *request;
    const char *name;
    // Takes the connection index, the length of one item, the packed items and their total length.
    BT_ATT_STATUS (*send)(uint16_t, uint8_t, const uint8_t *, uint16_t);
};
constexpr TypeEngine kByType{0x08, 2, "READ_BY_TYPE_REQUEST", "READ_BY_TYPE_RESPONSE",
                             Bt_ATT_SendReadByTypeResponse};
constexpr TypeEngine kByGroup{0x10, 4, "READ_BY_GROUP_TYPE_REQUEST", "READ_BY_GROUP_TYPE_RESPONSE",
                              Bt_ATT_SendReadByGroupTypeResponse};

void read_by_type(const TypeEngine &t, BlpGATTServerConnection &c, uint16_t start, uint16_t end,
                  const BLP_ATT_UUID &type)
{
    if (bad_range(c, t.opcode, start, end))
        return;
    // The kind is told by the object's address, not its contents, so callers must pass kByGroup
    // itself; a copy of it would be served as a plain read by type.
    const bool group = &t == &kByGroup;
    // Only service declarations open a group here, so any other type asked for gets error 0x10
    // before the walk starts.
    if (group && BLP_ATT_UUID_U16_Equal(BLP_GATT_PRIMARY_SERVICE, &type) == 0 &&
        BLP_ATT_UUID_U16_Equal(BLP_GATT_SECONDARY_SERVICE, &type) == 0) {
        blp_gatt_error(c, t.opcode, start, 0x10);
        return;
    }
    uint16_t used = 0, item = 0;
    bool full = false;
    for (BLP_GATT_ATTRIBUTE *e = blp_gatt_first_from(&find_server.database, start);
         e != nullptr && e->handle <= end && !full;) {
        // Attributes hidden from this bearer are passed over silently, exactly like those of
        // another type, so the client gets no error that would reveal them.
        if (!blp_gatt_bearer_allows(c, *e) || BLP_ATT_UUID_Equal(&e->type, &type) == 0) {
            e = e->next;
            continue;
        }
        uint8_t error = 0x80;
        const BlpGattCheck allowed = blp_gatt_check_read(c, *e, &error);
        // The connection went away during the check, so there is nobody left to answer and the
        // record must not be used further.
        if (allowed == BLP_GATT_GONE)
            return;
        // A refusal matters only for the first match. Once items are packed they are sent as they
        // stand, and a client continuing from the next handle then meets the refusal as an error
        // naming that attribute.
        if (allowed == BLP_GATT_REFUSED) {
            if (used != 0)
                break;
            blp_gatt_error(c, t.opcode, e->handle, error);
            return;
        }
        // Runs before the length and bytes are read, so the item is built from what the attribute
        // holds after this call.
        blp_gatt_show_configuration(c, *e);
        // The item length travels in one byte, so header and value together stop at 255: a
        // 300-byte value is cut to 253 by type and to 251 by group.
        uint16_t length = e->value.length < 255 - t.header ? e->value.length
                                                           : static_cast<uint16_t>(255 - t.header);
        uint16_t size = static_cast<uint16_t>(t.header + length);
        if (used == 0) {
            // Two bytes of the packet go to the opcode and the item length. With an MTU of 23 and
            // a 30-byte value read by type, size 32 does not fit, so the value is cut to 19 bytes,
            // the item to 21, and full ends the walk.
            if (2 + size > c.mtu) {
                length = static_cast<uint16_t>(c.mtu - 2 - t.header);
                size = static_cast<uint16_t>(c.mtu - 2);
                full = true;
            }
            // The first item fixes the length of all, because the response carries a single item
            // length. A later match of another size, or one that no longer fits, ends the packing.
            // With an MTU of 23 and 7-byte items, three fit (14 + 7 + 1 is 22) and the fourth does
            // not.
            item = size;
        } else if (size != item || used + size + 1 >= c.mtu) {
            break;
        }
        uint8_t *p = c.response + used;
        BtH_Put16(p, e->handle);
        BLP_GATT_ATTRIBUTE *next = e->next;
        if (group) {
            // Continuing behind the group skips its members. The last group of the database
            // reports 0xFFFF as its end, which tells the client that no service follows.
            next = after_group(e);
            BtH_Put16(p + 2, next != nullptr ? blp_gatt_group_end(e)->handle : 0xFFFF);
        }
        if (length != 0)
            memcpy(p + t.header, e->value.data, length);
        used = static_cast<uint16_t>(used + size);
        e = next;
    }
    // Reached when no attribute in the range matched; a refused first match has already returned
    // with its own error.
    if (used == 0) {
        blp_gatt_error(c, t.opcode, start, 0x0A);
        return;
    }
    // The cast loses nothing, since an item is at most 255 bytes long.
    const BT_ATT_STATUS r = t.send(c.connIndex, static_cast<uint8_t>(item), c.response, used);
    if (r == BT_ATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx %s (length %d))", c.userHandle, t.name, item);
    else if (group)
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx %s FAILED(length %d))", c.userHandle, t.name,
                item);
    else
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx %s FAILED (length %d))", c.userHandle, t.name,
                item);
}

void type_request(const TypeEngine &t, uint16_t connIdx, uint16_t start, uint16_t end,
                  const BLP_ATT_UUID &type, const char *handler)
{
    // The record is looked up before the locks are taken; without one there is no connection to
    // answer.
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, handler);
    if (c == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx %s (mtu %d, sthnd 0x%04X, endhnd 0x%04X, type %s)",
            c->userHandle, t.request, c->mtu, start, end, BLP_ATT_UUID_GetDebugString(&type));
    // The opcode goes along so that a refusal can name the request; after a refusal the engine
    // must not send a second answer.
    if (!blp_gatt_refused_while_waiting(*c, t.opcode, true))
        read_by_type(t, *c, start, end, type);
}

} // namespace

extern "C" {

uint32_t BLP_GATT_Server_ExchangeMTURequest(uint16_t connIdx, uint16_t clientMtu, uint16_t mtu)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return 0xFFFF;
    BlpGattRequestLocks locks;
    // A client MTU out of range is only logged; the exchange goes on.
    if (clientMtu < BT_ATT_MTU_MIN || clientMtu > BT_ATT_MTU_MAX)
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "XX Rx - EXCHANGE_MTU_REQUEST WITH BAD VALUE (MTU %d, connIdx %d)", clientMtu,
                connIdx);
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx EXCHANGE_MTU_REQUEST (MTU %d)", c->userHandle,
            clientMtu);
    if (blp_gatt_refused_while_waiting(*c, BT_ATT_EXCHANGE_MTU_REQUEST, true))
        return 0xFFFF;
    // The record takes the new MTU only once ATT has accepted the response, so a failed send
    // leaves the old packet size in force. What is stored is the mtu argument after clamping, not
    // the client's value.
    if (Bt_ATT_SendExchangeMTUResponse(connIdx, mtu) == BT_ATT_OK) {
        c->mtu = blp_gatt_clamp_mtu(mtu);
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx EXCHANGE_MTU_RESPONSE (MTU %d)", c->userHandle,
                mtu);
    } else {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx EXCHANGE_MTU_RESPONSE FAILED (MTU %d)",
                c->userHandle, mtu);
    }
    // Zero means the request was handled, even if the send failed; 0xFFFF means no record or a
    // refusal.
    return 0;
}

void BLP_GATT_Server_FindInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr)
        return;
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO,
            "%02d - Rx FIND_INFORMATION_REQUEST (MTU %d, sthnd %04X, endhnd %04X)", c->userHandle,
            c->mtu, start, end);
    if (blp_gatt_refused_while_waiting(*c, BT_ATT_FIND_INFORMATION_REQUEST, true) ||
        bad_range(*c, BT_ATT_FIND_INFORMATION_REQUEST, start, end))
        return;
    // Zero stands for not chosen yet. The first visible attribute sets the format: 1 for 16-bit
    // UUIDs, 2 for 128-bit ones.
    uint8_t format = 0;
    uint16_t used = 0;
    for (BLP_GATT_ATTRIBUTE *e = blp_gatt_first_from(&find_server.database, start);
         e != nullptr && e->handle <= end; e = e->next) {
        if (!blp_gatt_bearer_allows(*c, *e))
            continue;
        const uint8_t mine = e->type.type == BLP_ATT_UUID_16 ? 1 : 2;
        if (format == 0)
            format = mine;
        const uint16_t uuidLength = mine == 1 ? 2 : 16;
        // One response holds one format, so a change of UUID size ends it, as does a full packet.
        // With an MTU of 23, five 4-byte items fit (2 + 16 + 4 is 22), but only one 18-byte item.
        if (mine != format || 2 + used + 2 + uuidLength > c->mtu)
            break;
        BtH_Put16(c->response + used, e->handle);
        memcpy(c->response + used + 2,
               mine == 1 ? BLP_ATT_UUID_GetDataPtr(&e->type) : e->type.value, uuidLength);
        used = static_cast<uint16_t>(used + 2 + uuidLength);
    }
    // No permission is checked in this walk, so an empty result means that the range holds no
    // attribute visible on this bearer.
    if (used == 0) {
        blp_gatt_error(*c, BT_ATT_FIND_INFORMATION_REQUEST, start, 0x0A);
        return;
    }
    if (Bt_ATT_SendFindInformationResponse(connIdx, format, c->response, used) == BT_ATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "%02d - Tx FIND_INFORMATION_RESPONSE (format %d, buf size %d)", c->userHandle,
                format, used);
    else
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "%02d - Tx FIND_INFORMATION_RESPONSE FAILED (format %d, buf size %d)",
                c->userHandle, format, used);
}

void BLP_GATT_Server_FindByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                            uint16_t type, uint16_t length, BLM_BUF *value)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, __func__);
    if (c == nullptr || value == nullptr)
        return;
    BlpGattRequestLocks locks;
    BLP_ATT_UUID typeUuid{};
    BLP_ATT_CreateUUID16(&typeUuid, type);
    OZL_LOG(BT_GATT, SUP_LOG_INFO,
            "%02d - Rx FIND_BY_TYPE_VALUE_REQUEST (mtu %d, sthnd 0x%04X, endhnd 0x%04X, type %s)",
            c->userHandle, c->mtu, start, end, BLP_ATT_UUID_GetDebugString(&typeUuid));
    if (!blp_gatt_copy_request(*c, value, length) ||
        blp_gatt_refused_while_waiting(*c, BT_ATT_FIND_BY_TYPE_VALUE_REQUEST, true) ||
        bad_range(*c, BT_ATT_FIND_BY_TYPE_VALUE_REQUEST, start, end))
        return;
    BLP_GATT_ATTRIBUTE *e = blp_gatt_first_from(&find_server.database, start);
    uint16_t used = 0;
    // The opcode takes one byte, so another 4-byte pair needs used + 5 within the MTU. At 23 the
    // loop stops after five pairs, with used at 20.
    while (e != nullptr && e->handle <= end && used + 4 < c->mtu) {
        BLP_GATT_ATTRIBUTE *next = e->next;
        uint8_t error = 0x80;
        if (blp_gatt_bearer_allows(*c, *e)) {
            const BlpGattCheck allowed = blp_gatt_check_read(*c, *e, &error);
            if (allowed == BLP_GATT_GONE)
                return;
            blp_gatt_show_configuration(*c, *e);
            // An attribute that may not be read counts as no match instead of ending the request.
            // The lengths must be equal before the bytes are compared, and an empty value matches
            // without a memcmp.
            if (allowed == BLP_GATT_PASSED && BLP_ATT_UUID_U16Only_Equal(type, &e->type) != 0 &&
                e->value.length == length &&
                (length == 0 || memcmp(e->value.data, c->request, length) == 0)) {
                BLP_GATT_ATTRIBUTE *last = e;
                // A service reports its last member's handle and the walk jumps behind the group;
                // any other attribute reports its own handle twice.
                if (blp_gatt_is_service(e)) {
                    last = blp_gatt_group_end(e);
                    next = last->next;
                }
                BtH_Put16(c->response + used, e->handle);
                BtH_Put16(c->response + used + 2, last->handle);
                used = static_cast<uint16_t>(used + 4);
            }
        }
        e = next;
    }
    if (used == 0) {
        blp_gatt_error(*c, BT_ATT_FIND_BY_TYPE_VALUE_REQUEST, start, 0x0A);
        return;
    }
    if (Bt_ATT_SendFindByTypeValueResponse(connIdx, c->response, used) == BT_ATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx FIND_BY_TYPE_VALUE_RESPONSE)", c->userHandle);
    else
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx FIND_BY_TYPE_VALUE_RESPONSE FAILED)",
                c->userHandle);
}

void BLP_GATT_Server_ReadByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                       BLP_ATT_UUID type)
{
    // The table entry must be passed directly, as the engine recognises it by address.
    type_request(kByType, connIdx, start, end, type, __func__);
}

void BLP_GATT_Server_ReadByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end,
                                            BLP_ATT_UUID type)
{
    type_request(kByGroup, connIdx, start, end, type, __func__);
}

} // extern "C"
