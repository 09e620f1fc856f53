/* Calls of SDP into RFCOMM's connection API, as SDP makes them. */
#pragma once

#include <stdint.h>

#include "blm_user.h"
#include "bt_l2cap_service.h" /* L2CAP's BR/EDR channels */

extern "C" {
/* RFCOMM's hidden server channel (21 only). */
uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel);
void BLT_API_FreeHiddenSCN(uint8_t channel);
uint16_t BLT_API_AllocHiddenServiceChannelNumber(void);
}
