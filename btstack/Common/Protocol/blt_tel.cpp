// Telephony and call management are not built in this system.
#include "blt_tel.h"

extern "C" {

// Drops telephony events and answers call-management queries with constants: 255 for a handle or
// parameter, 0xFFFF for a user handle, 0 for counts and flags. No state is kept, so call order is
// free.
void BLT_TEL_ReceiveEvent(uint32_t, uint32_t) {}

uint8_t BLT_TEL_GetHandle(uint16_t)
{
    return BLT_TEL_NO_HANDLE;
}

uint8_t BLT_TEL_GetParameter(uint8_t, uint32_t)
{
    return BLT_TEL_NO_HANDLE;
}

uint32_t BLT_TEL_IsInInitState(uint8_t)
{
    return 0;
}

uint16_t BLM_CMGT_GetUserHandle(uint8_t)
{
    return 0xFFFF;
}

uint8_t BLM_CMGT_FindHandleByUserHandle(uint16_t)
{
    return BLT_TEL_NO_HANDLE;
}

uint32_t BLM_CMGT_GetCallCount(uint8_t)
{
    return 0;
}

uint32_t BLM_CMGT_GetWaitDialConfirmed(uint8_t)
{
    return 0;
}
}
