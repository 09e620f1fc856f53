// Subscribing to a characteristic (its configuration descriptor found when unknown, then
// written), the per-connection table of notification callbacks, and the delivery of
// notifications and indications, indications confirmed first.
#include "blp_gatt_client_state.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// Serves two purposes: it marks a free slot in the notification table, and as a configuration
// handle it means that the descriptor still has to be found.
constexpr uint16_t kNotifyNoHandle = 0xFFFF;
constexpr uint16_t kClientConfigurationUuid = 0x2902;

// Also finds a free slot when asked for kNotifyNoHandle. This needs unused slots to hold 0xFFFF; a
// zeroed one would not count as free. The caller holds the record lock.
BLP_GATT_CLIENT_NOTIFICATION *entry_of(BLP_GATT_CLIENT_CONNECTION &c, uint16_t handle)
{
    for (BLP_GATT_CLIENT_NOTIFICATION &n : c.notifications)
        if (n.valueHandle == handle)
            return &n;
    return nullptr;
}

// The callback of the handle with a result of the delivery's own; the record lock is released
// around it, the event lock stays held.
void deliver(uint32_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf, uint32_t procedure,
             const char *fn)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, fn);
    if (c == nullptr)
        return;
    const bool indication = procedure == BLP_GATT_PROC_INDICATION;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx %s (hnd 0x%04X) with %d octets", c->userHandle,
            indication ? "HANDLE_VALUE_INDICATION" : "HANDLE_VALUE_NOTIFICATION", handle, length);
    // The confirmation goes out even when nobody is registered for the handle, and before the
    // callback, because the server may not send its next indication until it arrives.
    if (indication) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx HANDLE_VALUE_CONFIRMATION (hnd 0x%04X)",
                c->userHandle, handle);
        Bt_ATT_SendHandleValueConfirmation(c->connIdx);
    }
    const BLP_GATT_CLIENT_NOTIFICATION *n = entry_of(*c, handle);
    if (n != nullptr && n->callback != nullptr) {
        // The delivery has its own result because a notification can arrive in the middle of a
        // procedure whose result is partly filled.
        BLP_GATT_CLIENT_RESULT &r = c->delivery;
        uint8_t value[BT_ATT_MTU_MAX];
        const uint16_t kept = blpGattClientCopy(buf, length, value);
        r.status = BLP_GATT_FINISHED_OK;
        r.procedure = procedure;
        r.context = 0;
        r.data.handleValue.handle = handle;
        // The copy is bounded by the largest MTU, the result by BLP_GATT_MAX_VALUE; bytes beyond
        // that are dropped and the reported length is the shortened one.
        r.data.handleValue.length =
            kept < BLP_GATT_MAX_VALUE ? kept : static_cast<uint16_t>(BLP_GATT_MAX_VALUE);
        memcpy(r.data.handleValue.value, value, r.data.handleValue.length);
        // Taken out of the table while the lock is held: once it is released, the slot may be
        // freed or reused by another thread or by the callback itself.
        const BLP_GATT_CLIENT_CALLBACK callback = n->callback;
        const uint16_t user = c->userHandle;
        // The API functions here take this lock, so the callback can register, unregister or start
        // a procedure. The event lock keeps a further event from overwriting r while the callback
        // reads it.
        sup_mutex_unlock(&c->lock);
        callback(user, &r);
        // Taken again because blpGattClientLeave expects both locks to be held.
        sup_mutex_lock(&c->lock);
    }
    blpGattClientLeave(*c);
}

uint16_t configuration_value(const BLP_GATT_CLIENT_CONNECTION &c)
{
    return BtH_U16(c.configValue);
}

} // namespace

void blpGattClientConfigurationSearch(BLP_GATT_CLIENT_CONNECTION &c, uint8_t format,
                                      uint16_t length, const uint8_t *list)
{
    // An entry is a 2-byte handle followed by its UUID: 2 bytes in format 1, otherwise 16.
    const uint32_t entry = format == 1 ? 4 : 18;
    uint16_t last = c.startHandle;
    // An incomplete entry at the end is ignored: with 10 bytes of 4-byte entries, those at 0 and 4
    // are read and the last 2 bytes are skipped.
    for (uint32_t at = 0; at + entry <= length; at += entry) {
        BLP_ATT_UUID uuid{};
        if (entry == 4)
            BLP_ATT_CreateUUID16(&uuid, BtH_U16(list + at + 2));
        else
            BLP_ATT_CreateUUID128_FromU8(&uuid, list + at + 2, 0);
        last = BtH_U16(list + at);
        if (BLP_ATT_UUID_U16_Equal(kClientConfigurationUuid, &uuid) != 0) {
            // The first match ends the search. The same procedure then turns into the write, using
            // the value that was stored when it started.
            c.configHandle = last;
            c.request = BLP_GATT_REQ_WRITE;
            blpGattClientSendPending(c);
            return;
        }
    }
    // The last handle has reached the end of the characteristic, so no descriptor is left to ask
    // for. Otherwise, with a range of 0x0011 to 0x0015 and a last handle of 0x0013, the next
    // request starts at 0x0014.
    if (last >= c.endHandle) {
        blpGattClientEnd(c, BLP_GATT_NOT_FOUND);
        return;
    }
    // The search starts after the start: at least one entry must lie at or after it.
    if (last < c.startHandle)
        blpGattClientStalled(c);
    else
        blpGattClientSearchFrom(c, BLP_GATT_REQ_FIND_INFORMATION, last + 1u);
}

// The table changes only here, after the server has accepted the write, so a refused write leaves
// the registrations as they were.
void blpGattClientConfigurationWritten(BLP_GATT_CLIENT_CONNECTION &c)
{
    const uint16_t value = configuration_value(c);
    c.result.data.configuration.handle = c.configHandle;
    c.result.data.configuration.value = value;
    BLP_GATT_STATUS status = BLP_GATT_FINISHED_OK;
    BLP_GATT_CLIENT_NOTIFICATION *existing = entry_of(c, c.charValueHandle);
    // Switching off frees the slot. If none was registered the procedure finishes with errors,
    // although the server did take the write.
    if (value == 0) {
        if (existing != nullptr)
            *existing = BLP_GATT_CLIENT_NOTIFICATION{kNotifyNoHandle, nullptr};
        else
            status = BLP_GATT_FINISHED_WITH_ERRORS;
    } else if (c.notificationCallback != nullptr && existing == nullptr) {
        // Looking up kNotifyNoHandle yields a free slot, or null when all 15 are taken.
        BLP_GATT_CLIENT_NOTIFICATION *free = entry_of(c, kNotifyNoHandle);
        if (free != nullptr)
            *free = BLP_GATT_CLIENT_NOTIFICATION{c.charValueHandle, c.notificationCallback};
        else
            status = BLP_GATT_FINISHED_WITH_ERRORS;
    }
    blpGattClientEnd(c, status);
}

extern "C" {

// Starts the procedure and returns; the outcome arrives through callback, while
// notificationCallback is kept for the table. With a known configuration handle the write is the
// first request, otherwise a Find Information search comes before it.
BLP_GATT_STATUS BLP_GATT_API_Client_EnableCharacteristicNotifications(
    uint16_t userHandle, const BLP_GATT_CLIENT_CHARACTERISTIC *characteristic,
    uint16_t configurationHandle, uint8_t enable, uint8_t indicate,
    BLP_GATT_CLIENT_CALLBACK callback, BLP_GATT_CLIENT_CALLBACK notificationCallback,
    uint32_t context)
{
    const char *fn = __func__;
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (characteristic == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL characteristic", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    // Property bit 0x10 stands for notify and 0x20, tested below, for indicate. Switching off
    // needs neither.
    if (enable != 0 && indicate == 0 && (characteristic->properties & 0x10) == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Characteristic doesn't support notifications",
                userHandle);
        return BLP_GATT_NOT_SUPPORTED;
    }
    if (enable != 0 && indicate != 0 && (characteristic->properties & 0x20) == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Characteristic doesn't support indications",
                userHandle);
        return BLP_GATT_NOT_SUPPORTED;
    }
    // Held from the busy check to the launch, so that no other procedure can claim the record in
    // between.
    AzurnLocked lock(c->lock);
    if (const BLP_GATT_STATUS busy = blpGattClientBusy(*c, fn); busy != BLP_GATT_OK)
        return busy;
    const bool search = configurationHandle == kNotifyNoHandle;
    blpGattClientSetProcedure(*c, BLP_GATT_PROC_ENABLE_NOTIFICATIONS,
                              search ? BLP_GATT_REQ_FIND_INFORMATION : BLP_GATT_REQ_WRITE, callback,
                              context);
    c->charValueHandle = characteristic->valueHandle;
    c->configHandle = configurationHandle;
    // The descriptor's bits: 0x0001 for notifications, 0x0002 for indications, 0 for off. With
    // enable at 0, indicate has no effect.
    BtH_Put16(c->configValue, enable == 0 ? 0x0000 : indicate != 0 ? 0x0002 : 0x0001);
    c->notificationCallback = notificationCallback;
    // Descriptors follow the value, so the search runs from the handle after it to the end of the
    // characteristic.
    c->startHandle = static_cast<uint16_t>(characteristic->valueHandle + 1);
    c->endHandle = characteristic->endHandle;
    return blpGattClientLaunch(*c);
}

// Changes only the local table and sends nothing to the server, so it needs no idle record and
// works while a procedure is running.
BLP_GATT_STATUS BLP_GATT_API_Client_RegisterForNotifications(uint16_t userHandle,
                                                             uint16_t valueHandle,
                                                             BLP_GATT_CLIENT_CALLBACK callback)
{
    const char *fn = __func__;
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (callback == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL notificationCb", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    // 0xFFFF would match a free slot in entry_of and be reported as already registered.
    if (valueHandle == kNotifyNoHandle) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : invalid characteristic value handle", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    AzurnLocked lock(c->lock);
    // An existing callback is not replaced; the handle has to be unregistered first.
    if (entry_of(*c, valueHandle) != nullptr)
        return BLP_GATT_ALREADY_EXISTS;
    BLP_GATT_CLIENT_NOTIFICATION *free = entry_of(*c, kNotifyNoHandle);
    if (free == nullptr)
        return BLP_GATT_QUEUE_FULL;
    *free = BLP_GATT_CLIENT_NOTIFICATION{valueHandle, callback};
    return BLP_GATT_OK;
}

// Frees the local slot only. The server's configuration is not written, so it may go on sending;
// deliver then finds no entry and calls nobody.
BLP_GATT_STATUS BLP_GATT_API_Client_UnRegisterForNotifications(uint16_t userHandle,
                                                               uint16_t valueHandle)
{
    const char *fn = __func__;
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    // Without this check a free slot would match and the call would report success.
    if (valueHandle == kNotifyNoHandle) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : invalid characteristic value handle", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    AzurnLocked lock(c->lock);
    BLP_GATT_CLIENT_NOTIFICATION *n = entry_of(*c, valueHandle);
    if (n == nullptr)
        return BLP_GATT_NOT_FOUND;
    *n = BLP_GATT_CLIENT_NOTIFICATION{kNotifyNoHandle, nullptr};
    return BLP_GATT_OK;
}

void BLP_GATT_Client_HandleValueNotification(uint16_t connIdx, uint16_t handle, uint16_t length,
                                             BLM_BUF *buf)
{
    deliver(connIdx, handle, length, buf, BLP_GATT_PROC_NOTIFICATION, __func__);
}

// The procedure passed here is what makes deliver send the confirmation.
void BLP_GATT_Client_HandleValueIndication(uint16_t connIdx, uint16_t handle, uint16_t length,
                                           BLM_BUF *buf)
{
    deliver(connIdx, handle, length, buf, BLP_GATT_PROC_INDICATION, __func__);
}

} // extern "C"
