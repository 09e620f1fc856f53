/* Controller input is checked here before any field is read: each event against its code's
 * minimum parameter length (the size of the layout its handler reads, in the dispatcher's
 * table: bt_hci_evt.h), each Command Complete's return parameters against its opcode's
 * (bt_hci_cmd_returns.h). Bytes after a fixed layout are ignored (newer controllers add
 * fields). */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_evt_params.h"

/* A Command Complete's bytes before its return parameters: the event's header, its
 * parameters, the status. */
#define BTH_CC_HEADER (BTH_EVT_HEADER + sizeof(BtH_CommandCompleteParams) + 1u)

extern "C" {
/* Whether the event's buffer holds its header, its announced length and the code's minimum;
 * a failing event is logged with its code and both lengths. */
int32_t BtH_Evt_Check(BLM_BUF *buf);
/* Whether a Command Complete of that opcode and status carries enough return bytes after the
 * status: the opcode's layout for status 0, the echoed handle or address otherwise. Logged
 * when not. */
int32_t BtH_CmdComplete_Check(uint16_t opcode, uint8_t status, uint32_t returned);
}
