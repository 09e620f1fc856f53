// The GAP client: the peer's GAP service and characteristics found, then their values read.
#include "bls_gap_client.h"

#include "BLS_Generic_Attribute_Server.h"
#include "azurn_log.h"
#include "blm_gatt_tools.h"
#include "bls_module_life.h"
#include "blp_gatt_client.h"
#include "bls_gap_server.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

constexpr const char *kGapClientPrefix = "GAP client";

// Marks both a characteristic not found and an entry that has no user yet.
constexpr uint16_t kGapClientNone = 0xFFFF;
// An outcome not known yet: the procedure goes on.
constexpr uint32_t kStillRunning = 0xFFFE;

// How much of the peer's GAP service an entry knows. The first read walks from kUnknown to kKnown;
// later reads on the same connection start at kKnown and skip the discovery.
enum Discovery : uint32_t {
    kUnknown = 0,
    kFindingService = 1,
    kFindingCharacteristics = 2,
    kKnown = 3
};
// The one read an entry can carry at a time. kIdle also makes on_result drop whatever still
// arrives.
enum Operation : uint32_t { kIdle = 0, kReadName = 1, kReadAppearance = 2 };

// State of one user, guarded by its own lock. The entry's position in the array travels as the
// context of each GATT request, which is how on_result finds it again.
struct ClientEntry {
    sup_mutex lock;
    uint16_t userHandle;
    uint32_t discovery;
    uint32_t operation;
    BLP_GATT_CLIENT_SERVICE service;
    BLP_GATT_CLIENT_CHARACTERISTIC name, appearance;
    BLS_GAP_CLIENT_NAME_CB nameCb;
    char nameValue[BLS_GAP_DEVICE_NAME_MAX + 1]; // with its terminator
    BLS_GAP_CLIENT_APPEARANCE_CB appearanceCb;
    uint16_t appearanceValue;
    void *context;
};

uint8_t gap_client_initialised = 0;
// Kept apart from the initialised flag because the mutexes outlive BLS_GAP_Client_Destroy.
uint8_t locksMade = 0;
ClientEntry entries[BLS_USER_ENTRIES];

// Clears everything but the lock, which the caller holds except during the first initialisation. A
// pending read is forgotten without its callback being called.
void reset(ClientEntry &e, uint16_t userHandle)
{
    e.userHandle = userHandle;
    e.discovery = kUnknown;
    e.operation = kIdle;
    e.service = BLP_GATT_CLIENT_SERVICE{};
    e.name = BLP_GATT_CLIENT_CHARACTERISTIC{};
    // Value initialisation leaves the handle 0, which request would take for a found
    // characteristic, so the marker is set explicitly and then copied to appearance.
    e.name.valueHandle = kGapClientNone;
    e.appearance = e.name;
    e.nameCb = nullptr;
    e.nameValue[0] = '\0';
    e.appearanceCb = nullptr;
    e.appearanceValue = 0;
    e.context = nullptr;
}

ClientEntry *gap_client_entry_of(uint16_t userHandle)
{
    const uint8_t index = BLM_GATT_ToolsGetIndexFromUserHandle(userHandle);
    // The index is checked before use, and no entry is handed out until its mutex exists.
    return index < BLS_USER_ENTRIES && locksMade != 0 ? &entries[index] : nullptr;
}

// Results "with errors" count as success too, so the data they carry are still used.
bool succeeded(uint32_t status)
{
    return status == BLP_GATT_ONGOING_OK || status == BLP_GATT_FINISHED_OK ||
           status == BLP_GATT_ONGOING_WITH_ERRORS || status == BLP_GATT_FINISHED_WITH_ERRORS;
}

bool ongoing(uint32_t status)
{
    return status == BLP_GATT_ONGOING_OK || status == BLP_GATT_ONGOING_WITH_ERRORS;
}

// A procedure's start: the client's "request sent" is success.
uint32_t started(BLP_GATT_STATUS status)
{
    return status == BLP_GATT_REQUEST_SENT_OK ? BLP_GATT_OK : status;
}

uint32_t on_result(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result);

// The operation's read of a known characteristic.
uint32_t request(ClientEntry &e)
{
    const BLP_GATT_CLIENT_CHARACTERISTIC &c = e.operation == kReadName ? e.name : e.appearance;
    // Reached for a peer that has no Appearance: the read is refused without any request being
    // sent. A missing Device Name already ends the discovery in step.
    if (c.valueHandle == kGapClientNone)
        return BLP_GATT_NOT_AVAILABLE;
    return started(BLP_GATT_API_Client_ReadCharacteristicValue(
        e.userHandle, c.valueHandle, 0, on_result, static_cast<uint32_t>(&e - entries)));
}

// Takes the operation just stored in the entry one step on, with the lock held: a discovery first
// if the service is unknown, otherwise the read at once.
uint32_t advance(ClientEntry &e)
{
    switch (e.discovery) {
    case kUnknown: {
        e.discovery = kFindingService;
        e.name.valueHandle = kGapClientNone;
        e.appearance.valueHandle = kGapClientNone;
        BLP_ATT_UUID uuid{};
        BLP_GATT_API_CreateUUID16(&uuid, BLS_GAP_SERVICE_UUID);
        const uint32_t status = started(BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(
            e.userHandle, uuid, on_result, static_cast<uint32_t>(&e - entries)));
        // A request that could not start puts the state back, so that the next call tries the
        // discovery again.
        if (status != BLP_GATT_OK)
            e.discovery = kUnknown;
        return status;
    }
    case kKnown:
        return request(e);
    default:
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAP client : Another operation is already running (%d)",
                e.userHandle);
        return BLP_GATT_NOT_AVAILABLE;
    }
}

// An operation's end, delivered after the entry's lock is released.
struct Completion {
    uint32_t operation;
    BLS_GAP_CLIENT_NAME_CB nameCb;
    BLS_GAP_CLIENT_APPEARANCE_CB appearanceCb;
    void *context;
    uint16_t user;
    uint16_t status;
    uint16_t appearance;
    // A copy, since another read may overwrite the entry's buffer once the lock is released.
    char name[BLS_GAP_DEVICE_NAME_MAX + 1];
};

// Snapshots the outcome and frees the entry while the lock is still held, so that the callback
// itself may start the next read.
Completion finish(ClientEntry &e, uint32_t status)
{
    Completion c{e.operation,       e.nameCb,
                 e.appearanceCb,    e.context,
                 e.userHandle,      static_cast<uint16_t>(status),
                 e.appearanceValue, {}};
    memcpy(c.name, e.nameValue, sizeof c.name);
    e.operation = kIdle;
    return c;
}

// The name pointer refers to on_result's local copy and is valid only during the callback; it is
// null on failure. The appearance is passed even then, so the status has to be looked at first.
void deliver(const Completion &c)
{
    if (c.operation == kReadName && c.nameCb != nullptr)
        c.nameCb(c.user, c.status, c.status == BLP_GATT_OK ? c.name : nullptr, c.context);
    else if (c.operation == kReadAppearance && c.appearanceCb != nullptr)
        c.appearanceCb(c.user, c.status, c.appearance, c.context);
}

// May run for several results of one discovery: each adds what it finds, and characteristics with
// other UUIDs are skipped.
void keep_characteristics(ClientEntry &e, const BLP_GATT_CLIENT_RESULT &r)
{
    for (uint8_t i = 0; i < r.data.characteristics.count; ++i) {
        const BLP_GATT_CLIENT_CHARACTERISTIC &c = r.data.characteristics.items[i];
        if (BLP_GATT_API_EqualUUID16(BLS_GAP_DEVICE_NAME_UUID, &c.uuid) != 0)
            e.name = c;
        else if (BLP_GATT_API_EqualUUID16(BLS_GAP_APPEARANCE_UUID, &c.uuid) != 0)
            e.appearance = c;
    }
}

// The value read for the operation: 0, 86 without data, 65535 for an appearance of another
// length than 2.
uint32_t take_value(ClientEntry &e, const BLP_GATT_CLIENT_RESULT &r)
{
    const uint16_t length = r.data.read.length;
    if (length == 0)
        return BLP_GATT_INTERNAL_ERROR;
    if (e.operation == kReadName) {
        // A longer name is cut: 300 bytes keep 248, and the terminator lands at index 248, the
        // last of the buffer's 249.
        const uint16_t kept = length < BLS_GAP_DEVICE_NAME_MAX ? length : BLS_GAP_DEVICE_NAME_MAX;
        memcpy(e.nameValue, r.data.read.value, kept);
        e.nameValue[kept] = '\0';
        return BLP_GATT_OK;
    }
    if (length != 2)
        return BLP_GATT_NO_ATT_STATUS;
    e.appearanceValue = BtH_U16(r.data.read.value);
    return BLP_GATT_OK;
}

// One step of the procedure on a result: 1 to go on with a discovery, else 0; *done is set
// with the operation's outcome when it ends.
uint32_t step(ClientEntry &e, const BLP_GATT_CLIENT_RESULT &r, uint32_t *done)
{
    if (!succeeded(r.status)) {
        // A failed read leaves the discovered handles valid, so only a failed discovery has to
        // start over.
        if (e.discovery != kKnown)
            e.discovery = kUnknown;
        *done = r.status;
        return 0;
    }
    switch (e.discovery) {
    case kFindingService:
        if (r.procedure != BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID)
            break;
        if (r.data.services.count == 0) {
            // An empty result is not the end while the procedure is ongoing; the service may come
            // with the next one.
            if (ongoing(r.status))
                return 1;
            e.discovery = kUnknown;
            *done = BLP_GATT_NO_ATT_STATUS;
            return 0;
        }
        // The first service found is enough: the answer 0 asks for no more, and the search for its
        // characteristics follows.
        e.service = r.data.services.items[0];
        e.discovery = kFindingCharacteristics;
        *done = started(BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(
            e.userHandle, &e.service, on_result, static_cast<uint32_t>(&e - entries)));
        // A successful start must not leave 0 in *done, because on_result would take that for the
        // read's end and call the callback without a value.
        if (*done == BLP_GATT_OK)
            *done = kStillRunning; // still running
        else
            e.discovery = kUnknown;
        return 0;
    case kFindingCharacteristics:
        if (r.procedure != BLP_GATT_PROC_ALL_CHARACTERISTICS)
            break;
        keep_characteristics(e, r);
        // The read waits for the last result, so that both handles have been collected by then.
        if (ongoing(r.status))
            return 1;
        // The Device Name is required even when the Appearance was asked for; without it the
        // discovery counts as failed.
        if (e.name.valueHandle == kGapClientNone) {
            e.discovery = kUnknown;
            *done = BLP_GATT_NO_ATT_STATUS;
            return 0;
        }
        // Set before the read and kept if the read is refused, so later calls use the handles
        // found.
        e.discovery = kKnown;
        *done = request(e);
        if (*done == BLP_GATT_OK)
            *done = kStillRunning;
        return 0;
    case kKnown:
        if (r.procedure != BLP_GATT_PROC_READ_VALUE)
            break;
        *done = take_value(e, r);
        return 0;
    default:
        break;
    }
    *done = BLP_GATT_NO_ATT_STATUS;
    return 0;
}

uint32_t on_result(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result)
{
    if (result == nullptr || result->context >= BLS_USER_ENTRIES)
        return 0;
    ClientEntry &e = entries[result->context];
    sup_mutex_lock(&e.lock);
    // Drops late results: the entry may have passed to another user, or its read may have been
    // ended by a reset.
    if (e.userHandle != userHandle || e.operation == kIdle) {
        sup_mutex_unlock(&e.lock);
        return 0;
    }
    uint32_t done = kStillRunning;
    const uint32_t answer = step(e, *result, &done);
    if (done == kStillRunning) {
        sup_mutex_unlock(&e.lock);
        return answer;
    }
    // The order matters: the outcome is copied under the lock, and the callback runs after it is
    // released, so it can call this client again without blocking on the entry.
    const Completion c = finish(e, done);
    sup_mutex_unlock(&e.lock);
    deliver(c);
    return answer;
}

// Common start of both reads; exactly one of the two callbacks is given. Any status but 0 means
// that the callback will not be called for this request.
uint32_t start(uint16_t userHandle, uint32_t operation, BLS_GAP_CLIENT_NAME_CB nameCb,
               BLS_GAP_CLIENT_APPEARANCE_CB appearanceCb, void *context)
{
    ClientEntry *e = gap_client_entry_of(userHandle);
    if ((nameCb == nullptr && appearanceCb == nullptr) || e == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    sup_mutex_lock(&e->lock);
    // Entries are found by index, so another user handle may map to one used before; the handles
    // found for the earlier user must not be reused.
    if (e->userHandle != userHandle)
        reset(*e, userHandle);
    uint32_t status = BLP_GATT_NOT_AVAILABLE;
    if (BLM_GATT_ToolsIsUserConnected(userHandle) == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAP client : User not connected (%d)", userHandle);
    } else if (e->operation != kIdle) {
        // The callback of the read under way must not be lost.
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAP client : Another operation is already running (%d)",
                userHandle);
    } else {
        e->operation = operation;
        e->nameCb = nameCb;
        e->appearanceCb = appearanceCb;
        e->context = context;
        status = advance(*e);
        // Frees the entry again, or each later read would be refused as already running.
        if (status != BLP_GATT_OK)
            e->operation = kIdle;
    }
    sup_mutex_unlock(&e->lock);
    return status;
}

} // namespace

extern "C" {

void BLS_GAP_Client_Init(void)
{
    if (!bls_module_init(gap_client_initialised, kGapClientPrefix))
        return;
    // Only the first initialisation makes the mutexes and clears the entries; after a Destroy and
    // a new Init both are used as they are.
    if (locksMade == 0)
        for (ClientEntry &e : entries) {
            sup_mutex_init(&e.lock, 1);
            reset(e, kGapClientNone);
        }
    locksMade = 1;
}

void BLS_GAP_Client_Destroy(void)
{
    bls_module_destroy(gap_client_initialised, kGapClientPrefix);
}

uint32_t BLS_GAP_Client_GetDeviceName(uint16_t userHandle, BLS_GAP_CLIENT_NAME_CB callback,
                                      void *context)
{
    return start(userHandle, kReadName, callback, nullptr, context);
}

uint32_t BLS_GAP_Client_GetAppearance(uint16_t userHandle, BLS_GAP_CLIENT_APPEARANCE_CB callback,
                                      void *context)
{
    return start(userHandle, kReadAppearance, nullptr, callback, context);
}

// A new connection may reach a changed peer, so the handles found earlier are dropped and the next
// read discovers again.
void BLS_GAP_Client_Process_Connection(uint16_t userHandle)
{
    ClientEntry *e = gap_client_entry_of(userHandle);
    if (e == nullptr)
        return;
    sup_mutex_lock(&e->lock);
    reset(*e, userHandle);
    sup_mutex_unlock(&e->lock);
}

// Nothing to clear here: start refuses users who are not connected, and the next connection resets
// the entry.
void BLS_GAP_Client_Process_Disconnection(uint16_t) {}

void BLS_GAP_Client_Process_Delete(uint16_t) {}

} // extern "C"
