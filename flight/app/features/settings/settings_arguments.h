/* What the settings operations share: their keys and their argument check. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "app_log.h"

/* "section.name". */
struct settings_key {
    char text[80];
    settings_key(const char *section, const char *name)
    {
        snprintf(text, sizeof text, "%s.%s", section, name);
    }
};

/* False, with "NULL parameter" under the tag, when either pointer is null. */
inline bool settings_arguments(int32_t level, const char *tag, const void *context,
                               const void *pointer)
{
    if (context != nullptr && pointer != nullptr)
        return true;
    APP_LOG_AT(level, tag, SUP_LOG_ERR, "NULL parameter");
    return false;
}
