/* The Security Manager's per-user slot. */
#pragma once

#include <stdint.h>

#include "BLE_GAP.h"

/* The stack's unspecified-error result of Security Manager operations. */
#define BLE_SM_ERR_UNSPECIFIED 8u

extern "C" {
/* One per LE user. Values are kept most significant byte first unless a field says otherwise;
 * the fields are in the slot's order (the pairing layers add theirs between them). */
typedef struct BLE_SM_SLOT {
    uint8_t initiator;           /* 1 when the local device is the link's initiator */
    BLE_GAP_ADDRESS peerAddress; /* as on HCI */
    uint8_t localNonce[16];
    uint8_t peerNonce[16];
    uint8_t tk[16];
    uint8_t pairingRequest[7];  /* the PDU as exchanged, code octet first */
    uint8_t pairingResponse[7]; /* same layout */
    uint8_t localPublicKey[64]; /* X then Y */
    uint8_t peerPublicKey[64];  /* X then Y */
    uint8_t macKey[16];
    uint8_t localR[16];
    uint8_t peerR[16];
    uint8_t z;
} BLE_SM_SLOT;

/* Security started on the user's unencrypted LE link when a peer asked for more: 1, else 0. */
uint32_t BLE_SM_ImproveSecurityLevel(uint16_t userHandle);
}
