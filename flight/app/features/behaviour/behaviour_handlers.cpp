#include "behaviour_handlers.h"

#include "app_log.h"

namespace
{

struct handler_tags {
    int32_t sender;
    int32_t *level;
    const char *tag;
    int32_t *platform_level;
    const char *platform_tag;
    /* Text before each line, for the timers pair that logs under a shared tag. */
    const char *prefix;
    const char *platform_prefix;
};

#define PAIR(sender, tag)                                                                          \
    {sender, &ozl_log_dyn_level_##tag, #tag, &ozl_log_dyn_level_##tag##_PLATFORM,                  \
     #tag "_PLATFORM", "", ""}

const handler_tags handlers[] = {
    PAIR(BEHAVIOUR_SENDER_SELF, BEHAVIOUR_SELF),
    PAIR(BEHAVIOUR_SENDER_ACQCON, BEHAVIOUR_ACQCON),
    PAIR(BEHAVIOUR_SENDER_NETWORK, BEHAVIOUR_NETWORK),
    PAIR(BEHAVIOUR_SENDER_COMMANDS, BEHAVIOUR_COMMANDS),
    PAIR(BEHAVIOUR_SENDER_SETTINGS, BEHAVIOUR_SETTINGS),
    PAIR(BEHAVIOUR_SENDER_MASS_STORAGE, BEHAVIOUR_MASS_STORAGE),
    PAIR(BEHAVIOUR_SENDER_VISION, BEHAVIOUR_VISION),
    {BEHAVIOUR_SENDER_TIMERS, &ozl_log_dyn_level_rezodadavo, "rezodadavo",
     &ozl_log_dyn_level_rezodadavo, "rezodadavo", "BEHAVIOUR_TIMERS: ",
     "BEHAVIOUR_TIMERS_PLATFORM: "},
    PAIR(BEHAVIOUR_SENDER_NIMBRAL, BEHAVIOUR_NIMBRAL),
    PAIR(BEHAVIOUR_SENDER_HAL, BEHAVIOUR_HAL),
};

#undef PAIR

/* The convention checks every handler makes first. */
bool accepted(const handler_tags &h, bool platform, BEHAVIOUR_context_t *context,
              const BEHAVIOUR_message_t *message)
{
    int32_t level = *(platform ? h.platform_level : h.level);
    const char *tag = platform ? h.platform_tag : h.tag;
    const char *prefix = platform ? h.platform_prefix : h.prefix;
    if (context == nullptr || message == nullptr) {
        APP_LOG_AT(level, tag, SUP_LOG_ERR, "%sNull parameter", prefix);
        return false;
    }
    if (message->sender != h.sender) {
        APP_LOG_AT(level, tag, SUP_LOG_ERR, "%sWrong sender ID", prefix);
        return false;
    }
    return true;
}

int32_t payload_word(const BEHAVIOUR_message_t *message)
{
    int32_t word = 0;
    if (message->size >= static_cast<int32_t>(sizeof word))
        __builtin_memcpy(&word, message->data, sizeof word);
    return word;
}

void self_handler(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    switch (message->id) {
    case BEHAVIOUR_SELF_STOP:
        context->state = BEHAVIOUR_STATE_STOP_REQUESTED;
        break;
    case BEHAVIOUR_SELF_INIT_OK:
        APP_LOG(BEHAVIOUR_SELF, SUP_LOG_INFO, " Feature/Lib Init Ok : %d ", payload_word(message));
        break;
    case BEHAVIOUR_SELF_INIT_FAILED:
        APP_LOG(BEHAVIOUR_SELF, SUP_LOG_ERR, " Feature/Lib Init FAILED : %d ",
                payload_word(message));
        break;
    default:
        break;
    }
}

} // namespace

bool BEHAVIOUR_Route(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message)
{
    for (const handler_tags &h : handlers) {
        if (h.sender != message->sender)
            continue;
        if (!accepted(h, false, context, message))
            return true;
        if (h.sender == BEHAVIOUR_SENDER_SELF)
            self_handler(context, message);
        /* The platform handlers have no product ids yet: checks only. */
        accepted(h, true, context, message);
        return true;
    }
    return false;
}
