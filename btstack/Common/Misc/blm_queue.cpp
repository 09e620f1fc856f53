/*
 * Drains, searches and walks linked queues of pool nodes without taking a lock, so a queue shared
 * between threads needs its caller's own.
 */
#include "blm_queue.h"

#include "azurn_assert.h"
#include "azurn_result.h"
#include "blm_list.h"

#include <cstdlib>

extern "C" {

void BLM_QUEUE_FreeQueue(BLM_QUEUE *queue, void (*release)(void *element))
{
    if (!AZURN_CHECK(queue != nullptr, "FALSE"))
        return;
    while (BLM_PNODE *n = blm_list_pop_head(&queue->q_head, &queue->q_tail)) {
        // The element is unlinked and uncounted before it is released, so release may free or
        // reuse its memory.
        --queue->q_count;
        // std::free suits only elements allocated one by one from the heap, not nodes carved from
        // a zone.
        if (release != nullptr)
            release(n);
        else
            std::free(n);
    }
}

BLM_PNODE *BLM_QUEUE_FindInQueue(BLM_QUEUE *queue, int32_t (*match)(BLM_PNODE *, void *), void *arg)
{
    if (!AZURN_CHECK(queue != nullptr, "pQueue"))
        return nullptr;
    for (BLM_PNODE *n = queue->q_head; n != nullptr; n = n->next)
        if (match(n, arg) != 0)
            return n;
    return nullptr;
}

int32_t BLM_QUEUE_Execute(BLM_QUEUE *queue, int32_t (*fn)(BLM_PNODE *, void *), void *arg)
{
    // Both checks run, so that each missing argument is reported.
    const bool queue_ok = AZURN_CHECK(queue != nullptr, "pQueue");
    const bool fn_ok = AZURN_CHECK(fn != nullptr, "cb");
    const bool ok = queue_ok && fn_ok;
    if (!ok)
        return AZURN_RES_INVALID_PARAMS;
    // The next element is read after each call, which may link more behind this one.
    for (BLM_PNODE *n = queue->q_head; n != nullptr; n = n->next) {
        // fn must leave its element linked and alive, since n->next is read afterwards.
        const int32_t result = fn(n, arg);
        if (result != 0)
            return result;
    }
    return 0;
}
}
