/* The LE GAP module context shared by its advertising, scanning and connection halves, all
 * under its one recursive lock. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"
#include "ozl/sup_mutex.h"

/* Advertising states. */
#define BLE_GAP_ADV_DISABLED 0u
#define BLE_GAP_ADV_ENABLING 1u
#define BLE_GAP_ADV_ENABLING_THEN_DISABLING 2u
#define BLE_GAP_ADV_ENABLED 3u
#define BLE_GAP_ADV_DISABLING 4u
#define BLE_GAP_ADV_DISABLING_THEN_ENABLING 5u
/* Scanning states. */
#define BLE_GAP_SCAN_DISABLED 16u
#define BLE_GAP_SCAN_ENABLING 17u
#define BLE_GAP_SCAN_ENABLING_THEN_DISABLING 18u
#define BLE_GAP_SCAN_ENABLED 19u
#define BLE_GAP_SCAN_ENABLING_IRK 20u
#define BLE_GAP_SCAN_ENABLED_IRK 21u
#define BLE_GAP_SCAN_DISABLING_IRK_FOUND 22u
#define BLE_GAP_SCAN_DISABLING 23u
#define BLE_GAP_SCAN_DISABLING_THEN_ENABLING 24u
/* Connection states. */
#define BLE_GAP_CONN_IDLE 32u
#define BLE_GAP_CONN_CREATING 33u
#define BLE_GAP_CONN_CREATED 34u
#define BLE_GAP_CONN_CANCEL_CREATED 35u
/* Disconnection states. */
#define BLE_GAP_DISC_IDLE 48u
#define BLE_GAP_DISC_DISCONNECTING 49u
#define BLE_GAP_DISC_STEALTH 50u

#define BLE_GAP_IRK_SEEK_MS 10000u
#define BLE_GAP_NO_INDEX 0xFFFFu

typedef struct BLE_GAP_CONTEXT {
    sup_mutex lock;
    char deviceName[BLE_GAP_DEVICE_NAME_MAX + 1];
    uint16_t appearance;
    uint8_t publicAddress[6];
    uint8_t randomAddress[6];
    uint32_t localAddressType;
    uint32_t advState;
    uint32_t advType;
    uint16_t advIntervalMin;
    uint16_t advIntervalMax;
    uint8_t channelMap;
    uint8_t advFilterPolicy;
    BLE_GAP_ADV_OBJECT advData;
    BLE_GAP_ADV_OBJECT scanResponse;
    BLE_GAP_ADDRESS directedAddress;
    uint8_t autoAdvertising;
    /* Scanning. */
    uint32_t scanState;
    BLE_GAP_SCAN_PARAMS scanParams;
    BLE_GAP_SCAN_CALLBACK scanCb;
    uint8_t seekIrk[16];
    BLE_GAP_ADDRESS seekAddress;
    BLE_GAP_FOUND_DEVICE *foundDevices;
    uint8_t foundCount;
    /* Connections. */
    uint32_t connState;
    BLE_GAP_CONN_PARAMS connParams;
    uint32_t connectTag;
    uint8_t peripheralLinks;
    uint8_t centralLinks;
    uint8_t linkIsCentral[BLE_GAP_MAX_LINKS];
    uint32_t discState;
    uint16_t pendingDisconnection;
    /* The pending disconnection's bound timer parameter: a request count and the index. */
    uint32_t discTag;
    /* The device's own static random address, when the public address gives no valid one. */
    uint8_t staticAddress[6];
    uint8_t staticAddressKnown;
    char addressText[64];
    uint8_t initialised;
} BLE_GAP_CONTEXT;

extern "C" {
extern BLE_GAP_CONTEXT BleGapContext;
}

/* Names of the advertising, scanning, connection and disconnection states; "Unknown" else. */
const char *bleGapStateName(uint32_t state);
/* Starts advertising under the lock: 0, or 3 when the link topology forbids it. */
uint32_t bleGapStartAdvertising(void);
/* Starts advertising again when automatic advertising is on (after a disconnection or a failed
 * connection). */
void bleGapRelaunchAdvertising(void);
/* Enabled advertising is stopped before connecting as central. */
void bleGapStopAdvertisingToConnect(void);
/* Under the lock: the static random address of local address type 1. The public address with
 * its two top bits set, unless its random part would then be all zeros or all ones (a controller
 * without an address): then one made once from system randomness and kept in the stack's common
 * settings, the same at every start. */
void bleGapStaticAddress(uint8_t out[6]);
/* The connection half's defaults (in BLE_GAP_Init). */
void bleGapConnectionDefaults(void);
/* The scanning half's defaults (in BLE_GAP_Init, after the found devices were freed). */
void bleGapScanningDefaults(void);
/* Under the lock: the found-device list emptied. */
void bleGapFreeFoundDevices(void);
/* Under the lock: the found device of the address gives its name (name[64]) and flag, and the
 * whole list is freed; false when the address was not found. */
bool bleGapTakeFoundName(BLE_GAP_ADDRESS address, char *name, uint8_t *complete);

extern "C" {
/* The pending disconnection was never completed in time (plain timer; parameter: the tag). */
void BleGapDisconnectionOverdue(uint32_t msgId, uint32_t tag);
/* The IRK seeking found nobody in time (K7 timer; parameter: the connect tag). */
void BleGapConnectScanningTO(uint32_t msgId, uint32_t tag);
/* The scan callback while seeking a device by IRK. */
uint32_t BleGapScanningHook(BLE_GAP_FOUND_DEVICE *device);
}
