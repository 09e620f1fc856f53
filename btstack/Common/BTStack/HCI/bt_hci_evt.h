/* The HCI event dispatcher: every event the controller sends, checked, handled by its code,
 * freed, and the command queue served. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_hci_evt_codes.h"

extern "C" {
/* The controller context's event handler; owns buf (data at the event code). */
void BtH_Rx_Evt(BLM_BUF *buf);

/* One handled event or LE subevent: its code, its handler (given the checked buffer), and
 * the parameter length it needs, the size of the layout the handler reads
 * (bt_hci_evt_params.h; an LE subevent's from the subevent code on). An event not in its
 * table is only logged. */
typedef struct BTH_EVT_ENTRY {
    uint8_t code;
    void (*handle)(BLM_BUF *buf);
    uint8_t minimum;
} BTH_EVT_ENTRY;
/* The entry of an event whose handler reads the layout params. */
#define BTH_EVT_HANDLER(code, handler, params)                                                     \
    {                                                                                              \
        code, handler, sizeof(params)                                                              \
    }
/* The minimum of an event of no fixed layout, whose reader judges its length. */
#define BTH_EVT_ANY_LENGTH 0u

extern const BTH_EVT_ENTRY BtHEvents[];
extern const uint32_t BtHEventCount;

/* The entry of code in a table of count entries; NULL when the code is not handled. */
const BTH_EVT_ENTRY *BtH_Evt_Find(const BTH_EVT_ENTRY *table, uint32_t count, uint8_t code);
/* The parameter length an event code needs; 0 for codes of no fixed layout or not handled. */
uint32_t BtH_Evt_MinLength(uint8_t code);
}
