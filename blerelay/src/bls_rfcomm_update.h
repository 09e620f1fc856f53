/* The firmware-upload service (RFCOMM channel 21 and its GATT service 0xFE00 from handle 304). */
#pragma once

#include <stdint.h>

extern "C" {
/* Once, at database creation: the GATT service, the update file's name and the SDP record. */
void BLS_RfComm_Update_Init(uint8_t productType);
/* Stops a running upload: its partial file is removed. */
void BLS_RfComm_Update_UserDisconnected(uint16_t userHandle);
uint32_t BlsRfCommUpdateNotifyWriteCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                            const uint8_t *value, uint16_t length);
/* 1 when the last two bytes are the OR and the XOR of the payload's other bytes. */
uint32_t BlsRfCommUpdateCheckSignature(const uint8_t *payload, uint32_t length);
}
