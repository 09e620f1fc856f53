/* Calls of the GATT server into the Security Manager and the built-in LE services. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "blp_gatt_api.h"

extern "C" {
/* The GATT and GAP services created at start. */
uint32_t BLS_GAPS_Server_CreateV01_00(void);
uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferredParameters,
                               const BLP_GATT_PERMISSION *parametersAccess);
/* Records a changed handle range for the GATT service's Service Changed indication. */
void BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(uint16_t first, uint16_t last);
}
