/* How the command callbacks reach the behaviour: a post as sender 4, its payload copied. */
#pragma once

#include <string.h>

#include "app_log.h"
#include "behaviour.h"
#include "commands_context.h"

/* The callback's context, or null with the line logged. */
inline COMMANDS_context_t *COMMANDS_Checked(void *custom)
{
    auto *context = static_cast<COMMANDS_context_t *>(custom);
    if (context == nullptr)
        APP_LOG(COMMANDS, SUP_LOG_ERR, "NULL parameter");
    return context;
}

inline void COMMANDS_Post(void *custom, int32_t id, const void *data = nullptr, int32_t size = 0)
{
    if (COMMANDS_context_t *context = COMMANDS_Checked(custom))
        COMMANDS_Post_Message(context->behaviour, id, data, size);
}

template <typename T> void COMMANDS_Post_Value(void *custom, int32_t id, T value)
{
    COMMANDS_Post(custom, id, &value, sizeof value);
}

/* With its terminating zero. */
inline void COMMANDS_Post_Text(void *custom, int32_t id, const char *text)
{
    COMMANDS_Post(custom, id, text, static_cast<int32_t>(strlen(text) + 1));
}
