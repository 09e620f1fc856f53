// The transport's life cycle: the services' registration, the slots of connected users with
// their workers, the checks common to the entry points and the sending of short texts.
#include "bls_ftp_server_context.h"

#include "app_low_energy_context.h"
#include "relay_log.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "BLE_User.h"
#include "blm_gatt_tools.h"
#include "blp_gatt_server.h"
#include "BLS_Generic_Attribute_Server.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"

#include <stdio.h>
#include <string.h>

// One lock in here guards the services and their slots. The stack's callbacks, the public entry
// points and the workers all take it, while the helpers without a guard of their own expect it to
// be held.
BlsFtpServer blsFtpServer;

namespace
{

constexpr int32_t kWorkerPriority = 8;
constexpr uint32_t kWorkerStack = 16384;
// The ATT MTU that applies to an LE link until a larger one is negotiated.
constexpr uint16_t kFirstMtu = 23;

void reset_slots(BlsFtpService &s)
{
    for (BlsFtpSlot &slot : s.slots) {
        slot.user = BLS_FTP_NO_USER;
        slot.system = BLS_FTP_SYSTEM_UNKNOWN;
    }
}

// 0xFFFF marks a handle as unset. Used both for the first initialisation and to return a service
// to the free state after a failed registration; workers and event flags are not touched.
void free_service(BlsFtpService &s)
{
    s.used = 0;
    s.start = s.end = 0xFFFF;
    for (uint16_t &h : s.value)
        h = 0xFFFF;
    for (uint16_t &h : s.configuration)
        h = 0xFFFF;
    reset_slots(s);
}

// A string event: what remains of the message goes out; a refusal other than "try again" drops
// it.
void send_string(BlsFtpSlot &slot)
{
    // Each event sends one frame and raises itself again while bytes remain. If a 40-byte message
    // goes out 19 bytes at a time, the position moves 0, 19, 38, 40 over three events, and the
    // last one clears queued and busy.
    BlsFtpOutgoing &out = slot.out;
    if (out.queued != 0) {
        const uint16_t sent = BlsFtpServerSendFrame(
            slot, out.data + out.position, static_cast<uint16_t>(out.length - out.position));
        // Nothing was taken, so the position stays and the same bytes are offered again on the
        // next event. The early return leaves busy set, which keeps other senders out meanwhile.
        if (sent == BLS_FTP_TRY_AGAIN) {
            BlsFtpServerRaise(slot, BLS_FTP_EVT_STRING);
            return;
        }
        if (sent == BLS_FTP_FAILURE) {
            out.queued = 0;
        } else {
            out.position = static_cast<uint16_t>(out.position + sent);
            if (out.position < out.length) {
                BlsFtpServerRaise(slot, BLS_FTP_EVT_STRING);
                return;
            }
            out.queued = 0;
        }
    }
    // Reached when the message is finished or dropped, and also when the event finds nothing
    // queued.
    slot.busy = 0;
}

// The slot's worker: each wake-up handles the first pending event, stop first.
void worker(void *arg)
{
    BlsFtpSlot &slot = *static_cast<BlsFtpSlot *>(arg);
    {
        // The inner block releases the lock before STARTED is raised, so that the connecting
        // thread can take it back as soon as it wakes.
        AzurnLocked guard(blsFtpServer.lock);
        slot.running = 1;
    }
    sup_flag_set(&slot.events, BLS_FTP_EVT_STARTED);
    // STARTED and STOPPED are left out because they are signals from the worker to the thread that
    // waits for it.
    constexpr uint32_t kMask =
        BLS_FTP_EVT_STRING | BLS_FTP_EVT_FILE | BLS_FTP_EVT_RECEPTION | BLS_FTP_EVT_STOP;
    for (;;) {
        // The wait is done without the lock; otherwise no entry point could get in to raise an
        // event.
        const uint32_t pending = sup_flag_wait(&slot.events, kMask, SUP_FLAG_ANY);
        AzurnLocked guard(blsFtpServer.lock);
        if ((pending & BLS_FTP_EVT_STOP) != 0) {
            // The lock is still held when STOPPED is raised and is released only on return.
            // UserDisconnected takes it again after its wait, so it cannot go on to delete the
            // thread while this block is still running.
            slot.running = 0;
            sup_flag_clear(&slot.events, BLS_FTP_EVT_STOP);
            sup_flag_set(&slot.events, BLS_FTP_EVT_STOPPED);
            return;
        }
        BlsFtpServerStep(slot, pending);
    }
}

// Reads through slot.user, so the user must be stored in the slot first.
void read_link(BlsFtpSlot &slot)
{
    BLE_User_GetConnectionParameters(slot.user, &slot.interval, &slot.latency, &slot.timeout);
}

// The user's slot in each created service.
template <typename Hook> void for_user(uint16_t userHandle, Hook hook)
{
    // The index comes from the user handle alone, so a user has the same slot number in every
    // service. The hook runs without a check that the slot belongs to this user; a hook that needs
    // that must compare slot.user itself.
    for (BlsFtpService &s : blsFtpServer.services) {
        if (s.used == 0)
            continue;
        const uint8_t index = BLM_GATT_ToolsGetIndexFromUserHandle(userHandle);
        if (index < BLS_FTP_SLOTS)
            hook(s, s.slots[index]);
    }
}

// Registers the service and three characteristics with consecutive UUIDs: a base of 0x0100 gives
// 0x0101, 0x0102 and 0x0103. The first two can notify and get a client configuration, the third is
// only read and written. On false some attributes may already exist, and the caller must remove
// them.
bool register_service(BlsFtpService &s, uint16_t base)
{
    BLP_GATT_ATTRIBUTE_PERMISSIONS rwn{}, rw{};
    BLM_GATT_ToolsCreateAndPatchPermissions(&rwn, nullptr, 1, 1, 1, 0);
    BLM_GATT_ToolsCreateAndPatchPermissions(&rw, nullptr, 1, 1, 0, 0);
    // Static, so the buffers stay valid however long the stack keeps the pointers. Each
    // characteristic of each service has its own.
    static uint8_t initial[BLS_FTP_SERVICES][3][BLS_FTP_VALUE_MAX];
    s.start = BLP_GATT_API_Server_GetCurrentHandle();
    uint16_t service = s.start;
    if (BLP_GATT_API_Server_RegisterService(&service, 1, AppLowEnergyUuid(base)) != 0)
        return false;
    // The stack takes the handle by address, so the start is stored again from what it left there.
    s.start = service;
    for (uint16_t i = 0; i < 3; ++i) {
        BLP_GATT_ATTRIBUTE_VALUE v{};
        BLP_GATT_API_CreateAttributeValue(&v, BlsFtpServerNotifyReadCallBack,
                                          BlsFtpServerNotifyWriteCallBack, nullptr, 1,
                                          BLS_FTP_VALUE_MAX, initial[s.index][i], 1);
        // The two values differ in 0x10, the GATT notify property, matching the client
        // configuration that only the first two receive.
        const uint8_t properties = i < 2 ? 0x1E : 0x0E;
        if (BLP_GATT_API_Server_RegisterCharacteristic(
                &s.value[i], properties, AppLowEnergyUuid(static_cast<uint16_t>(base + 1 + i)),
                i < 2 ? &rwn : &rw, &v) != 0)
            return false;
        if (i < 2 && BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
                         &s.configuration[i], BlsFtpServerNotifyWriteCallBack, &rw) != 0)
            return false;
    }
    return true;
}

} // namespace

// Handles one event per call, in the order string, file, reception; the others stay set and make
// the worker's next wait return at once. With STRING and RECEPTION pending, the string goes first
// and the reception follows in a later round. Needs the lock held and at least one of the three
// events pending.
void BlsFtpServerStep(BlsFtpSlot &slot, uint32_t pending)
{
    const uint32_t event = (pending & BLS_FTP_EVT_STRING) != 0 ? BLS_FTP_EVT_STRING
                           : (pending & BLS_FTP_EVT_FILE) != 0 ? BLS_FTP_EVT_FILE
                                                               : BLS_FTP_EVT_RECEPTION;
    // Cleared before the handler runs, so that an event the handler raises again for its next
    // piece is not lost.
    sup_flag_clear(&slot.events, event);
    slot.busy = 1;
    if (event == BLS_FTP_EVT_STRING)
        send_string(slot);
    else if (event == BLS_FTP_EVT_FILE)
        BlsFtpServerFileStep(slot);
    else
        BlsFtpServerReceptionStep(slot);
}

// Finds the created service whose inclusive handle range holds the attribute. notFound is a format
// string and must take the attribute handle and then the user handle.
BlsFtpService *BlsFtpServerServiceOf(uint16_t attributeHandle, uint16_t userHandle,
                                     const char *notFound)
{
    for (BlsFtpService &s : blsFtpServer.services)
        if (s.used != 0 && attributeHandle >= s.start && attributeHandle <= s.end)
            return &s;
    RELAY_LOG(RELAY_LOG_ERROR, notFound, attributeHandle, userHandle);
    return nullptr;
}

// An index alone is not enough, since the slot may be empty or hold another user; the full handle
// must match.
BlsFtpSlot *BlsFtpServerSlotOf(BlsFtpService &service, uint16_t userHandle)
{
    const uint8_t index = BLM_GATT_ToolsGetIndexFromUserHandle(userHandle);
    if (index >= BLS_FTP_SLOTS || service.slots[index].user != userHandle)
        return nullptr;
    return &service.slots[index];
}

// Gives the slot on which an entry point may work, or null. The caller holds the lock. uncreated
// is a format string taking the function name and the service number. An unknown user yields null
// without a log line.
BlsFtpSlot *BlsFtpServerCheck(uint8_t service, uint16_t userHandle, const char *function,
                              const char *uncreated, bool checkBusy)
{
    if (service >= BLS_FTP_SERVICES) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Try to send string with invalid handle %d!\n", function,
                  service);
        return nullptr;
    }
    BlsFtpService &s = blsFtpServer.services[service];
    if (s.used == 0) {
        RELAY_LOG(RELAY_LOG_WARNING, uncreated, function, service);
        return nullptr;
    }
    BlsFtpSlot *slot = BlsFtpServerSlotOf(s, userHandle);
    if (slot == nullptr || !checkBusy || slot->busy == 0)
        return slot;
    // A download in state 3 does not block the caller: it is cleared and its slot given out. In
    // any other state a busy slot is refused.
    if (slot->download.state == 3) {
        BlsFtpServerClearSendFile(*slot);
        return slot;
    }
    RELAY_LOG(RELAY_LOG_WARNING, "%s, Thread in use (%d)!\n", function, service);
    return nullptr;
}

void BlsFtpServerRaise(BlsFtpSlot &slot, uint32_t event)
{
    sup_flag_set(&slot.events, event);
}

// Replaces whatever was queued and restarts at position 0. Longer data is cut to
// BLS_FTP_MESSAGE_MAX, and the terminator is written behind the data without being counted, so the
// buffer needs one byte more than that maximum. The caller raises the event.
void BlsFtpServerSetMessage(BlsFtpSlot &slot, const void *data, uint16_t length)
{
    BlsFtpOutgoing &out = slot.out;
    out.length = length < BLS_FTP_MESSAGE_MAX ? length : static_cast<uint16_t>(BLS_FTP_MESSAGE_MAX);
    if (out.length != 0)
        memcpy(out.data, data, out.length);
    out.data[out.length] = 0;
    out.position = 0;
    out.multiFrame = 0;
    out.queued = 1;
}

extern "C" {

void BLS_FTP_Server_Init(void)
{
    if (blsFtpServer.initialised != 0) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, init module bypassed\n", "BLS_FTP_Server_Init");
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s, init module\n", "BLS_FTP_Server_Init");
    sup_mutex_init(&blsFtpServer.lock, 1);
    AzurnLocked guard(blsFtpServer.lock);
    for (uint8_t i = 0; i < BLS_FTP_SERVICES; ++i) {
        BlsFtpService &s = blsFtpServer.services[i];
        s.index = i;
        s.rx = nullptr;
        free_service(s);
        // The flags are created once here and merely cleared at each connection; a timer of -1
        // means none.
        for (BlsFtpSlot &slot : s.slots) {
            slot.timer = -1;
            sup_flag_init(&slot.events);
            sup_flag_init(&slot.handed);
            sup_flag_init(&slot.upload.ready);
        }
    }
    blsFtpServer.initialised = 1;
}

// Takes the first free service and returns its index, which the other entry points expect as their
// service number. The service is marked used only after everything is registered, so a failed
// attempt leaves it free for the next call.
uint8_t BLS_FTP_Server_Create(uint16_t base)
{
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpService *s = nullptr;
    for (BlsFtpService &candidate : blsFtpServer.services)
        if (candidate.used == 0) {
            s = &candidate;
            break;
        }
    if (s == nullptr) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, service can't be registered\n", "BLS_FTP_Server_Create");
        return BLS_FTP_INVALID_SERVICE;
    }
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);
    // Remembered so that a registration that fails half way can be removed from its first
    // attribute on.
    const uint16_t first = BLP_GATT_API_Server_GetCurrentHandle();
    if (!register_service(*s, base)) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, service registration failed!\n", "BLS_FTP_Server_Create");
        BLP_GATT_API_Server_RemoveAttributeRange(first, BLP_GATT_API_Server_GetCurrentHandle());
        free_service(*s);
        return BLS_FTP_INVALID_SERVICE;
    }
    // The third characteristic is registered last and has no client configuration behind it, so
    // its value handle closes the range.
    s->end = s->value[2];
    RELAY_LOG(RELAY_LOG_INFO, "%s, service registration OK\n", "BLS_FTP_Server_Create");
    BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(s->start, s->end);
    s->used = 1;
    return s->index;
}

void BLS_FTP_Server_RegisterRxCb(uint8_t service, BLS_FTP_SERVER_RX_CB callback)
{
    AzurnLocked guard(blsFtpServer.lock);
    if (service >= BLS_FTP_SERVICES) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Try to register with invalid handle %d!\n",
                  "BLS_FTP_Server_RegisterRxCb", service);
        return;
    }
    BlsFtpService &s = blsFtpServer.services[service];
    if (s.used == 0) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Try to register for uncreated service (%d)!\n",
                  "BLS_FTP_Server_RegisterRxCb", service);
        return;
    }
    s.rx = callback;
}

void BLS_FTP_Server_SendString(uint8_t service, uint16_t userHandle, const char *text)
{
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpSlot *slot =
        BlsFtpServerCheck(service, userHandle, "BLS_FTP_Server_SendString",
                          "%s, Try to send string for uncreated service (%d)!\n", true);
    if (slot == nullptr || text == nullptr)
        return;
    // Computed afresh for each message because SetMtu changes only the MTU. An MTU of 185 gives
    // 181.
    slot->maxPayload = static_cast<uint16_t>(slot->mtu - 4);
    // The added 1 sends the text's terminator too: "OK" goes out as 3 bytes.
    BlsFtpServerSetMessage(*slot, text,
                           static_cast<uint16_t>(strnlen(text, BLS_FTP_MESSAGE_MAX - 1) + 1));
    BlsFtpServerRaise(*slot, BLS_FTP_EVT_STRING);
}

void BLS_FTP_Server_SetOsType(uint16_t userHandle, uint32_t system)
{
    AzurnLocked guard(blsFtpServer.lock);
    for_user(userHandle, [system](BlsFtpService &, BlsFtpSlot &slot) { slot.system = system; });
}

void BLS_FTP_Server_SetMtu(uint16_t userHandle, uint16_t mtu)
{
    AzurnLocked guard(blsFtpServer.lock);
    for_user(userHandle, [mtu](BlsFtpService &, BlsFtpSlot &slot) { slot.mtu = mtu; });
}

// Prepares the user's slot in each created service and starts a worker for it. A service created
// after the connection gets no slot set up for this user until the next connection.
void BLS_FTP_Server_UserConnected(uint16_t userHandle)
{
    AzurnLocked guard(blsFtpServer.lock);
    for_user(userHandle, [userHandle](BlsFtpService &s, BlsFtpSlot &slot) {
        slot.service = s.index;
        slot.user = userHandle;
        slot.mtu = kFirstMtu;
        slot.maxPayload = static_cast<uint16_t>(kFirstMtu - 4);
        slot.in.owner = BLS_FTP_OWNER_NONE;
        slot.in.state = 0;
        slot.in.length = 0;
        slot.out.queued = 0;
        read_link(slot);
        slot.running = 0;
        slot.busy = 0;
        slot.commandWritten = 0;
        slot.handingOver = 0;
        slot.download = BlsFtpDownload{};
        slot.upload.state = 0;
        slot.upload.file = nullptr;
        slot.upload.block = nullptr;
        slot.completion = nullptr;
        slot.timer = -1;
        snprintf(slot.name, sizeof slot.name, "BLS_FTP_SERVER_%d", s.index);
        // Events left over from the slot's previous user would otherwise be taken for new ones,
        // STARTED and STOPPED included.
        sup_flag_clear(&slot.events, 0xFFFFFFFFu);
        if (sup_thread_create(&slot.worker, &slot.thread, kWorkerPriority, worker, &slot,
                              kWorkerStack, slot.name) != 0) {
            RELAY_LOG(RELAY_LOG_ERROR, "%s, thread creation failed\n",
                      "BLS_FTP_Server_UserConnected");
            // A null worker with running at 0 makes UserDisconnected skip both the stop and the
            // deletion. The return leaves only this service's hook; the remaining services are
            // still handled.
            slot.worker = nullptr;
            return;
        }
        sup_thread_resume(slot.worker);
        // The worker needs the lock before it can raise STARTED, so waiting with it held would
        // deadlock. It is taken again because the guard outside releases it at the end.
        sup_mutex_unlock(&blsFtpServer.lock);
        sup_flag_wait(&slot.events, BLS_FTP_EVT_STARTED, SUP_FLAG_ANY);
        sup_mutex_lock(&blsFtpServer.lock);
    });
}

void BLS_FTP_Server_UserDisconnected(uint16_t userHandle)
{
    AzurnLocked guard(blsFtpServer.lock);
    for_user(userHandle, [userHandle](BlsFtpService &, BlsFtpSlot &slot) {
        // The slot may be empty or belong to another user with the same index.
        if (slot.user != userHandle)
            return;
        if (slot.running != 0) {
            // Same exchange as at connection: the lock is given up so that the worker can take it,
            // see STOP and answer with STOPPED.
            sup_flag_set(&slot.events, BLS_FTP_EVT_STOP);
            sup_mutex_unlock(&blsFtpServer.lock);
            sup_flag_wait(&slot.events, BLS_FTP_EVT_STOPPED, SUP_FLAG_ANY);
            sup_mutex_lock(&blsFtpServer.lock);
        }
        if (slot.worker != nullptr) {
            sup_thread_delete(slot.worker);
            slot.worker = nullptr;
        }
        // A transfer that the phone left ends as by an abort: nothing stays open.
        if (slot.download.state != 0)
            BlsFtpServerClearSendFile(slot);
        // Transfers are cleared only after the worker is gone, so no step can be using their
        // files.
        if (slot.upload.state != 0)
            BlsFtpServerClearReceiveFile(slot);
        slot.busy = 0;
        // Released last; from here on lookups by this user handle find no slot.
        slot.user = BLS_FTP_NO_USER;
        slot.system = BLS_FTP_SYSTEM_UNKNOWN;
    });
}

// Answers reads of the third characteristic with the link's current figures. Returns 1 with 8
// bytes written, for which value must have room, and 0 for other attributes, unknown users or null
// pointers.
uint32_t BlsFtpServerNotifyReadCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                        uint8_t *value, uint16_t *length)
{
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpService *s = BlsFtpServerServiceOf(
        attributeHandle, userHandle,
        "BlsFtpServerNotifyReadCallBack, ReadCb handle not found (0x%04X) (%d)\n");
    if (s == nullptr)
        return 0;
    BlsFtpSlot *slot = BlsFtpServerSlotOf(*s, userHandle);
    if (value == nullptr || length == nullptr || slot == nullptr || attributeHandle != s->value[2])
        return 0;
    slot->mtu = BLP_GATT_API_GetUserMTU(userHandle);
    read_link(*slot);
    // Each word goes out low byte first: an MTU of 185, 0x00B9, becomes B9 00, followed by
    // interval, latency and timeout.
    const uint16_t words[4] = {slot->mtu, slot->interval, slot->latency, slot->timeout};
    for (int i = 0; i < 4; ++i) {
        value[2 * i] = static_cast<uint8_t>(words[i]);
        value[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    *length = 8;
    return 1;
}
}
