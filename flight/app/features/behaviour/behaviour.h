/* The behaviour loop: every feature, the engine and the HAL post small messages to one mailbox;
 * the thread "Behaviour" routes each, in order, to its sender's handler pair. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "behaviour_state.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_thread.h"

#define BEHAVIOUR_INLINE_SIZE 32
#define BEHAVIOUR_MAILBOX_CAPACITY 512

/* Sender ids. */
enum {
    BEHAVIOUR_SENDER_SELF = 1,
    BEHAVIOUR_SENDER_ACQCON = 2,
    BEHAVIOUR_SENDER_NETWORK = 3,
    BEHAVIOUR_SENDER_COMMANDS = 4,
    BEHAVIOUR_SENDER_SETTINGS = 5,
    BEHAVIOUR_SENDER_MASS_STORAGE = 8,
    BEHAVIOUR_SENDER_VISION = 13,
    BEHAVIOUR_SENDER_TIMERS = 14,
    BEHAVIOUR_SENDER_NIMBRAL = 17,
    BEHAVIOUR_SENDER_HAL = 18,
};

/* Self message ids. */
enum {
    BEHAVIOUR_SELF_STOP = 1,
    BEHAVIOUR_SELF_INIT_OK = 2,
    BEHAVIOUR_SELF_INIT_FAILED = 3,
};

/* Results. */
enum {
    BEHAVIOUR_OK = 0,
    BEHAVIOUR_ERR_NULL = 1,
    BEHAVIOUR_ERR_ALLOC = 3,
    BEHAVIOUR_ERR_THREAD = 4,
};

/* States. */
enum {
    BEHAVIOUR_STATE_IDLE = 0,
    BEHAVIOUR_STATE_RUNNING = 1,
    BEHAVIOUR_STATE_STOP_REQUESTED = 2,
};

extern "C" {

typedef struct BEHAVIOUR_message_t {
    int32_t sender;
    int32_t id;
    int32_t size;
    /* Null when posted with 0 to 32 bytes, else the heap copy; at dispatch it always points at
     * the payload. */
    void *data;
    uint8_t inline_data[BEHAVIOUR_INLINE_SIZE];
} BEHAVIOUR_message_t;

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(BEHAVIOUR_message_t) == 48, "the board's message is 48 bytes");
#endif

struct project_t;

typedef struct BEHAVIOUR_context_t {
    struct project_t *project;
    sup_mbox2 *mailbox;
    std::atomic<int32_t> state;
    /* Piloting commands handled; taken and reset by the flight-log recorder's thread. */
    std::atomic<uint32_t> pcmd_count;
    BEHAVIOUR_drone_state_t drone;
    BEHAVIOUR_kept_t kept;
} BEHAVIOUR_context_t;

extern sup_thread BEHAVIOUR_Thread_Id;
extern sup_thread_handle BEHAVIOUR_Thread_Handle;

BEHAVIOUR_context_t *BEHAVIOUR_New(struct project_t *project, int *error);
int BEHAVIOUR_Start(BEHAVIOUR_context_t *context);
/* Ends the thread even with a full mailbox, and unregisters the HAL and engine callbacks. */
int BEHAVIOUR_Stop(BEHAVIOUR_context_t *context);
/* Also frees the heap payloads still queued. */
void BEHAVIOUR_Delete(BEHAVIOUR_context_t **context);

/* Never blocks; a full mailbox loses the message (logged). */
void BEHAVIOUR_Post_Message(BEHAVIOUR_context_t *context, int32_t sender, int32_t id,
                            const void *data, int32_t size);
void BEHAVIOUR_Self_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                                 int32_t size);
void NETWORK_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size);
void COMMANDS_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                           int32_t size);
void SETTINGS_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                           int32_t size);
void MassStorage_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                              int32_t size);
void VISION_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size);
int32_t BEHAVIOUR_Lib_Nimbral_Message_Callback(void *context, uint32_t code, const void *data,
                                               int32_t size);
void BEHAVIOUR_Lib_HAL_Message_Callback(void *context, int32_t id, void *data, uint32_t size);
void BEHAVIOUR_Feature_Timers_Callback(int32_t timer_id, void *context);

void BEHAVIOUR_MessageManager_ThreadHandler(void *context);

/* The piloting commands counted since the last call, reset in the same step. */
uint32_t BEHAVIOUR_Take_Pcmd_Count(BEHAVIOUR_context_t *context);

} // extern "C"
