/*
 * Brings messages from many callers to one thread, which handles them one after the other. The
 * calls go in the order New, Start, Stop, Delete: New builds the context and its mailbox, Start
 * connects the timer, engine and HAL callbacks and lets the loop run, Stop disconnects the engine
 * and the HAL and queues a stop message, and Delete releases what is still queued. A post copies
 * its payload, into the message itself up to 32 bytes and onto the heap above that, so the sender
 * may reuse its buffer at once. The loop frees the heap copy after routing.
 */
#include "behaviour.h"

#include <stdlib.h>
#include <string.h>

#include "app_log.h"
#include "behaviour_handlers.h"
#include "hal_message.h"
#include "nimbral.h"
#include "ozl/sup_time.h"
#include "project.h"
#include "timers.h"

#define BEHAVIOUR_STACK_SIZE 20480
// Keeps a mailbox that fails repeatedly from turning the loop into a busy one that floods the log.
#define BEHAVIOUR_READ_ERROR_PAUSE_MS 100

// One thread for the whole program, not one per context, so only one context can be running at a
// time.
sup_thread BEHAVIOUR_Thread_Id;
sup_thread_handle BEHAVIOUR_Thread_Handle;

namespace
{

/* Heap payloads still queued are freed with their message. */
void drain(sup_mbox2 *mailbox)
{
    // Reads without blocking until the mailbox is empty. The loop must have ended by then, or the
    // two would compete for messages.
    BEHAVIOUR_message_t message;
    while (sup_mbox2_tryget(mailbox, &message) == 0)
        if (message.size > BEHAVIOUR_INLINE_SIZE)
            free(message.data);
}

} // namespace

extern "C" {

// Returns null on failure, with the reason in error, which may itself be null.
BEHAVIOUR_context_t *BEHAVIOUR_New(project_t *project, int *error)
{
    int result = BEHAVIOUR_OK;
    BEHAVIOUR_context_t *context = nullptr;
    if (project == nullptr) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "NULL parameter");
        result = BEHAVIOUR_ERR_NULL;
    } else {
        context = new (std::nothrow) BEHAVIOUR_context_t{};
        if (context != nullptr) {
            context->project = project;
            BEHAVIOUR_State_Init(&context->drone, &context->kept);
            context->mailbox = static_cast<sup_mbox2 *>(calloc(1, sizeof(sup_mbox2)));
        }
        // The tests run left to right, so a missing context or mailbox is caught before it is
        // used. One branch cleans up after all three failures; freeing a null mailbox and deleting
        // a null context do nothing.
        if (context == nullptr || context->mailbox == nullptr ||
            sup_mbox2_create(context->mailbox, sizeof(BEHAVIOUR_message_t),
                             BEHAVIOUR_MAILBOX_CAPACITY) != 0) {
            APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Could not create Behaviour MessageBox");
            if (context != nullptr)
                free(context->mailbox);
            delete context;
            context = nullptr;
            result = BEHAVIOUR_ERR_ALLOC;
        }
    }
    if (error != nullptr)
        *error = result;
    return context;
}

int BEHAVIOUR_Start(BEHAVIOUR_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Null context");
        return BEHAVIOUR_ERR_NULL;
    }
    // Timers are optional; without them the loop still serves the other senders.
    if (context->project != nullptr && context->project->timers != nullptr)
        TIMERS_Set_Callback(context->project->timers, BEHAVIOUR_Feature_Timers_Callback, context);
    NIMBRAL_set_message_callback(context, BEHAVIOUR_Lib_Nimbral_Message_Callback);
    HAL_set_message_callback(context, BEHAVIOUR_Lib_HAL_Message_Callback);
    if (sup_thread_create(&BEHAVIOUR_Thread_Handle, &BEHAVIOUR_Thread_Id, 0,
                          BEHAVIOUR_MessageManager_ThreadHandler, context, BEHAVIOUR_STACK_SIZE,
                          "Behaviour") != 0) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Failed to create Behaviour thread");
        return BEHAVIOUR_ERR_THREAD;
    }
    // Must come before the resume: the thread checks the state first and returns at once unless it
    // is RUNNING.
    context->state = BEHAVIOUR_STATE_RUNNING;
    sup_thread_resume(BEHAVIOUR_Thread_Handle);
    return BEHAVIOUR_OK;
}

int BEHAVIOUR_Stop(BEHAVIOUR_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Null context");
        return BEHAVIOUR_ERR_NULL;
    }
    /* Nobody may call into a context that is about to be freed. */
    HAL_set_message_callback(nullptr, nullptr);
    NIMBRAL_set_message_callback(nullptr, nullptr);
    /* The running loop makes room, so a full mailbox only delays the stop message. */
    BEHAVIOUR_message_t stop{};
    stop.sender = BEHAVIOUR_SENDER_SELF;
    stop.id = BEHAVIOUR_SELF_STOP;
    // Put directly because BEHAVIOUR_Post_Message gives up on a full mailbox, which would lose the
    // stop. Messages queued earlier are still handled first.
    sup_mbox2_put(context->mailbox, &stop);
    sup_thread_delete(BEHAVIOUR_Thread_Handle);
    context->state = BEHAVIOUR_STATE_IDLE;
    return BEHAVIOUR_OK;
}

// Takes the address of the caller's pointer so that it can be set to null, which makes a second
// call harmless. Call it after BEHAVIOUR_Stop, since the loop reads the mailbox freed here.
void BEHAVIOUR_Delete(BEHAVIOUR_context_t **context)
{
    if (context == nullptr || *context == nullptr)
        return;
    drain((*context)->mailbox);
    sup_mbox2_destroy((*context)->mailbox);
    free((*context)->mailbox);
    delete *context;
    *context = nullptr;
}

void BEHAVIOUR_Post_Message(BEHAVIOUR_context_t *context, int32_t sender, int32_t id,
                            const void *data, int32_t size)
{
    // Null data is accepted with size 0 only; that is how messages without a payload are posted.
    if (context == nullptr || size < 0 || (data == nullptr && size != 0)) {
        APP_LOG(BEHAVIOUR_MESSAGES, SUP_LOG_ERR, "Invalid data (ctx=%p ; dataSize=%d ; data=%p)",
                static_cast<void *>(context), size, data);
        return;
    }
    BEHAVIOUR_message_t message{};
    message.sender = sender;
    message.id = id;
    message.size = size;
    // 32 bytes still travel inside the message, 33 go to the heap. For the inline case data stays
    // null, because the address of this local copy would mean nothing to the receiver.
    if (size > BEHAVIOUR_INLINE_SIZE) {
        message.data = malloc(static_cast<size_t>(size));
        if (message.data == nullptr)
            return;
        memcpy(message.data, data, static_cast<size_t>(size));
    } else if (size > 0) {
        memcpy(message.inline_data, data, static_cast<size_t>(size));
    }
    if (sup_mbox2_tryput(context->mailbox, &message) != 0) {
        APP_LOG(BEHAVIOUR_MESSAGES, SUP_LOG_ERR,
                "BEHAVIOUR mailbox full - Failed to send message %d from %d", id, sender);
        // The mailbox did not take the message, so the heap copy still belongs to this call. For
        // an inline payload the pointer is null and the free does nothing.
        free(message.data);
    }
}

// Lets a handler queue further work behind the messages already waiting instead of nesting it in
// the current one.
void BEHAVIOUR_Self_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                                 int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_SELF, id, data, size);
}

void NETWORK_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_NETWORK, id, data, size);
}

void COMMANDS_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_COMMANDS, id, data, size);
}

void SETTINGS_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_SETTINGS, id, data, size);
}

void MassStorage_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data,
                              int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_MASS_STORAGE, id, data, size);
}

void VISION_Post_Message(BEHAVIOUR_context_t *context, int32_t id, const void *data, int32_t size)
{
    BEHAVIOUR_Post_Message(context, BEHAVIOUR_SENDER_VISION, id, data, size);
}

int32_t BEHAVIOUR_Lib_Nimbral_Message_Callback(void *context, uint32_t code, const void *data,
                                               int32_t size)
{
    BEHAVIOUR_Post_Message(static_cast<BEHAVIOUR_context_t *>(context), BEHAVIOUR_SENDER_NIMBRAL,
                           static_cast<int32_t>(code), data, size);
    return 0;
}

// A size too large for int32_t turns negative in the cast and is refused by the check in
// BEHAVIOUR_Post_Message.
void BEHAVIOUR_Lib_HAL_Message_Callback(void *context, int32_t id, void *data, uint32_t size)
{
    BEHAVIOUR_Post_Message(static_cast<BEHAVIOUR_context_t *>(context), BEHAVIOUR_SENDER_HAL, id,
                           data, static_cast<int32_t>(size));
}

// The timer's id becomes the message id, so the handler can tell timers apart without a payload.
void BEHAVIOUR_Feature_Timers_Callback(int32_t timer_id, void *context)
{
    BEHAVIOUR_Post_Message(static_cast<BEHAVIOUR_context_t *>(context), BEHAVIOUR_SENDER_TIMERS,
                           timer_id, nullptr, 0);
}

void BEHAVIOUR_MessageManager_ThreadHandler(void *arg)
{
    auto *context = static_cast<BEHAVIOUR_context_t *>(arg);
    if (context == nullptr) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Null context");
        return;
    }
    if (context->state != BEHAVIOUR_STATE_RUNNING) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Behaviour not yet started");
        context->state = BEHAVIOUR_STATE_IDLE;
        return;
    }
    // Tested between messages, so the one in hand is finished first. What is queued behind the
    // stop stays there for BEHAVIOUR_Delete.
    while (context->state != BEHAVIOUR_STATE_STOP_REQUESTED) {
        BEHAVIOUR_message_t message;
        if (sup_mbox2_get(context->mailbox, &message) != 0) {
            APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Error reading mbox");
            sup_thread_delay(BEHAVIOUR_READ_ERROR_PAUSE_MS);
            continue;
        }
        // Set only now, because inline_data lives in this local copy. An empty message keeps its
        // null pointer.
        if (message.size > 0 && message.size <= BEHAVIOUR_INLINE_SIZE)
            message.data = message.inline_data;
        if (!BEHAVIOUR_Route(context, &message))
            APP_LOG(BEHAVIOUR, SUP_LOG_ERR,
                    " Unknown message : %d from Unknown sender %d (data size = %d)", message.id,
                    message.sender, message.size);
        // The size alone tells a heap payload from an inline one, and freeing the latter would
        // corrupt the heap. A null pointer here leaves nothing to free.
        if (message.size > BEHAVIOUR_INLINE_SIZE && message.data != nullptr) {
            free(message.data);
            message.data = nullptr;
            message.size = 0;
        }
    }
    context->state = BEHAVIOUR_STATE_IDLE;
}

uint32_t BEHAVIOUR_Take_Pcmd_Count(BEHAVIOUR_context_t *context)
{
    // Reading and resetting in one atomic exchange loses no command counted in between: after 12
    // commands one call gives 12 and the next 0.
    return context == nullptr ? 0 : context->pcmd_count.exchange(0);
}

} // extern "C"
