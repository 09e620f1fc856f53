/* The OBEX transports over RFCOMM and L2CAP, as the rest of the engine calls them. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
void BtO_RFCOMM_Init(void);
void BtO_L2CAP_Init(void);
/* 1, or 0 when RFCOMM refuses. */
uint32_t BtO_RFCOMM_Register(uint16_t scn, uint16_t securityLevel, uint32_t service);
uint32_t BtO_RFCOMM_ChangeSecurityLevel(uint16_t scn, uint16_t level);
uint32_t BtO_L2CAP_ChangeSecurityLevel(uint16_t psm, uint16_t level);
/* 1 when the lower layer took the buffer, else 0 (the buffer stays the caller's). */
uint32_t BtO_RFCOMM_Send(uint16_t slot, BLM_BUF *buffer);
uint32_t BtO_L2CAP_Send(uint16_t slot, BLM_BUF *buffer);
void BtO_L2CAP_PauseIncomingDataFlow(uint16_t slot);
void BtO_L2CAP_ResumeIncomingDataFlow(uint16_t slot);
/* The channel's out MTU on an L2CAP slot, else 0. */
uint16_t BtO_L2CAP_GetPDU(uint16_t slot);
uint32_t BtO_L2CAP_AddDataTrafficRequirement(uint16_t slot, uint32_t a, uint32_t b);
uint32_t BtO_L2CAP_ClearDataTrafficRequirement(uint16_t slot, uint32_t a);
}
