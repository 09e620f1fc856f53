/* Calls of the HCI core into Parts built later (data path, start-up, connection manager,
 * kernel layer), as this layer makes them. */
#pragma once

#include <stdint.h>

#include "bt_hci_host.h"

extern "C" {
/* Data path: each consumes the buffer (data from the handle on). */
void BtH_Rx_ACL(BLM_BUF *buf, BtHHostCtx *ctrl);
void BtH_Rx_SCO(BLM_BUF *buf, BtHHostCtx *ctrl);
/* Start-up: the transport lost the stream; the command timer expired (parameter: the index). */
void BtH_HandleUartError(BtHHostCtx *ctrl);
void BtH_TCb_StockError(uint32_t msg_id, uint32_t ctrlIndex);
/* Connection manager: a stack message to the user management (address or null, link). */
void BtH_Notify(uint32_t message, const uint8_t *address, uint32_t link);
/* Kernel layer state: 0 booting, 1 up, 2 stopped, 3 shutting down. */
uint32_t Btk_GetBtkLayerState(void);
}

#define BTK_LAYER_STOPPED 2u
#define BTK_LAYER_SHUTTING_DOWN 3u
