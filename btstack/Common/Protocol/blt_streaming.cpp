// Audio streaming is not built in this system.
#include "blt_streaming.h"

extern "C" {

uint32_t BLP_AVDTP_IsStreaming(void)
{
    return 0;
}

void BLT_Streaming_Reset(void) {}

void BLT_Streaming_Main(uint32_t, uint32_t) {}
}
