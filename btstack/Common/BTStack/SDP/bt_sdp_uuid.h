/* The UUID form that crosses the stack's interfaces, and the four Apple protocol UUIDs. */
#pragma once

#include <stdint.h>

#define BTS_UUID16 0x19u
#define BTS_UUID32 0x1Au
#define BTS_UUID128 0x1Cu
/* A 128-bit UUID record: the type code 0x1C, then eight 16-bit groups, most significant first. */
#define BTS_UUID128_WORDS 9u

typedef struct BtS_UUID_DESC {
    uint32_t type; /* the UUID element header; only its low 16 bits are read */
    union {
        uint32_t data;            /* a 16- or 32-bit UUID */
        const uint16_t *puuid128; /* a 128-bit UUID record */
    };
} BtS_UUID_DESC;

extern "C" {
extern const uint16_t BtS_UUID_IAP[BTS_UUID128_WORDS];
extern const uint16_t BtS_UUID_IAP_local[BTS_UUID128_WORDS];
extern const uint16_t BtS_UUID_Carplay[BTS_UUID128_WORDS];
extern const uint16_t BtS_UUID_Carplay_local[BTS_UUID128_WORDS];
extern const BtS_UUID_DESC BtS_UUID_variant_IAP;
extern const BtS_UUID_DESC BtS_UUID_variant_IAP_local;
extern const BtS_UUID_DESC BtS_UUID_variant_Carplay;
extern const BtS_UUID_DESC BtS_UUID_variant_Carplay_local;
}
