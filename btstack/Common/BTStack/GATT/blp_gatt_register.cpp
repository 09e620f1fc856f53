// Registration of services, includes, characteristics and descriptors: handles are assigned
// only once every append has succeeded, so a failure leaves the database as it was.
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// All registration state, meaning the attribute list, the next handle, the last kind registered
// and the descriptor counts, lives in the one server record. The helpers in this namespace take no
// lock themselves, so they rely on the calling entry point holding serverLock from its checks to
// its last update.
BlpGATTServerState &reg_server = BlpGATTServer;

constexpr BLP_GATT_PERMISSION kAllowed{BLP_GATT_ACCESS_ALLOWED, 7};
// Flags 0 refuse the access, yet the key size stays at 7 because valid_pair rejects anything below
// that, even for an access that is not allowed.
constexpr BLP_GATT_PERMISSION kNone{0, 7};
constexpr BLP_GATT_ATTRIBUTE_PERMISSIONS kReadOnly{kAllowed, kNone, kNone, kNone};
constexpr BLP_GATT_ATTRIBUTE_PERMISSIONS kReadWrite{kAllowed, kAllowed, kNone, kNone};

// The unresolved include: start, end, two bytes not used, the UUID record, the instance.
constexpr uint16_t kIncludeLength = 24;
constexpr uint16_t kIncludeUuid = 6;
// The instance is the last of the 24 bytes, which leaves bytes 6 to 22 for the UUID record.
constexpr uint16_t kIncludeInstance = 23;

// The values index descriptorCount, so their order and number must fit that array. The enum is
// unscoped so that a kind converts to the int that registered() takes.
enum Counted {
    kExtended,
    kRegisterUserDescription,
    kClientConfiguration,
    kServerConfiguration,
    kPresentation
};

bool valid_pair(const BLP_GATT_PERMISSION &p, uint8_t minimumFlags = 0)
{
    // Flags must lie between minimumFlags and 15, the key size between 7 and 16. A pair of flags 0
    // and key size 7 passes with the default minimum, but fails when the caller asks for 1, which
    // means the access may not be refused altogether.
    return p.flags >= minimumFlags && p.flags <= 15 && p.keySize >= 7 && p.keySize <= 16;
}

bool valid(const BLP_GATT_ATTRIBUTE_PERMISSIONS &p)
{
    return valid_pair(p.read) && valid_pair(p.write) && valid_pair(p.notify) &&
           valid_pair(p.indicate);
}

bool valid_uuid(const BLP_ATT_UUID &u)
{
    // A UUID record whose type is not a known one has length 0, and the callers use that length to
    // size their copies.
    return BLP_ATT_UUID_GetLength(&u) != 0;
}

BLP_GATT_ATTRIBUTE_VALUE fixed_value(uint8_t *data, uint16_t length,
                                     BLP_GATT_WRITE_CB writeCb = nullptr)
{
    // The value only points to data, so the caller's buffer must live until append has copied it.
    // Only a write callback can be given here; a caller with other callbacks sets them on the
    // result, as the general descriptor registration does.
    return BLP_GATT_ATTRIBUTE_VALUE{nullptr, writeCb, nullptr, 0, BLP_GATT_MAX_VALUE, length, data};
}

// One attribute allocated, filled with the current bearer rule and a copy of value, and
// appended: 0 with *out set, or the failure with nothing left behind.
BLP_GATT_STATUS append(BLP_ATT_UUID type, const BLP_GATT_ATTRIBUTE_PERMISSIONS &perm,
                       const BLP_GATT_ATTRIBUTE_VALUE &value, BLP_GATT_ATTRIBUTE **out)
{
    BLP_GATT_ATTRIBUTE *e = BLP_GATT_Database_AllocateAttribute();
    // Nothing has been allocated yet, so there is nothing to give back.
    if (e == nullptr)
        return BLP_GATT_NO_MEMORY;
    const BLP_GATT_PERMISSION_BLOCK block{perm, reg_server.bearerAuthorization};
    BLP_GATT_STATUS status = BLP_GATT_Database_FillAttribute(e, type, &block);
    // Each step runs only if the one before succeeded, and linking comes last, so an attribute
    // that could not be filled never enters the list.
    if (status == BLP_GATT_OK)
        status = BLP_GATT_CreateOrFillValue(&e->value, &value);
    if (status == BLP_GATT_OK)
        status = BLP_GATT_Database_AddElement(&reg_server.database, e);
    if (status != BLP_GATT_OK) {
        // The attribute is not in the list on this path, so freeing it is the whole clean-up. No
        // handle has been used up either, since the callers number an attribute only after
        // success.
        BLP_GATT_Database_FreeAttribute(&e);
        return status;
    }
    *out = e;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS append16(uint16_t type, const BLP_GATT_ATTRIBUTE_PERMISSIONS &perm,
                         const BLP_GATT_ATTRIBUTE_VALUE &value, BLP_GATT_ATTRIBUTE **out)
{
    BLP_ATT_UUID uuid{};
    BLP_ATT_CreateUUID16(&uuid, type);
    return append(uuid, perm, value, out);
}

uint16_t next_handle()
{
    // Call this only after a successful append: a number taken earlier would leave a gap in the
    // handles if the append then failed.
    return reg_server.currentHandle++;
}

// The descriptor order rule: one of each counted kind per characteristic.
bool second_of(Counted kind, const char *what)
{
    // The counts are cleared by each new characteristic, so the limit applies to the descriptors
    // registered since the last one.
    if (reg_server.descriptorCount[kind] == 0)
        return false;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "Try to put too much %s in that characteristic", what);
    return true;
}

void registered(BlpGattRegistered kind, int counted = -1)
{
    // The last kind decides whether an include may still follow. The default of -1 for counted
    // leaves the descriptor counts alone, for kinds without a limit.
    reg_server.lastRegistered = kind;
    if (counted >= 0)
        reg_server.descriptorCount[counted]++;
}

// A descriptor of a counted kind with the given value: its handle, or the failure.
BLP_GATT_STATUS counted_descriptor(Counted kind, const char *what, BlpGattRegistered reg,
                                   uint16_t type, const BLP_GATT_ATTRIBUTE_PERMISSIONS &perm,
                                   const BLP_GATT_ATTRIBUTE_VALUE &value, BLP_GATT_ATTRIBUTE **out)
{
    // The check comes before any allocation, and the count goes up only at the end, so a failed
    // attempt does not use up the characteristic's one descriptor of this kind.
    if (second_of(kind, what))
        return BLP_GATT_UNEXPECTED_REGISTRATION;
    const BLP_GATT_STATUS status = append16(type, perm, value, out);
    if (status != BLP_GATT_OK)
        return status;
    (*out)->handle = next_handle();
    registered(reg, kind);
    return BLP_GATT_OK;
}

// The configuration descriptors' permissions: read allowed, write from bytes 2..3 of perm.
bool configuration_permissions(const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm,
                               BLP_GATT_ATTRIBUTE_PERMISSIONS *out)
{
    *out = kReadWrite;
    if (perm == nullptr)
        return true;
    // A minimum of 1 refuses write flags of 0, so a configuration descriptor cannot be registered
    // with writing ruled out.
    if (!valid_pair(perm->write, 1))
        return false;
    // Only the write pair is taken over. Whatever the caller put in the read, notify and indicate
    // pairs is ignored without an error.
    out->write = perm->write;
    return true;
}

BLP_GATT_ATTRIBUTE *first_presentation_from(uint16_t handle)
{
    // The search moves on from handle to the first format descriptor, so a caller may pass the
    // handle of a characteristic value that precedes it. The result is null when the list ends
    // first.
    for (BLP_GATT_ATTRIBUTE *e = blp_gatt_first_from(&reg_server.database, handle); e != nullptr;
         e = e->next)
        if (blp_gatt_is(e, BLP_GATT_PRESENTATION_FORMAT))
            return e;
    return nullptr;
}

// An include resolved to its service, or removed when no such service exists.
void resolve_include(BLP_GATT_ATTRIBUTE *inc)
{
    BLP_ATT_UUID uuid;
    // The UUID is copied out because the same buffer is rewritten below with the resolved layout.
    memcpy(&uuid, inc->value.data + kIncludeUuid, sizeof uuid);
    uint8_t n = inc->value.data[kIncludeInstance];
    uint16_t start = BLP_GATT_NO_HANDLE, end = BLP_GATT_NO_HANDLE;
    bool found = true;
    // Each pass finds the next service with this UUID, and the next search starts from the end of
    // the last match. With instance 2, the first pass finds a service, its end becomes the new
    // start, and the second pass leaves the range of the second service. The bounds are not moved
    // after the last pass, so they still hold the match. Instance 0 skips the loop and keeps both
    // handles at BLP_GATT_NO_HANDLE.
    while (n > 0 && found) {
        found = BLP_GATT_Database_SearchService(&reg_server.database, uuid, &start, &end) ==
                BLP_GATT_OK;
        if (--n > 0) {
            start = end;
            end = BLP_GATT_NO_HANDLE;
        }
    }
    if (!found) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "Included service not found : %s",
                BLP_ATT_UUID_GetDebugString(&uuid));
        // The attribute must leave the list before it is freed. Since inc is gone after this, the
        // caller has to read its next pointer beforehand.
        blp_gatt_unlink(&reg_server.database, inc);
        BLP_GATT_Database_FreeAttribute(&inc);
        return;
    }
    BtH_Put16(inc->value.data, start);
    BtH_Put16(inc->value.data + 2, end);
    // The service's own UUID when it is a 16-bit one; an include of instance 0 names none.
    BLP_GATT_ATTRIBUTE *service =
        start != BLP_GATT_NO_HANDLE
            ? BLP_GATT_Database_SearchAttributeByHandle(&reg_server.database, start)
            : nullptr;
    // With a service at hand, its own value decides: 2 bytes mean a 16-bit UUID. Without one, the
    // type of the UUID given at registration decides.
    const bool short16 = service != nullptr
                             ? blp_gatt_is_service(service) && service->value.length == 2
                             : uuid.type == BLP_ATT_UUID_16;
    if (short16) {
        memcpy(inc->value.data + 4,
               service != nullptr ? service->value.data : BLP_ATT_UUID_GetDataPtr(&uuid), 2);
        // The final length is 6 with the UUID and 4 without it. Both differ from kIncludeLength,
        // which is how a later finalization knows the include is already resolved.
        inc->value.length = 6;
    } else {
        inc->value.length = 4;
    }
}

} // namespace

extern "C" {

// Appends a primary or secondary service declaration whose value is the service UUID, then gives
// it a handle. The out handle is set to BLP_GATT_NO_HANDLE first, so it never keeps an old value
// when the call fails.
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterService(uint16_t *handle, uint32_t isPrimary,
                                                    BLP_ATT_UUID uuid)
{
    AzurnLocked lock(reg_server.serverLock);
    if (handle != nullptr)
        *handle = BLP_GATT_NO_HANDLE;
    if (!valid_uuid(uuid))
        return BLP_GATT_WRONG_PARAMETER;
    uint8_t wire[16];
    const uint16_t length = static_cast<uint16_t>(BLP_ATT_UUID_GetLength(&uuid));
    memcpy(wire, BLP_ATT_UUID_GetDataPtr(&uuid), length);
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status =
        append16(isPrimary != 0 ? BLP_GATT_PRIMARY_SERVICE : BLP_GATT_SECONDARY_SERVICE, kReadOnly,
                 fixed_value(wire, length), &e);
    if (status != BLP_GATT_OK)
        return status;
    uint16_t h = reg_server.currentHandle;
    // With special counting on, a service starts at the next multiple of 16: 0x0012 becomes
    // 0x0020, while 0x0020 stays. Handle 1 is left as it is, and the upper bound keeps the sum
    // from overflowing, as 0xFFEF still gives 0xFFF0.
    if (reg_server.specialServiceCounting != 0 && h >= 2 && h <= 0xFFEF && h % 16 != 0)
        h = static_cast<uint16_t>((h + 15) & ~15u);
    e->handle = h;
    // The handles skipped by the rounding stay unused, because counting goes on from the rounded
    // one.
    reg_server.currentHandle = static_cast<uint16_t>(h + 1);
    registered(BLP_GATT_REG_SERVICE);
    if (handle != nullptr)
        *handle = h;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterInclude(BLP_ATT_UUID uuid, uint8_t instance)
{
    AzurnLocked lock(reg_server.serverLock);
    // Includes must come before the first characteristic of a service. The comparison depends on
    // the order of the enum: every kind from the characteristic upwards closes the service to
    // includes until another service is registered.
    if (reg_server.lastRegistered >= BLP_GATT_REG_CHARACTERISTIC) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "Try to include service not a the start of a service declaration");
        return BLP_GATT_UNEXPECTED_REGISTRATION;
    }
    // Start and end stay at 0xFFFF until BLP_GATT_API_Server_FinalizeDatabase looks up the
    // service, so the included service may be registered later than this include.
    uint8_t value[kIncludeLength] = {0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(value + kIncludeUuid, &uuid, sizeof uuid);
    value[kIncludeInstance] = instance;
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status =
        append16(BLP_GATT_INCLUDE, kReadOnly, fixed_value(value, kIncludeLength), &e);
    if (status != BLP_GATT_OK)
        return status;
    e->handle = next_handle();
    // Recording an include as a service lets further includes follow it.
    registered(BLP_GATT_REG_SERVICE);
    return BLP_GATT_OK;
}

// Registers a characteristic as two neighbouring attributes, the declaration and the value, and
// either both stay or neither does. Other code relies on the value coming directly after its
// declaration.
BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristic(
    uint16_t *valueHandle, uint8_t properties, BLP_ATT_UUID uuid,
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm, const BLP_GATT_ATTRIBUTE_VALUE *value)
{
    AzurnLocked lock(reg_server.serverLock);
    if (valueHandle != nullptr)
        *valueHandle = BLP_GATT_NO_HANDLE;
    const BLP_GATT_ATTRIBUTE_PERMISSIONS &p = perm != nullptr ? *perm : kReadWrite;
    if (value == nullptr || !valid(p) || !valid_uuid(uuid))
        return BLP_GATT_WRONG_PARAMETER;
    // A fixed value is limited only by BLP_GATT_MAX_VALUE, a variable one also by its own maximum
    // length.
    if (value->length > BLP_GATT_MAX_VALUE ||
        (value->variable != 0 && value->length > value->maxLength))
        return BLP_GATT_VALUE_TOO_LONG;
    // The largest declaration takes 1 byte of properties, 2 of value handle and 16 of UUID, 19 in
    // all.
    uint8_t declaration[19] = {properties};
    const uint16_t uuidLength = static_cast<uint16_t>(BLP_ATT_UUID_GetLength(&uuid));
    // The declaration has to name the value's handle before either has been assigned. If
    // currentHandle is 0x0010, the declaration will get 0x0010 and the value 0x0011, so 0x0011 is
    // written here. This holds because the lock is kept and the two handles are taken in that
    // order below.
    BtH_Put16(declaration + 1, static_cast<uint16_t>(reg_server.currentHandle + 1));
    memcpy(declaration + 3, BLP_ATT_UUID_GetDataPtr(&uuid), uuidLength);
    BLP_GATT_ATTRIBUTE *d = nullptr, *v = nullptr;
    BLP_GATT_STATUS status =
        append16(BLP_GATT_CHARACTERISTIC, kReadOnly,
                 fixed_value(declaration, static_cast<uint16_t>(3 + uuidLength)), &d);
    if (status != BLP_GATT_OK)
        return status;
    status = append(uuid, p, *value, &v);
    if (status != BLP_GATT_OK) {
        // The declaration is already in the list, so it is taken out again. currentHandle has not
        // moved, and the next registration gets the same number.
        blp_gatt_unlink(&reg_server.database, d);
        BLP_GATT_Database_FreeAttribute(&d);
        return status;
    }
    d->handle = next_handle();
    v->handle = next_handle();
    registered(BLP_GATT_REG_CHARACTERISTIC);
    // A new characteristic may have one descriptor of each counted kind again.
    memset(reg_server.descriptorCount, 0, sizeof reg_server.descriptorCount);
    if (valueHandle != nullptr)
        *valueHandle = v->handle;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS
BLP_GATT_API_Server_RegisterCharacteristicExtendedProperties(uint16_t extendedProperties)
{
    AzurnLocked lock(reg_server.serverLock);
    uint8_t value[2];
    BtH_Put16(value, extendedProperties);
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status =
        counted_descriptor(kExtended, "extended properties", BLP_GATT_REG_EXTENDED,
                           BLP_GATT_EXTENDED_PROPERTIES, kReadOnly, fixed_value(value, 2), &e);
    if (status != BLP_GATT_OK)
        return status;
    // The nearest declaration before the new descriptor is the characteristic it belongs to. Its
    // property byte gets the extended flag here, so the application need not set it, and only
    // after the descriptor exists, so a failure leaves the declaration unchanged.
    for (BLP_GATT_ATTRIBUTE *c = e->prev; c != nullptr; c = c->prev)
        if (blp_gatt_is(c, BLP_GATT_CHARACTERISTIC)) {
            c->value.data[0] |= BLP_GATT_PROP_EXTENDED;
            break;
        }
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicUserDescription(
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm, uint16_t length, const uint8_t *text)
{
    AzurnLocked lock(reg_server.serverLock);
    const BLP_GATT_ATTRIBUTE_PERMISSIONS &p = perm != nullptr ? *perm : kReadWrite;
    if (length > BLP_GATT_MAX_VALUE || !valid(p) || text == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status = counted_descriptor(
        kRegisterUserDescription, "user description", BLP_GATT_REG_USER_DESCRIPTION,
        BLP_GATT_USER_DESCRIPTION, p, fixed_value(const_cast<uint8_t *>(text), length), &e);
    // Only the queue-full result is replaced; every other status reaches the caller as it is.
    return status == BLP_GATT_QUEUE_FULL ? BLP_GATT_NO_ATT_STATUS : status;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
    uint16_t *handle, BLP_GATT_WRITE_CB writeCb, const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm)
{
    AzurnLocked lock(reg_server.serverLock);
    BLP_GATT_ATTRIBUTE_PERMISSIONS p;
    if (!configuration_permissions(perm, &p))
        return BLP_GATT_WRONG_PARAMETER;
    BLP_GATT_CCC_VALUE ccc{};
    // Zeroing is not enough for an unused slot: its handle field must hold BLP_GATT_NO_HANDLE.
    for (BLP_GATT_CCC_SLOT &slot : ccc.slot)
        slot = BLP_GATT_CCC_SLOT{BLP_GATT_NO_HANDLE, 0};
    BLP_GATT_ATTRIBUTE *e = nullptr;
    // The buffer holds the slots; the attribute's value is its first two bytes.
    const BLP_GATT_STATUS status =
        counted_descriptor(kClientConfiguration, "client configuration",
                           BLP_GATT_REG_CLIENT_CONFIGURATION, BLP_GATT_CLIENT_CONFIGURATION, p,
                           fixed_value(reinterpret_cast<uint8_t *>(&ccc), sizeof ccc, writeCb), &e);
    if (status != BLP_GATT_OK)
        return status;
    // The length is cut only after the append, which needed the full size to store the slots as
    // well. From here on a read sees 2 bytes, which blp_gatt_show_configuration fills from the
    // slot of the reading connection.
    e->value.length = 2;
    if (handle != nullptr)
        *handle = e->handle;
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicServerConfiguration(
    uint16_t *handle, BLP_GATT_WRITE_CB writeCb, const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm)
{
    AzurnLocked lock(reg_server.serverLock);
    BLP_GATT_ATTRIBUTE_PERMISSIONS p;
    if (!configuration_permissions(perm, &p))
        return BLP_GATT_WRONG_PARAMETER;
    // The configuration starts at 0 and is a plain 2-byte value shared by all connections, without
    // the slots of the client configuration.
    uint8_t value[2] = {0, 0};
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status = counted_descriptor(
        kServerConfiguration, "server configuration", BLP_GATT_REG_SERVER_CONFIGURATION,
        BLP_GATT_SERVER_CONFIGURATION, p, fixed_value(value, 2, writeCb), &e);
    if (status == BLP_GATT_OK && handle != nullptr)
        *handle = e->handle;
    return status;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicPresentationFormat(
    uint8_t format, int8_t exponent, uint16_t unit, uint8_t nameSpace, uint16_t description,
    const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm)
{
    AzurnLocked lock(reg_server.serverLock);
    BLP_GATT_ATTRIBUTE_PERMISSIONS p = kReadOnly;
    if (perm != nullptr) {
        // Only the read pair is used, and it must have at least one flag. The write pair stays
        // refused whatever the caller passes.
        if (!valid_pair(perm->read, 1))
            return BLP_GATT_WRONG_PARAMETER;
        p.read = perm->read;
    }
    // Seven bytes hold the format (1), exponent (1), unit (2), name space (1) and description (2).
    uint8_t value[7];
    blp_gatt_presentation_value(value, format, exponent, unit, nameSpace, description);
    BLP_GATT_ATTRIBUTE *e = nullptr;
    return counted_descriptor(kPresentation, "presentation format", BLP_GATT_REG_PRESENTATION,
                              BLP_GATT_PRESENTATION_FORMAT, p, fixed_value(value, sizeof value),
                              &e);
}

BLP_GATT_STATUS BLP_GATT_API_Server_RegisterCharacteristicAggregateFormat(const uint16_t *handles,
                                                                          uint8_t count)
{
    AzurnLocked lock(reg_server.serverLock);
    // Ten handles of 2 bytes are exactly what the 20-byte value below can hold.
    if (handles == nullptr || count > 10)
        return BLP_GATT_WRONG_PARAMETER;
    uint8_t value[20];
    uint16_t length = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const BLP_GATT_ATTRIBUTE *f = first_presentation_from(handles[i]);
        if (f != nullptr) {
            // The stored handle is that of the format descriptor found, not the one passed in.
            // Handles with no format after them are skipped without a gap: three handles of which
            // one finds nothing give a value of 4 bytes.
            BtH_Put16(value + length, f->handle);
            length = static_cast<uint16_t>(length + 2);
        }
    }
    // This covers a count of 0 as well as a list in which no handle led to a format.
    if (length == 0)
        return BLP_GATT_NO_ATT_STATUS;
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status =
        append16(BLP_GATT_AGGREGATE_FORMAT, kReadOnly, fixed_value(value, length), &e);
    if (status != BLP_GATT_OK)
        return status;
    e->handle = next_handle();
    registered(BLP_GATT_REG_AGGREGATE);
    return BLP_GATT_OK;
}

BLP_GATT_STATUS
BLP_GATT_API_Server_RegisterCharacteristicDescriptor(BLP_ATT_UUID uuid,
                                                     const BLP_GATT_ATTRIBUTE_VALUE *value,
                                                     const BLP_GATT_ATTRIBUTE_PERMISSIONS *perm)
{
    AzurnLocked lock(reg_server.serverLock);
    // A client configuration descriptor has its slots behind the value: only its own
    // registration builds them.
    if (value == nullptr || perm == nullptr || !valid(*perm) || !valid_uuid(uuid) ||
        BLP_ATT_UUID_U16_Equal(BLP_GATT_CLIENT_CONFIGURATION, &uuid) != 0)
        return BLP_GATT_WRONG_PARAMETER;
    // Only the data, the length and the callbacks are taken over, so the descriptor is registered
    // as a fixed value even if the caller's value was variable.
    BLP_GATT_ATTRIBUTE_VALUE copy = fixed_value(value->data, value->length);
    copy.readCb = value->readCb;
    copy.writeCb = value->writeCb;
    copy.authorizeCb = value->authorizeCb;
    BLP_GATT_ATTRIBUTE *e = nullptr;
    const BLP_GATT_STATUS status = append(uuid, *perm, copy, &e);
    if (status != BLP_GATT_OK)
        return status;
    e->handle = next_handle();
    registered(BLP_GATT_REG_OTHER);
    return BLP_GATT_OK;
}

void BLP_GATT_API_Server_SetCurrentHandle(uint16_t handle)
{
    AzurnLocked lock(reg_server.serverLock);
    // The next attribute registered takes this handle, except that a service may still be rounded
    // up when special counting is on.
    reg_server.currentHandle = handle;
}

uint16_t BLP_GATT_API_Server_GetCurrentHandle(void)
{
    return reg_server.currentHandle;
}

void BLP_GATT_API_Server_ActivateSpecialServiceCounting(uint8_t on)
{
    AzurnLocked lock(reg_server.serverLock);
    // Only services registered from now on are affected; existing handles do not move.
    reg_server.specialServiceCounting = on;
}

void BLP_GATT_API_Server_ChangeBearerAccessAuthorization(uint32_t bearer)
{
    AzurnLocked lock(reg_server.serverLock);
    // append copies this into each new attribute, so attributes registered earlier keep the bearer
    // rule they had.
    reg_server.bearerAuthorization = bearer;
}

BLP_GATT_STATUS BLP_GATT_API_Server_FinalizeDatabase(void)
{
    AzurnLocked lock(reg_server.serverLock);
    // An application callback runs with the server lock released, so holding the lock here does
    // not mean that no attribute is in use, and resolving may free some.
    if (reg_server.callbackState != 0)
        return BLP_GATT_BUSY;
    for (BLP_GATT_ATTRIBUTE *e = reg_server.database.head; e != nullptr;) {
        // The next pointer is read first because resolve_include may free e.
        BLP_GATT_ATTRIBUTE *next = e->next;
        // Only unresolved includes still have the registration layout.
        if (blp_gatt_is(e, BLP_GATT_INCLUDE) && e->value.length == kIncludeLength)
            resolve_include(e);
        e = next;
    }
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_Server_RemoveAttributeRange(uint16_t start, uint16_t end)
{
    AzurnLocked lock(reg_server.serverLock);
    // The attribute whose callback is running must not be freed under it. Ranges that do not
    // contain it can be removed meanwhile.
    if (reg_server.callbackState != 0 && reg_server.busyHandle >= start &&
        reg_server.busyHandle <= end)
        return BLP_GATT_BUSY;
    const BLP_GATT_STATUS status =
        BLP_GATT_Database_RemoveAttributeRange(&reg_server.database, start, end);
    // When the range reaches the last handle given out, numbering goes back to its start. With
    // currentHandle 0x0021, removing 0x0010 to 0x0020 sets it to 0x0010, while removing 0x0010 to
    // 0x001F leaves it, as 0x0020 is still taken. The wider type keeps end + 1 from wrapping to 0
    // for 0xFFFF.
    if (start < reg_server.currentHandle &&
        reg_server.currentHandle <= static_cast<uint32_t>(end) + 1)
        reg_server.currentHandle = start;
    return status;
}

} // extern "C"
