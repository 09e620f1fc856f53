/* Helpers of the built-in LE services for applications that build their own services. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

extern "C" {
/* 1 when the user has a BR/EDR baseband link or an LE link up, else 0. */
uint32_t BLM_GATT_ToolsIsUserConnected(uint16_t userHandle);
/* The permission record of four {flags, minimum key size} pairs: each requested operation
 * allowed with key size 7, the others not allowed with key size 7; a patch adds its flags and
 * replaces the key sizes. 0, or 16 for a null record. */
uint32_t BLM_GATT_ToolsCreateAndPatchPermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                 const BLP_GATT_ATTRIBUTE_PERMISSIONS *patch, uint8_t read,
                                                 uint8_t write, uint8_t notify, uint8_t indicate);
/* An index for per-user tables: BR/EDR users 0 to 8 give themselves, LE users 40 to 49 give 0
 * to 9, any other handle 255. */
uint8_t BLM_GATT_ToolsGetIndexFromUserHandle(uint16_t userHandle);
}
