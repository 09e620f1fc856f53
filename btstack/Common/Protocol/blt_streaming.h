/* Audio streaming (AVDTP), not built in this system: never streaming. */
#pragma once

#include <stdint.h>

extern "C" {
uint32_t BLP_AVDTP_IsStreaming(void);
void BLT_Streaming_Reset(void);
void BLT_Streaming_Main(uint32_t message, uint32_t param);
}
