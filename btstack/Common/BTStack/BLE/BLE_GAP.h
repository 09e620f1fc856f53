/* LE GAP: the local identity (name, appearance, addresses), advertising data and its state
 * machine, connection creation and the LE link bookkeeping. Results: 0 success, 1 bad
 * parameter, 2 no room, 3 not allowed now, 4 bad state. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bt_att_uuid.h"
#include "bt_hci_le_address.h" /* BLE_GAP_ADDRESS */

#define BLE_GAP_OK 0u
#define BLE_GAP_BAD_PARAMETER 1u
#define BLE_GAP_NO_ROOM 2u
#define BLE_GAP_NOT_ALLOWED 3u
#define BLE_GAP_BAD_STATE 4u

/* Address classification (BLE_GAP_ExtractBdAddrType). */
#define BLE_GAP_ADDR_PUBLIC 0u
#define BLE_GAP_ADDR_STATIC 1u
#define BLE_GAP_ADDR_RESOLVABLE 2u
#define BLE_GAP_ADDR_NON_RESOLVABLE 3u
#define BLE_GAP_ADDR_INVALID 4u

/* Advertising types (the HCI ones). */
#define BLE_GAP_ADV_IND 0u
#define BLE_GAP_ADV_DIRECT_IND 1u
#define BLE_GAP_ADV_SCAN_IND 2u
#define BLE_GAP_ADV_NONCONN_IND 3u

#define BLE_GAP_ADV_DATA_MAX 31u
#define BLE_GAP_DEVICE_NAME_MAX 247u
#define BLE_GAP_MAX_LINKS 6u

extern "C" {
/* AD structures of an advertising PDU (kind 0) or a scan response (kind 1). */
typedef struct BLE_GAP_ADV_OBJECT {
    uint32_t kind;
    uint8_t length;
    uint8_t data[BLE_GAP_ADV_DATA_MAX];
} BLE_GAP_ADV_OBJECT;

/* Parameters of a connection as central: scan interval and window (0.625 ms), initiator
 * filter policy, connection interval (1.25 ms), latency, supervision time-out (10 ms),
 * connection-event lengths. */
typedef struct BLE_GAP_CONN_PARAMS {
    uint16_t scanInterval;
    uint16_t scanWindow;
    uint32_t filterPolicy;
    uint16_t intervalMin;
    uint16_t intervalMax;
    uint16_t latency;
    uint16_t timeout;
    uint16_t ceLengthMin;
    uint16_t ceLengthMax;
} BLE_GAP_CONN_PARAMS;

/* A connection parameter update: interval minimum, maximum, latency, supervision time-out,
 * event lengths. */
typedef struct BLE_GAP_CONN_UPDATE_PARAMS {
    uint16_t intervalMin;
    uint16_t intervalMax;
    uint16_t latency;
    uint16_t timeout;
    uint16_t ceLengthMin;
    uint16_t ceLengthMax;
} BLE_GAP_CONN_UPDATE_PARAMS;

/* Scanning parameters: type 0 passive, 1 active; interval and window in 0.625 ms
 * (4 <= window <= interval <= 16384); filter policy 0 or 1. */
typedef struct BLE_GAP_SCAN_PARAMS {
    uint32_t scanType;
    uint16_t interval;
    uint16_t window;
    uint32_t filterPolicy;
} BLE_GAP_SCAN_PARAMS;

#define BLE_GAP_FOUND_UUIDS 10u
#define BLE_GAP_NO_TX_POWER 111
#define BLE_GAP_SCAN_RESPONSE 4u

/* A device found by scanning, as the scan callback sees it; appField is the application's
 * (65535 at creation). */
typedef struct BLE_GAP_FOUND_DEVICE {
    BLE_GAP_ADDRESS address;
    uint16_t userHandle;
    char name[64];
    uint8_t completeName;
    uint16_t appearance;
    BLP_ATT_UUID uuids[BLE_GAP_FOUND_UUIDS];
    uint8_t uuidCount;
    uint8_t uuidSources[BLE_GAP_FOUND_UUIDS];
    int8_t txPower;
    int8_t rssi;
    uint8_t bredrSupported;
    uint8_t manufacturerData[64];
    uint16_t appField;
    uint8_t flags;
    uint8_t eventType;
} BLE_GAP_FOUND_DEVICE;

/* Its result is ignored; the record is valid until the next report is processed. */
typedef uint32_t (*BLE_GAP_SCAN_CALLBACK)(BLE_GAP_FOUND_DEVICE *device);

/* Life cycle. */
void BLE_GAP_Init(void);
void BLE_GAP_Start(void);
void BLE_GAP_Destroy(void);

/* Identity. */
void BLE_GAP_SetDeviceName(const char *name);
void BLE_GAP_GetDeviceName(char *buffer, uint32_t size);
void BLE_GAP_SetAppearance(uint16_t appearance);
void BLE_GAP_GetAppearance(uint16_t *appearance);
void BLE_GAP_SetPublicAddress(const uint8_t *address);
void BLE_GAP_SetRandomAddress(BLE_GAP_ADDRESS address);
/* Writes the local address of the current local address type; returns out. */
BLE_GAP_ADDRESS *BLE_GAP_GetLocal_BDaddress(BLE_GAP_ADDRESS *out);
void BLE_GAP_SetLocal_AddressType(uint32_t type);
uint32_t BLE_GAP_GetLocal_AddressType(void);
uint32_t BLE_GAP_ExtractBdAddrType(BLE_GAP_ADDRESS address);
/* "HH:HH:HH:HH:HH:HH [PUBLIC|RANDOM]", most significant first, in one shared buffer. */
const char *BLE_GAP_Addr2String(BLE_GAP_ADDRESS address);

/* Advertising data builders. */
uint32_t BLE_GAP_AdvObjectInit(BLE_GAP_ADV_OBJECT *object, uint32_t kind);
uint32_t BLE_GAP_AdvObjectAddFlags(BLE_GAP_ADV_OBJECT *object, uint8_t flags);
uint32_t BLE_GAP_AdvObjectAddLocalName(BLE_GAP_ADV_OBJECT *object, uint8_t maximum);
uint32_t BLE_GAP_AdvObjectAddServiceUUID(BLE_GAP_ADV_OBJECT *object, const BLP_ATT_UUID *uuids,
                                         uint8_t count, uint8_t complete);
uint32_t BLE_GAP_AdvObjectAddServiceSolicitation(BLE_GAP_ADV_OBJECT *object,
                                                 const BLP_ATT_UUID *uuids, uint8_t count);
uint32_t BLE_GAP_AdvObjectAddServiceData(BLE_GAP_ADV_OBJECT *object, const BLP_ATT_UUID *uuid,
                                         const uint8_t *data, uint8_t length);
uint32_t BLE_GAP_AdvObjectAddManufacturerSpecificData(BLE_GAP_ADV_OBJECT *object,
                                                      const uint8_t *data, uint8_t length);
uint32_t BLE_GAP_AdvObjectAddTxPowerLevel(BLE_GAP_ADV_OBJECT *object, int8_t level);
uint32_t BLE_GAP_AdvObjectAddOOBFlags(BLE_GAP_ADV_OBJECT *object, uint8_t flags);
uint32_t BLE_GAP_AdvObjectAddTKValue(BLE_GAP_ADV_OBJECT *object, const uint8_t *tk);
uint32_t BLE_GAP_AdvObjectAddAppearance(BLE_GAP_ADV_OBJECT *object);
uint32_t BLE_GAP_AdvObjectAddSlaveConnectionIntervalRange(BLE_GAP_ADV_OBJECT *object,
                                                          uint16_t minimum, uint16_t maximum);

/* Advertising. */
uint32_t BLE_GAP_ConfigureAdvertising(uint32_t type, uint16_t intervalMin, uint16_t intervalMax,
                                      uint8_t channelMap, uint8_t filterPolicy,
                                      const BLE_GAP_ADV_OBJECT *advData,
                                      const BLE_GAP_ADV_OBJECT *scanResponse,
                                      const BLE_GAP_ADDRESS *directed);
uint32_t BLE_GAP_ConfigureAdvertisingDefault(uint8_t connectable, uint8_t discoverable,
                                             uint8_t dualMode);
uint32_t BLE_GAP_GetAdvertisingParameters(uint16_t *intervalMin, uint16_t *intervalMax,
                                          uint8_t *channelMap, uint8_t *filterPolicy);
uint32_t BLE_GAP_StartManualAdvertising(void);
uint32_t BLE_GAP_StartAutoAdvertising(void);
uint32_t BLE_GAP_StopAdvertising(void);
uint32_t BLE_GAP_IsAdvertising(void);
uint32_t BLE_GAP_IsNotAdvertising(void);
void BLE_GAP_AdvertisingModeChangedCb(uint8_t status);
void BLE_GAP_DirectedAdvertisingTimeOutCb(void);

/* Connections. */
uint32_t BLE_GAP_ConfigureConnection(const BLE_GAP_CONN_PARAMS *params);
uint32_t BLE_GAP_ConfigureConnectionDefault(void);
uint32_t BLE_GAP_GetConnectionParameters(BLE_GAP_CONN_PARAMS *params);
/* 0 valid, 1 invalid. */
uint32_t BLE_GAP_CheckConnectionParameters(uint16_t intervalMin, uint16_t intervalMax,
                                           uint16_t latency, uint16_t timeout, uint16_t ceLengthMin,
                                           uint16_t ceLengthMax);
uint32_t BLE_GAP_Connect(BLE_GAP_ADDRESS address, const uint8_t *irk, uint32_t userHandle);
uint32_t BLE_GAP_Connect_Abort(void);
uint32_t BLE_GAP_Disconnect_Address(uint16_t connIdx, uint8_t reason);
void BLE_GAP_CreateconnectionCb(uint8_t status);
/* Connection index 0xFFFF when no link entry could be made; master 1 when the local device
 * is central. */
void BLE_GAP_ConnectCb(uint8_t status, BLE_GAP_ADDRESS peer, uint16_t index, uint16_t handle,
                       uint8_t master, uint16_t interval, uint16_t latency, uint16_t timeout);
void BLE_GAP_DisconnectCb(uint8_t status, uint16_t index);

/* Scanning. */
uint32_t BLE_GAP_SetScanningCb(BLE_GAP_SCAN_CALLBACK callback);
uint32_t BLE_GAP_ConfigureScanning(const BLE_GAP_SCAN_PARAMS *params);
uint32_t BLE_GAP_ConfigureScanningDefault(void);
uint32_t BLE_GAP_GetScanningParameters(BLE_GAP_SCAN_PARAMS *params);
uint32_t BLE_GAP_StartScanning(void);
uint32_t BLE_GAP_StopScanning(void);
uint32_t BLE_GAP_IsScanning(void);
void BLE_GAP_ScanModeChangedCb(uint8_t status);
/* An HCI LE Advertising Report event, its header first; the chain stays the caller's. */
void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf);
}
