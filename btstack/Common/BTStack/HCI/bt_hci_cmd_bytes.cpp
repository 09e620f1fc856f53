/*
 * Sends a command from loose bytes: BtH_Tx_Cmd takes the filled buffer over, and params may be
 * null when length is 0.
 */
#include "bt_hci_cmd_bytes.h"

#include "btk_buf.h"

#include <string.h>

extern "C" BtH_TxResult BtH_Tx_CmdBytes(uint16_t opcode, const uint8_t *params, uint32_t length)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(length, BTH_CMD_HEADER);
    if (buf == nullptr)
        return BTH_TX_DROPPED;
    if (length != 0)
        memcpy(buf->b_datap, params, length);
    buf->b_datalen = length;
    return BtH_Tx_Cmd(&BtHHost, opcode, buf);
}
