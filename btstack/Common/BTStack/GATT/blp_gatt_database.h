/* The attribute database: one list of attributes in handle order, each with its type, its
 * value (which it owns), its permission pairs and the bearers that may use it. No lock is
 * taken here: every caller holds the GATT server lock. */
#pragma once

#include <stdint.h>

#include "blp_gatt_api.h"

#define BLP_GATT_NO_HANDLE 0xFFFFu
#define BLP_GATT_MAX_ATTRIBUTES 512u
#define BLP_GATT_SERVER_CONNECTIONS 6u

/* Bearers an attribute may be used over. */
#define BLP_GATT_BEARER_LE 0u
#define BLP_GATT_BEARER_BREDR 1u
#define BLP_GATT_BEARER_BOTH 2u

/* Attribute types the server knows. */
#define BLP_GATT_PRIMARY_SERVICE 0x2800u
#define BLP_GATT_SECONDARY_SERVICE 0x2801u
#define BLP_GATT_INCLUDE 0x2802u
#define BLP_GATT_CHARACTERISTIC 0x2803u
#define BLP_GATT_EXTENDED_PROPERTIES 0x2900u
#define BLP_GATT_USER_DESCRIPTION 0x2901u
#define BLP_GATT_CLIENT_CONFIGURATION 0x2902u
#define BLP_GATT_SERVER_CONFIGURATION 0x2903u
#define BLP_GATT_PRESENTATION_FORMAT 0x2904u
#define BLP_GATT_AGGREGATE_FORMAT 0x2905u

/* Characteristic properties. */
#define BLP_GATT_PROP_READ 0x02u
#define BLP_GATT_PROP_WRITE_NO_RESPONSE 0x04u
#define BLP_GATT_PROP_WRITE 0x08u
#define BLP_GATT_PROP_NOTIFY 0x10u
#define BLP_GATT_PROP_INDICATE 0x20u
#define BLP_GATT_PROP_SIGNED_WRITE 0x40u
#define BLP_GATT_PROP_EXTENDED 0x80u

/* The permission pairs and the bearer, as one block. */
typedef struct BLP_GATT_PERMISSION_BLOCK {
    BLP_GATT_ATTRIBUTE_PERMISSIONS pairs;
    uint32_t bearer;
} BLP_GATT_PERMISSION_BLOCK;

typedef struct BLP_GATT_ATTRIBUTE {
    struct BLP_GATT_ATTRIBUTE *prev; /* the entry itself while in no list */
    struct BLP_GATT_ATTRIBUTE *next;
    uint16_t handle;
    BLP_ATT_UUID type;
    BLP_GATT_ATTRIBUTE_VALUE value;
    BLP_GATT_ATTRIBUTE_PERMISSIONS permissions;
    uint32_t bearer;
} BLP_GATT_ATTRIBUTE;

typedef struct BLP_GATT_DATABASE {
    BLP_GATT_ATTRIBUTE *head;
    BLP_GATT_ATTRIBUTE *tail;
    uint32_t count;
    uint32_t maximum;
} BLP_GATT_DATABASE;

/* The value buffer of a client configuration descriptor: the two bytes a client reads, then
 * one slot per connection index. */
typedef struct BLP_GATT_CCC_SLOT {
    uint16_t userHandle; /* 0xFFFF never written */
    uint16_t configuration;
} BLP_GATT_CCC_SLOT;

typedef struct BLP_GATT_CCC_VALUE {
    uint16_t current;
    BLP_GATT_CCC_SLOT slot[BLP_GATT_SERVER_CONNECTIONS];
} BLP_GATT_CCC_VALUE;

extern "C" {
BLP_GATT_ATTRIBUTE *BLP_GATT_Database_AllocateAttribute(void);
void BLP_GATT_Database_FreeAttribute(BLP_GATT_ATTRIBUTE **entry);
BLP_GATT_STATUS BLP_GATT_Database_FillAttribute(BLP_GATT_ATTRIBUTE *entry, BLP_ATT_UUID type,
                                                const BLP_GATT_PERMISSION_BLOCK *block);
BLP_GATT_STATUS BLP_GATT_Database_FillAttributeUUID16(BLP_GATT_ATTRIBUTE *entry, uint16_t type,
                                                      const BLP_GATT_PERMISSION_BLOCK *block);
/* 0, 16 for a null entry, 19 when full. */
BLP_GATT_STATUS BLP_GATT_Database_AddElement(BLP_GATT_DATABASE *db, BLP_GATT_ATTRIBUTE *entry);
BLP_GATT_ATTRIBUTE *BLP_GATT_Database_SearchAttributeByHandle(BLP_GATT_DATABASE *db,
                                                              uint16_t handle);
/* A service with that UUID from *start (0xFFFF: the head) on, itself included: 0, 64, 16. */
BLP_GATT_STATUS BLP_GATT_Database_SearchService(BLP_GATT_DATABASE *db, BLP_ATT_UUID uuid,
                                                uint16_t *start, uint16_t *end);
/* 0, 16, or 65535 for a stored length other than 2 and 16. */
BLP_GATT_STATUS BLP_GATT_ExtractServiceUUID(const BLP_GATT_ATTRIBUTE *entry, BLP_ATT_UUID *uuid);
BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicValue(BLP_GATT_DATABASE *db, uint16_t handle,
                                                         const BLP_GATT_ATTRIBUTE_VALUE *value);
/* out.data is always a new buffer, the caller's. */
BLP_GATT_STATUS BLP_GATT_Database_GetCharacteristicValue(BLP_GATT_DATABASE *db, uint16_t handle,
                                                         BLP_GATT_ATTRIBUTE_VALUE *out);
BLP_GATT_STATUS BLP_GATT_Database_SetAttributePermissions(BLP_GATT_DATABASE *db, uint16_t handle,
                                                          const BLP_GATT_PERMISSION_BLOCK *block);
BLP_GATT_STATUS BLP_GATT_Database_GetAttributePermissions(BLP_GATT_DATABASE *db, uint16_t handle,
                                                          BLP_GATT_PERMISSION_BLOCK *block);
/* The properties byte of the declaration just before a characteristic value: 0, 34, 64. */
BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicDeclarationProperties(BLP_GATT_DATABASE *db,
                                                                         uint16_t handle,
                                                                         uint8_t properties);
BLP_GATT_STATUS BLP_GATT_Database_GetCharacteristicDeclarationProperties(BLP_GATT_DATABASE *db,
                                                                         uint16_t handle,
                                                                         uint8_t *properties);
BLP_GATT_STATUS BLP_GATT_Database_SetCharacteristicPresentationFormat(
    BLP_GATT_DATABASE *db, uint16_t handle, uint8_t format, int8_t exponent, uint16_t unit,
    uint8_t nameSpace, uint16_t description);
/* Every entry from handle start while at most end: 0, or 34. */
BLP_GATT_STATUS BLP_GATT_Database_RemoveAttributeRange(BLP_GATT_DATABASE *db, uint16_t start,
                                                       uint16_t end);
/* Sets or replaces a value: 0, 16, 17, or 20 for a variable value longer than its maximum. */
BLP_GATT_STATUS BLP_GATT_CreateOrFillValue(BLP_GATT_ATTRIBUTE_VALUE *destination,
                                           const BLP_GATT_ATTRIBUTE_VALUE *source);
}

/* Entry helpers of the server. */
/* Whether the entry's type is the 16-bit UUID. */
bool blp_gatt_is(const BLP_GATT_ATTRIBUTE *entry, uint16_t type);
bool blp_gatt_is_service(const BLP_GATT_ATTRIBUTE *entry);
/* The slots of a client configuration descriptor, null for any other entry. */
BLP_GATT_CCC_VALUE *blp_gatt_ccc(BLP_GATT_ATTRIBUTE *entry);
/* The entry just before, null at the head. */
BLP_GATT_ATTRIBUTE *blp_gatt_previous(BLP_GATT_DATABASE *db, BLP_GATT_ATTRIBUTE *entry);
/* Unlinks an entry (count − 1); it points to itself afterwards. */
void blp_gatt_unlink(BLP_GATT_DATABASE *db, BLP_GATT_ATTRIBUTE *entry);
/* The first entry whose handle is at least handle, or null. */
BLP_GATT_ATTRIBUTE *blp_gatt_first_from(BLP_GATT_DATABASE *db, uint16_t handle);
/* The last entry before the next service declaration after entry (or the last one). */
BLP_GATT_ATTRIBUTE *blp_gatt_group_end(BLP_GATT_ATTRIBUTE *service);
/* The 7 bytes of a presentation format value. */
void blp_gatt_presentation_value(uint8_t *out, uint8_t format, int8_t exponent, uint16_t unit,
                                 uint8_t nameSpace, uint16_t description);
