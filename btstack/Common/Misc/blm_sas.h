/* Task pipes: a queue of tasks served by a pool of worker threads of its own, with a table of
 * links to other pipes. A worker binds a ready task to its link and the link's destination
 * pipe, has the destination process it, and hands it back to the client through the pipe's
 * operations. The client calls taskAlloc, taskQueue and taskCancel holding the shared lock
 * and then the thread lock; pipeDestroy holding the lock of the pipe's condition (the thread
 * lock of a downstream pipe, the shared lock of an upstream one). */
#pragma once

#include <stdint.h>

#include "ozl/sup_cond.h"
#include "ozl/sup_mutex.h"

enum {
    BLM_SAS_E_SUCCESS = 0,
    BLM_SAS_E_PARAM = -2,     /* bad argument or unknown method */
    BLM_SAS_E_NOLINKS = -3,   /* no free link entry */
    BLM_SAS_E_STATE = -4,     /* not open, or closing and the method is not 1 or 3 */
    BLM_SAS_E_NOTFOUND = -6,  /* no link held the task (release status) */
    BLM_SAS_E_EXISTS = -7,    /* the link already exists */
    BLM_SAS_E_NOLINK = -8,    /* no link, or the link has no destination */
    BLM_SAS_E_NORESERVE = -9, /* link open without a reserved entry */
    BLM_SAS_E_ABORTED = -10,  /* the task was aborted */
    BLM_SAS_E_NOTQUEUED = -11,
};

/* What binding a ready task gives (a destination's accept, the pipe's binding), 0 or more;
 * negative: an error above. */
enum {
    BLM_SAS_B_PROCESS = 0,          /* process under one lock */
    BLM_SAS_B_NOTHING = 1,          /* nothing to process */
    BLM_SAS_B_PROCESS_UNLOCKED = 2, /* process with the pipe's locks dropped */
    BLM_SAS_B_PARKED = 3,           /* parked until its link is free or open */
};

enum {
    BLM_SAS_M_OPEN = 1,
    BLM_SAS_M_CLOSE = 2,
    BLM_SAS_M_ABORT = 3,
    BLM_SAS_M_SC = 4,
    BLM_SAS_M_WORK = 5,
};

enum {
    BLM_SAS_F_ACTIVE = 0x1,   /* ready to be picked */
    BLM_SAS_F_PROCESS = 0x4,  /* bound and processed, or parked behind a busy link */
    BLM_SAS_F_WAITLINK = 0x8, /* link open parked until the destination pipe exists */
};

enum {
    BLM_SAS_S_EXIT = 0,
    BLM_SAS_S_OPEN = 0x1,
    BLM_SAS_S_NOLINK = 0x2,   /* no link is established */
    BLM_SAS_S_IDLE = 0x4,     /* no ready task */
    BLM_SAS_S_QLINK = 0x8,    /* a link open waits for its destination pipe */
    BLM_SAS_S_WAITING = 0x10, /* a task waits for a busy link */
    BLM_SAS_S_CLOSING = 0x20,
};

typedef struct BLM_SAS_CONFIG_T {
    uint32_t priority;
    uint32_t taskcount;
    uint32_t threadcount;
    uint32_t stacksize;
    uint32_t linkcount;
    uint8_t upstream;
    const char *name;
} BLM_SAS_CONFIG_T;

typedef struct BLM_SAS_SDP_T {
    sup_mutex *psdp; /* the shared lock, always taken first */
    sup_mutex *threadlock;
    sup_cond *wakeup; /* bound to psdp: a thread gave way or finished a task */
} BLM_SAS_SDP_T;

typedef struct BLM_SAS_PIPE_T BLM_SAS_PIPE_T;

typedef struct BLM_SAS_TASK_T {
    uint32_t method;
    uint32_t id;
    uint32_t flags;
    uintptr_t words[5];
    BLM_SAS_PIPE_T **dest; /* where the destination pipe is kept (methods 1 and 2) */
    uintptr_t word;
} BLM_SAS_TASK_T;

extern const BLM_SAS_TASK_T BLM_SAS_TASK_EMPTY;

typedef int32_t (*BLM_SAS_OP)(BLM_SAS_TASK_T *task, int32_t arg);

/* accept, process and release are called on the destination's operations, complete and
 * abort on the task's own pipe; none may take the pipe's locks. */
typedef struct BLM_SAS_OPS_T {
    BLM_SAS_OP accept;  /* BLM_SAS_B_*: bound */
    BLM_SAS_OP process; /* its result goes to complete */
    BLM_SAS_OP release; /* BLM_SAS_E_SUCCESS, or BLM_SAS_E_NOTFOUND when no link held it */
    BLM_SAS_OP complete;
    BLM_SAS_OP abort; /* BLM_SAS_E_ABORTED; must not fail */
} BLM_SAS_OPS_T;

typedef struct BLM_SAS_LINK_T {
    uint32_t idx; /* destination id; 0 with a dest is the default link */
    BLM_SAS_PIPE_T **dest;
    BLM_SAS_TASK_T *task;
} BLM_SAS_LINK_T;

extern "C" {
/* A pipe with its threads running, or null. */
BLM_SAS_PIPE_T *BLM_SAS_pipeInit(const BLM_SAS_CONFIG_T *config, const BLM_SAS_SDP_T *sdp,
                                 const BLM_SAS_OPS_T *ops);
/* Drains, closes the links (force: aborts what is queued), stops the threads and frees the
 * pipe, clearing *ppipe: 0; -2 no pipe; -4 not open or already closing. */
int32_t BLM_SAS_pipeDestroy(BLM_SAS_PIPE_T **ppipe, int32_t force);
/* A free task, reset; null when the pipe is missing, not open or has none left. */
BLM_SAS_TASK_T *BLM_SAS_taskAlloc(BLM_SAS_PIPE_T *pipe);
/* 0 when queued; -2, -3, -4, -7, -8. */
int32_t BLM_SAS_taskQueue(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task);
/* Gives back a task taken and not queued: 0; -2 for a null argument. */
int32_t BLM_SAS_taskCancel(BLM_SAS_PIPE_T *pipe, BLM_SAS_TASK_T *task);
/* The pipe's threadflags, for its clients' diagnostics. */
uint32_t BLM_SAS_pipeFlags(const BLM_SAS_PIPE_T *pipe);
}
