/* Operations that move data in, out and around a chained buffer. They keep the per-node
 * reference counts consistent; a node cut off a chain loses one reference, so that a node
 * another holder still references stays with it. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
/* Copying in and out. */
/* Fills the chain from each node's data start with length bytes of memory + offset; length,
 * or -1 when it exceeds BLM_Buf_DataMax. */
int32_t BLM_Buf_CopyFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length, uint32_t offset);
/* Appends after the data of the last non-empty node and on into the following nodes; bytes
 * written, -1 when that node's BLM_Buf_DataMax is below length. */
int32_t BLM_Buf_ConcatFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length, uint32_t offset);
/* Appends length bytes of src from offset to dest; bytes appended. */
int32_t BLM_Buf_Concat(BLM_BUF *dest, BLM_BUF *src, uint32_t offset, uint32_t length);
/* Up to length bytes from offset; bytes copied, -1 past the data or for an empty chain. */
int32_t BLM_Buf_CopyToMemEx(BLM_BUF *buf, void *memory, uint32_t length, uint32_t offset);
/* memcmp of memory against the chain's bytes from offset. */
int32_t BLM_Buf_CompareFromMemEx(BLM_BUF *buf, const void *memory, uint32_t length,
                                 uint32_t offset);
/* The whole (or the first n bytes of the) source into dest from its data start; the bytes
 * copied, -1 when they do not fit. */
int32_t BLM_Buf_Copy(BLM_BUF *dest, BLM_BUF *src);
int32_t BLM_Buf_nCopy(BLM_BUF *dest, BLM_BUF *src, uint32_t n);
/* Writes a header into the node's header room; length, or 0 when the room is smaller. */
int32_t BLM_Buf_PrependFromMem(BLM_BUF *buf, const void *memory, uint32_t length);
int32_t BLM_Buf_Prepend(void);     /* not available: 0 */
int32_t BLM_Buf_CopyFromIov(void); /* not available: -1 */
int32_t BLM_Buf_CopyToIov(void);   /* not available: -1 */

/* Reading in place. */
/* length contiguous bytes at offset: a pointer into the chain, or into scratch after copying;
 * null when the range is not inside the data. */
uint8_t *BLM_Buf_Read(BLM_BUF *src, uint8_t *scratch, uint32_t offset, uint32_t length);
/* The byte at offset, 0 past the end. */
uint8_t BLM_Buf_ReadChar(BLM_BUF *buf, uint32_t offset);
/* The byte at offset, null past the end. */
uint8_t *BLM_Buf_GoToOffset(BLM_BUF *buf, uint32_t offset);
/* Points at the data at offset and lowers *length to what is contiguous there; 1 when that
 * is not 0, else 0. */
int32_t BLM_Buf_GetDirectDataAccess(BLM_BUF *buf, uint32_t offset, uint8_t **data,
                                    uint16_t *length);
/* Points after the node's data and gives its free room; 1 (0 for null). */
int32_t BLM_Buf_GetAvailableDirectDataPointerInCurrentNode(BLM_BUF *buf, uint8_t **data,
                                                           uint16_t *length);

/* Size adjustments. */
void BLM_Buf_IncreaseSizeInCurrentNode(BLM_BUF *buf, uint32_t n);
void BLM_Buf_DecreaseSizeInCurrentNode(BLM_BUF *buf, uint32_t n);
void BLM_Buf_IncreaseSize(BLM_BUF *buf, uint32_t n);
/* Drops n bytes from the end, releasing nodes that become empty. */
void BLM_Buf_DecreaseSize(BLM_BUF *buf, uint32_t n);
/* Drops n bytes from the front; all of them release the chain and null the head. n or -1. */
int32_t BLM_Buf_AdjustChainBufData(BLM_BUF **head, uint32_t n);
/* Drops n bytes from the end; more than all release the chain, null the head and give 0. */
int32_t BLM_Buf_AdjustEndBufData(BLM_BUF **head, uint32_t n);
/* Keeps n bytes at the end of the last node for a trailer; 1, or 0 without the room. */
int32_t BLM_Buf_ReserveFooterSpace(BLM_BUF *buf, int32_t n);
int32_t BLM_Buf_UnreserveFooterSpace(BLM_BUF *buf, int32_t n);
/* Cuts the chain after the first node (from the last non-empty one) whose free room and
 * footer hold n bytes, whose free room all becomes footer; 0, or -1 when none can. */
int32_t BLM_Buf_ShortenChain(BLM_BUF *buf, uint32_t n);
/* Cuts the chain at offset; the tail, with at least header room before its data, or null
 * (the chain unchanged) at 0, at or past the end, or without a node. */
BLM_BUF *BLM_Buf_Split(BLM_BUF *buf, uint32_t header, uint32_t offset);
/* Compacts the chain into its head; the new length, or -1 (unchanged) when the head holds all
 * the data already or cannot. */
int32_t BLM_Buf_Optimize(BLM_BUF *buf);

/* Debug output under BT_BUFFER. */
void BLM_Buf_Debug_DumpBuffer(BLM_BUF *buf, uint32_t n);
void BLM_Buf_Debug_DumpBufferExtract(BLM_BUF *buf, uint32_t offset, uint32_t length);
void BLM_Buf_Debug_ShowComposition(BLM_BUF *buf);
}
