/*
 * Implements a recursive lock with first-come, first-served handover. The mutex guards only the
 * bookkeeping and is not held while the caller owns the lock; ownership itself is the owner and
 * count pair. A thread that finds the lock taken moves a record from free_list to wait_queue and
 * sleeps on that record's own condition. Unlock makes the head of wait_queue the owner before
 * waking it, and the woken thread puts its record back.
 */
#include "azurn_access_mngr.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_result.h"
#include "blm_list.h"
#include "blm_queue.h"
#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

#include <stdlib.h>

OZL_LOG_DYN_DEFINE(BT_ACMNGR)

namespace
{

constexpr uint32_t kMagic = 0xBEA7BEA7u;
constexpr uint32_t kWaiters = 20;

} // namespace

/* Outside the anonymous namespace, as a member of the manager, whose type the header declares. */
struct AccessWaiter {
    BLM_PNODE node; /* first: the lists hold the node */
    sup_cond cond;
    sup_thread_handle thread;
    // Written under the manager's mutex.
    uint32_t waiting; /* 1 while the thread must keep waiting, 0 once it owns the lock */
};

struct AccessMngr {
    uint32_t magic;
    sup_mutex mutex;
    sup_thread_handle owner;
    // Nesting depth of the owner; 0 means the lock is free.
    uint32_t count;
    BLM_QUEUE free_list;
    BLM_QUEUE wait_queue;
    AccessWaiter waiters[kWaiters];
};

namespace
{

void push(BLM_QUEUE *queue, AccessWaiter *w)
{
    BLM_Node_CheckUnlinked(&w->node);
    blm_list_push_tail(&queue->q_head, &queue->q_tail, &w->node);
    ++queue->q_count;
}

AccessWaiter *pop(BLM_QUEUE *queue)
{
    BLM_PNODE *n = blm_list_pop_head(&queue->q_head, &queue->q_tail);
    if (n == nullptr)
        return nullptr;
    --queue->q_count;
    // Valid only while node stays the first member.
    return reinterpret_cast<AccessWaiter *>(n);
}

/* Takes the manager's mutex when the record is valid; false (nothing held) otherwise. */
bool enter(AccessMngr *m)
{
    if (m == nullptr)
        return false;
    AZURN_CHECK_CALL(sup_mutex_lock(&m->mutex));
    if (m->magic == kMagic)
        return true;
    AZURN_CHECK_CALL(sup_mutex_unlock(&m->mutex));
    return false;
}

void leave(AccessMngr *m)
{
    AZURN_CHECK_CALL(sup_mutex_unlock(&m->mutex));
}

} // namespace

extern "C" {

AccessMngr *AccessMngr_Create(void)
{
    auto *m = static_cast<AccessMngr *>(calloc(1, sizeof(AccessMngr)));
    if (m == nullptr) {
        OZL_LOG(BT_ACMNGR, SUP_LOG_CRIT, "AccessMngr_Create: Malloc Failed");
        return nullptr;
    }
    // calloc has already made the count 0, the owner null and both queues empty.
    m->magic = kMagic;
    AZURN_CHECK_CALL(sup_mutex_init(&m->mutex, 0));
    m->free_list.q_max = kWaiters;
    m->wait_queue.q_max = kWaiters;
    for (AccessWaiter &w : m->waiters) {
        BLM_NODE_INIT(&w.node);
        AZURN_CHECK_CALL(sup_cond_init(&w.cond, &m->mutex));
        w.thread = nullptr;
        w.waiting = 1;
        push(&m->free_list, &w);
    }
    return m;
}

uint32_t AccessMngr_Lock(AccessMngr *m)
{
    if (!enter(m))
        return AZURN_RES_INVALID_PARAMS;
    const sup_thread_handle self = sup_thread_current();
    if (m->count == 0) {
        m->owner = self;
        m->count = 1;
    } else if (m->owner == self) {
        ++m->count;
    } else {
        AccessWaiter *w = pop(&m->free_list);
        // Twenty threads can wait at once; one more is turned away here with nothing changed.
        if (w == nullptr) {
            OZL_LOG(BT_ACMNGR, SUP_LOG_CRIT,
                    "AccessMngr_Lock: [%p] - Pool Empty, unable to queue request (for thread %p)",
                    static_cast<void *>(m), static_cast<void *>(self));
            leave(m);
            return AZURN_RES_NO_RESOURCES;
        }
        w->thread = self;
        w->waiting = 1;
        push(&m->wait_queue, w);
        // The flag decides, not the wake-up: a wake-up without a handover goes back to waiting.
        // Afterwards owner and count are already set for this thread, so only the record remains
        // to be returned.
        while (w->waiting != 0)
            AZURN_CHECK_CALL(sup_cond_wait(&w->cond));
        w->thread = nullptr;
        w->waiting = 1;
        push(&m->free_list, w);
    }
    leave(m);
    return AZURN_RES_OK;
}

uint32_t AccessMngr_Unlock(AccessMngr *m)
{
    if (!enter(m))
        return AZURN_RES_INVALID_PARAMS;
    const sup_thread_handle self = sup_thread_current();
    if (m->count == 0 || m->owner != self) {
        OZL_LOG(BT_ACMNGR, SUP_LOG_CRIT,
                "AccessMngr_Unlock: [%p] - Illegal unlock (recc %lu, locked thread %p, unlocking "
                "thread %p)",
                static_cast<void *>(m), static_cast<unsigned long>(m->count),
                static_cast<void *>(m->owner), static_cast<void *>(self));
        // Released before the check below, so the capture flush of a failed check runs without
        // this mutex.
        leave(m);
        AZURN_CHECK(false, "sup_thread_current() == accessMngr->currentThread");
        return AZURN_RES_ERROR_STATE;
    }
    if (m->count > 1) {
        --m->count;
    } else if (AccessWaiter *next = pop(&m->wait_queue); next != nullptr) {
        // The count goes straight to 1 without passing through 0. If A unlocks while B and C wait,
        // B owns the lock before the mutex is released, and a newcomer must queue behind C.
        m->owner = next->thread;
        m->count = 1;
        next->waiting = 0;
        AZURN_CHECK_CALL(sup_cond_signal(&next->cond));
    } else {
        m->owner = nullptr;
        m->count = 0;
    }
    leave(m);
    return AZURN_RES_OK;
}

uint32_t AccessMngr_Relock(AccessMngr *m)
{
    // Only one level is released: at depth 2 the count goes to 1 and back to 2, and no other
    // thread gets in. At depth 1 a waiting thread takes over and the caller queues at the tail. If
    // Lock then finds no free record, the caller returns without the lock.
    const uint32_t result = AccessMngr_Unlock(m);
    if (result != AZURN_RES_OK)
        return result;
    return AccessMngr_Lock(m);
}

sup_thread_handle AccessMngr_GetCurrentThread(AccessMngr *m)
{
    if (!enter(m))
        return nullptr;
    const sup_thread_handle owner = m->owner;
    leave(m);
    return owner;
}

uint32_t AccessMngr_IsThreadRequestingLock(AccessMngr *m, sup_thread_handle thread)
{
    if (thread == nullptr || !enter(m))
        return 0;
    // A thread just handed the lock has left the queue but is already the owner, so it is still
    // found while it wakes.
    uint32_t requesting = (m->count != 0 && m->owner == thread) ? 1 : 0;
    for (BLM_PNODE *n = m->wait_queue.q_head; n != nullptr && requesting == 0; n = n->next)
        requesting = reinterpret_cast<AccessWaiter *>(n)->thread == thread ? 1 : 0;
    leave(m);
    return requesting;
}

uint32_t AccessMngr_Destroy(AccessMngr *m)
{
    uint32_t result;
    // A full pool is retried at once, without sleeping, until a record or the lock comes free.
    do
        result = AccessMngr_Lock(m);
    while (result == AZURN_RES_NO_RESOURCES);
    /* An invalid record would otherwise be retried for ever. */
    if (result != AZURN_RES_OK)
        return result;
    // Lock returned with the mutex released, so it is taken again to dismantle the record. The
    // conditions go before the mutex they were initialised with.
    AZURN_CHECK_CALL(sup_mutex_lock(&m->mutex));
    for (AccessWaiter &w : m->waiters) {
        w.node.prev = nullptr;
        w.node.next = nullptr;
        AZURN_CHECK_CALL(sup_cond_destroy(&w.cond));
    }
    m->free_list = BLM_QUEUE{};
    m->wait_queue = BLM_QUEUE{};
    m->magic = 0;
    AZURN_CHECK_CALL(sup_mutex_unlock(&m->mutex));
    AZURN_CHECK_CALL(sup_mutex_destroy(&m->mutex));
    free(m);
    return AZURN_RES_OK;
}

} // extern "C"
