/* Helpers of the built-in LE services, also used by applications that build their own
 * services: a small table index per user, the user's link and bond, permission records. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

/* The index for no user. */
#define BLM_GATT_TOOLS_NO_INDEX 255u

extern "C" {
/* BR/EDR users 0..8 keep their handle, LE users 40..49 take 0..9, others 255: a BR/EDR and an
 * LE user may share an index. */
uint8_t BLM_GATT_ToolsGetIndexFromUserHandle(uint16_t userHandle);
/* 1 when the user has a BR/EDR baseband link or an LE link. */
uint32_t BLM_GATT_ToolsIsUserConnected(uint16_t userHandle);
/* 1 when the user is stored (BR/EDR) or bonded (LE). */
uint32_t BLM_GATT_ToolsIsUserBonded(uint16_t userHandle);
/* The record of four {flags, minimum key size} pairs: read and write with the flags given and
 * key size 7; notify and indicate {0, 7}, or allowed with key size 7 when asked. A patch pair
 * (flags below 16, key size 7..16) adds its flags to a requested pair and gives its key size.
 * 0, or 16 when the basic record cannot be made. */
uint32_t BLM_GATT_ToolsCreateAndPatchPermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                 const BLP_GATT_ATTRIBUTE_PERMISSIONS *patch,
                                                 uint8_t read, uint8_t write, uint8_t notify,
                                                 uint8_t indicate);
/* Every bearer is authorised: 1. */
uint32_t BLM_GATT_Tools_CheckAuthorizedBearer(void);
/* Life cycle: at stack start (1) and stop (0). */
uint32_t BLM_GATT_Tools_Init(void);
uint32_t BLM_GATT_Tools_Destroy(void);
}
