/* The remote controller's GATT client: one operation at a time on the remote's service (its
 * output characteristic notifies transmit frames, the input one takes receive frames, and a
 * configuration one), the service and its characteristics discovered once per connection
 * before the first operation, 100 ms retries while the host is busy. Results are the host's
 * GATT statuses: 0 sent or to be retried, 16 wrong parameter, 67 not available, 0xFFFF
 * nothing to do, any other host code passed through. */
#pragma once

#include "blp_gatt_client.h"
#include "ozl/sup_mutex.h"

#include <stdint.h>

#define BLS_PADLO_VALUE_MAX 23u
#define BLS_PADLO_NO_USER 0xFFFFu
#define BLS_PADLO_NOTHING_TO_DO 0xFFFFu
#define BLS_PADLO_RETRY_MS 100u

enum {
    BLS_PADLO_NOT_DISCOVERED = 0,
    BLS_PADLO_SERVICE_REQUESTED = 1,
    BLS_PADLO_CHARACTERISTICS_REQUESTED = 2,
    BLS_PADLO_DISCOVERED = 3,
};

enum {
    BLS_PADLO_IDLE = 0,
    BLS_PADLO_ENABLE_TX_NOTIFICATIONS = 1,
    BLS_PADLO_DELIVER_TX_FRAME = 3,
    BLS_PADLO_WRITE_RX_FRAME = 4,
};

/* (user handle, status, user data) */
typedef void (*BLS_PADLO_COMPLETION_CB)(uint16_t userHandle, uint32_t status, uint32_t userData);
/* (user handle, status, value, length, user data) */
typedef void (*BLS_PADLO_VALUE_CB)(uint16_t userHandle, uint32_t status, const uint8_t *value,
                                   uint16_t length, uint32_t userData);

struct BlsPadloClient {
    uint16_t user;
    uint8_t discovery;
    uint8_t state;
    BLP_ATT_UUID serviceUuid, outUuid, inUuid, configUuid;
    BLP_GATT_CLIENT_SERVICE service;
    BLP_GATT_CLIENT_CHARACTERISTIC out, in, config;
    uint16_t descriptor;
    uint16_t descriptorValue;
    BLS_PADLO_COMPLETION_CB completion;
    BLS_PADLO_VALUE_CB txFrame;
    uint32_t userData;
    uint8_t data[BLS_PADLO_VALUE_MAX];
    uint16_t length;
    int32_t timer;
    uint8_t initialised;
    sup_mutex lock;
};

extern BlsPadloClient blsPadloClient;

extern "C" {
/* Most significant byte first. */
extern const uint8_t BLS_PADLO_SERVICE_UUID_128[16];
extern const uint8_t BLS_PADLO_RC_OUT_CHARACTERISTIC_UUID_128[16];
extern const uint8_t BLS_PADLO_RC_IN_CHARACTERISTIC_UUID_128[16];
extern const uint8_t BLS_PADLO_RC_CONFIG_CHARACTERISTIC_UUID_128[16];

void BLS_Padlo_Client_Init(void);
/* A different user resets the client to it; the same one keeps what was discovered. */
void BLS_Padlo_Client_SetUser(uint16_t userHandle);
void BLS_Padlo_Client_ClearUser(void);
/* On the remote's disconnection: an unfinished discovery starts again, retries stop. */
void BLS_Padlo_Client_ResetProcedure(void);
uint32_t BLS_Padlo_Client_RegisterForTxFrameNotifications(uint16_t userHandle,
                                                          BLS_PADLO_COMPLETION_CB completion,
                                                          BLS_PADLO_VALUE_CB txFrame,
                                                          uint32_t userData);
/* At most 23 bytes are written; completion may be null. */
uint32_t BLS_Padlo_Client_WriteRxFrame(uint16_t userHandle, const uint8_t *data, uint16_t length,
                                       BLS_PADLO_COMPLETION_CB completion, uint32_t userData);
void BLS_Padlo_Client_TimerCb(uint32_t msgId, uint32_t param);
/* The host's result callback of every request: 1 goes on with a discovery. */
uint32_t BLS_Padlo_Client_GattCb(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result);
}
