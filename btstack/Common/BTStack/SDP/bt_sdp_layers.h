/* Calls of SDP into the user table and RFCOMM's connection API, as SDP makes them. */
#pragma once

#include <stdint.h>

#include "bt_l2cap_service.h" /* L2CAP's BR/EDR channels */

extern "C" {
/* The user table. */
uint32_t BLM_USER_IsStarted(uint16_t userHandle);
uint16_t BLM_USER_Load(const uint8_t *address);
uint32_t BLM_USER_IsPairing(uint16_t userHandle);
uint32_t BLM_USER_IsBeingStopped(uint16_t userHandle);
/* RFCOMM's hidden server channel (21 only). */
uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel);
void BLT_API_FreeHiddenSCN(uint8_t channel);
uint16_t BLT_API_AllocHiddenServiceChannelNumber(void);
}
