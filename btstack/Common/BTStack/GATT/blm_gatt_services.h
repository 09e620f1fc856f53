/* The built-in LE services as the GATT layer drives them: their life cycle and the LE link
 * events the GATT service module hands over, each list in the order the services take it, and
 * the built-in services the GATT server creates. The LE services register the record at the
 * stack's start; with none in force the idle record has no service to start, tell or create:
 * its lists are empty, and it creates and reads nothing. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

typedef void (*BLM_GATT_SERVICE_LIFE)(void);
typedef void (*BLM_GATT_SERVICE_EVENT)(uint16_t userHandle);
/* The reading of a connected peer's device name: 0 when started, its end to the callback. */
typedef void (*BLM_GATT_SERVICE_NAME_CB)(uint16_t userHandle, uint16_t status, const char *name,
                                         void *context);

typedef struct BLM_GATT_SERVICES {
    /* Null-terminated lists, each in the order the services take the call. */
    const BLM_GATT_SERVICE_LIFE *init;
    const BLM_GATT_SERVICE_LIFE *destroy;
    const BLM_GATT_SERVICE_EVENT *connection;        /* MATT_CONNECTION_COMPLETE */
    const BLM_GATT_SERVICE_EVENT *disconnection;     /* MATT_DISCONNECTION_COMPLETE */
    const BLM_GATT_SERVICE_EVENT *deleted;           /* MBLE_USER_DELETED */
    const BLM_GATT_SERVICE_EVENT *indicationOk;      /* MATT_INDICATION_CONFIRMATION_OK */
    const BLM_GATT_SERVICE_EVENT *indicationTimeout; /* MATT_INDICATION_CONFIRMATION_TIMEOUT */
    /* The GATT service in the server's database (0, else its error; idle: 0). */
    uint32_t (*createGattService)(void);
    /* The GAP service: name, its access, appearance and its access, the preferred connection
     * parameters and their access (null access: read-only). */
    uint32_t (*createGapService)(const char *deviceName, const BLP_GATT_PERMISSION *nameAccess,
                                 uint16_t appearance, const BLP_GATT_PERMISSION *appearanceAccess,
                                 const uint16_t *preferredParameters,
                                 const BLP_GATT_PERMISSION *parametersAccess);
    /* (idle: 1, not started) */
    uint32_t (*readDeviceName)(uint16_t userHandle, BLM_GATT_SERVICE_NAME_CB callback,
                               void *context);
} BLM_GATT_SERVICES;

extern "C" {
void BLM_GATT_Service_RegisterServices(const BLM_GATT_SERVICES *services); /* NULL removes */
/* In force; BLM_GATT_Service_IdleServices when none is. */
const BLM_GATT_SERVICES *BLM_GATT_Service_Services(void);
extern const BLM_GATT_SERVICES BLM_GATT_Service_IdleServices;
}
