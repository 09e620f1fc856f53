// Run-time access to values, permissions and properties: each call is refused with 22 while
// an application callback runs on the attribute it names.
#include "azurn_locked.h"
#include "blp_gatt_server_state.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Lets application code read and change attributes of the GATT server's database while the server
// runs. The calls that name an attribute take the server lock, refuse a busy attribute, and then
// work on it directly or through the database functions. The lock lasts until the call returns, so
// the busy check still holds when the attribute is used and a notification pass runs under it too.
// Freeing a value's buffer touches no server state and takes no lock.
BlpGATTServerState &S = BlpGATTServer;

// Call it with the server lock held: the result points to the database's own attribute, and the
// callers here use it only under that lock.
BLP_GATT_ATTRIBUTE *find(uint16_t handle)
{
    return BLP_GATT_Database_SearchAttributeByHandle(&S.database, handle);
}

} // namespace

extern "C" {

// Writes into the attribute's existing buffer and never allocates. Null data is refused even for
// length 0.
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicValueContent(uint16_t handle,
                                                                  const uint8_t *data,
                                                                  uint16_t length, uint32_t notify)
{
    if (data == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    BLP_GATT_ATTRIBUTE *a = find(handle);
    // An attribute that exists but has no buffer is reported as not found too, since there is
    // nowhere to copy to.
    if (a == nullptr || a->value.data == nullptr)
        return BLP_GATT_NOT_FOUND;
    BLP_GATT_ATTRIBUTE_VALUE &v = a->value;
    // A fixed value takes only its exact length. A variable one with length 5 and maximum 20
    // accepts 12 bytes and then has length 12, while 21 bytes are refused.
    if (length != v.length) {
        if (v.variable == 0)
            return BLP_GATT_NOT_VARIABLE;
        if (length > v.maxLength)
            return BLP_GATT_VALUE_TOO_LONG;
        // Set only after both checks, so a refused write leaves the old length and content in
        // place.
        v.length = length;
    }
    memcpy(v.data, data, length);
    // The value is already stored at this point, so an error from the notification pass does not
    // mean that the write failed.
    return notify != 0 ? blp_gatt_notify_pass(BLP_GATT_NO_HANDLE, false, *a) : BLP_GATT_OK;
}

// On entry length holds the buffer's size, and on return the value's length. It is left alone when
// the attribute is busy or not found.
BLP_GATT_STATUS BLP_GATT_API_Server_GetCharacteristicValueContent(uint16_t handle, uint8_t *buffer,
                                                                  uint16_t *length)
{
    if (buffer == nullptr || length == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    const BLP_GATT_ATTRIBUTE *a = find(handle);
    if (a == nullptr)
        return BLP_GATT_NOT_FOUND;
    // The caller's size is saved before it is overwritten. With a 4-byte buffer and a 10-byte
    // value nothing is copied, but length returns 10, so the caller can retry with enough room.
    const uint16_t size = *length;
    *length = a->value.length;
    if (size < a->value.length)
        return BLP_GATT_VALUE_TOO_LONG;
    // An empty value may have no buffer, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (a->value.length != 0)
        memcpy(buffer, a->value.data, a->value.length);
    return BLP_GATT_OK;
}

// Only the lock and the busy check are done here; the handle and the block go to the database
// function, whose status is returned unchanged.
BLP_GATT_STATUS
BLP_GATT_API_Server_SetCharacteristicValuePermissions(uint16_t handle,
                                                      const BLP_GATT_PERMISSION_BLOCK *block)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_SetAttributePermissions(&S.database, handle, block);
}

BLP_GATT_STATUS
BLP_GATT_API_Server_GetCharacteristicValuePermissions(uint16_t handle,
                                                      BLP_GATT_PERMISSION_BLOCK *block)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_GetAttributePermissions(&S.database, handle, block);
}

// The caller names the characteristic by its value handle, and the busy check is made on that
// handle as well.
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicDeclarationProperties(uint16_t valueHandle,
                                                                           uint8_t properties)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(valueHandle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_SetCharacteristicDeclarationProperties(&S.database, valueHandle,
                                                                    properties);
}

BLP_GATT_STATUS BLP_GATT_API_Server_GetCharacteristicDeclarationProperties(uint16_t valueHandle,
                                                                           uint8_t *properties)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(valueHandle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_GetCharacteristicDeclarationProperties(&S.database, valueHandle,
                                                                    properties);
}

BLP_GATT_STATUS
BLP_GATT_API_Server_SetCharacteristicPresentationFormat(uint16_t handle, uint8_t format,
                                                        int8_t exponent, uint16_t unit,
                                                        uint8_t nameSpace, uint16_t description)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_SetCharacteristicPresentationFormat(
        &S.database, handle, format, exponent, unit, nameSpace, description);
}

// Sets a user's configuration from the server's side, without a write from the client. The user
// must be connected, because the slot is chosen by the index of its connection.
BLP_GATT_STATUS BLP_GATT_API_Server_SetCharacteristicClientConfiguration(uint16_t cccHandle,
                                                                         uint16_t userHandle,
                                                                         uint16_t configuration)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(cccHandle))
        return BLP_GATT_BUSY;
    BLP_GATT_ATTRIBUTE *a = find(cccHandle);
    if (a == nullptr)
        return BLP_GATT_INVALID_HANDLE;
    // Only a configuration descriptor has the slots.
    BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(a);
    if (ccc == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    const BlpGATTServerConnection *c = blp_gatt_connection_of(userHandle);
    if (c == nullptr)
        return BLP_GATT_NO_ATT_STATUS;
    // 0 is off, 1 notifications and 2 indications; 3, which would ask for both, is refused.
    if (configuration > 2)
        return BLP_GATT_WRONG_PARAMETER;
    // The slot is picked by connection index, so the user handle is stored with the configuration
    // to show whose it is.
    ccc->slot[c->connIndex] = BLP_GATT_CCC_SLOT{userHandle, configuration};
    return BLP_GATT_OK;
}

// Takes a whole value record and leaves the checks to the database function. Notifications go out
// only after a successful set.
BLP_GATT_STATUS BLP_GATT_Server_SetCharacteristicValue(uint16_t handle,
                                                       const BLP_GATT_ATTRIBUTE_VALUE *value,
                                                       uint32_t notify)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    const BLP_GATT_STATUS status =
        BLP_GATT_Database_SetCharacteristicValue(&S.database, handle, value);
    if (status != BLP_GATT_OK || notify == 0)
        return status;
    // The result of find is used without a null check because the set has just succeeded on the
    // same handle under the same lock.
    return blp_gatt_notify_pass(BLP_GATT_NO_HANDLE, false, *find(handle));
}

BLP_GATT_STATUS BLP_GATT_Server_GetCharacteristicValue(uint16_t handle,
                                                       BLP_GATT_ATTRIBUTE_VALUE *out)
{
    AzurnLocked lock(S.serverLock);
    if (blp_gatt_busy(handle))
        return BLP_GATT_BUSY;
    return BLP_GATT_Database_GetCharacteristicValue(&S.database, handle, out);
}

// Frees the data buffer but not the record itself, and a null record is allowed. The data pointer
// is not cleared, so the caller must not use or free it again; it must come from malloc or be
// null.
void BLP_GATT_Server_FreeAttributeValue(BLP_GATT_ATTRIBUTE_VALUE *value)
{
    if (value != nullptr)
        free(value->data);
}

} // extern "C"
