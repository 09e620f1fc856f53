/* The start and stop watchdogs of the user commands: timer callbacks (message, user handle). */
#pragma once

#include <stdint.h>

extern "C" {
void BLT_PUM_StartUserNoResponse(uint32_t msg, uint32_t userHandle);
void BLT_PUM_StopUserNoResponse(uint32_t msg, uint32_t userHandle);
}
