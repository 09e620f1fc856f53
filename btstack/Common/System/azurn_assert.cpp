#include "azurn_assert.h"
#include "azurn_assert_capture.h"

#include "azurn_log.h"
#include "azurn_record.h"

AZURN_RECORD_CALLS(AZURN_ASSERT_CAPTURE, Azurn_RegisterAssertCapture, Azurn_AssertCapture)

extern "C" void azurn_soft_assert(int condition, const char *function, int line, const char *text)
{
    if (condition != 0)
        return;
    if (const AZURN_ASSERT_CAPTURE *capture = Azurn_AssertCapture())
        capture->flush();
    OZL_LOG_COLOR(BT_LOG, SUP_LOG_CRIT, AZURN_LOG_RED,
                  "### AZURN ASSERT ### %s:%d : Condition (%s) is FALSE", function, line, text);
    sup_log_flush_m(nullptr);
}
