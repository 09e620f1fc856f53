/* A command whose parameters are a few bytes in hand: copied into a stack buffer with the
 * command header's room and queued. */
#pragma once

#include <stdint.h>

#include "bt_hci_cmd.h"

extern "C" {
/* BTH_TX_DROPPED (nothing sent) when no buffer could be had. */
BtH_TxResult BtH_Tx_CmdBytes(uint16_t opcode, const uint8_t *params, uint32_t length);
}
