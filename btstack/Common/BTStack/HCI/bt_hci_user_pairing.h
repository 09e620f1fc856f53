/* What HCI's pairing asks of the user manager: the Simple Pairing IO capabilities, the local
 * one and a peer's. The user manager registers the record at the stack's start; before, the
 * idle record answers as given beside each member. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTH_USER_PAIRING {
    /* The local Simple Pairing IO capability, 0 to 3 (idle: 1, DisplayYesNo). */
    uint8_t (*localIoCapability)(void);
    /* The peer's, known from its user; 255 when unknown (idle: 255). */
    uint8_t (*remoteIoCapability)(const uint8_t *address);
} BTH_USER_PAIRING;

void BtH_RegisterUserPairing(const BTH_USER_PAIRING *pairing); /* NULL removes */
/* In force; BtH_IdleUserPairing when none is. */
const BTH_USER_PAIRING *BtH_UserPairing(void);
extern const BTH_USER_PAIRING BtH_IdleUserPairing;
}
