/* The OBEX job queue: everything done for a connection outside its caller's thread, run by
 * three workers one job at a time under the K7 mutex. Jobs of one slot run in their order and
 * never two at once; a slot can be blocked without holding up the other. Each slot has a
 * fixed pool of records; when it runs low the lower layer is asked to pause. */
#pragma once

#include <stdint.h>

#include "blm_pool.h"
#include "bto_conn.h"

#define BTO_JOB_POOL_SIZE 25u
#define BTO_JOB_QUEUE_SIZE (BTO_MAX_CONN * BTO_JOB_POOL_SIZE)
#define BTO_JOB_WORKERS 3u
#define BTO_JOB_STACK_SIZE 16384u
/* Free records of a slot under which its lower layer pauses (5 or more jobs outstanding). */
#define BTO_JOB_PAUSE_BELOW 21u

/* Kinds. */
#define BTO_JOB_ALLOCATED 0u
#define BTO_JOB_EVENT 1u
#define BTO_JOB_DATA 2u
#define BTO_JOB_RESEND 3u
#define BTO_JOB_DISPOSED 4u

/* Events the job kinds raise themselves. */
#define BTO_EVT_ALLOCATED 0u
#define BTO_EVT_DISPOSED 1u
#define BTO_EVT_NONE 0xFFFFu

typedef struct BTO_JOB {
    BLM_PNODE link; /* on its slot's pool or on the queue */
    uint16_t slot;  /* BTO_NONE while free */
    uint32_t kind;
    BTO_PACKET *packet; /* one reference while queued */
    uint32_t event;
    uint16_t parameter;
    uint32_t role;
    BtO_ClientCallback clientCb;
    BtO_ServerCallback serverCb;
    uint32_t userData;
} BTO_JOB;

typedef struct BTO_JOB_LIST {
    BLM_PNODE *first;
    BLM_PNODE *last;
    uint32_t count;
    uint32_t capacity;
} BTO_JOB_LIST;

extern "C" {
uint32_t BtO_JOB_Init(void);
void BtO_JOB_AddJob(uint16_t slot, BTO_PACKET *packet, uint32_t kind, uint32_t event,
                    uint16_t parameter);
/* Drops the slot's data and resend jobs and its events 2 to 18. */
void BtO_JOB_FlushObexTraffic(uint16_t slot);
void BtO_JOB_ClearJobs(uint16_t slot);
void BtO_JOB_Reset(uint16_t slot);
void BtO_JOB_BlockRateControl(uint16_t slot);
void BtO_JOB_UnBlockRateControl(uint16_t slot);

uint32_t BtO_JOB_IsInProgress(uint16_t slot);
void BtO_JOB_SetInProgress(uint16_t slot);
void BtO_JOB_ClearInProgress(uint16_t slot);
uint32_t BtO_JOB_IsBlocked(uint16_t slot);
void BtO_JOB_SetBlocked(uint16_t slot);
void BtO_JOB_ClearBlocked(uint16_t slot);

BTO_JOB *BtO_JOB_Allocate(uint16_t slot);
void BtO_JOB_Free(BTO_JOB *job);
/* The worker's steps: 1 with a job to run, 0 for a spare wake-up. */
uint32_t BtO_JOB_GetJob(BTO_JOB **job);
void BtO_JOB_ReleaseJob(BTO_JOB *job);
void BtO_JOB_WaitForJob(void);
void BtO_JOB_EnableJobWorker(void);
void BtO_JOB_DisableJobWorker(void);
void BtO_JOB_ThreadMain(void *index);
/* At the stack's end: the workers finish their job and end; queued jobs stay. */
void BtO_JOB_ThreadExit(void);
void BtO_JOB_ThreadDelete(void);
void BtO_JOB_ProcessJob(BTO_JOB *job);
void BtO_JOB_ProcessClientJob(BTO_JOB *job);
void BtO_JOB_ProcessServerJob(BTO_JOB *job);
void BtO_JOB_Debug(void);

void BtO_EVENT_NotifyClient(uint16_t slot, uint32_t event, BTO_PACKET *packet, uint32_t parameter,
                            BtO_ClientCallback callback, uint32_t userData);
void BtO_EVENT_NotifyServer(uint16_t slot, uint32_t event, BTO_PACKET *packet, uint16_t parameter,
                            BtO_ServerCallback callback, uint32_t userData);
}
