/* The fields of the LE signalling commands of the credit-based channels, in their order on
 * the air. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLE_L2CAP_SIG_CONN_REQ {
    uint16_t lePsm;
    uint16_t sourceCid;
    uint16_t mtu;
    uint16_t mps;
    uint16_t initialCredits;
} BLE_L2CAP_SIG_CONN_REQ;

typedef struct BLE_L2CAP_SIG_CONN_RSP {
    uint16_t destinationCid;
    uint16_t mtu;
    uint16_t mps;
    uint16_t initialCredits;
    uint16_t result;
} BLE_L2CAP_SIG_CONN_RSP;

typedef struct BLE_L2CAP_SIG_CREDIT {
    uint16_t cid;
    uint16_t credits;
} BLE_L2CAP_SIG_CREDIT;

typedef struct BLE_L2CAP_SIG_DISCONNECTION {
    uint16_t destinationCid;
    uint16_t sourceCid;
} BLE_L2CAP_SIG_DISCONNECTION;
}
