/* Service discovery of users and their tasks: a queue of pending discoveries served one at a
 * time over the SDP client (retried every 7 s while the controller or the user is busy), the
 * table of 21 search steps a global discovery walks and a partial one walks in part, the
 * translation of what was found into the user's tasks and methods, and the bookkeeping of the
 * tasks that run for each user. Runs under the K7 mutex. */
#pragma once

#include <stdint.h>

#include "bt_sdp_uuid.h"
#include "blt_pum_user.h"

#define BLT_PROFILELIST_SIZE 21u
#define BLT_PUM_MAXREMSUPPPROF 64u
#define BLT_PUM_SDP_QUEUE_SIZE 18u
#define BLT_PUM_SDP_RETRY_MS 7000u
/* The highest service number a partial discovery may name. */
#define BLT_PUM_SDP_MAX_SERVICE 30u

/* One search step: its UUID, the one attribute asked for (0xFFFF: a service search), the task
 * and method a result stands for, and the profile UUID of its descriptor list. */
typedef struct BLT_PUM_SDP_STEP {
    const char *name;
    BtS_UUID_DESC uuid;
    uint16_t attribute;
    uint8_t task;
    uint8_t method;
    uint16_t profile;
} BLT_PUM_SDP_STEP;

typedef struct BLT_PUM_PROF_FOUND {
    uint16_t step;
    uint16_t value;
} BLT_PUM_PROF_FOUND;

typedef struct BLT_PUM_PROF_FOUND_TAB {
    BLT_PUM_PROF_FOUND entry[BLT_PUM_MAXREMSUPPPROF];
    uint16_t count;
} BLT_PUM_PROF_FOUND_TAB;

/* A queued discovery: service 0 global, 1..30 partial; param: the low-layer reference of the
 * connection waiting for it (low byte). */
typedef struct BLT_PUM_SDP_ENTRY {
    uint16_t handle;
    uint32_t service;
    uint32_t param;
    struct BLT_PUM_SDP_ENTRY *next;
    uint8_t used;
} BLT_PUM_SDP_ENTRY;

typedef struct BLT_PUM_SDP_QUEUE {
    BLT_PUM_SDP_ENTRY *head; /* the discovery being run or next to run */
    BLT_PUM_SDP_ENTRY *tail;
    uint16_t count;
} BLT_PUM_SDP_QUEUE;

extern "C" {
/* Hands a link event to the tasks of its user. */
void BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param);
extern const BLT_PUM_SDP_STEP cBLTPUMProfileList[BLT_PROFILELIST_SIZE];
extern BLT_PUM_SDP_QUEUE BLTSDPUserQueue;
extern bool BLTSDPUserRunning;
/* Index of the current step; BLT_PROFILELIST_SIZE once every step was scanned. */
extern uint16_t listscanidx;
extern BLT_PUM_PROF_FOUND_TAB ProfFoundTab;

/* The queue emptied (stack start). */
void BLT_PUM_SDPUserList_Init(void);
/* 1 added, 0 not (duplicate, no free entry, or a service above 30). */
uint32_t BLT_PUM_AddSDPUser(uint16_t user, uint32_t service, uint32_t param);
uint32_t BLT_PUM_AddSDPUserToHead(uint16_t user, uint32_t service, uint32_t param);
/* Takes an entry out of the queue and gives it back to the pool. */
void BLT_PUM_RemoveSDPEntry(BLT_PUM_SDP_ENTRY *entry);
/* Stops the user's discovery, drops its entries and serves the queue. */
void BLT_PUM_DeleteSDPUser(BltUser *user);
/* Asks for a discovery: 0 when none is needed, 1 when one runs or waits. */
uint32_t BLM_USER_StartSDP(uint16_t handle, uint32_t service, uint32_t param);
/* The retry timer: serves the queue on SUP_MSG_TIMER_ONESHOT. */
void BLT_PUM_SDPTimerCb(uint32_t msg, uint32_t param);
/* The discovery state machine and the SDP client's callback; context: the user handle. */
void BLT_PUM_Main_SDProcess(uint16_t handle, uint32_t message, const uint8_t *data, uint16_t length,
                            uint32_t context);

/* Tasks: n is bit n of the user's sets. */
void BLT_PUM_User_SetTasks(BltUser *user, const BLT_PUM_PROF_FOUND_TAB *found,
                           const BLT_PUM_SDP_STEP *steps);
/* 1 when the caller must wait for a discovery. */
uint32_t BLM_USER_AddTask(uint16_t handle, uint32_t task, uint32_t notify, uint32_t method);
void BLM_USER_AddTaskSilently(uint16_t handle, uint32_t task);
void BLM_USER_DeleteTask(uint16_t handle, uint32_t task);
void BLM_USER_EnableTask(uint16_t handle, uint32_t task);
void BLM_USER_DisableTask(uint16_t handle, uint32_t task);
/* 1 when a task that must be waited for (1, 2, 8, 12, 16) was running. */
uint32_t BLT_PUM_User_StopTasks(BltUser *user);
/* Notifies the applications and cancels the start and stop watchdogs as msg requires. */
void BLM_USER_Start_Notify(uint16_t handle, uint32_t msg, uint32_t param);
void BLT_PUM_User_ForwardMessages(uint32_t msgId, uint32_t param);
}
