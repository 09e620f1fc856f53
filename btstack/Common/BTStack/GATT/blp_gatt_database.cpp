// The attribute database: a doubly linked list in handle order, walked from the head for
// every lookup (at most 512 entries).
#include "blp_gatt_database.h"

#include "blp_gatt_list.h"
#include "bt_hci_bytes.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Stores the server's attributes and looks them up. An entry is allocated, filled with its type
// and permissions, and appended to the list; from then on it is reached by handle or by service
// UUID, a service stretching to the entry before the next service declaration. Values are set and
// fetched through BLP_GATT_CreateOrFillValue, which copies the bytes rather than sharing a buffer.
// Range removal and the search from a handle depend on handles rising along the list.
BLP_GATT_ATTRIBUTE *by_handle(BLP_GATT_DATABASE *db, uint16_t handle)
{
    for (BLP_GATT_ATTRIBUTE *e = db->head; e != nullptr; e = e->next)
        if (e->handle == handle)
            return e;
    return nullptr;
}

} // namespace

bool blp_gatt_is(const BLP_GATT_ATTRIBUTE *entry, uint16_t type)
{
    // A null entry is simply no match, so callers can pass a neighbour or the end of a walk
    // untested.
    return entry != nullptr && BLP_ATT_UUID_U16_Equal(type, &entry->type) != 0;
}

bool blp_gatt_is_service(const BLP_GATT_ATTRIBUTE *entry)
{
    return blp_gatt_is(entry, BLP_GATT_PRIMARY_SERVICE) ||
           blp_gatt_is(entry, BLP_GATT_SECONDARY_SERVICE);
}

BLP_GATT_CCC_VALUE *blp_gatt_ccc(BLP_GATT_ATTRIBUTE *entry)
{
    if (!blp_gatt_is(entry, BLP_GATT_CLIENT_CONFIGURATION) || entry->value.data == nullptr)
        return nullptr;
    // The cast relies on the buffer having been made with the full layout: 2 bytes for current and
    // 4 for each of the six slots, 26 in all.
    return reinterpret_cast<BLP_GATT_CCC_VALUE *>(entry->value.data);
}

BLP_GATT_ATTRIBUTE *blp_gatt_previous(BLP_GATT_DATABASE *, BLP_GATT_ATTRIBUTE *entry)
{
    return entry->prev;
}

void blp_gatt_unlink(BLP_GATT_DATABASE *db, BLP_GATT_ATTRIBUTE *e)
{
    blp_gatt_list_unlink(*db, e);
}

BLP_GATT_ATTRIBUTE *blp_gatt_first_from(BLP_GATT_DATABASE *db, uint16_t handle)
{
    // The handle itself need not exist: with entries 1, 2 and 5, a search from 3 gives 5.
    for (BLP_GATT_ATTRIBUTE *e = db->head; e != nullptr; e = e->next)
        if (e->handle >= handle)
            return e;
    return nullptr;
}

void blp_gatt_presentation_value(uint8_t *p, uint8_t format, int8_t exponent, uint16_t unit,
                                 uint8_t nameSpace, uint16_t description)
{
    p[0] = format;
    // Stored as two's complement: an exponent of -2 becomes 0xFE.
    p[1] = static_cast<uint8_t>(exponent);
    BtH_Put16(p + 2, unit);
    p[4] = nameSpace;
    BtH_Put16(p + 5, description);
}

BLP_GATT_ATTRIBUTE *blp_gatt_group_end(BLP_GATT_ATTRIBUTE *service)
{
    BLP_GATT_ATTRIBUTE *last = service;
    // The service's own entry is not tested, only those after it. With services at 1 and 6 and
    // entries between them, the first group ends just before 6; a service without members is its
    // own end.
    while (last->next != nullptr && !blp_gatt_is_service(last->next))
        last = last->next;
    return last;
}

extern "C" {

BLP_GATT_ATTRIBUTE *BLP_GATT_Database_AllocateAttribute(void)
{
    auto *e = static_cast<BLP_GATT_ATTRIBUTE *>(calloc(1, sizeof(BLP_GATT_ATTRIBUTE)));
    // Links to itself mark an entry that is in no list; the zeroed value lets it be freed before
    // it is filled.
    if (e != nullptr)
        e->prev = e->next = e;
    return e;
}

void BLP_GATT_Database_FreeAttribute(BLP_GATT_ATTRIBUTE **entry)
{
    if (entry == nullptr || *entry == nullptr)
        return;
    // Goes first, as the pointer lies inside the entry. Nothing is unlinked here, so the entry
    // must have left its list before.
    free((*entry)->value.data);
    free(*entry);
    *entry = nullptr;
}

BLP_GATT_STATUS BLP_GATT_Database_FillAttribute(BLP_GATT_ATTRIBUTE *entry, BLP_ATT_UUID type,
                                                const BLP_GATT_PERMISSION_BLOCK *block)
{
    if (entry == nullptr || block == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    entry->handle = BLP_GATT_NO_HANDLE;
    entry->type = type;
    // An earlier data pointer is overwritten and not freed, so the entry must not own a buffer
    // yet.
    entry->value =
        BLP_GATT_ATTRIBUTE_VALUE{nullptr, nullptr, nullptr, 0, BLP_GATT_MAX_VALUE, 0, nullptr};
    entry->permissions = block->pairs;
    entry->bearer = block->bearer;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_FillAttributeUUID16(BLP_GATT_ATTRIBUTE *entry, uint16_t type,
                                                      const BLP_GATT_PERMISSION_BLOCK *block)
{
    BLP_ATT_UUID uuid{};
    BLP_ATT_CreateUUID16(&uuid, type);
    return BLP_GATT_Database_FillAttribute(entry, uuid, block);
}

BLP_GATT_STATUS BLP_GATT_Database_AddElement(BLP_GATT_DATABASE *db, BLP_GATT_ATTRIBUTE *entry)
{
    if (entry == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // When the database is full the entry is not linked and stays with the caller.
    if (db->count >= db->maximum)
        return BLP_GATT_QUEUE_FULL;
    blp_gatt_list_append(*db, entry);
    return BLP_GATT_OK;
}

BLP_GATT_ATTRIBUTE *BLP_GATT_Database_SearchAttributeByHandle(BLP_GATT_DATABASE *db,
                                                              uint16_t handle)
{
    return by_handle(db, handle);
}

BLP_GATT_STATUS BLP_GATT_ExtractServiceUUID(const BLP_GATT_ATTRIBUTE *entry, BLP_ATT_UUID *uuid)
{
    if (entry == nullptr || uuid == nullptr || entry->value.data == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (entry->value.length == 2) {
        BLP_ATT_CreateUUID16(uuid, BtH_U16(entry->value.data));
        return BLP_GATT_OK;
    }
    if (entry->value.length == 16) {
        BLP_ATT_CreateUUID128_FromU8(uuid, entry->value.data, 0);
        return BLP_GATT_OK;
    }
    return BLP_GATT_NO_ATT_STATUS;
}

BLP_GATT_STATUS BLP_GATT_Database_SearchService(BLP_GATT_DATABASE *db, BLP_ATT_UUID uuid,
                                                uint16_t *start, uint16_t *end)
{
    if (start == nullptr || end == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // The start handle is read before both outputs are reset. One with no entry restarts the
    // search from the head, just as 0xFFFF does; after a failed search both outputs are 0xFFFF.
    BLP_GATT_ATTRIBUTE *e = *start != BLP_GATT_NO_HANDLE ? by_handle(db, *start) : nullptr;
    if (e == nullptr)
        e = db->head;
    *start = *end = BLP_GATT_NO_HANDLE;
    for (; e != nullptr; e = e->next) {
        BLP_ATT_UUID found{};
        // A service whose stored UUID is neither 2 nor 16 bytes long is passed over.
        if (blp_gatt_is_service(e) && BLP_GATT_ExtractServiceUUID(e, &found) == BLP_GATT_OK &&
            BLP_ATT_UUID_Equal(&found, &uuid) != 0)
            break;
    }
    if (e == nullptr)
        return BLP_GATT_NOT_FOUND;
    *start = e->handle;
    *end = blp_gatt_group_end(e)->handle;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_CreateOrFillValue(BLP_GATT_ATTRIBUTE_VALUE *d,
                                           const BLP_GATT_ATTRIBUTE_VALUE *s)
{
    if (d == nullptr || s == nullptr || s->data == nullptr || s->length > BLP_GATT_MAX_VALUE)
        return BLP_GATT_WRONG_PARAMETER;
    // A variable value never holds more than its maximum: its buffer has that size.
    if (s->variable != 0 && s->length > s->maxLength)
        return BLP_GATT_VALUE_TOO_LONG;
    // An existing buffer is refilled in place and not resized. The checks come before the first
    // change to d, so a refused value leaves the old one intact.
    if (d->data != nullptr) {
        if ((d->variable != 0) != (s->variable != 0))
            return BLP_GATT_WRONG_PARAMETER;
        // A variable value must keep its maximum, which is its buffer size. A fixed one may shrink
        // but not grow, and the shorter length becomes the new limit: once 10 bytes are replaced
        // by 4, a value of 6 is refused.
        if (s->variable != 0 ? d->maxLength != s->maxLength : d->length < s->length)
            return BLP_GATT_WRONG_PARAMETER;
    } else {
        const size_t size = s->variable != 0 ? s->maxLength : s->length;
        // At least one byte is asked for, since calloc of 0 may return null, which would be taken
        // for lack of memory here and for a missing value elsewhere.
        d->data = static_cast<uint8_t *>(calloc(size != 0 ? size : 1, 1));
        if (d->data == nullptr)
            return BLP_GATT_NO_MEMORY;
    }
    d->readCb = s->readCb;
    d->writeCb = s->writeCb;
    d->authorizeCb = s->authorizeCb;
    d->variable = s->variable;
    d->maxLength = s->maxLength;
    d->length = s->length;
    memcpy(d->data, s->data, s->length);
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicValue(BLP_GATT_DATABASE *db, uint16_t handle,
                                                         const BLP_GATT_ATTRIBUTE_VALUE *value)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    return e == nullptr ? BLP_GATT_INVALID_HANDLE : BLP_GATT_CreateOrFillValue(&e->value, value);
}

BLP_GATT_STATUS BLP_GATT_Database_GetCharacteristicValue(BLP_GATT_DATABASE *db, uint16_t handle,
                                                         BLP_GATT_ATTRIBUTE_VALUE *out)
{
    if (out == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    // Null forces the allocating branch. A pointer already held by out is dropped, not freed.
    out->data = nullptr;
    // A fixed value's copy has its stored length: the buffer of the copy is sized from it.
    BLP_GATT_ATTRIBUTE_VALUE source = e->value;
    if (source.data == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    return BLP_GATT_CreateOrFillValue(out, &source);
}

BLP_GATT_STATUS BLP_GATT_Database_SetAttributePermissions(BLP_GATT_DATABASE *db, uint16_t handle,
                                                          const BLP_GATT_PERMISSION_BLOCK *block)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    if (block == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    e->permissions = block->pairs;
    e->bearer = block->bearer;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_GetAttributePermissions(BLP_GATT_DATABASE *db, uint16_t handle,
                                                          BLP_GATT_PERMISSION_BLOCK *block)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    if (block == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    block->pairs = e->permissions;
    block->bearer = e->bearer;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicDeclarationProperties(BLP_GATT_DATABASE *db,
                                                                         uint16_t handle,
                                                                         uint8_t properties)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    // The handle is that of the value, and its declaration is the entry just before it. At the
    // head of the list prev is null, which counts as no declaration.
    if (!blp_gatt_is(e->prev, BLP_GATT_CHARACTERISTIC))
        return BLP_GATT_NOT_FOUND;
    e->prev->value.data[0] = properties;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_GetCharacteristicDeclarationProperties(BLP_GATT_DATABASE *db,
                                                                         uint16_t handle,
                                                                         uint8_t *properties)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    // A null properties pointer gives the same answer as a missing declaration.
    if (!blp_gatt_is(e->prev, BLP_GATT_CHARACTERISTIC) || properties == nullptr)
        return BLP_GATT_NOT_FOUND;
    *properties = e->prev->value.data[0];
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicPresentationFormat(
    BLP_GATT_DATABASE *db, uint16_t handle, uint8_t format, int8_t exponent, uint16_t unit,
    uint8_t nameSpace, uint16_t description)
{
    BLP_GATT_ATTRIBUTE *e = by_handle(db, handle);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    // Stays within one characteristic: the walk stops at the next characteristic or service
    // declaration. Given the declaration's own handle, it stops at once and finds nothing.
    while (e != nullptr && !blp_gatt_is(e, BLP_GATT_PRESENTATION_FORMAT) &&
           !blp_gatt_is_service(e) && !blp_gatt_is(e, BLP_GATT_CHARACTERISTIC))
        e = e->next;
    if (!blp_gatt_is(e, BLP_GATT_PRESENTATION_FORMAT) || e->value.length < 7)
        return BLP_GATT_NOT_FOUND;
    blp_gatt_presentation_value(e->value.data, format, exponent, unit, nameSpace, description);
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_Database_RemoveAttributeRange(BLP_GATT_DATABASE *db, uint16_t start,
                                                       uint16_t end)
{
    if (start == BLP_GATT_NO_HANDLE || end == 0 || end == BLP_GATT_NO_HANDLE || start > end)
        return BLP_GATT_INVALID_HANDLE;
    // An entry must exist at start itself, while end may fall in a gap.
    BLP_GATT_ATTRIBUTE *e = by_handle(db, start);
    if (e == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    while (e != nullptr) {
        // Taken before the entry is unlinked and freed, as its links are of no use after that.
        // From entries 1, 2, 5 and 6, the range 2 to 5 removes 2 and 5 and stops at 6.
        BLP_GATT_ATTRIBUTE *next = e->next;
        blp_gatt_unlink(db, e);
        BLP_GATT_Database_FreeAttribute(&e);
        if (next == nullptr || next->handle > end)
            break;
        e = next;
    }
    return BLP_GATT_OK;
}

} // extern "C"
