/* The UUID record of attributes and advertising: the LE host's advertising and scan records and
 * the GATT layers share it. Short UUIDs are kept in their 128-bit Bluetooth Base UUID form and
 * compared by value. */
#pragma once

#include <stdint.h>

/* UUID record types. */
#define BLP_ATT_UUID_16 1u
#define BLP_ATT_UUID_32 2u
#define BLP_ATT_UUID_128 3u

extern "C" {
/* A UUID: its type, then the 128-bit value least significant byte first (short UUIDs in the
 * Bluetooth Base UUID form). */
typedef struct BLP_ATT_UUID {
    uint8_t type;
    uint8_t value[16];
} BLP_ATT_UUID;

/* UUID records: each returns 0 and writes nothing for a null pointer. */
uint32_t BLP_ATT_CreateUUID16(BLP_ATT_UUID *uuid, uint16_t value);
uint32_t BLP_ATT_CreateUUID32(BLP_ATT_UUID *uuid, uint32_t value);
/* reverse: the bytes come most significant first. */
uint32_t BLP_ATT_CreateUUID128_FromU8(BLP_ATT_UUID *uuid, const uint8_t *bytes, uint32_t reverse);
/* Eight groups, group 0 the most significant. */
uint32_t BLP_ATT_CreateUUID128_FromU16(BLP_ATT_UUID *uuid, const uint16_t *groups);
uint32_t BLP_ATT_UUID_Equal(const BLP_ATT_UUID *a, const BLP_ATT_UUID *b);
uint32_t BLP_ATT_UUID_U16_Equal(uint16_t value, const BLP_ATT_UUID *uuid);
uint32_t BLP_ATT_UUID_U16Only_Equal(uint16_t value, const BLP_ATT_UUID *uuid);
uint32_t BLP_ATT_UUID_GetLength(const BLP_ATT_UUID *uuid);
const uint8_t *BLP_ATT_UUID_GetDataPtr(const BLP_ATT_UUID *uuid);
/* One text shared by every caller, overwritten by the next call. */
const char *BLP_ATT_UUID_GetDebugString(const BLP_ATT_UUID *uuid);
}
