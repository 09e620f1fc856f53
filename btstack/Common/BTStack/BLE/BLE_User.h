/* The LE users: up to ten LE peers, handle 40 + slot, with their address, pairing record and
 * name, stored as type-37 objects of the object store, and while a link is up its handle,
 * index, role and parameters. Boolean results are 1/0. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "ozl/sup_mutex.h"
#include "vantordb/le_user_record.h"

#define BLE_USER_MAX 10u
#define BLE_USER_FIRST_HANDLE 40u
#define BLE_USER_INVALID_HANDLE 0xFFFFu
#define BLE_USER_NO_INDEX 255u
#define BLE_USER_NOT_CONNECTED 0xFFFFu
/* What the power-read callbacks get when the controller reports an error. */
#define BLE_USER_POWER_ERROR 111

/* Name types. */
#define BLE_USER_NAME_NONE 0u
#define BLE_USER_NAME_READ_FAILED 1u
#define BLE_USER_NAME_SHORTENED 2u
#define BLE_USER_NAME_COMPLETE 3u

extern "C" {
/* The stored record, object type 37. */
typedef struct BLE_USER_RECORD {
    uint32_t objectType;
    uint32_t reserved1;
    uint32_t objectNumber; /* the slot index */
    uint32_t reserved2;
    uint32_t recordSize;
    BLE_SM_PAIRING_INFO pairing;
    BLE_GAP_ADDRESS address;
    char name[BLE_GAP_DEVICE_NAME_MAX + 1];
    uint8_t nameType;
    uint8_t reserved3;
} BLE_USER_RECORD;
static_assert(sizeof(BLE_USER_RECORD) == VANTORDB_LE_USER_SIZE, "the stored LE user is 436 bytes");
static_assert(offsetof(BLE_USER_RECORD, pairing) == VANTORDB_LE_USER_PAIRING_OFFSET &&
                  sizeof(BLE_SM_PAIRING_INFO) == VANTORDB_LE_USER_PAIRING_SIZE &&
                  offsetof(BLE_USER_RECORD, address) == VANTORDB_LE_USER_ADDRESS_OFFSET &&
                  offsetof(BLE_USER_RECORD, name) == VANTORDB_LE_USER_NAME_OFFSET &&
                  offsetof(BLE_USER_RECORD, nameType) == VANTORDB_LE_USER_NAME_TYPE_OFFSET,
              "the stored LE user keeps the store's layout");

typedef void (*BLE_USER_POWER_CB)(uint16_t userHandle, int8_t value);

typedef struct BLE_USER_INFO {
    uint8_t free;
    uint8_t stored;
    BLE_USER_RECORD record;
    uint8_t central;
    uint16_t connHandle; /* 0xFFFF when not connected */
    uint16_t userHandle;
    uint16_t connIdx; /* 0xFFFF when not connected */
    BLE_USER_POWER_CB txPowerCb;
    BLE_USER_POWER_CB rssiCb;
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
    BLE_GAP_ADDRESS linkAddress; /* the peer's, as its link was made */
} BLE_USER_INFO;

/* The link of an LE user, as the link's fixed channels learn it when it starts. */
typedef struct BLE_USER_LINK {
    uint16_t userHandle;
    uint16_t connHandle;
    uint8_t central; /* 1 when the local device is central */
    BLE_GAP_ADDRESS peer;
    BLE_SM_PAIRING_INFO pairing; /* the user's */
} BLE_USER_LINK;

typedef struct BLE_USER_TABLE {
    BLE_USER_INFO users[BLE_USER_MAX];
    sup_mutex lock;
} BLE_USER_TABLE;

extern BLE_USER_TABLE BleUserInfo;

void BLE_User_Init(void);
/* The handler of the stack module BLE: every message goes to the applications. */
void BLE_User_Main(uint32_t msgId, uint32_t param);

/* Lookups. */
uint16_t BLE_User_GetUserHandleFromConnIdx(uint16_t connIdx);
uint16_t BLE_User_GetUserHandleFromAddress(BLE_GAP_ADDRESS address);
uint8_t BLE_User_GetUserIndexFromUserHandle(uint16_t userHandle);
uint16_t BLE_User_GetConnIdxFromUserHandle(uint16_t userHandle);
/* 1 with the link of the connection index's LE user, 0 when no user has it. */
uint32_t BLE_User_GetLink(uint16_t connIdx, BLE_USER_LINK *link);
uint32_t BLE_User_IsBonded(uint16_t userHandle);
uint32_t BLE_User_OurRoleIsCentral(uint16_t userHandle);
uint32_t BLE_User_IsBLE(uint16_t userHandle);
uint32_t BLE_User_IsConnected(uint16_t userHandle);

/* Links. */
uint32_t BLE_User_Connect(uint16_t userHandle);
uint32_t BLE_User_UpdateConnection(uint16_t userHandle, const BLE_GAP_CONN_UPDATE_PARAMS *params);
uint32_t BLE_User_GetConnectionParameters(uint16_t userHandle, uint16_t *interval,
                                          uint16_t *latency, uint16_t *timeout);
uint32_t BLE_User_Disconnect(uint16_t userHandle);
uint32_t BLE_User_ReadTxPowerLevel(uint16_t userHandle, BLE_USER_POWER_CB callback);
uint32_t BLE_User_ReadRxPowerLevel(uint16_t userHandle, BLE_USER_POWER_CB callback);
uint32_t BLE_User_GetConnInfo(uint16_t userHandle, uint16_t *connHandle, uint16_t *connIdx);

/* The record. */
uint32_t BLE_User_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size);
uint32_t BLE_User_GetDeviceNameType(uint16_t userHandle, uint32_t *type);
uint32_t BLE_User_GetAddress(uint16_t userHandle, BLE_GAP_ADDRESS *address);
uint32_t BLE_User_GetSMInfo(uint16_t userHandle, BLE_SM_PAIRING_INFO *info);
uint32_t BLE_User_SetDeviceName(uint16_t userHandle, const char *name, uint16_t length);
uint32_t BLE_User_SetDeviceNameType(uint16_t userHandle, uint8_t type);
uint32_t BLE_User_UpdatePairing(uint16_t userHandle, const BLE_SM_PAIRING_INFO *info);
uint32_t BLE_User_ClearPairing(uint16_t userHandle);
uint32_t BLE_User_Delete(uint16_t userHandle);
uint32_t BLE_User_DeleteAll(void);

/* Events of LE GAP and HCI. */
void BLE_User_ConnectCb(BLE_GAP_ADDRESS address, uint16_t connHandle, uint16_t connIdx,
                        uint8_t central, uint16_t interval, uint16_t latency, uint16_t timeout,
                        const char *name, uint8_t complete);
/* done 1 disconnected, 0 the local disconnection request failed. */
void BLE_User_DisconnectCb(uint16_t connIdx, uint8_t done);
void BLE_User_ConnectionUpdateCb(uint8_t status, uint16_t connHandle, uint16_t interval,
                                 uint16_t latency, uint16_t timeout);
void BLE_User_ReadTxPowerLevelCb(uint8_t status, uint16_t connHandle, int8_t level);
void BLE_User_ReadRxPowerLevelCb(uint8_t status, uint16_t connHandle, int8_t rssi);
}
