/*
 * Keeps variable-sized blocks in first-in, first-out order inside a single allocation, with the
 * pool record at its front. New blocks go behind the newest one and wrap to the start of the data
 * area when the upper end is too short; frees take the oldest. Allocating, looking and freeing do
 * not lock by themselves, so callers sharing a pool must hold its lock around them.
 */
#include "fifo_memorypool.h"

#include <stdlib.h>
#include <string.h>

#include "app_log.h"

namespace
{

// The alignment must be a power of two: 13 with 8 gives 20 & ~7 = 16.
uint32_t round_up(uint32_t n, uint32_t alignment)
{
    return (n + alignment - 1) & ~(alignment - 1);
}

uint32_t block_length(const uint8_t *block)
{
    uint32_t length;
    memcpy(&length, block, sizeof length);
    return length;
}

// The length includes header and padding and is the step to the next block; the payload size is
// what the reader is told.
void write_block_header(uint8_t *block, uint32_t length, uint32_t payload_size)
{
    memcpy(block, &length, sizeof length);
    memcpy(block + 4, &payload_size, sizeof payload_size);
    memset(block + 8, 0, 4);
}

void update_free(karvo_fifo_memorypool_t *pool)
{
    // tail lies above the newest block and head below the oldest. After a wrap, gap is the room
    // between newest and oldest, and lost the upper end that was too short. The sum can be in
    // pieces, so a block may fail to fit although free is large enough.
    pool->free = pool->tail + pool->lost + pool->gap + pool->head;
}

} // namespace

extern "C" {

karvo_fifo_memorypool_t *karvo_fifo_memorypool_create(uint32_t size, uint32_t alignment)
{
    // The pool record itself sits at the start of the allocation and needs at least its own
    // alignment.
    if (alignment < alignof(karvo_fifo_memorypool_t))
        alignment = alignof(karvo_fifo_memorypool_t);
    uint32_t header = round_up(KARVO_FIFO_MEMORYPOOL_HEADER, alignment);
    // Guards the unsigned size - header_size in the reset, which would wrap for a smaller size.
    if (size <= header)
        return nullptr;
    // The size is rounded up as aligned_alloc expects a multiple of the alignment; the pool still
    // manages just the size asked for.
    void *block = aligned_alloc(alignment, round_up(size, alignment));
    if (block == nullptr)
        return nullptr;
    memset(block, 0, size);
    auto *pool = static_cast<karvo_fifo_memorypool_t *>(block);
    karvo_fifo_memorypool_reset(pool, size, alignment);
    /* A pool without its lock would let both sides into the record: refuse it. */
    if (sup_mutex_init(&pool->lock, 0) != 0) {
        APP_LOG(rezodadavo, SUP_LOG_INFO, "%s:%d warning : error karvo_fifo_memorypool_create()\n",
                __FILE__, __LINE__);
        free(block);
        return nullptr;
    }
    return pool;
}

karvo_fifo_memorypool_t *karvo_fifo_memorypool_create_default(uint32_t size)
{
    return karvo_fifo_memorypool_create(size, KARVO_FIFO_DEFAULT_ALIGNMENT);
}

// Leaves the lock alone, because freeing the last block comes through here while the caller holds
// it.
void karvo_fifo_memorypool_reset(karvo_fifo_memorypool_t *pool, uint32_t size, uint32_t alignment)
{
    pool->total_size = size;
    pool->alignment = alignment;
    pool->header_size = round_up(KARVO_FIFO_MEMORYPOOL_HEADER, alignment);
    pool->data_start = reinterpret_cast<uint8_t *>(pool) + pool->header_size;
    pool->free = size - pool->header_size;
    pool->tail = pool->free;
    pool->head = pool->gap = pool->lost = 0;
    pool->next = pool->data_start;
    pool->highest = pool->oldest = pool->newest = nullptr;
    pool->count = 0;
}

int karvo_fifo_memorypool_lock(karvo_fifo_memorypool_t *pool)
{
    return sup_mutex_lock(&pool->lock);
}

int karvo_fifo_memorypool_unlock(karvo_fifo_memorypool_t *pool)
{
    return sup_mutex_unlock(&pool->lock);
}

int karvo_fifo_memorypool_trylock(karvo_fifo_memorypool_t *pool)
{
    return sup_mutex_trylock(&pool->lock);
}

void *karvo_fifo_memorypool_alloc(karvo_fifo_memorypool_t *pool, uint32_t payload_size)
{
    // Checked before the header is added, since a payload size near the 32-bit limit would wrap to
    // a small length.
    if (payload_size > pool->total_size)
        return nullptr;
    uint32_t length = round_up(payload_size + KARVO_FIFO_BLOCK_HEADER, pool->alignment);
    if (length > pool->free)
        return nullptr;
    uint8_t *block;
    // An empty pool has been reset, so free is one piece and a block may fill it exactly.
    if (pool->count == 0) {
        block = pool->data_start;
        pool->free -= length;
        pool->tail = pool->free;
        pool->head = pool->gap = pool->lost = 0;
        pool->oldest = block;
    } else if (pool->newest >= pool->oldest) {
        // The comparison is strict: a block that would fill the tail exactly tries the head next.
        if (pool->tail > length) {
            block = pool->next;
            pool->tail -= length;
        } else if (pool->head > length) {
            // Wraps to the start. With tail 40, head 100 and length 64, gap becomes 36 and lost
            // 40, so free drops from 140 to 76.
            block = pool->data_start;
            pool->gap = pool->head - length;
            pool->lost = pool->tail;
            pool->tail = 0;
            pool->head = 0;
        } else {
            return nullptr;
        }
    } else if (pool->gap > length) {
        // Already wrapped: the room ends at the oldest block, so only the gap counts.
        block = pool->next;
        pool->gap -= length;
    } else {
        return nullptr;
    }
    write_block_header(block, length, payload_size);
    pool->next = block + length;
    update_free(pool);
    pool->newest = block;
    // Remembers the uppermost block, which tells the free when the upper part has been emptied.
    if (block > pool->highest)
        pool->highest = block;
    pool->count++;
    return block + KARVO_FIFO_BLOCK_HEADER;
}

void karvo_fifo_memorypool_get_first(karvo_fifo_memorypool_t *pool, void **address,
                                     uint32_t *payload_size)
{
    void *first = nullptr;
    uint32_t size = 0;
    // The block stays in the pool; an empty pool gives a null address and size 0.
    if (pool->count > 0) {
        first = pool->oldest + KARVO_FIFO_BLOCK_HEADER;
        memcpy(&size, pool->oldest + 4, sizeof size);
    }
    if (address != nullptr)
        *address = first;
    if (payload_size != nullptr)
        *payload_size = size;
}

void karvo_fifo_memorypool_free_first(karvo_fifo_memorypool_t *pool)
{
    if (pool->count == 0)
        return;
    // Resetting joins the scattered free pieces into one again.
    if (pool->count == 1) {
        karvo_fifo_memorypool_reset(pool, pool->total_size, pool->alignment);
        return;
    }
    // Read before oldest moves on, as it is the distance to the next block.
    uint32_t length = block_length(pool->oldest);
    if (pool->oldest < pool->newest) {
        pool->oldest += length;
        pool->head += length;
    } else if (pool->oldest == pool->highest) {
        // The uppermost block goes, so the remaining blocks run from data_start to the newest and
        // everything above is one tail: length 32, gap 36 and lost 40 give 108.
        pool->tail = length + pool->gap + pool->lost;
        pool->gap = pool->lost = pool->head = 0;
        pool->oldest = pool->data_start;
        pool->highest = pool->newest;
    } else {
        // Still wrapped, with older blocks above: the freed room widens the gap in front of the
        // oldest.
        pool->gap += length;
        pool->oldest += length;
    }
    pool->count--;
    update_free(pool);
}

} // extern "C"
