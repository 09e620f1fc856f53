/* The firmware-upload service (RFCOMM channel 21 and its GATT service 0xFE00). */
#pragma once

#include <stdint.h>

extern "C" {
/* Once, at database creation. */
void BLS_RfComm_Update_Init(uint8_t productType);
/* Stops a running upload. */
void BLS_RfComm_Update_UserDisconnected(uint16_t userHandle);
}
