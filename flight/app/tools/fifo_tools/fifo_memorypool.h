/* The FIFO memory pool: variable-size blocks carved in arrival order out of one pre-allocated
 * area and given back in the same order. One producer, one consumer; the record's lock is the
 * callers' (fifo_management.h), these operations take none. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ozl/sup_mutex.h"

/* Bytes of the control record before the data area, before rounding to the alignment. */
#define KARVO_FIFO_MEMORYPOOL_HEADER 204
/* Bytes in front of every block's payload. */
#define KARVO_FIFO_BLOCK_HEADER 12
#define KARVO_FIFO_DEFAULT_ALIGNMENT 16

extern "C" {

typedef struct karvo_fifo_memorypool_t {
    uint32_t total_size;
    uint32_t free;
    uint32_t header_size;
    uint32_t count;
    uint32_t alignment;
    uint8_t *data_start;
    uint8_t *highest; /* highest block of the current pass, null when none */
    uint8_t *oldest;
    uint8_t *newest;
    uint8_t *next;
    uint32_t head; /* free before the oldest block while the writer is ahead */
    uint32_t gap;  /* free between the writer and the oldest block once the writer wrapped */
    uint32_t tail; /* free between the writer and the end of the area */
    uint32_t lost; /* left unused at the end by a wrap */
    sup_mutex lock;
} karvo_fifo_memorypool_t;

static_assert(sizeof(karvo_fifo_memorypool_t) <= KARVO_FIFO_MEMORYPOOL_HEADER,
              "the control record fits its header");

/* Null when the area cannot be allocated or its lock initialised; alignment a power of two.
 * Released with free(). */
karvo_fifo_memorypool_t *karvo_fifo_memorypool_create(uint32_t size, uint32_t alignment);
karvo_fifo_memorypool_t *karvo_fifo_memorypool_create_default(uint32_t size);
void karvo_fifo_memorypool_reset(karvo_fifo_memorypool_t *pool, uint32_t size, uint32_t alignment);

int karvo_fifo_memorypool_lock(karvo_fifo_memorypool_t *pool);
int karvo_fifo_memorypool_unlock(karvo_fifo_memorypool_t *pool);
/* 0 when taken, non-zero when busy. */
int karvo_fifo_memorypool_trylock(karvo_fifo_memorypool_t *pool);

/* Payload address, or null when no free region is strictly larger than the block. */
void *karvo_fifo_memorypool_alloc(karvo_fifo_memorypool_t *pool, uint32_t payload_size);
/* The oldest block's payload and size (null and 0 when empty); either output may be null. */
void karvo_fifo_memorypool_get_first(karvo_fifo_memorypool_t *pool, void **address,
                                     uint32_t *payload_size);
void karvo_fifo_memorypool_free_first(karvo_fifo_memorypool_t *pool);

} // extern "C"
