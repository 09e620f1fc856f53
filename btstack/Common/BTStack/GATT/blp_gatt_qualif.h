/* Fixed test databases for testing the GATT server against a qualification tester, and a
 * generator of random characteristic content by presentation format. An application builds
 * one of the databases instead of its own services. */
#pragma once

#include <stdint.h>

extern "C" {
/* Each builds its database and finalises it; registration results are not looked at. */
void BLP_GATT_Qualif_SmallDatabaseCreate(void);
void BLP_GATT_Qualif_LargeDatabase1Create(void);
void BLP_GATT_Qualif_LargeDatabase2Create(void);
void BLP_GATT_Qualif_LargeDatabase3Create(void);
/* The security test service (primary 0xA00B), which large database 1 registers twice. */
void BLP_GATT_Qualif_SecurityServiceCreate(void);
/* A random value of presentation format index + 1 (1..27; others only log) written into the
 * characteristic, whose presentation format descriptor is rewritten. */
void BLP_GATT_Qualif_GeneratePresentationFormat(uint16_t valueHandle, uint8_t formatIndex);
/* A characteristic's value replaced by at most its maximum of the bytes (a fixed value's
 * maximum is its current length), the subscribed users told: 1, or 0 on failure. */
uint32_t BLP_GATT_Qualif_WriteValue(uint16_t handle, const uint8_t *data, uint16_t length);
}
