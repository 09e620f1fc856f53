// The GATT service server: registration, per-user changed ranges and the Service Changed
// indication after reconnection.
#include "BLS_Generic_Attribute_Server.h"

#include "bls_gaps_server_state.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_gatt_tools.h"
#include "bls_module_life.h"
#include "bls_service_sdp.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "bt_hci_bytes.h"
#include "ozl/sup_timer.h"

uint32_t BLS_GAPS_MemModuleId;
BlsGapsServerState BlsGapsServer;

namespace
{

constexpr const char *kPrefix = "GAPS";
// Marks an unset attribute handle and a free user entry alike.
constexpr uint16_t kNone = 0xFFFF;
// A confirmed value that no generation may take, so an entry holding it always counts as out of
// date.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint16_t kService = 0x1801;
constexpr uint16_t kServiceChanged = 0x2A05;
constexpr uint8_t kIndicate = 0x20;
constexpr uint16_t kIndicationsOn = 2;
// The generation, read as signed, after which it starts again at kRestart.
constexpr int32_t kLastGeneration = -3;
constexpr uint32_t kRestart = 1000;

// Tested by the timer callback before it touches the lock, since the lock exists just between init
// and destroy.
uint8_t initialised = 0;
BlsGapsServerState &s = BlsGapsServer;

// A fresh entry starts with the whole range 1 to 0xFFFF and no confirmation, so a user with no
// history is told that everything may have changed.
void forget(BlsGapsUserEntry &e)
{
    e = BlsGapsUserEntry{kNone, kNever, 1, 0xFFFF, 0, 0};
}

// Drops the timer and SDP record ids without releasing them; callers that may own either release
// it first.
void reset()
{
    s.created = 0;
    s.start = s.end = s.value = s.configuration = kNone;
    s.timer = -1;
    s.sdpRecord = BLS_NO_SDP_RECORD;
    s.generation = 0;
    for (BlsGapsUserEntry &e : s.users)
        forget(e);
}

void cancel_timer()
{
    if (s.timer != -1)
        sup_clear_timer(s.timer);
    s.timer = -1;
}

// The user's entry, null when it has none.
BlsGapsUserEntry *entry_of(uint16_t userHandle)
{
    // The index only picks a slot. The slot may still hold another user, so the stored handle has
    // to match as well. Callers hold the lock.
    const uint8_t index = BLM_GATT_ToolsGetIndexFromUserHandle(userHandle);
    if (index >= BLS_USER_ENTRIES || s.users[index].userHandle != userHandle)
        return nullptr;
    return &s.users[index];
}

// Stores a client's indication setting. This is the one place where a user gets an entry, so a
// user who never wrote the descriptor is skipped by the other functions. Writes it ignores are
// answered with BLP_GATT_OK too.
uint32_t configuration_write(uint16_t userHandle, uint16_t handle, const uint8_t *data,
                             uint16_t length)
{
    AzurnLocked guard(s.lock);
    if (s.created == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_ERR,
                "GAPS : Write callback called as we didn't created the service yet (%d)",
                userHandle);
        return BLP_GATT_OK;
    }
    if (handle != s.configuration || length != 2 || data == nullptr)
        return BLP_GATT_OK;
    const uint8_t index = BLM_GATT_ToolsGetIndexFromUserHandle(userHandle);
    if (index >= BLS_USER_ENTRIES) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "GAPS : notify write callback, unable to find or create user (%d)", userHandle);
        return BLP_GATT_OK;
    }
    BlsGapsUserEntry &e = s.users[index];
    // A slot left by another user is wiped, so its range and confirmation do not pass to the new
    // one. A repeated write by the same user keeps both and changes just the setting.
    if (e.userHandle != userHandle) {
        forget(e);
        e.userHandle = userHandle;
    }
    e.configuration = BtH_U16(data);
    return BLP_GATT_OK;
}

// Each step runs only while the status is still OK, so the first failure falls through to the
// return. Handles already obtained stay in the state for the caller to undo.
BLP_GATT_STATUS register_service()
{
    BLP_ATT_UUID u{};
    BLP_GATT_API_CreateUUID16(&u, kService);
    BLP_GATT_STATUS status = BLP_GATT_API_Server_RegisterService(&s.start, 1, u);
    BLP_GATT_ATTRIBUTE_PERMISSIONS perm{};
    if (status == BLP_GATT_OK)
        status = BLM_GATT_ToolsCreateAndPatchPermissions(&perm, nullptr, 0, 0, 0, 1);
    // The range 0x0001 to 0xFFFF, both ends low byte first.
    uint8_t initial[4] = {0x01, 0x00, 0xFF, 0xFF};
    BLP_GATT_ATTRIBUTE_VALUE value{};
    if (status == BLP_GATT_OK)
        status =
            BLP_GATT_API_CreateAttributeValue(&value, nullptr, nullptr, nullptr, 0, 4, initial, 4);
    BLP_GATT_API_CreateUUID16(&u, kServiceChanged);
    if (status == BLP_GATT_OK)
        status = BLP_GATT_API_Server_RegisterCharacteristic(&s.value, kIndicate, u, &perm, &value);
    if (status == BLP_GATT_OK)
        status = BLM_GATT_ToolsCreateAndPatchPermissions(&perm, nullptr, 1, 1, 0, 0);
    if (status == BLP_GATT_OK)
        status = BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
            &s.configuration, configuration_write, &perm);
    // The configuration descriptor is registered last, so its handle closes the service's range.
    s.end = s.configuration;
    if (status == BLP_GATT_OK) {
        // The record carries the start and end handles, so it can be added only after the
        // attributes exist.
        s.sdpRecord = bls_add_service_sdp_record(kService, s.start, s.end);
        if (s.sdpRecord == BLS_NO_SDP_RECORD)
            status = BLP_GATT_NO_ATT_STATUS;
    }
    return status;
}

} // namespace

extern "C" {

void BLS_GAPS_Server_Init(void)
{
    if (!bls_module_init(initialised, kPrefix))
        return;
    sup_mutex_init(&s.lock, 1);
    reset();
    BLS_GAPS_MemModuleId = 0;
}

void BLS_GAPS_Server_Destroy(void)
{
    // The delay's callback sees the mark gone before it takes the lock.
    if (!bls_module_destroy(initialised, kPrefix))
        return;
    // Locked by hand because a scope guard would unlock at the closing brace, after the mutex has
    // been destroyed.
    sup_mutex_lock(&s.lock);
    cancel_timer();
    bls_remove_service_sdp_record(&s.sdpRecord);
    reset();
    sup_mutex_unlock(&s.lock);
    sup_mutex_destroy(&s.lock);
}

uint32_t BLS_GAPS_Server_CreateV01_00(void)
{
    AzurnLocked guard(s.lock);
    if (s.created != 0)
        return BLP_GATT_ALREADY_EXISTS;
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(2);
    const BLP_GATT_STATUS status = register_service();
    // Put back before the status is looked at, so a failed registration does not leave the
    // authorization changed.
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);
    if (status != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAPS : service registration failed!");
        // A start handle still unset means nothing was registered. Otherwise removal runs up to
        // the server's current handle, as the service's own end may not be known after a partial
        // registration.
        if (s.start != kNone)
            BLP_GATT_API_Server_RemoveAttributeRange(s.start,
                                                     BLP_GATT_API_Server_GetCurrentHandle());
        reset();
        return status;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAPS : service registration OK");
    // Set last: until then the event functions and the descriptor write return without acting.
    s.created = 1;
    return BLP_GATT_OK;
}

void BLS_GAPS_Server_Free(void)
{
    AzurnLocked guard(s.lock);
    if (s.created == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAPS : Try to free uncreated service");
        return;
    }
    // A failed removal is only logged; the state is cleared all the same, and with it the users'
    // entries.
    if (BLP_GATT_API_Server_RemoveAttributeRange(s.start, s.end) != BLP_GATT_OK)
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAPS : Base removal failed");
    cancel_timer();
    bls_remove_service_sdp_record(&s.sdpRecord);
    reset();
}

// Replaces the range of a user who is up to date and widens that of one who is not. With
// generation 5 confirmed, a change of 0x20 to 0x25 gives just that range and generation 6. A
// further change of 0x10 to 0x12 finds 5 against 6 and widens the range to 0x10 to 0x25.
void BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(uint16_t startHandle, uint16_t endHandle)
{
    AzurnLocked guard(s.lock);
    if (s.created == 0)
        return;
    for (BlsGapsUserEntry &e : s.users) {
        if (e.userHandle == kNone)
            continue;
        if (e.confirmed == s.generation) {
            e.rangeStart = startHandle;
            e.rangeEnd = endHandle;
        } else {
            e.rangeStart = startHandle < e.rangeStart ? startHandle : e.rangeStart;
            e.rangeEnd = endHandle > e.rangeEnd ? endHandle : e.rangeEnd;
        }
    }
    // A confirmation of "never" must not come to match a generation.
    if (static_cast<int32_t>(s.generation) == kLastGeneration) {
        // From 0xFFFFFFFD, which is -3 when signed, the count jumps to 1000 and so stays clear of
        // 0xFFFFFFFF. Old confirmations are dropped because the reused numbers could match them;
        // the affected users are then due an indication.
        s.generation = kRestart;
        for (BlsGapsUserEntry &e : s.users)
            e.confirmed = kNever;
    } else {
        ++s.generation;
    }
}

void BLS_GAPS_Server_Process_Connection(uint16_t userHandle)
{
    AzurnLocked guard(s.lock);
    if (s.created == 0)
        return;
    BlsGapsUserEntry *e = entry_of(userHandle);
    // Nothing is sent to a user who is unknown, up to date, not bonded or without indications
    // switched on.
    if (e == nullptr || e->confirmed == s.generation ||
        BLM_GATT_ToolsIsUserBonded(userHandle) == 0 || e->configuration != kIndicationsOn)
        return;
    uint8_t range[4];
    BtH_Put16(range, e->rangeStart);
    BtH_Put16(range + 2, e->rangeEnd);
    // The value is stored now because the timer callback passes only the handle, not the range.
    if (BLP_GATT_API_Server_SetCharacteristicValueContent(s.value, range, 4, 0) != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAPS : unable to indicate changes for userHandle %d",
                userHandle);
        return;
    }
    e->pending = 1;
    if (sup_set_timer(BLS_GAPS_Server_TimerCb, BLS_GAPS_INDICATION_DELAY_MS, userHandle, &s.timer,
                      SUP_TIMER_PLAIN_THREAD) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)",
                "BLS_Generic_Attribute_Server.cpp", __LINE__, __FILE__);
}

void BLS_GAPS_Server_Process_Disconnection(uint16_t userHandle)
{
    AzurnLocked guard(s.lock);
    // The confirmation is left alone, so an unconfirmed change stays recorded and is offered at
    // the next connection.
    if (BlsGapsUserEntry *e = entry_of(userHandle))
        e->pending = 0;
}

void BLS_GAPS_Server_Process_Delete(uint16_t userHandle)
{
    AzurnLocked guard(s.lock);
    if (BlsGapsUserEntry *e = entry_of(userHandle))
        forget(*e);
}

void BLS_GAPS_Server_Process_Indication_OK(uint16_t userHandle)
{
    AzurnLocked guard(s.lock);
    BlsGapsUserEntry *e = entry_of(userHandle);
    // The event names the user but not the characteristic, so the pending mark decides whether the
    // confirmation is counted for this service.
    if (e == nullptr || e->pending == 0)
        return;
    e->confirmed = s.generation;
    e->pending = 0;
}

void BLS_GAPS_Server_Process_Indication_Timeout(uint16_t userHandle)
{
    // Treated like a lost link: the change remains unconfirmed and the next connection tries
    // again.
    BLS_GAPS_Server_Process_Disconnection(userHandle);
}

void BLS_GAPS_Server_TimerCb(uint32_t, uint32_t userHandle)
{
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "GAPS : Service changed indication to user %d", userHandle);
    if (initialised == 0)
        return;
    AzurnLocked guard(s.lock);
    // The timer has fired, so its id is dropped before cancel_timer could try to clear it.
    s.timer = -1;
    const uint16_t user = static_cast<uint16_t>(userHandle);
    BlsGapsUserEntry *e = entry_of(user);
    // Looked at again under the lock: the module may have been shut down, or the user deleted,
    // during the delay.
    if (initialised == 0 || e == nullptr)
        return;
    if (BLP_GATT_Server_Force_Indication(user, s.value, 0) != BLP_GATT_OK) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "GAPS : Unable to send the service changed indication");
        // With no indication sent, a later confirmation from this user must not mark the change as
        // received.
        e->pending = 0;
    }
}

} // extern "C"
