/* What the connection API's files share: taking and freeing entries, waiting on an entry and
 * the module BAPI's posts. */
#pragma once

#include "blt_api.h"
#include "bt_sdp_hidden_channel.h"

#include <stdint.h>

extern "C" {
/* A free entry made allocated, or -1. */
int32_t BLT_API_AllocConn(void);
/* The entry in use on DLC btrConn, or -1. The caller holds no entry's lock: each is read
 * under its own, as application threads change them. */
int32_t BLT_API_FindConn(uint16_t btrConn);
/* The entry waiting for a connection on ulId, or -1; locks as BLT_API_FindConn. */
int32_t BLT_API_FindWaitingConn(uint16_t ulId);
/* The caller holds the K7 mutex, not the entry's lock. */
void BLT_API_FreeConn(int32_t handle);
/* The caller holds the entry's lock; *timeoutMs: -1 without limit, other negatives no wait,
 * else the time left is written back. 1 when the deadline expired. */
uint32_t BLT_API_WaitEvent(int32_t handle, int32_t *timeoutMs);
/* Takes the K7 mutex unless this thread holds it (a second-interface call made from a
 * callback on the stack task): whether it was taken, for BLT_API_K7Unlock. */
bool BLT_API_K7Lock(void);
void BLT_API_K7Unlock(bool taken);
/* Posts to BAPI. */
void BLT_API_Post(uint32_t msgId, uint32_t param);
/* Whether h names an entry (0 to 3); a soft assertion otherwise. */
bool BLT_API_CheckHandle(int32_t handle);
/* The hidden server channel for SDP's RFCOMM record (BLT_API_Init registers it). */
extern const BTS_HIDDEN_CHANNEL BLT_API_HiddenChannel;
/* The query lock and event flag, once (BLT_API_Init). */
void BLT_API_Query_Init(void);
/* The query messages of module BAPI. */
void BLT_API_QueryStep(uint32_t msgId, uint32_t param);
/* The data path's steps on the stack task. */
void BLT_API_SendCreditsStep(uint32_t param);
void BLT_API_WriteStep(uint32_t handle);
}
