/* Calls of the HCI core into its neighbours (start-up, kernel layer), as this layer makes
 * them. */
#pragma once

#include <stdint.h>

#include "bt_hci_host.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_evt.h"

extern "C" {
/* Start-up: the transport lost the stream; the command timer expired (parameter: the index). */
void BtH_HandleUartError(BtHHostCtx *ctrl);
void BtH_TCb_StockError(uint32_t msg_id, uint32_t ctrlIndex);
/* Start-up: one step of the state machine (event 1: a command's result, params after the
 * status byte or null); the start-up event; the outcome for the kernel layer. */
void BtH_Init(uint32_t event, uint16_t opcode, uint8_t status, BLM_BUF *params);
uint32_t BtH_GetModuleStartUpEvent(void);
void BtK_ModuleBootResult(uint32_t result);
/* Low Energy: 1 when the opcode was one of its own and dealt with (its status: bt_hci_le_evt.h). */
int32_t BtH_Process_LE_Cmd_Complete(uint16_t opcode, uint8_t status, const uint8_t *returns,
                                    uint32_t length);
/* Kernel layer state: 0 booting, 1 up, 2 stopped, 3 shutting down. */
uint32_t Btk_GetBtkLayerState(void);
}

#define BTK_LAYER_STOPPED 2u
#define BTK_LAYER_SHUTTING_DOWN 3u
