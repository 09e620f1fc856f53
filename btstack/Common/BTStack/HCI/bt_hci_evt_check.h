/* Controller input is checked here before any field is read: each event against its code's
 * minimum parameter length (the Core layouts, in the dispatcher's table: bt_hci_evt.h), each
 * Command Complete's return parameters against its opcode's. Bytes after a fixed layout are
 * ignored (newer controllers add fields). */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

#define BTH_EVT_HEADER 2u
#define BTH_CC_HEADER 6u /* code, length, credits, opcode, status */

extern "C" {
/* Whether the event's buffer holds its header, its announced length and the code's minimum;
 * a failing event is logged with its code and both lengths. */
int32_t BtH_Evt_Check(BLM_BUF *buf);
/* Whether a Command Complete of that opcode and status carries enough return bytes after the
 * status: the opcode's layout for status 0, the echoed handle or address otherwise. Logged
 * when not. */
int32_t BtH_CmdComplete_Check(uint16_t opcode, uint8_t status, uint32_t returned);
}
