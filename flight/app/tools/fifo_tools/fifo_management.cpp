/*
 * Wraps the pool calls in its lock, with a try-lock for the producer and a blocking lock for the
 * consumer.
 */
#include "fifo_management.h"

#include "app_log.h"

extern "C" {

void *fifo_management_get_bloc(karvo_fifo_memorypool_t *pool, void **address, uint32_t payload_size)
{
    void *block = nullptr;
    if (karvo_fifo_memorypool_trylock(pool) == 0) {
        block = karvo_fifo_memorypool_alloc(pool, payload_size);
        // Released before logging, so the consumer does not wait for the log call.
        karvo_fifo_memorypool_unlock(pool);
        if (block == nullptr)
            APP_LOG(rezodadavo, SUP_LOG_ERR, "%s:%d : error fifoBloc NULL\n", __FILE__, __LINE__);
    }
    // Also written on failure, so the caller's pointer becomes null and not stale.
    if (address != nullptr)
        *address = block;
    return block;
}

void fifo_management_get_first(karvo_fifo_memorypool_t *pool, void **address,
                               uint32_t *payload_size)
{
    karvo_fifo_memorypool_lock(pool);
    // The address outlives the lock: blocks do not move, and this one stays until it is freed as
    // the oldest.
    karvo_fifo_memorypool_get_first(pool, address, payload_size);
    karvo_fifo_memorypool_unlock(pool);
}

void fifo_management_free_first(karvo_fifo_memorypool_t *pool)
{
    karvo_fifo_memorypool_lock(pool);
    karvo_fifo_memorypool_free_first(pool);
    karvo_fifo_memorypool_unlock(pool);
}

} // extern "C"
