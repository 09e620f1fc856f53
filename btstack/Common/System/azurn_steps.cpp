/*
 * Walks a table of steps front to back, logging failures without stopping.
 */
#include "azurn_steps.h"

#include "azurn_log.h"

void Azurn_RunSteps(const AzurnStep *steps, size_t count, const char *stage)
{
    for (size_t i = 0; i < count; ++i)
        if (!steps[i].run())
            OZL_LOG(BT_AZURN, SUP_LOG_ERR, "%s: %s failed", stage, steps[i].name);
}
