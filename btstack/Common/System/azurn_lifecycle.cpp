/*
 * Tracks running work as service bits in slots and lets one caller block until all slots are
 * empty, next to a work queue for posted actions. One mutex guards the masks and the waiting flag,
 * and each change of a mask wakes the waiter through the condition. Azurn_LifeCycle_Init must come
 * before the other calls, which use the lock or the queue without testing that they exist.
 */
#include "azurn_lifecycle.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_result.h"
#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"
#include "ozl/workqueue.h"

namespace
{

// The stack's "error state" result.
constexpr uint32_t kErrorState = 12;

struct LifeCycle {
    // Read and written outside the lock, which itself exists only while this is true.
    bool created;
    sup_mutex lock;
    sup_cond changed;
    workqueue queue;
    // A bit is no counter: a service added twice to a slot is cleared by one removal.
    uint64_t tasks[AZURN_LIFECYCLE_SLOTS];
    bool waiting;
};

LifeCycle lc;

uint64_t bit(uint32_t service)
{
    // Service 3 gives 0x8; 31 and above give 0, which leaves a mask unchanged when added or
    // removed.
    return service < BLT_COD_MAXNB ? 1ull << service : 0;
}

} // namespace

extern "C" {

void Azurn_LifeCycle_Init(void)
{
    if (lc.created)
        return;
    AZURN_CHECK_CALL(sup_mutex_init(&lc.lock, 0));
    for (uint64_t &mask : lc.tasks)
        mask = 0;
    lc.waiting = false;
    AZURN_CHECK_CALL(sup_cond_init(&lc.changed, &lc.lock));
    AZURN_CHECK_CALL(workqueue_init2(&lc.queue, AZURN_LIFECYCLE_PRIORITY, "Azurn_LifeCycle"));
    lc.created = true;
}

void Azurn_LifeCycle_Destroy(void)
{
    if (!lc.created)
        return;
    workqueue_destroy(&lc.queue);
    // The condition was initialised with the lock, so it goes first.
    sup_cond_destroy(&lc.changed);
    sup_mutex_destroy(&lc.lock);
    lc.created = false;
}

uint32_t Azurn_LifeCycle_AddTask(uint32_t slot, uint32_t service)
{
    AZURN_CHECK(service < BLT_COD_MAXNB, "eService < BLT_COD_MAXNB");
    if (slot >= AZURN_LIFECYCLE_SLOTS)
        return AZURN_RES_INVALID_PARAMS;
    sup_mutex_lock(&lc.lock);
    if (lc.waiting) {
        sup_mutex_unlock(&lc.lock);
        OZL_LOG(BT_AZURN, SUP_LOG_ERR,
                "[%d] Add lifecycle task for service %d whereas Azurn is waiting for tasks to be "
                "cleared",
                static_cast<int>(slot), static_cast<int>(service));
        AZURN_CHECK(false, "FALSE");
        return kErrorState;
    }
    lc.tasks[slot] |= bit(service);
    sup_cond_broadcast(&lc.changed);
    sup_mutex_unlock(&lc.lock);
    return AZURN_RES_OK;
}

uint32_t Azurn_LifeCycle_RemoveTask(uint32_t slot, uint32_t service)
{
    AZURN_CHECK(service < BLT_COD_MAXNB, "eService < BLT_COD_MAXNB");
    if (slot >= AZURN_LIFECYCLE_SLOTS)
        return AZURN_RES_INVALID_PARAMS;
    sup_mutex_lock(&lc.lock);
    lc.tasks[slot] &= ~bit(service);
    sup_cond_broadcast(&lc.changed);
    sup_mutex_unlock(&lc.lock);
    return AZURN_RES_OK;
}

uint32_t Azurn_LifeCycle_PostAction(Azurn_LifeCycle_Action action, void *arg)
{
    return workqueue_post(&lc.queue, action, arg) == 0 ? 0 : 1;
}

void Azurn_LifeCycle_WaitForAllTasksToBeCleared(void)
{
    sup_mutex_lock(&lc.lock);
    // From here Azurn_LifeCycle_AddTask refuses, so slots already found empty cannot fill again
    // behind the loop.
    lc.waiting = true;
    for (uint32_t slot = 0; slot < AZURN_LIFECYCLE_SLOTS; ++slot) {
        // Tested again after each wake-up, since the broadcast comes for a change in whichever
        // slot.
        while (lc.tasks[slot] != 0) {
            OZL_LOG(BT_AZURN, SUP_LOG_DEBUG, "We are waiting for a lifecycle task to complete");
            OZL_LOG(BT_AZURN, SUP_LOG_DEBUG, "[%d] - tasks : %16llx", static_cast<int>(slot),
                    static_cast<unsigned long long>(lc.tasks[slot]));
            sup_cond_wait(&lc.changed);
        }
    }
    lc.waiting = false;
    sup_mutex_unlock(&lc.lock);
}
}
