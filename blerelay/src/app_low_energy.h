/* The command link: the relay as BLE peripheral for the phone. Two command services (0xFA00
 * from handle 32: 32 write-without-response characteristics; 0xFB00 from handle 144: 32
 * notify characteristics), advertising, the phone's connection and its parameters, and the
 * conversion between characteristic values {type, sequence, command bytes} and loopback
 * frames. */
#pragma once

#include "blp_gatt_client.h"
#include "loopback_frame.h"

#include <stdint.h>

#define APP_LE_BUFFERS 32
#define APP_LE_VALUE_MAX 20
#define APP_LE_WRITE_SERVICE 0xFA00u
#define APP_LE_NOTIFY_SERVICE 0xFB00u
#define APP_LE_WRITE_SERVICE_HANDLE 32u
#define APP_LE_NOTIFY_SERVICE_HANDLE 144u
#define APP_LE_PREFERRED_MTU 517u
/* MTUs up to this one are Android's, above it iOS's. */
#define APP_LE_ANDROID_MTU_MAX 134u

enum {
    APP_LE_ADVERTISING_STOPPED = 0,
    APP_LE_ADVERTISING_CONNECTABLE = 1,
    APP_LE_ADVERTISING_NOT_CONNECTABLE = 2,
};

/* Link states of the manufacturer data. */
enum {
    APP_LE_LINK_CONNECTABLE = 1,
    APP_LE_LINK_PHONE = 2,
    APP_LE_LINK_REMOTE = 3,
};

enum {
    APP_LE_OS_UNKNOWN = 0,
    APP_LE_OS_IOS = 1,
    APP_LE_OS_ANDROID = 2,
};

enum {
    APP_LE_TIMER_PARAMETERS = 0, /* 2,000 ms after a connection */
    APP_LE_TIMER_NEXT_ENTRY = 1, /* 500 ms after a refused update */
};

extern "C" {
void AppLowEnergySetMirelType(uint8_t productType);

/* The command-link lock (recursive): AppLowEnergyStartAdvertising's callers hold it. */
void AppLowEnergyLock(void);
void AppLowEnergyUnlock(void);

/* 1 started (or only recorded while advertising is not allowed), 0 failed. */
uint32_t AppLowEnergyStartAdvertising(uint8_t connectable);
uint32_t AppLowEnergyStopAdvertising(void);
/* Advertising as it is built, whatever the permission and mode: stopped first when on, then
 * flags, the manufacturer data with that product id and the link state, the name; 1 started,
 * 0 failed. */
uint32_t AppLowEnergyAdvertise(uint8_t connectable, uint16_t productId);
void AppLowEnergySetAdvertisingAllowed(uint8_t allowed);

void APP_BLE_Slave_Connection_Evt(uint16_t userHandle);
void APP_BLE_Slave_Disconnection_Evt(uint16_t userHandle);
/* complete: 1 update complete, 0 update error. */
void APP_BLE_Slave_ConnectionUpdate_Evt(uint16_t userHandle, uint8_t complete);
void APP_BLE_Slave_Disconnect(void);
/* 0, or -1 for a buffer id above 31 or a payload that a value cannot carry. */
int APP_BLE_Slave_SetCharacteristicValue(const NETWORK_frame_t *frame);

uint32_t AppLowEnergyNotifyWriteValueCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                              const uint8_t *value, uint16_t length);
uint32_t AppLowEnergyNotifyWriteConfValueCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                                  const uint8_t *value, uint16_t length);
uint32_t AppLowEnergyNotifyMtuNegotiated(uint16_t userHandle, BLP_GATT_CLIENT_RESULT *result);

void AppLowEnergyStartTimer(uint32_t kind);
void AppLowEnergytimerCb(uint32_t msgId, uint32_t kind);
}
