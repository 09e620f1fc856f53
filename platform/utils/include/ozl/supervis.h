/* The supervisor: message-driven modules. A module is a numbered slot with a handler; messages
 * posted to it by number are handed to the handler one at a time, in posting order, by the
 * module's dispatcher thread. A host module owns a thread and a queue that the modules it
 * hosts share. The K7 mutex is the one process-wide lock under which K7 modules, K7 timer
 * callbacks and UART receive callbacks run, so that a stack of many modules runs as if it had
 * one thread. It is error-checking: its holder must not take it again, and it is taken
 * before any queue or timer-slot lock. */
#ifndef OZL_SUPERVIS_H
#define OZL_SUPERVIS_H

#include <stdint.h>

#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SUP_MAX_TASKS 32
/* Pending messages of the whole process. */
#define SUP_MAX_MESSAGES 60
/* Smallest stack of a dispatcher thread. */
#define SUP_TASK_STACK_SIZE 16144

/* Message ids from 0x01000000 belong to the platform. */
#define SUP_MSG_PLATFORM 0x01000000u
/* Left in the outputs of sup_get_message by a failed wait. */
#define SUP_MSG_GET_FAILED 0x0100000Bu
/* Any parameter, for sup_undo_message. */
#define SUP_ANY_PARAM 0xFFFFFFFFu

enum {
    MODULE_MODE_K7_MUTEX = 0, /* own queue and dispatcher; handler called under the K7 mutex */
    MODULE_MODE_THREAD = 1,   /* own queue and dispatcher; handler called without it */
    MODULE_MODE_J5 = 2,       /* own queue; the handler is the thread body (sup_module_body) */
    MODULE_MODE_HOSTED = 3,   /* the host's queue and thread, under K7 when the host's mode is 0 */
};

/* The handler of modes 0, 1 and 3. */
typedef void (*sup_module_handler)(uint32_t msg_id, uint32_t param);
/* The thread body of a mode-2 module, given as its handler through SUP_MODULE_BODY; it
 * receives the module id and takes its messages with sup_get_message. */
typedef void (*sup_module_body)(uint32_t module_id);
#define SUP_MODULE_BODY(body) ((sup_module_handler)(void (*)(void))(sup_module_body)(body))

typedef struct SUP_MESSAGE {
    uint32_t target; /* the id posted to: the hosted module, not its host */
    uint32_t msg_id;
    uint32_t param;
} SUP_MESSAGE;

/* The queue of a module of modes 0 to 2. */
typedef struct SUP_TINFO {
    sup_sem pending; /* messages the dispatcher has yet to take */
    int32_t head;
    int32_t count;
    SUP_MESSAGE ring[SUP_MAX_MESSAGES];
    sup_thread_handle thread;
    sup_thread thread_record;
    sup_mutex lock; /* guards head, count and ring */
} SUP_TINFO;

/* The slot in use marker of the next field. */
#define SUP_TASK_IN_USE ((struct SUP_TASKINFO *)-1)

typedef struct SUP_TASKINFO {
    uint32_t id;
    const char *name; /* not copied; the dispatcher thread's name */
    sup_module_handler handler;
    int32_t priority;
    int32_t mode;
    SUP_TINFO *tinfo; /* null for hosted modules and free slots */
    uint32_t host;    /* hosted modules only */
    struct SUP_TASKINFO *next;
} SUP_TASKINFO;

/* One module for sup_init_modules. The first word is the priority, or for a hosted module the
 * address of the variable that holds the host's id: it has the width of a pointer. */
typedef struct SUP_MODULE_DESC {
    intptr_t priority_or_host;
    sup_module_handler handler;
    int32_t mode;
    uint32_t *id;
    const char *name;
} SUP_MODULE_DESC;

extern SUP_TASKINFO sup_tasks[SUP_MAX_TASKS];
extern SUP_TASKINFO *sup_free_tasks;
extern uint32_t sup_tasks_count;
extern sup_mutex sup_k7mutex;
/* The platform record of the K7 holder (null when free, or held by a thread without one). */
extern sup_thread_handle sup_k7mutex_owner;
/* One token per message that may still be posted. */
extern sup_sem sup_msg_pool;

/* Clears the slots and the pool; once, before anything else of this file. */
void sup_init(void);
/* Starts one module; stack must be null, stack_size 0 for the default. Always 0. */
int sup_start_module_stack(intptr_t priority_or_host, sup_module_handler handler, int32_t mode,
                           uint32_t *id, const char *name, void *stack, uint32_t stack_size);
/* Starts the modules in order and stops at the first non-zero result, which it returns. */
int sup_init_modules(const SUP_MODULE_DESC *modules, int count);

/* 0; -1 for an id above 31, a free slot or a hosted module whose host is free; 11 when the
 * process has SUP_MAX_MESSAGES messages pending. */
int sup_post_message(uint32_t module, uint32_t msg_id, uint32_t param);
/* Calls the module's handler at once on the caller's thread, without lock or queue. */
void sup_send_message_now(uint32_t module, uint32_t msg_id, uint32_t param);
/* Mode 2: waits for the module's next message. */
void sup_get_message(uint32_t module, uint32_t *msg_id, uint32_t *param);
/* Removes every pending message of the module with that id (and parameter, unless
 * SUP_ANY_PARAM). */
void sup_undo_message(uint32_t module, uint32_t msg_id, uint32_t param);
/* Not supported: logs and does nothing. */
void sup_undo_all_messages_except_reveil(void);
/* Pending messages of the module (of a hosted module: those posted to it). */
int sup_peek_message_count(uint32_t module);
int sup_peek_message_count_id(uint32_t module, uint32_t msg_id);
/* Discards the module's pending messages; the module keeps running. */
void sup_stop_module(uint32_t module);
/* Ends the module (joins its dispatcher) and frees its slot; hosted modules before their host. */
void sup_destroy_module(uint32_t module);
/* The thread of a mode-2 module; null for a bad id or a free slot. */
sup_thread_handle sup_get_thread_handle(uint32_t module);

void sup_k7mutex_lock(void);
void sup_k7mutex_unlock(void);
/* 1 when the calling thread holds the K7 mutex, else 0. */
int sup_k7mutex_is_taken(void);

#ifdef __cplusplus
}
#endif

#endif
