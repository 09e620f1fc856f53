/* The client and server request logic, as the job workers call it with a received packet:
 * the event to raise, BTO_EVT_NONE for none. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"

extern "C" {
uint32_t BtO_CORE_ProcessData_Client(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CORE_ProcessData_Server(uint16_t slot, BTO_PACKET *packet);
}
