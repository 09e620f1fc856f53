/* The HCI event dispatcher: every event the controller sends, checked, handled by its code,
 * freed, and the command queue served. */
#pragma once

#include "blm_buf.h"

#define BTH_EVT_HARDWARE_ERROR 0x10u
#define BTH_EVT_VENDOR 0xFFu

extern "C" {
/* The controller context's event handler; owns buf (data at the event code). */
void BtH_Rx_Evt(BLM_BUF *buf);
}
