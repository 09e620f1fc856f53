/* The stack's four global packet-buffer pools and the one allocation entry of every layer:
 * the smallest pool whose nodes fit the request, a larger one when it is empty, a chain of
 * Large nodes when nothing fits. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

#define BTK_POOL_COUNT 4u
#define BTK_STATS_PERIOD_MS 5000

extern "C" {
extern BLM_POOL BtKPoolBufTiny;   /* 62 nodes of 40 bytes */
extern BLM_POOL BtKPoolBufSmall;  /* 216 of 128 */
extern BLM_POOL BtKPoolBufMedium; /* 216 of 384 */
extern BLM_POOL BtKPoolBufLarge;  /* 88 of 1120 */

typedef struct BTK_BUF_STATS {
    uint32_t depleted; /* fitting pools found empty */
    uint32_t chains;   /* requests too large for every pool */
    uint32_t waits;    /* requests that found every fitting pool empty */
} BTK_BUF_STATS;
extern BTK_BUF_STATS BtKBufStats;

/* Creates the pools on the first call; every call resets the statistics. */
void BtK_Buf_Init(BLM_POOL_ALLOC_CB cb);
/* Null only from the pool callback or a header room of 1120 or more. */
BLM_BUF *BtK_Buf_AllocEx(uint32_t length, uint32_t header);
/* One node from the smallest fitting pool with a free one; null at once when none has (for
 * the receive task, which must never wait). */
BLM_BUF *BtK_Buf_TryAllocEx(uint32_t length, uint32_t header);
/* One reference of the whole chain; 0 for null. */
int32_t BtK_Buf_FreeEx(BLM_BUF *buf);
void BtK_Buf_FreePools(void);
/* Prints the statistics at most once per BTK_STATS_PERIOD_MS. */
void BtK_Buf_ShowStats(void);
void BtK_Buf_WhoIsMissing(void);
/* The tail from offset, the node holding it copied when cut inside; null (the chain
 * unchanged) at 0, at or past the end, or when the copy cannot be allocated. */
BLM_BUF *BtK_Buf_Split(BLM_BUF *buf, uint32_t header, uint32_t offset);
/* As Split, but beyond the first node the chain is cut before the node holding offset. */
BLM_BUF *BtK_Buf_LazySplit(BLM_BUF *buf, uint32_t offset);
/* Compacts the chain into one buffer, replacing *buf; the length, or -1 (unchanged). */
int32_t BtK_Buf_Optimize(BLM_BUF **buf);
}
