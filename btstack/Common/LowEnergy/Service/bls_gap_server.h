/* The GAP service server (primary service 0x1800): Device Name, Appearance and, when given,
 * the Peripheral Preferred Connection Parameters. It mirrors LE GAP's name and appearance and
 * lets a peer rename the device when the name's access specification allows writing. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

/* The longest Device Name the service holds. */
#define BLS_GAP_DEVICE_NAME_MAX 248u
/* The service's UUID and those of its characteristics. */
#define BLS_GAP_SERVICE_UUID 0x1800u
#define BLS_GAP_DEVICE_NAME_UUID 0x2A00u
#define BLS_GAP_APPEARANCE_UUID 0x2A01u
#define BLS_GAP_PREFERRED_PARAMETERS_UUID 0x2A04u

extern uint32_t BLS_GAP_MemModuleId;

extern "C" {
void BLS_GAP_Server_Init(void);
void BLS_GAP_Server_Destroy(void);

/* An access specification {flags, minimum key size} makes the name or the appearance writable
 * (flags 1..15, key size 7..16) or guards reading the preferred parameters (flags 0..15);
 * null or out of range: read-only, readable by all. preferredParameters: interval minimum,
 * maximum, latency, supervision timeout, or null. 0, 16, 65 when created already, 65535. */
uint32_t BLS_GAP_Server_Create(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                               uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                               const uint16_t *preferredParameters,
                               const BLP_GATT_PERMISSION *parametersAccess);
void BLS_GAP_Server_Free(void);

uint32_t BLS_GAP_Server_GetDeviceName(char *buffer, uint16_t size);
/* The first 248 bytes of the name. */
uint32_t BLS_GAP_Server_SetDeviceName(const char *name);
uint32_t BLS_GAP_Server_GetAppearance(uint32_t *appearance);
uint32_t BLS_GAP_Server_SetAppearance(uint16_t appearance);
uint32_t BLS_GAP_Server_GetPrefConnParam(uint16_t *parameters);
uint32_t BLS_GAP_Server_SetPrefConnParam(const uint16_t *parameters);
}
