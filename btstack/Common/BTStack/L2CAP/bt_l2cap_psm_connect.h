/* The connect callbacks of the built-in PSM rows: SDP (PSM 0x0001), RFCOMM (0x0003) and ATT
 * (0x001F) each give theirs at their start, and an incoming channel asks the row's callback in
 * force. A row without one refuses incoming channels with "bad PSM", as with no protocol above. */
#pragma once

#include <stdint.h>

#include "bt_l2cap.h"

/* The PSMs of the built-in rows that take a connect callback. */
#define BTL_PSM_SDP 0x0001u
#define BTL_PSM_RFCOMM 0x0003u
#define BTL_PSM_ATT 0x001Fu

extern "C" {
/* Sets the callback of the built-in row of psm (NULL removes); 0 when no row has that PSM. */
uint32_t BtL_RegisterPSMConnect(uint16_t psm, BtL_ConnectCB connect);
/* The callback in force of the built-in row of psm, NULL if none. */
BtL_ConnectCB BtL_PSMConnect(uint16_t psm);
}
