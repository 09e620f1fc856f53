/* The GATT client: one procedure at a time per ATT connection, its outcome handed to a
 * callback with a result record. Functions return at once with 112 when the procedure
 * started. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

#define BLP_GATT_FINISHED_OK 81u
#define BLP_GATT_REQUEST_SENT_OK 112u

#define BLP_GATT_CLIENT_RESULT_ROOM 2840u

/* Procedure data by procedure. */
typedef union BLP_GATT_CLIENT_DATA {
    uint8_t raw[BLP_GATT_CLIENT_RESULT_ROOM];
    struct {
        uint16_t mtu;
    } mtu;
} BLP_GATT_CLIENT_DATA;

typedef struct BLP_GATT_CLIENT_RESULT {
    uint32_t status;
    uint32_t procedure;
    uint32_t context;
    BLP_GATT_CLIENT_DATA data;
} BLP_GATT_CLIENT_RESULT;

/* 1 goes on with a discovery's next batch, 0 ends it. */
typedef uint32_t (*BLP_GATT_CLIENT_CALLBACK)(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result);

extern "C" {
BLP_GATT_STATUS BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(uint8_t enable);
BLP_GATT_STATUS BLP_GATT_API_Client_ExchangeMTU(uint16_t userHandle, uint16_t mtu, BLP_GATT_CLIENT_CALLBACK callback,
                                                uint32_t context);
}
