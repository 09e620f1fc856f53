/* The discovery table the default inquiry callbacks fill; the user manager reads it and a
 * debug command writes its address. */
#pragma once

#include <stdint.h>

#define BLT_DISCOVERY_ENTRIES 4u
#define BLT_DISCOVERY_NAME_SIZE 64u

typedef struct BLT_DISCOVERY_ENTRY {
    uint8_t address[6];
    uint32_t classOfDevice;
    char name[BLT_DISCOVERY_NAME_SIZE]; /* at most 63 characters and a zero */
    uint16_t nameType;                  /* 0: no name yet */
} BLT_DISCOVERY_ENTRY;

typedef struct BLT_DISCOVERY_TAB {
    uint16_t count;
    uint32_t codFilter;
    uint8_t address[6];
    BLT_DISCOVERY_ENTRY entries[BLT_DISCOVERY_ENTRIES];
} BLT_DISCOVERY_TAB;

extern "C" {
extern BLT_DISCOVERY_TAB BLTDiscoveryTab;
}
