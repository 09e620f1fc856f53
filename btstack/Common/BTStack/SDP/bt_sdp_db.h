/* The service record stores: the built-in records (built once from their table) and the
 * dynamic store the stack and the application add records to, each a byte array of records
 * (attribute pairs, attribute 0x0000 first) and a directory of 16-bit words, one entry per
 * record: handle bytes in words 0-3, byte offset, size, next entry (0xFFFF last), attribute
 * count n, then the n attribute offsets within the record. */
#pragma once

#include <stdint.h>

#include "bt_sdp_element.h"
#include "bt_sdp_uuid.h"

#define BTS_SERVICE_RECORD_MAX 1024u
#define BTS_SERVICE_RECORD_INFO_MAX 150u
#define BTS_STATIC_RECORD_MAX 4096u
#define BTS_STATIC_RECORD_INFO_MAX 1024u
#define BTS_GATT_SLOTS 20u
#define BTS_HIDDEN_RECORD_HANDLE 0xCAB1E000u
#define BTS_GATT_RECORD_HANDLE 0xDA7A0000u
#define BTS_DID_RECORD_HANDLE 0x11111113u
#define MAX_UINT16 0xFFFFu
#define MAX_UINT32 0xFFFFFFFFu

/* A store as the readers see it. */
typedef struct BtS_StoreView {
    const uint8_t *bytes;
    uint16_t bytesUsed;
    const uint16_t *info;
    uint16_t infoUsed;
} BtS_StoreView;

/* One record of a store, checked against its store. */
typedef struct BtS_Record {
    uint32_t handle;
    const uint8_t *data;
    uint16_t size;
    uint16_t count;
    const uint16_t *offsets; /* count attribute offsets within data */
    uint16_t next;           /* directory offset of the next entry, 0xFFFF for none */
    uint16_t entry;          /* its own directory offset */
} BtS_Record;

/* The 17-byte UUID record of the LE host. */
typedef struct BtS_GattUuid {
    uint8_t type;      /* 1: 16-bit, 3: 128-bit */
    uint8_t bytes[16]; /* least significant first; a 16-bit UUID in bytes 12 and 13 */
} BtS_GattUuid;

typedef void (*BtS_UUID_CB)(uint32_t recordIndex, const BtS_UUID_DESC *uuid, uint32_t context);

extern "C" {
extern uint8_t BtsStaticServiceRecord[BTS_STATIC_RECORD_MAX];
extern uint16_t BtsStaticServiceRecordInfo[BTS_STATIC_RECORD_INFO_MAX];
extern uint8_t BtsDynamicServiceRecord[BTS_SERVICE_RECORD_MAX];
extern uint16_t BtsDynamicServiceRecordMax;
extern uint16_t BtsDynamicServiceRecordInfo[BTS_SERVICE_RECORD_INFO_MAX];
extern uint16_t BtsDynamicServiceRecordInfoMax;

/* The stores; the built-in one is built on first use. */
BtS_StoreView BtS_StaticStore(void);
BtS_StoreView BtS_DynamicStore(void);
/* The record of a directory entry: 1, or 0 (soft assertion) when the entry does not lie
 * inside its store. */
uint32_t BtS_GetRecord(const BtS_StoreView *store, uint16_t entry, BtS_Record *record);
/* Walks a store in chain order from *entry = 0: 1 with the next record in record (and *entry
 * moved past it), 0 at the end. */
uint32_t BtS_NextRecord(const BtS_StoreView *store, uint16_t *entry, BtS_Record *record);
/* Directory entry of a handle, 0xFFFF when none. */
uint16_t BtS_GetInfoOffset(const BtS_StoreView *store, uint32_t handle);
/* Attribute k of a record: its identifier, the pair's bytes and the value element; 0 when k
 * is not below the count or the pair is malformed. */
uint32_t BtS_GetAttribute(const BtS_Record *record, uint16_t k, uint16_t *id, const uint8_t **pair,
                          uint16_t *pairLength, BtS_Element *value);
/* The value element of attribute id; 0 when absent. */
uint32_t BtS_FindAttribute(const BtS_Record *record, uint16_t id, BtS_Element *value);

/* Dynamic records. */
uint32_t BtS_API_AddServiceSCN(const char *name, BtS_UUID_DESC uuid, uint8_t channel);
uint32_t BtS_API_AddServiceRFCOMM(const char *name, uint32_t uuidType, uint32_t uuidValue,
                                  uint8_t *channel);
void BtS_API_DeleteSCN(uint8_t channel);
uint32_t BtS_API_SCNExists(uint8_t channel);
uint32_t BtS_API_AddServiceDID(uint32_t vendorId, uint32_t productId, uint32_t version,
                               uint32_t vendorIdSource, const char *clientExecutableUrl,
                               const char *serviceDescription, const char *documentationUrl);
uint8_t BtS_API_DID_Enabled(void);
uint16_t BtS_API_DID_GetVendorID(void);
uint16_t BtS_API_DID_GetProductID(void);
uint16_t BtS_API_DID_GetVersion(void);
uint16_t BtS_API_DID_GetVendorIDSource(void);
uint32_t BtS_API_AddServiceGATT(BtS_GattUuid uuid, uint16_t startHandle, uint16_t endHandle);
void BtS_API_RemoveGATTService(uint32_t handle);
void BtS_API_RemoveAllGATTService(void);
void BtS_API_DeleteRecordHandle(uint32_t handle);
uint32_t BtS_UUID16SizeExists(void);
uint32_t BtS_UUID32SizeExists(void);
uint32_t BtS_UUID128SizeExists(void);
void BtS_IncreaseUUIDList(uint16_t uuid);
void BtS_DescreaseUUIDList(uint16_t uuid);
uint32_t BtS_GetRecordHandleFromRFCOMMChannel(uint8_t channel);
/* The record's RFCOMM server channel, BTS_NO_RFCOMM_CHANNEL when none. */
uint8_t BtS_GetRFCOMMChannelUsingRecordHandle(uint32_t handle);
/* Every service-class UUID of every visible record, built-in records first. */
void BtS_API_GetLocalUUID(BtS_UUID_CB callback, uint32_t context);
}
