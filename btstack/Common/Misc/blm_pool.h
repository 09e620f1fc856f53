/* Node pools: fixed-size nodes carved once from one heap block (Init) or from caller memory
 * (Grow), handed out and taken back from any thread without touching the heap. Nodes of a
 * pool made with a count are each followed by a guard word. */
#pragma once

#include <stdint.h>

#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"

#define BLM_POOL_CORRUPTCHECKPADDING_VALUE 0xACCE55EDu

/* Allocation-callback verdicts; any other answer makes the allocation wait. */
#define BLM_POOL_CB_RETRY 1u
#define BLM_POOL_CB_GIVE_UP 0xFFFFFFFFu

struct BLM_POOL;
struct BLM_PZONE;

/* First member of every pooled object. Unlinked: prev and next both null, or both pointing
 * at the node itself (BLM_NODE_INIT). */
typedef struct BLM_PNODE {
    struct BLM_PNODE *prev;
    struct BLM_PNODE *next;
    struct BLM_POOL *pn_pool; /* set at carving, never changed */
} BLM_PNODE;

#define BLM_NODE_INIT(node)                                                                        \
    do {                                                                                           \
        (node)->prev = (node);                                                                     \
        (node)->next = (node);                                                                     \
    } while (0)

typedef void (*BLM_ZONE_FREE_CB)(void *memory, uint32_t size, struct BLM_PZONE *zone);
typedef uint32_t (*BLM_POOL_ALLOC_CB)(uint32_t arg);

/* Header of each memory zone a pool carves nodes from. */
typedef struct BLM_PZONE {
    struct BLM_PZONE *z_next;
    void *z_memory; /* what was obtained, up to one alignment step before the header */
    uint32_t z_size;
    BLM_ZONE_FREE_CB z_free_cb; /* null: the heap's free */
    uint32_t z_padding;         /* 4 when each node is followed by a guard word, else 0 */
} BLM_PZONE;

/* Caller-allocated; Init clears it whole. */
typedef struct BLM_POOL {
    BLM_PNODE *p_head; /* free list */
    BLM_PNODE *p_tail;
    uint32_t p_free;     /* nodes on the free list */
    uint32_t p_total;    /* nodes carved */
    uint32_t p_hdrsize;  /* the caller's per-node header, at least a BLM_PNODE */
    uint32_t p_datasize; /* node stride minus header size */
    sup_mutex p_mutex;   /* guards the lists and counters */
    sup_sem p_sema;      /* counts the free nodes */
    BLM_PZONE *p_pool;   /* zone list */
    BLM_POOL_ALLOC_CB p_alloc_cb;
    uint32_t p_empty; /* allocations that found the pool empty */
    uint32_t p_peak;  /* most nodes ever in use at an allocation */
} BLM_POOL;

/* p_free, p_total, p_empty and p_peak change under p_mutex by atomic stores, so that a reader
 * without the lock (the allocation policy's peek, the statistics) loads them through this. */
inline uint32_t blm_pool_counter(const uint32_t &counter)
{
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}

extern "C" {
/* 0, or -1 when the zone cannot be made (more than 16 MiB of nodes, or no memory). A count of
 * 0 makes an empty pool for Grow. */
int32_t BLM_Pool_Init(BLM_POOL *bp, uint32_t header_size, uint32_t data_size, uint32_t count);
/* Carves caller memory (no guard words) into the pool; 0. */
int32_t BLM_Pool_Grow(BLM_POOL *bp, void *memory, uint32_t size, BLM_ZONE_FREE_CB free_cb);
/* The previous callback. */
BLM_POOL_ALLOC_CB BLM_Pool_SetAllocCb(BLM_POOL *bp, BLM_POOL_ALLOC_CB cb);
/* A node; on an empty pool waits for one, or asks the callback (which gets arg). */
BLM_PNODE *BLM_Pool_AllocEx(BLM_POOL *bp, uint32_t arg);
/* A free node, or null at once (counted as an empty pool): no callback, no wait. */
BLM_PNODE *BLM_Pool_TryAllocEx(BLM_POOL *bp);
/* Logs a critical line (under BT_BUFFER) when a node about to be queued is still linked. */
void BLM_Node_CheckUnlinked(const BLM_PNODE *node);
/* Gives a node back at the tail of the free list (first freed, first reused); 0. */
int32_t BLM_Pool_Free(BLM_PNODE *node);
uint32_t BLM_Pool_Used(BLM_POOL *bp);
uint32_t BLM_Pool_DataMax(BLM_POOL *bp);
/* 0, or -1 (nothing done) while a node is out. */
int32_t BLM_Pool_Destroy(BLM_POOL *bp);
/* Reports each node of the first zone that is not on the free list, in address order. */
void BLM_Pool_WhoIsMissing(BLM_POOL *bp, void (*cb)(BLM_PNODE *node));
uint32_t BLM_Pool_GetPaddingSize(BLM_PNODE *node);
uint32_t BLM_Pool_GetPaddingValue(BLM_PNODE *node);
/* Free callback for static memory given to Grow. */
void EMPTY_BLM_ZONE_FREE_CB(void *memory, uint32_t size, BLM_PZONE *zone);
void BLM_Pool_Add_Zone(BLM_POOL *bp, BLM_PNODE *first, uint32_t stride, uint32_t count,
                       uint32_t padding);
}
