/* The command link's one context, guarded by the command-link lock. */
#pragma once

#include "app_low_energy.h"

#include "BLE_GAP.h"
#include "ozl/sup_mutex.h"

#include <stdint.h>

#define APP_LE_NO_USER 0xFFFFu
#define APP_LE_TABLE_ENTRIES 5

struct AppLowEnergyIntervals {
    uint16_t minimum, maximum;
};

struct AppLowEnergyContext {
    sup_mutex lock;
    uint16_t phone;
    uint8_t attempt;
    uint16_t interval, latency, timeout;
    BLE_GAP_CONN_UPDATE_PARAMS requested;
    const AppLowEnergyIntervals *table;
    uint32_t system;
    uint8_t connectedNotified;
    int32_t timer;
    uint8_t advertisingAllowed;
    uint32_t advertisingMode;
    uint16_t write[APP_LE_BUFFERS];
    uint16_t notify[APP_LE_BUFFERS];
    uint8_t writeValue[APP_LE_VALUE_MAX];
    uint8_t notifyValue[APP_LE_VALUE_MAX];
    uint16_t configuration[APP_LE_BUFFERS];
};

extern AppLowEnergyContext appLowEnergy;
extern uint16_t appLowEnergyProductId;

/* The relay's 128-bit UUID of a 16-bit value: 9a66vvvv-0800-9191-11e4-012d1540cb8e. */
BLP_ATT_UUID AppLowEnergyUuid(uint16_t value);
