/* Calls of SDP into L2CAP's BR/EDR channels and RFCOMM's connection API, as
 * SDP makes them. */
#pragma once

#include <stdint.h>

#include "blm_user.h"

extern "C" {
/* L2CAP's BR/EDR channels. */
uint8_t BtL_SP_ForceConnect(const uint8_t *address, uint16_t psm, const void *settings, const void *ertr,
                            const void *row);
void BtL_SP_Disconnect(uint8_t channel);
uint32_t BtL_SP_Write(uint8_t channel, uint16_t length, uint8_t *frame);
uint32_t BtL_SP_IsL2CAPreadyToSend(uint8_t channel);
void BtL_SP_Read(uint8_t channel, uint16_t maximum, uint8_t *buffer);
uint16_t BtL_SP_GetOutMTU(uint8_t channel);
uint16_t BtL_SP_GetRole(uint8_t channel);
const uint8_t *BtL_SP_GetRemBdaddr(uint8_t channel);
/* RFCOMM's hidden server channel (21 only). */
uint32_t BLT_API_ReserveHiddenSCN(uint8_t channel);
void BLT_API_FreeHiddenSCN(uint8_t channel);
uint16_t BLT_API_AllocHiddenServiceChannelNumber(void);
}
