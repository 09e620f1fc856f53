/* The connection life cycle, as the slots, the job queue and the data path call it. */
#pragma once

#include <stdint.h>

extern "C" {
/* The allocation job; 0. */
uint32_t BtO_CONN_ProcessAlloc(uint16_t slot);
/* The dispose job. */
void BtO_CORE_ProcessDispose(uint16_t slot);
void BtO_CORE_TerminateConn(uint16_t slot);
}
