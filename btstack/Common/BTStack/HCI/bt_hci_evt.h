/* The HCI event dispatcher: every event the controller sends, checked, handled by its code,
 * freed, and the command queue served. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_evt_codes.h"

extern "C" {
/* The controller context's event handler; owns buf (data at the event code). */
void BtH_Rx_Evt(BLM_BUF *buf);

/* One handled event: its code, its handler (given the checked buffer), and the parameter
 * length it needs (0: no fixed layout). An event not in the table is only logged. */
typedef struct BTH_EVT_ENTRY {
    uint8_t code;
    void (*handle)(BLM_BUF *buf);
    uint8_t minimum;
} BTH_EVT_ENTRY;
extern const BTH_EVT_ENTRY BtHEvents[];
extern const uint32_t BtHEventCount;

/* The parameter length an event code needs; 0 for codes of no fixed layout or not handled. */
uint32_t BtH_Evt_MinLength(uint8_t code);
}
