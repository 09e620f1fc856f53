/* The BIP initiator, not built in this system: its event callback only checks the event. */
#pragma once

#include <stdint.h>

extern "C" {
void BLM_BIP_Initiator_EventTest_CB(void *context, uint32_t event);
}
