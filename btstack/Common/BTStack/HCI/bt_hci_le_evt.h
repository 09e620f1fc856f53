/* Low Energy events: the LE Meta event's subevents, the LE command status and the LE link
 * events the dispatcher hands over, turned into calls of the LE host. Each takes the stack's
 * global lock around the LE host's call; none holds the HCI core's locks. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_evt.h"

extern "C" {
/* The LE Meta event's subevents handled, each with the length of its layout. */
extern const BTH_EVT_ENTRY BtHLESubevents[];
extern const uint32_t BtHLESubeventCount;

/* The event from its code on (the buffer stays the caller's); a subevent shorter than its
 * layout is dropped with a log line. */
void BtH_Process_LE_MetaEvt(BLM_BUF *buf);
/* 1 for LE Create Connection (told to GAP), 0 for the generic processing. */
int32_t BtH_Process_LE_Cmd_Status(uint16_t opcode, uint8_t status);
void BtH_Process_LE_DisconnectionComplete(uint16_t index, uint8_t status);
void BtH_Process_LE_EncryptionChange(uint16_t index, uint8_t enabled, uint8_t status);
void BtH_Process_LE_EncryptionKeyRefresh(uint16_t index);
}
