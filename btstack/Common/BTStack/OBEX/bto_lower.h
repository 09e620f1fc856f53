/* What the OBEX engine asks of RFCOMM directly: send chains of a DLC and their trailer room.
 * index: the RFCOMM connection index, session in the low byte, DLC slot in the high byte. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

extern "C" {
/* A send chain with extra header room; null on failure. */
BLM_BUF *BtR_API_AllocBuffer(uint16_t index, uint16_t header, uint32_t length);
/* Trailer bytes a chain of the DLC needs; 0 for an invalid index. */
uint32_t BtR_FooterRequiredSpace(uint16_t index);
}
