/* The GATT interface shared by the application, the GATT server and the client: status codes
 * and their texts, UUID wrappers, the attribute value and permission records, the MTU. */
#pragma once

#include <stdint.h>

#include "bt_att.h"

typedef uint32_t BLP_GATT_STATUS;

#define BLP_GATT_OK 0u
#define BLP_GATT_OK_MODIFIED_NOTIFY_ALL 1u
#define BLP_GATT_OK_NOT_MODIFIED_NOTIFY_ALL 2u
#define BLP_GATT_OK_NOTIFY_USER 3u
/* A write callback's answer: drop the request without an answer. */
#define BLP_GATT_DROP 6u
#define BLP_GATT_WRONG_PARAMETER 16u
#define BLP_GATT_NO_MEMORY 17u
#define BLP_GATT_UNEXPECTED_REGISTRATION 18u
#define BLP_GATT_QUEUE_FULL 19u
#define BLP_GATT_VALUE_TOO_LONG 20u
#define BLP_GATT_NOT_VARIABLE 21u
#define BLP_GATT_BUSY 22u
#define BLP_GATT_INSUFFICIENT_SECURITY 32u
#define BLP_GATT_INVALID_HANDLE 34u
#define BLP_GATT_EXECUTE_WRITE_FAILED 49u
#define BLP_GATT_NOT_FOUND 64u
#define BLP_GATT_OUT_OF_RANGE 66u
#define BLP_GATT_NOT_AVAILABLE 67u
#define BLP_GATT_CANT_SEND_PACKET 114u
#define BLP_GATT_APPLICATION_ERROR 0x8000u
#define BLP_GATT_NO_ATT_STATUS 65535u
#define BLP_GATT_MAX_VALUE 512u

typedef uint32_t (*BLP_GATT_READ_CB)(uint16_t userHandle, uint16_t attributeHandle, uint8_t *value,
                                     uint16_t *length);
typedef uint32_t (*BLP_GATT_WRITE_CB)(uint16_t userHandle, uint16_t attributeHandle,
                                      const uint8_t *data, uint16_t length);
typedef uint32_t (*BLP_GATT_AUTHORIZE_CB)(uint16_t userHandle, uint16_t attributeHandle);

typedef struct BLP_GATT_ATTRIBUTE_VALUE {
    BLP_GATT_READ_CB readCb;
    BLP_GATT_WRITE_CB writeCb;
    BLP_GATT_AUTHORIZE_CB authorizeCb;
    uint8_t variable;
    uint16_t maxLength;
    uint16_t length;
    uint8_t *data;
} BLP_GATT_ATTRIBUTE_VALUE;

/* Access flags of a permission pair. */
#define BLP_GATT_ACCESS_ALLOWED 0x01u
#define BLP_GATT_ACCESS_AUTHENTICATION 0x02u
#define BLP_GATT_ACCESS_AUTHORIZATION 0x04u
#define BLP_GATT_ACCESS_ENCRYPTION 0x08u

typedef struct BLP_GATT_PERMISSION {
    uint8_t flags;
    uint8_t keySize;
} BLP_GATT_PERMISSION;

typedef struct BLP_GATT_ATTRIBUTE_PERMISSIONS {
    BLP_GATT_PERMISSION read;
    BLP_GATT_PERMISSION write;
    BLP_GATT_PERMISSION notify;
    BLP_GATT_PERMISSION indicate;
} BLP_GATT_ATTRIBUTE_PERMISSIONS;

extern "C" {
const char *BLP_GATT_API_GetStatusString(BLP_GATT_STATUS status);
BLP_GATT_STATUS BLP_GATT_API_TranslateAttStatus(BT_ATT_STATUS status);

BLP_GATT_STATUS BLP_GATT_API_CreateUUID16(BLP_ATT_UUID *uuid, uint16_t value);
/* The bytes most significant first, as a UUID is written. */
BLP_GATT_STATUS BLP_GATT_API_CreateUUID128FromU8Array(BLP_ATT_UUID *uuid, const uint8_t *bytes);
/* Group 0 the most significant. */
BLP_GATT_STATUS BLP_GATT_API_CreateUUID128FromU16Array(BLP_ATT_UUID *uuid, const uint16_t *groups);
uint32_t BLP_GATT_API_EqualUUID(const BLP_ATT_UUID *a, const BLP_ATT_UUID *b);
uint32_t BLP_GATT_API_EqualUUID16(uint16_t value, const BLP_ATT_UUID *uuid);
const char *BLP_GATT_API_GetUUIDString(const BLP_ATT_UUID *uuid);

/* The record filled (data by pointer); 16 when it or the data is null or the length is not
 * 1..512. */
BLP_GATT_STATUS BLP_GATT_API_CreateAttributeValue(BLP_GATT_ATTRIBUTE_VALUE *value,
                                                  BLP_GATT_READ_CB readCb,
                                                  BLP_GATT_WRITE_CB writeCb,
                                                  BLP_GATT_AUTHORIZE_CB authorizeCb,
                                                  uint8_t variable, uint16_t maxLength,
                                                  uint8_t *data, uint16_t length);
/* Read and write pairs as given, notify and indicate {0, 7}; 16 for flags above 15 or a key
 * size outside 7..16. */
BLP_GATT_STATUS BLP_GATT_API_CreateAttributePermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                        uint8_t readFlags, uint8_t readKeySize,
                                                        uint8_t writeFlags, uint8_t writeKeySize);

BLP_GATT_STATUS BLP_GATT_API_SetPreferredMTU(uint16_t mtu);
uint16_t BLP_GATT_API_GetPreferredMTU(void);
/* The user's current ATT MTU, 23 without a bearer. */
uint16_t BLP_GATT_API_GetUserMTU(uint16_t userHandle);
}
