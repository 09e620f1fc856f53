#include "azurn_assert.h"

#include "azurn_hcidump.h"
#include "azurn_log.h"

extern "C" void azurn_soft_assert(int condition, const char *function, int line, const char *text)
{
    if (condition != 0)
        return;
    Azurn_HciDump_Flush();
    OZL_LOG_COLOR(BT_LOG, SUP_LOG_CRIT, AZURN_LOG_RED,
                  "### AZURN ASSERT ### %s:%d : Condition (%s) is FALSE", function, line, text);
    sup_log_flush_m(nullptr);
}
