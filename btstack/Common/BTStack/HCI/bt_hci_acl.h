/* ACL and SCO data towards the controller under its buffer credits, the controller's buffer
 * space, and the commands that configure data flow. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_host.h"

#define BTH_ACL_HEADER 5u /* H4 type, handle and flags, length */
#define BTH_SCO_HEADER 4u
#define BTH_PB_FIRST_NON_FLUSHABLE 0u
#define BTH_PB_FIRST_FLUSHABLE 2u
#define BTH_PB_COMPL 3u
#define BTH_ACL_RX_MAX 1100u

extern "C" {
/* The controller context that carries the link; null (soft assertion) for none. */
BtH_HC_CTX *Bth_GetHostInterface(BtHConnRec *link);
/* One ACL packet (buffer consumed in every case); 1 sent, 0 dropped. The caller (the L2CAP
 * sender) holds the context's HCI mutex. */
uint32_t BtH_Tx_ACL(BLM_BUF *buf, BtHConnRec *link, uint16_t handle);
/* One SCO packet; 1 sent, 0 refused (the buffer then stays the caller's). */
uint32_t BtH_Tx_SCO(BLM_BUF *buf, void *ignored, uint16_t handle);
/* Bytes the controller buffers hold in all and free now; 0xFFFF above 65,534. */
uint32_t BtH_ModuleTotalSpace(const BtH_HC_CTX *ctrl);
uint32_t BtH_ModuleFreeSpace(const BtH_HC_CTX *ctrl);
uint32_t BtH_LE_ModuleTotalSpace(const BtH_HC_CTX *ctrl);
uint32_t BtH_LE_ModuleFreeSpace(const BtH_HC_CTX *ctrl);
/* Only packet type 0 (automatically flushable) is sent. */
void BtH_EnhancedFlush(uint16_t handle, uint8_t packetType);
void BtH_BC_EnhancedFlush(const uint8_t *address);
void BtH_WriteHostBufferSize(uint16_t aclLength, uint8_t scoLength, uint16_t aclTotal,
                             uint16_t scoTotal);
void BtH_SetControllerToHostFlowControl(uint8_t value);
void BtH_WriteErroneousDataReporting(uint8_t value);

/* The transport's entries for every received packet (data from the handle on); each consumes
 * the buffer. An ACL packet whose length field disagrees with its bytes is refused (logged);
 * one of a known link goes to the layer above behind its header (bt_hci_link_events.h). SCO
 * data is discarded. */
void BtH_Rx_ACL(BLM_BUF *buf, BtHHostCtx *host);
void BtH_Rx_SCO(BLM_BUF *buf, BtHHostCtx *host);
}
