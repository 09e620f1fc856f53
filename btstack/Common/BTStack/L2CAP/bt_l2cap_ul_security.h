/* What the upper layer behind the PSM rows that leave the security level to it
 * (BL_SECURITY_BY_UL) requires of a peer; RFCOMM registers it at the stack's start. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTL_UL_SECURITY {
    /* The security level the peer's channels need (idle: 0). */
    uint8_t (*requiredLevel)(const uint8_t *address);
    /* The authentication requirements of the peer's channels (0xFF: none; idle: 0xFF). */
    uint8_t (*authenticationRequirements)(const uint8_t *address);
    /* The highest level any of the upper layer's users requires (idle: 0). */
    uint8_t (*maxRequiredLevel)(void);
    /* The lowest level any of them requires (idle: 3). */
    uint8_t (*minRequiredLevel)(void);
} BTL_UL_SECURITY;

void BtL_RegisterULSecurity(const BTL_UL_SECURITY *security); /* NULL removes */
/* In force; BtL_IdleULSecurity, of an upper layer with no users, when none is. */
const BTL_UL_SECURITY *BtL_ULSecurity(void);
extern const BTL_UL_SECURITY BtL_IdleULSecurity;
}
