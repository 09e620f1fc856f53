/* The pool as its producer and consumer use it: the producer never waits, the consumer locks
 * only to look at and to free the oldest block. */
#pragma once

#include "fifo_memorypool.h"

extern "C" {

/* Try-lock and allocate: null at once when the consumer holds the lock (silently) or the pool
 * is full (logged). The address is also stored in *address. */
void *fifo_management_get_bloc(karvo_fifo_memorypool_t *pool, void **address,
                               uint32_t payload_size);
void fifo_management_get_first(karvo_fifo_memorypool_t *pool, void **address,
                               uint32_t *payload_size);
void fifo_management_free_first(karvo_fifo_memorypool_t *pool);

} // extern "C"
