// The GAP service server: registration, the values mirrored from LE GAP, a peer's renaming.
#include "bls_gap_server.h"

#include "BLE_GAP.h"
#include "BLE_GAP_GattService.h"
#include "BLS_Generic_Attribute_Server.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bls_module_life.h"
#include "bls_service_sdp.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "bt_hci_bytes.h"
#include "ozl/supervis.h"

#include <cstring>

uint32_t BLS_GAP_MemModuleId;

namespace
{

constexpr const char *kGapServerPrefix = "GAP server";
// Stands for an attribute that is not registered.
constexpr uint16_t kGapServerNone = 0xFFFF;
constexpr uint8_t kRead = 0x02;
// Characteristic properties as GATT defines them: read 0x02 plus write 0x08.
constexpr uint8_t kReadWrite = 0x0A;
// 0x0D is ATT's code for an invalid attribute value length, marked here as an application error.
constexpr uint32_t kBadLength = BLP_GATT_APPLICATION_ERROR | 0x0D;

// The registered service: its attribute range, the value handles inside it and its SDP record.
// Once the service runs, lock guards these fields.
struct GapServer {
    uint8_t created;
    uint16_t start, end;
    uint16_t name, appearance, preferred;
    uint32_t sdpRecord;
    // Nonzero only while peer_write holds the lock, so no other thread sees it set when it takes
    // the lock first.
    uint8_t updating;
};

sup_mutex lock;
uint8_t gap_server_initialised = 0;
GapServer gap_server;

// Only forgets: the attributes and the SDP record have to be removed beforehand, as their handles
// are lost here.
void gap_server_reset()
{
    gap_server = GapServer{0,
                           kGapServerNone,
                           kGapServerNone,
                           kGapServerNone,
                           kGapServerNone,
                           kGapServerNone,
                           BLS_NO_SDP_RECORD,
                           0};
}

// lowestFlags tells the two uses apart: with 1, flags of 0 mean no access, as for writing; with 0
// they are accepted, as for reading the preferred parameters. A null permission is never valid.
bool valid_access(const BLP_GATT_PERMISSION *a, uint8_t lowestFlags)
{
    return a != nullptr && a->flags >= lowestFlags && a->flags <= 15 && a->keySize >= 7 &&
           a->keySize <= 16;
}

// {(flags & authentication | authorization) | allowed, key size}; encryption is not carried over.
BLP_GATT_PERMISSION guarded(const BLP_GATT_PERMISSION &a)
{
    // The allowed bit is always added, so flags of 0 become plain access with the caller's key
    // size.
    return {static_cast<uint8_t>(
                (a.flags & (BLP_GATT_ACCESS_AUTHENTICATION | BLP_GATT_ACCESS_AUTHORIZATION)) |
                BLP_GATT_ACCESS_ALLOWED),
            a.keySize};
}

// p holds minimum interval, maximum interval, latency and timeout, in the order put_preferred
// writes them. The tests stop at the first fault, and only that one is logged.
uint32_t check_preferred(const uint16_t *p)
{
    const uint16_t min = p[0], max = p[1], latency = p[2], timeout = p[3];
    const char *fault = nullptr;
    if (min < 6 || min > 3200)
        fault = "GAP server :  min connection interval invalid";
    else if (max < 6 || max > 3200)
        fault = "GAP server :  max connection interval invalid";
    else if (max < min)
        fault = "GAP server :  max connection invalid (inferior to min)";
    else if (latency >= 500)
        fault = "GAP server :  slave latency invalid";
    else if (timeout < 10 || timeout > 3200)
        fault = "GAP server :  conn sup timeout multiplier invalid";
    // 2.5 x maximum x (1 + latency), truncated: the same in integers.
    else if (timeout < 5u * max * (1u + latency) / 2u)
        fault = "GAP server :  conn sup timeout multiplier invalid regarding slave latency and max "
                "conn interval";
    // Both registration and the setter come through here first, so a refused set never reaches the
    // attribute.
    if (fault == nullptr)
        return BLP_GATT_OK;
    OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s", fault);
    return BLP_GATT_WRONG_PARAMETER;
}

// Writes eight bytes, one little-endian pair per value at offsets 0, 2, 4 and 6.
void put_preferred(uint8_t *out, const uint16_t *p)
{
    for (int i = 0; i < 4; ++i)
        BtH_Put16(out + 2 * i, p[i]);
}

// Write callback shared by the name and the appearance, told apart by handle. The lock is held
// throughout, also across the calls into LE GAP, which come back into this service's setters.
uint32_t peer_write(uint16_t userHandle, uint16_t handle, const uint8_t *data, uint16_t length)
{
    AzurnLocked guard(lock);
    if (gap_server.created == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_ERR,
                "GAP server : Write callback called as we didn't created the service yet (%d)",
                userHandle);
        return BLP_GATT_OK;
    }
    if (data == nullptr)
        return BLP_GATT_OK;
    if (handle == gap_server.name) {
        // Has to come before the copy, as it keeps length within text: 248 bytes fit with the
        // terminator, 249 are refused.
        if (length == 0 || length > BLS_GAP_DEVICE_NAME_MAX)
            return kBadLength;
        // The received bytes carry no terminator, but LE GAP takes a C string.
        char text[BLS_GAP_DEVICE_NAME_MAX + 1];
        memcpy(text, data, length);
        text[length] = '\0';
        // LE GAP echoes the name into this service, whose value the server is writing now.
        gap_server.updating = 1;
        BLE_GAP_SetDeviceName(text);
        // Lowered before the lock is released; otherwise a real busy answer to another caller
        // would be reported as done.
        gap_server.updating = 0;
        // Tells the GATT module that the change came from a peer; the parameter names the user who
        // wrote.
        sup_post_message(GATT, MGATT_OWN_DEVICE_NAME_CHANGED, userHandle);
        return BLP_GATT_OK;
    }
    if (handle == gap_server.appearance) {
        if (length != 2)
            return kBadLength;
        gap_server.updating = 1;
        BLE_GAP_SetAppearance(BtH_U16(data));
        gap_server.updating = 0;
        sup_post_message(GATT, MGATT_OWN_APPEARANCE_CHANGED, userHandle);
        return BLP_GATT_OK;
    }
    return BLP_GATT_OK;
}

BLP_GATT_STATUS register_value(uint16_t *handle, uint16_t uuid, const BLP_GATT_PERMISSION *access,
                               uint8_t *data, uint16_t length, uint8_t variable, uint16_t maxLength)
{
    // Without a valid permission the characteristic is registered with the read property alone,
    // and the write permission keeps its closed default.
    const bool writable = valid_access(access, 1);
    BLP_GATT_ATTRIBUTE_PERMISSIONS perm{{BLP_GATT_ACCESS_ALLOWED, 7}, {0, 7}, {0, 7}, {0, 7}};
    if (writable)
        perm.write = guarded(*access);
    BLP_GATT_ATTRIBUTE_VALUE value{};
    BLP_GATT_STATUS status = BLP_GATT_API_CreateAttributeValue(&value, nullptr, peer_write, nullptr,
                                                               variable, maxLength, data, length);
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID16(&u, uuid);
    if (status == BLP_GATT_OK)
        status = BLP_GATT_API_Server_RegisterCharacteristic(handle, writable ? kReadWrite : kRead,
                                                            u, &perm, &value);
    return status;
}

// Runs under the lock of BLS_GAP_Server_Create and writes the handles straight into gap_server.
// After a failure it leaves a partial registration behind, which Create removes.
BLP_GATT_STATUS register_service(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                                 uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                                 const uint16_t *preferred,
                                 const BLP_GATT_PERMISSION *parametersAccess)
{
    // Also bounds the copy into name below: 248 characters just fit, because the attribute stores
    // no terminator.
    if (deviceName == nullptr || strlen(deviceName) > BLS_GAP_DEVICE_NAME_MAX) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAP server : device name too long (max %d)",
                BLS_GAP_DEVICE_NAME_MAX);
        return BLP_GATT_WRONG_PARAMETER;
    }
    if (preferred != nullptr) {
        // Checked before anything is registered, so refused parameters leave nothing to undo.
        const uint32_t refused = check_preferred(preferred);
        if (refused != BLP_GATT_OK)
            return refused;
    }
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID16(&u, BLS_GAP_SERVICE_UUID);
    BLP_GATT_STATUS status = BLP_GATT_API_Server_RegisterService(&gap_server.start, 1, u);
    uint8_t name[BLS_GAP_DEVICE_NAME_MAX];
    const uint16_t nameLength = static_cast<uint16_t>(strlen(deviceName));
    memcpy(name, deviceName, nameLength);
    // The name is variable in length up to 248 bytes, so later renamings fit whatever the first
    // name was; the appearance is fixed at two.
    if (status == BLP_GATT_OK)
        status = register_value(&gap_server.name, BLS_GAP_DEVICE_NAME_UUID, nameAccess, name,
                                nameLength, 1, BLS_GAP_DEVICE_NAME_MAX);
    uint8_t bytes[8];
    BtH_Put16(bytes, appearance);
    if (status == BLP_GATT_OK)
        status = register_value(&gap_server.appearance, BLS_GAP_APPEARANCE_UUID, appearanceAccess,
                                bytes, 2, 0, 2);
    // The range ends at the last value registered: the appearance, or the preferred parameters
    // when they are given.
    gap_server.end = gap_server.appearance;
    if (status == BLP_GATT_OK && preferred != nullptr) {
        BLP_GATT_ATTRIBUTE_PERMISSIONS perm{{BLP_GATT_ACCESS_ALLOWED, 7}, {0, 7}, {0, 7}, {0, 7}};
        // Here flags of 0 are accepted and still allow reading; an invalid or null permission
        // leaves the default read access.
        if (valid_access(parametersAccess, 0))
            perm.read = guarded(*parametersAccess);
        put_preferred(bytes, preferred);
        BLP_GATT_ATTRIBUTE_VALUE value{};
        BLP_GATT_API_CreateUUID16(&u, BLS_GAP_PREFERRED_PARAMETERS_UUID);
        // No write callback and only the read property: these parameters change through
        // BLS_GAP_Server_SetPrefConnParam, not through a peer.
        status =
            BLP_GATT_API_CreateAttributeValue(&value, nullptr, nullptr, nullptr, 0, 8, bytes, 8);
        if (status == BLP_GATT_OK)
            status = BLP_GATT_API_Server_RegisterCharacteristic(&gap_server.preferred, kRead, u,
                                                                &perm, &value);
        gap_server.end = gap_server.preferred;
    }
    if (status == BLP_GATT_OK) {
        gap_server.sdpRecord =
            bls_add_service_sdp_record(BLS_GAP_SERVICE_UUID, gap_server.start, gap_server.end);
        // A service without its SDP record counts as failed, and Create then takes the attributes
        // out again.
        if (gap_server.sdpRecord == BLS_NO_SDP_RECORD)
            status = BLP_GATT_NO_ATT_STATUS;
    }
    return status;
}

// A value of the service into a buffer of its size: the server's status, 65535 for another
// length than expected (0: any).
uint32_t get_value(uint16_t handle, uint8_t *buffer, uint16_t *length, uint16_t expected,
                   const char *failed)
{
    // length goes in as the buffer's size and comes back as the value's length.
    const BLP_GATT_STATUS status =
        BLP_GATT_API_Server_GetCharacteristicValueContent(handle, buffer, length);
    if (status != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, failed, status);
        return status;
    }
    // The name passes 0, as any length is valid for it; an appearance of other than 2 bytes or
    // parameters of other than 8 are refused.
    return expected != 0 && *length != expected ? BLP_GATT_NO_ATT_STATUS : BLP_GATT_OK;
}

// A value written; the server's busy answer while a peer's write is applied counts as done.
uint32_t set_value(uint16_t handle, const uint8_t *data, uint16_t length, const char *failed)
{
    // Held from the write to the test of updating, so the two belong together. In the echo of a
    // peer's write this thread already holds the lock in peer_write, so the mutex has to admit it
    // a second time.
    AzurnLocked guard(lock);
    const BLP_GATT_STATUS status =
        BLP_GATT_API_Server_SetCharacteristicValueContent(handle, data, length, 0);
    // Reporting success is right only for the echo, as the server is storing the same value
    // itself; any other busy answer goes back to the caller.
    if (status == BLP_GATT_BUSY && gap_server.updating != 0)
        return BLP_GATT_OK;
    if (status != BLP_GATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_WARN, failed, status);
    return status;
}

// Takes a reference so that the handle is read under the lock; passed by value, it would be read
// before the lock is taken.
uint16_t handle_of(const uint16_t &h)
{
    AzurnLocked guard(lock);
    return h;
}

// LE GAP's own renaming and new appearance reach the service's values.
const BLE_GAP_GATT_SERVICE kMirror = {BLS_GAP_Server_SetDeviceName, BLS_GAP_Server_SetAppearance};

} // namespace

extern "C" {

void BLS_GAP_Server_Init(void)
{
    if (!bls_module_init(gap_server_initialised, kGapServerPrefix))
        return;
    sup_mutex_init(&lock, 1);
    gap_server_reset();
    BLS_GAP_MemModuleId = 0;
    // Comes last, because from here on LE GAP may call the setters, which need the lock and the
    // cleared state.
    BLE_GAP_RegisterGattService(&kMirror);
}

void BLS_GAP_Server_Destroy(void)
{
    if (!bls_module_destroy(gap_server_initialised, kGapServerPrefix))
        return;
    // Undone in reverse: LE GAP is detached first, so that no renaming reaches the setters once
    // the lock is destroyed.
    BLE_GAP_RegisterGattService(nullptr);
    bls_remove_service_sdp_record(&gap_server.sdpRecord);
    gap_server_reset();
    sup_mutex_destroy(&lock);
}

// Registers the service once; a second call answers BLP_GATT_ALREADY_EXISTS and leaves the first
// untouched. Null preferredParameters leave that characteristic out.
uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferredParameters,
                               const BLP_GATT_PERMISSION *parametersAccess)
{
    AzurnLocked guard(lock);
    // Changed for the time of the registration and put back to 0 on both ways out; a new early
    // return must do the same.
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(2);
    if (gap_server.created != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAP server : service already exists");
        BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);
        return BLP_GATT_ALREADY_EXISTS;
    }
    const BLP_GATT_STATUS status =
        register_service(deviceName, nameAccess, appearance, appearanceAccess, preferredParameters,
                         parametersAccess);
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);
    if (status != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAP server : service registration failed!");
        // A start handle exists only if the service itself was registered. The end may not be set
        // yet, so everything up to the server's current handle is removed.
        if (gap_server.start != kGapServerNone)
            BLP_GATT_API_Server_RemoveAttributeRange(gap_server.start,
                                                     BLP_GATT_API_Server_GetCurrentHandle());
        gap_server_reset();
        return status;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAP server : service registration OK");
    gap_server.created = 1;
    // Announced only after the registration is complete, with the range that Free will later
    // remove.
    BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(gap_server.start, gap_server.end);
    return BLP_GATT_OK;
}

void BLS_GAP_Server_Free(void)
{
    AzurnLocked guard(lock);
    if (gap_server.created == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAP server : Try to free uncreated service");
        return;
    }
    // A failed removal is only logged; the record and the handles are given up all the same, so
    // the service can be created again.
    if (BLP_GATT_API_Server_RemoveAttributeRange(gap_server.start, gap_server.end) != BLP_GATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAP server : Base removal failed");
    bls_remove_service_sdp_record(&gap_server.sdpRecord);
    gap_server_reset();
}

uint32_t BLS_GAP_Server_GetDeviceName(char *buffer, uint16_t size)
{
    if (buffer == nullptr || size == 0)
        return BLP_GATT_WRONG_PARAMETER;
    uint8_t value[BLS_GAP_DEVICE_NAME_MAX];
    uint16_t length = sizeof value;
    const uint32_t status = get_value(handle_of(gap_server.name), value, &length, 0,
                                      "GAP server : Get device name failed (err 0x%04X)");
    if (status != BLP_GATT_OK)
        return status;
    // Leaves room for the terminator: a name of 20 bytes into a buffer of 10 gives 9 characters,
    // while one of 9 fits whole.
    const uint16_t n = length < size ? length : static_cast<uint16_t>(size - 1);
    memcpy(buffer, value, n);
    buffer[n] = '\0';
    return BLP_GATT_OK;
}

uint32_t BLS_GAP_Server_SetDeviceName(const char *name)
{
    if (name == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // A longer name is cut to 248 bytes without an error, and the terminator is not stored. LE
    // GAP's own renamings arrive here too.
    const size_t length = strnlen(name, BLS_GAP_DEVICE_NAME_MAX);
    return set_value(handle_of(gap_server.name), reinterpret_cast<const uint8_t *>(name),
                     static_cast<uint16_t>(length),
                     "GAP server : Set device name failed (err 0x%04X)");
}

uint32_t BLS_GAP_Server_GetAppearance(uint32_t *appearance)
{
    if (appearance == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    uint8_t value[2];
    uint16_t length = sizeof value;
    const uint32_t status = get_value(handle_of(gap_server.appearance), value, &length, 2,
                                      "GAP server : Get appearance failed (err 0x%04X)");
    // On failure the caller's variable keeps its old value.
    if (status == BLP_GATT_OK)
        *appearance = BtH_U16(value);
    return status;
}

// Also called by LE GAP through kMirror, so during a peer's write the server's busy answer is
// turned into success by set_value.
uint32_t BLS_GAP_Server_SetAppearance(uint16_t appearance)
{
    uint8_t value[2];
    BtH_Put16(value, appearance);
    return set_value(handle_of(gap_server.appearance), value, 2,
                     "GAP server : Set appearance (err 0x%04X)");
}

uint32_t BLS_GAP_Server_GetPrefConnParam(uint16_t *parameters)
{
    if (parameters == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    uint8_t value[8];
    uint16_t length = sizeof value;
    // If the service was created without these parameters, the handle is still 0xFFFF, and the
    // server's answer to it decides the status.
    const uint32_t status =
        get_value(handle_of(gap_server.preferred), value, &length, 8,
                  "GAP server : Get preferred connection parameters failed (err 0x%04X)");
    if (status == BLP_GATT_OK)
        for (int i = 0; i < 4; ++i)
            parameters[i] = BtH_U16(value + 2 * i);
    return status;
}

uint32_t BLS_GAP_Server_SetPrefConnParam(const uint16_t *parameters)
{
    if (parameters == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // The same limits as at creation, tested before the lock is taken or the server is called.
    const uint32_t refused = check_preferred(parameters);
    if (refused != BLP_GATT_OK)
        return refused;
    uint8_t value[8];
    put_preferred(value, parameters);
    return set_value(handle_of(gap_server.preferred), value, 8,
                     "GAP server : Set preferred connection parameters (err 0x%04X)");
}

} // extern "C"
