/* The stack module GATT, whose handler hands every message to the applications, and the
 * service application that passes the LE link events to the built-in LE services and starts
 * the reading of a peer's device name. */
#pragma once

#include <stdint.h>

#include "blt_pum_app.h"

extern "C" {
/* The handler of module GATT (stack task). */
void BLM_GATT_Main(uint32_t msgId, uint32_t param);
/* At stack start: the LE services initialised and the application registered, its handle;
 * 1 when done already. */
uint32_t BLM_GATT_Service_Init(void);
/* At stack stop: the unregistering's result, 0 when not initialised. */
uint32_t BLM_GATT_Service_Destroy(void);
void BLM_GATT_Service_AppCallback(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId,
                                  BLT_PUM_PARAM param, void *userData, uint32_t needsAck);
/* The end of a peer's device name read: the LE user's name, then
 * MGATT_CLIENT_DEVICE_NAME_AVAILABLE. */
void BLM_GATT_Service_DeviceNameCb(uint16_t userHandle, uint16_t status, const char *name,
                                   void *context);
}
