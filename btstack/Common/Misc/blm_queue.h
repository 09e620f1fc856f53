/* Intrusive FIFO queues of pool nodes, linked through their prev/next. */
#pragma once

#include <stdint.h>

#include "blm_pool.h"

typedef struct BLM_QUEUE {
    BLM_PNODE *q_head;
    BLM_PNODE *q_tail;
    uint32_t q_count;
    uint32_t q_max;
} BLM_QUEUE;

extern "C" {
/* Unlinks every element from the head on and hands it to release (the heap's free when
 * null). */
void BLM_QUEUE_FreeQueue(BLM_QUEUE *queue, void (*release)(void *element));
/* The first element from the head for which match(element, arg) is not 0, else null. */
BLM_PNODE *BLM_QUEUE_FindInQueue(BLM_QUEUE *queue, int32_t (*match)(BLM_PNODE *, void *),
                                 void *arg);
/* Calls fn(element, arg) from the head on and returns the first non-zero result; 0 when all
 * gave 0, 4 for a null queue or function. */
int32_t BLM_QUEUE_Execute(BLM_QUEUE *queue, int32_t (*fn)(BLM_PNODE *, void *), void *arg);
}
