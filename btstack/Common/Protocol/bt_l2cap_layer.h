/* What the capture's L2CAP filter asks the L2CAP layer. */
#pragma once

#include <stdint.h>

#define BTL_NO_CHANNEL 255u

extern "C" {
/* The connection-oriented channel (0 to 7) on handle whose local (direction non-zero) or
 * remote channel identifier is cid; 255 when none. */
uint8_t BtL_Find_CO_Ch_lcid(uint16_t handle, uint16_t cid, uint32_t direction);
/* The protocol/service multiplexer of channel record BtLCOCh[index]. */
uint16_t BtL_CO_Ch_Psm(uint8_t index);
}
