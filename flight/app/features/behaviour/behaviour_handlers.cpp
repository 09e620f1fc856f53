/*
 * Dispatches each message by its sender number through one constant table. A row joins the
 * sender's handler with two sets of log settings, one for the handler and one for its platform
 * counterpart. BEHAVIOUR_Route finds the row and calls the handler; the handlers defined here then
 * call BEHAVIOUR_Accepted, which looks up the same row to learn under which tag and level a
 * refusal is logged. A new sender therefore needs a row before either function can serve it.
 */
#include "behaviour_handlers.h"

#include <string.h>

#include "app_log.h"

namespace
{

typedef void (*handler_t)(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);

struct handler_pair {
    int32_t sender;
    handler_t handler;
    // Held as a pointer and read at each check, so a level changed while running takes effect at
    // the next message.
    int32_t *level;
    const char *tag;
    int32_t *platform_level;
    const char *platform_tag;
    /* Text before each line, for the timers pair that logs under a shared tag. */
    const char *prefix;
    const char *platform_prefix;
};

void self_handler(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);
void acqcon_handler(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);

// The tag is pasted into variable names, so a row made this way needs both ozl_log_dyn_level_<tag>
// and its _PLATFORM twin to exist.
#define PAIR(sender, handler, tag)                                                                 \
    {                                                                                              \
        sender, handler, &ozl_log_dyn_level_##tag, #tag, &ozl_log_dyn_level_##tag##_PLATFORM,      \
            #tag "_PLATFORM", "", ""                                                               \
    }

const handler_pair handlers[] = {
    PAIR(BEHAVIOUR_SENDER_SELF, self_handler, BEHAVIOUR_SELF),
    PAIR(BEHAVIOUR_SENDER_ACQCON, acqcon_handler, BEHAVIOUR_ACQCON),
    PAIR(BEHAVIOUR_SENDER_NETWORK, BEHAVIOUR_Feature_Network_Message_Process, BEHAVIOUR_NETWORK),
    PAIR(BEHAVIOUR_SENDER_COMMANDS, BEHAVIOUR_Feature_Commands_Message_Process, BEHAVIOUR_COMMANDS),
    PAIR(BEHAVIOUR_SENDER_SETTINGS, BEHAVIOUR_Feature_Settings_Message_Process, BEHAVIOUR_SETTINGS),
    PAIR(BEHAVIOUR_SENDER_MASS_STORAGE, BEHAVIOUR_Feature_MassStorage_Message_Process,
         BEHAVIOUR_MASS_STORAGE),
    PAIR(BEHAVIOUR_SENDER_VISION, BEHAVIOUR_Feature_Vision_Message_Process, BEHAVIOUR_VISION),
    {BEHAVIOUR_SENDER_TIMERS, BEHAVIOUR_Feature_Timers_Message_Process,
     &ozl_log_dyn_level_rezodadavo, "rezodadavo", &ozl_log_dyn_level_rezodadavo, "rezodadavo",
     "BEHAVIOUR_TIMERS: ", "BEHAVIOUR_TIMERS_PLATFORM: "},
    PAIR(BEHAVIOUR_SENDER_NIMBRAL, BEHAVIOUR_Lib_Nimbral_Message_Process, BEHAVIOUR_NIMBRAL),
    PAIR(BEHAVIOUR_SENDER_HAL, BEHAVIOUR_Lib_HAL_Message_Process, BEHAVIOUR_HAL),
};

#undef PAIR

// Returns the first match, so a second row for the same sender would never be reached.
const handler_pair *pair_of(int32_t sender)
{
    for (const handler_pair &h : handlers)
        if (h.sender == sender)
            return &h;
    return nullptr;
}

/* The self and acquisition-control platform handlers have no ids: checks only. */
void self_handler(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_SELF, false, context, message))
        return;
    switch (message->id) {
    case BEHAVIOUR_SELF_STOP:
        // Stopping is only recorded in the state here; the handler itself ends nothing.
        context->state = BEHAVIOUR_STATE_STOP_REQUESTED;
        break;
    case BEHAVIOUR_SELF_INIT_OK:
        APP_LOG(BEHAVIOUR_SELF, SUP_LOG_INFO, " Feature/Lib Init Ok : %d ",
                BEHAVIOUR_Payload<int32_t>(message));
        break;
    case BEHAVIOUR_SELF_INIT_FAILED:
        APP_LOG(BEHAVIOUR_SELF, SUP_LOG_ERR, " Feature/Lib Init FAILED : %d ",
                BEHAVIOUR_Payload<int32_t>(message));
        break;
    default:
        break;
    }
    BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_SELF, true, context, message);
}

void acqcon_handler(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message)
{
    if (BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_ACQCON, false, context, message))
        BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_ACQCON, true, context, message);
}

} // namespace

bool BEHAVIOUR_Accepted(int32_t sender, bool platform, const BEHAVIOUR_context_t *context,
                        const BEHAVIOUR_message_t *message)
{
    // The lookup result is used unchecked, so the sender passed in must have a row in the table.
    // It is the handler's own constant, not the number found in the message.
    const handler_pair &h = *pair_of(sender);
    int32_t level = *(platform ? h.platform_level : h.level);
    const char *tag = platform ? h.platform_tag : h.tag;
    const char *prefix = platform ? h.platform_prefix : h.prefix;
    if (context == nullptr || message == nullptr) {
        APP_LOG_AT(level, tag, SUP_LOG_ERR, "%sNull parameter", prefix);
        return false;
    }
    if (message->sender != sender) {
        APP_LOG_AT(level, tag, SUP_LOG_ERR, "%sWrong sender ID", prefix);
        return false;
    }
    return true;
}

const char *BEHAVIOUR_Payload_Text(const BEHAVIOUR_message_t *message, char *out, size_t size)
{
    size_t length = 0;
    // The search for the terminator is bounded by the payload size, so a payload without one is
    // still read within its limits.
    if (message->data != nullptr && message->size > 0)
        length =
            strnlen(static_cast<const char *>(message->data), static_cast<size_t>(message->size));
    // Cuts a long text to leave room for the terminator: 10 characters into a buffer of 8 keep 7.
    // The size must be at least 1, since size - 1 would wrap round at 0.
    if (length >= size)
        length = size - 1;
    if (length > 0)
        memcpy(out, message->data, length);
    out[length] = '\0';
    return out;
}

// The message must not be null, as its sender is read before any check. True means that a handler
// was called, not that it accepted or acted on the message.
bool BEHAVIOUR_Route(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message)
{
    const handler_pair *h = pair_of(message->sender);
    if (h == nullptr)
        return false;
    h->handler(context, message);
    return true;
}
