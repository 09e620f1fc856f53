// Stands in for the user commands' start and stop watchdogs until they are built: each expiry
// is recorded ("BLT_PUM_StartUserNoResponse 0x1000009 2").
#include "blt_pum_watchdogs.h"
#include "fake_layers.h"

extern "C" {

void BLT_PUM_StartUserNoResponse(uint32_t msg, uint32_t userHandle)
{
    azurn_testing::record_call("BLT_PUM_StartUserNoResponse 0x%x %u", msg, userHandle);
}

void BLT_PUM_StopUserNoResponse(uint32_t msg, uint32_t userHandle)
{
    azurn_testing::record_call("BLT_PUM_StopUserNoResponse 0x%x %u", msg, userHandle);
}
}
