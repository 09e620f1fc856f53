/*
 * Logs an error and returns 1 without running any test.
 */
#include "azurn_testsuite.h"

#include "azurn_log.h"

extern "C" uint32_t Azurn_Testsuite_StartTest(void)
{
    OZL_LOG(BT, SUP_LOG_ERR, "AZURN_SUPPORT_TESTSUITE_BLOCK is not enabled");
    return 1;
}
