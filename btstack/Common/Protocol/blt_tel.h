/* Telephony and call management, not built in this system: their entry points answer "not
 * available". */
#pragma once

#include <stdint.h>

#define BLT_TEL_NO_HANDLE 255u

extern "C" {
void BLT_TEL_ReceiveEvent(uint32_t msgId, uint32_t param);
uint8_t BLT_TEL_GetHandle(uint16_t userHandle);
uint8_t BLT_TEL_GetParameter(uint8_t handle, uint32_t parameter);
uint32_t BLT_TEL_IsInInitState(uint8_t handle);

uint16_t BLM_CMGT_GetUserHandle(uint8_t handle);
uint8_t BLM_CMGT_FindHandleByUserHandle(uint16_t userHandle);
uint32_t BLM_CMGT_GetCallCount(uint8_t handle);
uint32_t BLM_CMGT_GetWaitDialConfirmed(uint8_t handle);
}
