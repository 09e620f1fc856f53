/*
 * Reports a failed check by flushing the capture, writing one critical line and flushing the log,
 * then returns to the caller; a condition that holds costs only the test.
 */
#include "azurn_assert.h"
#include "azurn_assert_capture.h"

#include "azurn_log.h"
#include "azurn_record.h"

extern "C" const AZURN_ASSERT_CAPTURE Azurn_IdleAssertCapture = {[] { return 0; }};

AZURN_RECORD_CALLS(AZURN_ASSERT_CAPTURE, Azurn_RegisterAssertCapture, Azurn_AssertCapture,
                   Azurn_IdleAssertCapture)

extern "C" void azurn_soft_assert(int condition, const char *function, int line, const char *text)
{
    if (condition != 0)
        return;
    Azurn_AssertCapture()->flush();
    OZL_LOG_COLOR(BT_LOG, SUP_LOG_CRIT, AZURN_LOG_RED,
                  "### AZURN ASSERT ### %s:%d : Condition (%s) is FALSE", function, line, text);
    sup_log_flush_m(nullptr);
}
