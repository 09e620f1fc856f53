/*
 * Keeps the registered applications in one list and the announcements awaiting acknowledgement in
 * another, both guarded by one recursive lock. An event goes to the legacy listeners first, then
 * through walk() to the application callbacks, which run with the lock held. When answers are
 * needed, a Notif counts those outstanding, and the last one either runs the completion or wakes
 * the announcer. Because callbacks may re-enter these functions, an unregistered record is only
 * marked while a walk is under way, and sweep() deletes it when the outermost walk ends.
 */
#include "blt_pum_app.h"

#include "azurn_app_notify.h"
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_list.h"
#include "blt_pum_listeners.h"
#include "btk_layer.h"
#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"
#include "tqmx/msg_names.h"

#include <new>

namespace
{

struct App {
    App *prev;
    App *next;
    uint32_t appHandle;
    BLT_PUM_APP_CALLBACK callback;
    void *userData;
    uint32_t serial;   /* registration order: a walk calls only those registered before it */
    bool unregistered; /* left in the list until the outermost walk ends */
};

struct Notif {
    Notif *prev;
    Notif *next;
    uint32_t notifHandle;
    // Null when the announcer blocks on done instead; this also decides who frees the record.
    BLT_PUM_APP_COMPLETION completion;
    uint32_t completionData;
    uint32_t pending;
    sup_cond done;
};

struct {
    App *head, *tail;
    // Live applications only: a record marked unregistered is no longer counted, though it may
    // still be in the list.
    uint32_t count;
    Notif *notifHead, *notifTail;
    uint32_t notifCount;
    sup_mutex lock; /* recursive: callbacks may register, unregister, acknowledge, announce */
    // Applications and notifications draw on this one counter, and new_handle() checks both lists,
    // so live handles do not collide.
    uint32_t nextHandle;
    uint32_t nextSerial;
    uint32_t walks; /* announcements walking the list now, nested ones included */
    bool initialised;
} apps;

const char *name_of(uint32_t msgId)
{
    const char *name = TQMX_GetMsgString(msgId);
    return name != nullptr ? name : "UNKNOWN MSG";
}

App *find_app(uint32_t appHandle)
{
    for (App *a = apps.head; a != nullptr; a = a->next)
        if (!a->unregistered && a->appHandle == appHandle)
            return a;
    return nullptr;
}

bool handle_in_use(uint32_t handle)
{
    // Records marked unregistered count too, unlike in find_app(): their handle stays taken until
    // sweep() frees them.
    for (App *a = apps.head; a != nullptr; a = a->next)
        if (a->appHandle == handle)
            return true;
    for (Notif *n = apps.notifHead; n != nullptr; n = n->next)
        if (n->notifHandle == handle)
            return true;
    return false;
}

// Handles are u32 on every width: a counter that skips 0xFFFF and the live ones.
uint32_t new_handle()
{
    uint32_t h;
    do
        h = apps.nextHandle++;
    while (h == BLT_PUM_APP_INVALID_HANDLE || handle_in_use(h));
    return h;
}

// Frees the records unregistered during the walks, once none is walking.
void sweep()
{
    for (App *a = apps.head; a != nullptr;) {
        App *next = a->next;
        if (a->unregistered) {
            blm_list_remove(&apps.head, &apps.tail, a);
            delete a;
        }
        a = next;
    }
}

// Calls every application registered before the walk and still registered; each one counted
// in *called before its call (it may acknowledge from inside).
void walk(uint32_t notifHandle, uint32_t msgId, BLT_PUM_PARAM param, uint32_t needsAck,
          uint32_t *called)
{
    // Example: with nextSerial at 3 the walk calls serials 0 to 2; an application registered by
    // one of those callbacks gets 3 and is skipped, having had its own first call on registration.
    const uint32_t last = apps.nextSerial;
    apps.walks++;
    for (App *a = apps.head; a != nullptr; a = a->next) {
        if (a->unregistered || a->serial >= last)
            continue;
        if (a->callback == nullptr) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_CRIT, "App Notify: Missing Callback for appHandle: %d",
                    a->appHandle);
            continue;
        }
        if (called != nullptr)
            (*called)++;
        a->callback(a->appHandle, notifHandle, msgId, param, a->userData, needsAck);
    }
    // A callback that announces raises walks to 2; the inner walk ends at 1 and must not sweep,
    // since the outer one still reads a->next from its record.
    if (--apps.walks == 0)
        sweep();
}

Notif *find_notif(uint32_t notifHandle)
{
    for (Notif *n = apps.notifHead; n != nullptr; n = n->next)
        if (n->notifHandle == notifHandle)
            return n;
    return nullptr;
}

// Called with the lock held and pending at zero: by the last acknowledgement when there is a
// completion, otherwise by the waiting announcer.
void BLT_PUM_APP_FreeNotif(Notif *entry)
{
    if (!AZURN_CHECK(entry != nullptr, "NULL != entry"))
        return;
    blm_list_remove(&apps.notifHead, &apps.notifTail, entry);
    apps.notifCount--;
    sup_cond_destroy(&entry->done);
    delete entry;
}

// How the code below every layer tells the applications.
const AZURN_APP_NOTIFY kAppNotify = {.notify = BLT_PUM_Notify};

} // namespace

extern "C" {

void BLT_PUM_APP_Init(void)
{
    if (apps.initialised)
        return;
    sup_mutex_init(&apps.lock, 1);
    BLT_PUM_Listeners_Init();
    apps.head = apps.tail = nullptr;
    apps.notifHead = apps.notifTail = nullptr;
    apps.count = apps.notifCount = 0;
    apps.nextHandle = 1;
    apps.initialised = true;
    Azurn_RegisterAppNotify(&kAppNotify);
}

void BLT_PUM_APP_Destroy(void) {}

uint32_t BLT_PUM_APP_RegisterApplication(BLT_PUM_APP_CALLBACK callback, void *userData)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&apps.lock);
    uint32_t result = BLT_PUM_APP_INVALID_HANDLE;
    App *a = nullptr;
    if (callback == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "Called BLT_PUM_APP_RegisterAppliation with NULL callback");
    } else if (apps.count >= BLT_PUM_APP_MAX_APPS) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Maximum registered BPUM APPs reached %d/%d", apps.count,
                BLT_PUM_APP_MAX_APPS);
    } else if ((a = new (std::nothrow) App{}) == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "RegisterAppliation : calloc(sizeof(BLT_PUM_APP_APP_LIST_ENTRY),1) FAILED");
    } else {
        a->appHandle = new_handle();
        a->callback = callback;
        a->userData = userData;
        a->serial = apps.nextSerial++;
        blm_list_push_tail(&apps.head, &apps.tail, a);
        apps.count++;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
                "App Notify: Registered callback %p (data %p) as appHandle 0x%x",
                reinterpret_cast<void *>(callback), userData, a->appHandle);
        result = a->appHandle;
        // The callback may unregister itself already: the record stays until it returns.
        apps.walks++;
        // The application learns its handle here, before this function has returned it, and may
        // already use it to unregister.
        callback(result, BLT_PUM_APP_INVALID_HANDLE, MBPUM_EVT_AZURN_INIT_DONE,
                 Btk_GetBtkLayerState() == BTK_LAYER_UP ? 1 : 0, userData, 0);
        if (--apps.walks == 0)
            sweep();
    }
    sup_mutex_unlock(&apps.lock);
    return result;
}

uint32_t BLT_PUM_APP_UnRegisterApplication(uint32_t appHandle)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&apps.lock);
    // A record already marked is not found, so a second call returns 0 and count is not lowered
    // twice.
    App *a = find_app(appHandle);
    if (a == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "App Notify: Unable to Unregistered callback with appHandle 0x%x", appHandle);
        sup_mutex_unlock(&apps.lock);
        return 0;
    }
    // The place is free at once: with ten registered, a callback that unregisters one can register
    // another before sweep() runs.
    apps.count--;
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
            "App Notify: Unregistered callback %p (data %p) as appHandle 0x%x",
            reinterpret_cast<void *>(a->callback), a->userData, appHandle);
    // A walk under way may hold this record or the next one: it goes when the walk ends.
    a->unregistered = true;
    if (apps.walks == 0)
        sweep();
    sup_mutex_unlock(&apps.lock);
    return 1;
}

uint32_t BLT_PUM_APP_AcknowledgeNotification(uint32_t appHandle, uint32_t notifHandle)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&apps.lock);
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Notify: App 0x%x acknowledges notification 0x%x", appHandle,
            notifHandle);
    Notif *n = find_notif(notifHandle);
    // pending is zero while a completion runs, or until the woken announcer frees the record;
    // lowering it again would wrap to 0xFFFFFFFF.
    if (n == nullptr || n->pending == 0) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "App %d called AcknowledgeNotification with invalid notifHandle %d", appHandle,
                notifHandle);
        sup_mutex_unlock(&apps.lock);
        return 0;
    }
    if (--n->pending == 0) {
        if (n->completion != nullptr) {
            // Runs under the lock with the record still listed, so the handle stays in use and
            // counts towards the maximum until the completion returns.
            n->completion(n->completionData);
            BLT_PUM_APP_FreeNotif(n);
        } else {
            // The record is left to the announcer, which still has to read pending after waking.
            sup_cond_signal(&n->done);
        }
    }
    sup_mutex_unlock(&apps.lock);
    return 1;
}

void BLT_PUM_Notify(uint32_t msgId, BLT_PUM_PARAM param)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&apps.lock);
    BLT_PUM_Listeners_Call(msgId, param);
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Notify: %s [p:0x%x] to %d (%d) Apps", name_of(msgId),
            static_cast<unsigned>(param), apps.count, BLT_PUM_Listeners_Count());
    walk(BLT_PUM_APP_INVALID_HANDLE, msgId, param, 0, nullptr);
    sup_mutex_unlock(&apps.lock);
}

uint32_t BLT_PUM_NotifyAndAcknowledge(uint32_t msgId, BLT_PUM_PARAM param,
                                      BLT_PUM_APP_COMPLETION completion, uint32_t completionData)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&apps.lock);
    // Listeners hear the event even when no record can be made below; in that case no application
    // is called and the completion does not run.
    BLT_PUM_Listeners_Call(msgId, param);
    Notif *n = nullptr;
    if (apps.notifCount >= BLT_PUM_APP_MAX_NOTIFS) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "Maximum number of simultaneous notifications reached %d/%d", apps.notifCount,
                BLT_PUM_APP_MAX_NOTIFS);
    } else if ((n = new (std::nothrow) Notif{}) == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR,
                "Notify : calloc(sizeof(BLT_PUM_APP_NOTIF_LIST_ENTRY),1) FAILED");
    }
    if (n == nullptr) {
        sup_mutex_unlock(&apps.lock);
        return BLT_PUM_APP_INVALID_HANDLE;
    }
    sup_cond_init(&n->done, &apps.lock);
    n->notifHandle = new_handle();
    // The announcer's own share; each application called adds its own (one that unregisters
    // before its turn is not waited for).
    n->pending = 1;
    n->completion = completion;
    n->completionData = completionData;
    blm_list_push_tail(&apps.notifHead, &apps.notifTail, n);
    apps.notifCount++;
    const uint32_t handle = n->notifHandle;
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO,
            "Notify: %s [p:0x%x] to %d Apps (+%d Legacy) (needs Ack - notifHandle 0x%x)",
            name_of(msgId), static_cast<unsigned>(param), apps.count, BLT_PUM_Listeners_Count(),
            handle);
    // Example with two applications, the first answering inside its call: pending goes 1, 2, 1, 2;
    // the announcer's share then leaves 1 and the second answer 0. Without that share the first
    // answer would finish the notification in mid-walk. With no application called, it falls from
    // 1 to 0 in this call.
    walk(handle, msgId, param, 1, &n->pending);
    const bool waits = completion == nullptr;
    // When a completion was given this may free n, so from here on n is touched only if waits is
    // set.
    BLT_PUM_APP_AcknowledgeNotification(BLT_PUM_APP_INVALID_HANDLE, handle);
    if (waits) {
        while (n->pending != 0)
            sup_cond_wait(&n->done);
        BLT_PUM_APP_FreeNotif(n);
    }
    sup_mutex_unlock(&apps.lock);
    return handle;
}
}
