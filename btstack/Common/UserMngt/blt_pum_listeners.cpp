/*
 * Keeps the legacy listeners in a doubly linked list and passes announcements to them in list
 * order. One lock guards changes to the list and is also held while callbacks run.
 * BLT_PUM_Listeners_Init has to set up that lock and the empty list before another function here
 * takes it.
 */
#include "blt_pum_listeners.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_list.h"
#include "btk_layer.h"
#include "ozl/sup_mutex.h"

#include <new>

namespace
{

struct Listener {
    Listener *prev;
    Listener *next;
    BLT_PUM_LISTENER callback;
    uint32_t data;
};

struct {
    Listener *head;
    Listener *tail;
    uint32_t count;
    sup_mutex lock; /* not recursive: a listener must not register nor announce */
} listeners;

} // namespace

extern "C" {

void BLT_PUM_Listeners_Init(void)
{
    listeners.head = listeners.tail = nullptr;
    listeners.count = 0;
    sup_mutex_init(&listeners.lock, 0);
}

void BLT_PUM_Listeners_Call(uint32_t msgId, BLT_PUM_PARAM param)
{
    sup_mutex_lock(&listeners.lock);
    for (Listener *l = listeners.head; l != nullptr; l = l->next)
        if (l->callback != nullptr)
            l->callback(msgId, param, l->data);
    sup_mutex_unlock(&listeners.lock);
}

uint32_t BLT_PUM_Listeners_Count(void)
{
    return listeners.count;
}

uint32_t BLT_PUM_RegisterCallbackNotification(BLT_PUM_LISTENER listener, uint32_t data)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&listeners.lock);
    uint32_t result = 0;
    // The limit is tested before anything is allocated, so a refused registration leaves the list
    // as it was and returns 0.
    if (listeners.count >= BLT_PUM_APP_MAX_LISTENERS) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Notification Queue is full!!!");
    } else if (listener == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Notification CB:NULL!!");
    } else if (Listener *l = new (std::nothrow) Listener{nullptr, nullptr, listener, data}) {
        blm_list_push_tail(&listeners.head, &listeners.tail, l);
        listeners.count++;
        // The new listener alone is told the layer's state at once, 1 for up and 0 otherwise. This
        // call too runs under the lock.
        listener(MBPUM_EVT_AZURN_INIT_DONE, Btk_GetBtkLayerState() == BTK_LAYER_UP ? 1 : 0, data);
        result = 1;
    }
    sup_mutex_unlock(&listeners.lock);
    return result;
}

uint32_t BLT_PUM_UnRegisterCallbackNotification(BLT_PUM_LISTENER listener)
{
    BLT_PUM_APP_Init();
    sup_mutex_lock(&listeners.lock);
    uint32_t result = 0;
    if (listeners.head == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Notification Queue is empty!!!");
    } else if (listener == nullptr) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Notification CB NULL!!!");
    } else {
        Listener *l = listeners.head;
        // Stops at the first entry with this callback, whatever its data: a callback registered
        // twice needs two calls to be gone.
        while (l != nullptr && l->callback != listener)
            l = l->next;
        if (l != nullptr) {
            blm_list_remove(&listeners.head, &listeners.tail, l);
            listeners.count--;
            delete l;
            OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "Unregister Fct");
            result = 1;
        }
    }
    sup_mutex_unlock(&listeners.lock);
    return result;
}
}
