/* HCI command transmission: the H4 command header around the caller's parameters, the
 * controller's command credits, a queue of at most 14 waiting commands retried every 150 ms,
 * and the command timer over every command sent. */
#pragma once

#include <stdint.h>

#include "bt_hci_company.h"
#include "bt_hci_host.h"

#define BTH_CMD_HEADER 4u
#define BTH_CMD_RETRY_MS 150u
#define BTH_CMD_TIMEOUT_MS 60000u
#define BTH_CMD_TIMEOUT_MARVELL_MS 15000u

/* What became of a command handed to BtH_Tx_Cmd (callers may ignore it). */
typedef enum BtH_TxResult {
    BTH_TX_SENT = 0,
    BTH_TX_QUEUED = 1,
    BTH_TX_DROPPED = 2,
} BtH_TxResult;

extern "C" {
/* Consumes buf (parameters at b_datap, 4 bytes of header room; null: no parameters). */
BtH_TxResult BtH_Tx_Cmd(BtHHostCtx *ctrl, uint16_t opcode, BLM_BUF *buf);
BtH_TxResult BtH_Tx_CmdBREDR(uint16_t opcode, BLM_BUF *buf);
/* The parameter bytes copied into a new buffer and sent; dropped when no buffer is free. */
BtH_TxResult BtH_Tx_CmdParams(uint16_t opcode, const uint8_t *params, uint32_t length);
/* A command whose one parameter is a connection handle. */
BtH_TxResult BtH_Tx_CmdHandle(uint16_t opcode, uint16_t handle);
/* At once, outside credits and queue. */
BtH_TxResult BtH_Tx_Cmd_IgnoreFlowCtrl(BtHHostCtx *ctrl, uint16_t opcode, BLM_BUF *buf);
/* Sends the queue head when the controller is ready; stops the retry timer once it is empty. */
void BtH_Tx_Cmd_SendCmdFromQueue(BtHHostCtx *ctrl);
/* The retry timer's callback (parameter: the context's index). */
void BtH_Tx_Cmd_RetrySendCmd(uint32_t msg_id, uint32_t ctrlIndex);
/* Frees every queued copy of opcode; 1 when one was dropped. */
int32_t BtH_Tx_CheckAndDrop(BtHHostCtx *ctrl, uint16_t opcode);
void BtH_ClearCommandQueue(void);
int32_t BtH_isCommandPending(void);
void BtH_ResetCommandTimer(BtHHostCtx *ctrl);
/* One command acknowledged. */
void BtH_CommandTimerStatusEvent(BtHHostCtx *ctrl);
uint16_t BtH_GetManufacturer(void);
/* Vendor command 0xFC09 with the code's low byte. */
void BtH_SetBaudRate(uint32_t code);

/* Internal steps, for the start-up and the vendor drivers. */
BLM_BUF *BtH_Tx_Cmd_AllocEmpty(uint16_t opcode);
/* The H4 command header put in the buffer's header room: the packet, or null (buf freed). */
BLM_BUF *BtH_Tx_Cmd_Build(uint16_t opcode, BLM_BUF *buf);
int32_t BtH_Tx_Cmd_IsControllerReady(BtHHostCtx *ctrl);
void BtH_NewCommandTimer(BtHHostCtx *ctrl, uint16_t opcode);
void BtH_SetCommandTimer(BtHHostCtx *ctrl);
void BtH_ClearCommandTimer(BtHHostCtx *ctrl);
}
