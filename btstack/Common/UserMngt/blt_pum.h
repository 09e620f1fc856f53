/* The user manager's application notifications, as the lower layers call them. */
#pragma once

#include <stdint.h>

#include "blt_pum_app.h"

extern "C" {
/* 1 when the user known for the address has that LMP feature bit (0 to 63). */
uint32_t BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *address, uint32_t bit);

/* Simple Pairing IO capability (0 to 3) and automatic role switch settings. */
void AZURN_CFG_BT_Set_SimplePairingIOcapability(uint8_t capability);
void AZURN_CFG_BT_Set_AutoRoleSwitch(uint16_t state);

/* The discovery table the inquiry callbacks fill; a debug command writes its address. */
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
extern BLT_DISCOVERY_TAB BLTDiscoveryTab;
}
