/* OBEX authentication, as the engine's start, the slots and the Connect exchange call it. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"

/* Results of BtO_AUTH_ProcessAuthentication. */
#define BTO_AUTH_FAILED 0u
#define BTO_AUTH_NO_HEADER 1u
#define BTO_AUTH_WITH_UPPER_LAYER 2u

extern "C" {
/* Installs the default authentication callbacks. */
void BtO_AUTH_Init(void);
void BtO_AUTH_ClearConn(uint16_t slot);
uint32_t BtO_AUTH_ProcessAuthentication(uint16_t slot, BTO_PACKET *packet);
/* Tells a pending authentication's result callback how it ended. */
void BtO_AUTH_ProcessResult(uint16_t slot, uint32_t success);
}
