/* Calls of the GATT server into the Security Manager and the built-in LE services. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

extern "C" {
/* Security level 0..6 of the user's link; direction 1 for data the peer signed. */
uint32_t BLE_SM_GetSecurityLevel(uint16_t userHandle, uint32_t direction);
/* 1 with the key size written, 0 when it cannot be read. */
uint32_t BLE_SM_GetKeySize(uint16_t userHandle, uint8_t *keySize);
/* 1 when the user has a long-term key. */
uint32_t BLE_SM_HasEncryptInfo(uint16_t userHandle);

/* The GATT and GAP services created at start. */
uint32_t BLS_GAPS_Server_CreateV01_00(void);
uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferredParameters,
                               const BLP_GATT_PERMISSION *parametersAccess);
void BLE_GAP_SetDeviceName(const char *name);
void BLE_GAP_SetAppearance(uint16_t appearance);
}
