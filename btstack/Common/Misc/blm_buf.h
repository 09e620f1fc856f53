/* Chained packet buffers: a buffer is a chain of pool nodes, each a header over its own data
 * area with header room before the data and an optional reserved footer after it. Nodes carry
 * their own reference counts; taking a reference to a chain takes one on every node. */
#pragma once

#include <stdint.h>

#include "blm_count.h"
#include "blm_pool.h"

/* Node flags. */
#define BLM_BUF_FLAG_USERCB 0x0800u
#define BLM_BUF_FLAG_CHAINED 0x1000u /* a next node follows */
#define BLM_BUF_FLAG_VECTORS 0x2000u /* external data follows the node's own bytes */

/* Microseconds of the sup_time_usec clock, aligned like a pointer: a word on the board, where
 * nodes follow each other at word steps. */
typedef int64_t BLM_BUF_TIME __attribute__((aligned(sizeof(void *))));

struct BLM_BUF;

/* Outside data that logically follows a node's own bytes. */
typedef struct BLM_BUF_VEC {
    uint8_t *v_data;
    uint32_t v_len;
} BLM_BUF_VEC;

/* Called when the node's count is decremented: referenced 1 while references remain, 0 when
 * the node is released. */
typedef void (*BLM_BUF_USER_CB)(int referenced, struct BLM_BUF *buf);

typedef struct BLM_BUF {
    BLM_PNODE b_node;       /* pool linkage; null pn_pool for a header over caller memory */
    struct BLM_BUF *b_next; /* valid with BLM_BUF_FLAG_CHAINED */
    uint16_t b_flags;
    uint16_t b_refcnt; /* 0: freed */
    uint32_t b_uservalue;
    BLM_BUF_USER_CB b_usercb;
    uint8_t *b_datap; /* first data byte; the bytes before it in the data area are header room */
    uint32_t b_datalen;
    uint32_t b_datamax; /* usable data area: the pool's data size minus the reserved footer */
    BLM_BUF_TIME b_alloctime;
    BLM_BUF_VEC *b_vec; /* at the start of the data area, with BLM_BUF_FLAG_VECTORS */
    uint32_t b_veccount;
    BLM_BUF_TIME b_expiry; /* 0: never; read by L2CAP's waiting queues */
} BLM_BUF;

extern "C" {
/* Allocation and release. */
BLM_BUF *BLM_Buf_AllocEx(BLM_POOL *pool, uint32_t header, uint32_t arg);
/* As AllocEx, but null at once when the pool has no free node. */
BLM_BUF *BLM_Buf_TryAllocEx(BLM_POOL *pool, uint32_t header);
BLM_BUF *BLM_Buf_AllocChainEx(BLM_POOL *pool, uint32_t header, uint32_t length, uint32_t arg);
/* One reference of a single node; -1 (nothing done) for a chained node. */
int32_t BLM_Buf_FreeEx(BLM_BUF *buf);
/* One reference of every node; -1 for an already freed node. */
int32_t BLM_Buf_FreeChainEx(BLM_BUF *buf);
/* Every node back to its pool whatever its count. */
int32_t BLM_Buf_AbsoluteFreeChainEx(BLM_BUF *buf);
/* One more reference on every node; the head's new count, 0 for a null or freed buffer. */
int32_t BLM_Buf_LockEx(BLM_BUF *buf);
void BLM_Buf_Reset(BLM_BUF *buf, uint8_t *data, uint32_t datamax);
/* Links src after dest's last node, the appended nodes taking that node's count; -1 when
 * either carries vectors. */
int32_t BLM_Buf_Append(BLM_BUF *dest, BLM_BUF *src);

/* Owner tags, time and user data. */
void BLM_Buf_SetOwner(BLM_BUF *buf, uint32_t owner);
int32_t BLM_Buf_GetOwner(BLM_BUF *buf);
int64_t BLM_Buf_GetTimeStamp(BLM_BUF *buf);
int64_t BLM_Buf_GetTimeSinceAlloc(BLM_BUF *buf);
int32_t BLM_Buf_SetUserValue(BLM_BUF *buf, uint32_t value);
/* -1 when a callback is set already. */
int32_t BLM_Buf_SetUserCb(BLM_BUF *buf, BLM_BUF_USER_CB cb, uint32_t value);
/* -1 without a callback. */
int32_t BLM_Buf_GetUserCb(BLM_BUF *buf, BLM_BUF_USER_CB *cb, uint32_t *value);
int32_t BLM_Buf_DelUserCb(BLM_BUF *buf);

/* Sizes. */
int32_t BLM_Buf_DataLen(BLM_BUF *buf);
int32_t BLM_Buf_DataLenInCurrentNode(BLM_BUF *buf);
int32_t BLM_Buf_DataMax(BLM_BUF *buf);
/* -1 for a chained node. */
int32_t BLM_Buf_DataMaxNoChain(BLM_BUF *buf);
int32_t BLM_Buf_HeaderMax(BLM_BUF *buf);
int32_t BLM_Buf_CurrentHeaderMax(BLM_BUF *buf);
int32_t BLM_Buf_SpaceLeftInCurrentNode(BLM_BUF *buf);
int32_t BLM_Buf_SpaceLeftInLastNode(BLM_BUF *buf);
int32_t BLM_Buf_SpaceLeftInChain(BLM_BUF *buf);
int32_t BLM_Buf_GetReservedFooterSpaceSize(BLM_BUF *buf);
BLM_BUF *BLM_Buf_FindLastNonEmptyElement(BLM_BUF *buf);
BLM_BUF *BLM_Buf_GetNextBuffer(BLM_BUF *buf);
}

/* Node helpers shared by the buffer operations. */

/* A node's count, as the holders on other threads left it: a layer may drop its reference
 * while the layer it handed the chain to drops or takes its own. */
inline uint16_t blm_buf_refs(const BLM_BUF *b)
{
    return blm_count(b->b_refcnt);
}

inline bool blm_buf_chained(const BLM_BUF *b)
{
    return (b->b_flags & BLM_BUF_FLAG_CHAINED) != 0;
}

inline BLM_BUF *blm_buf_next(const BLM_BUF *b)
{
    return blm_buf_chained(b) ? b->b_next : nullptr;
}

inline uint8_t *blm_buf_data_start(BLM_BUF *b)
{
    const BLM_POOL *pool = b->b_node.pn_pool;
    return reinterpret_cast<uint8_t *>(b) + (pool != nullptr ? pool->p_hdrsize : sizeof(BLM_BUF));
}

inline uint8_t *blm_buf_data_end(BLM_BUF *b)
{
    return blm_buf_data_start(b) + b->b_datamax;
}
