/* The generic configuration steps that follow the vendor part of the start-up. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

/* Unknown HCI Command: an optional command a standard controller may lack. */
#define BTH_STATUS_UNKNOWN_COMMAND 0x01u

extern "C" {
/* Runs the step held in the step byte on the result of the previous command (status 0x01 only
 * for a tolerated optional command). */
void BtH_InitGenericStep(uint16_t opcode, uint8_t status, BLM_BUF *params);
/* Whether a refusal of that optional command lets the generic path go on. */
int32_t BtH_InitOptionalCommand(uint16_t opcode);
}
