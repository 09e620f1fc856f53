/* The hidden services a PSM row's service identifier is checked against before its level
 * counts; SDP, which keeps the list, registers it at the stack's start. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTL_FORBIDDEN_SERVICES {
    /* The entry of a service's four-word key in the list, 0xFFFF when it is not hidden (idle:
     * 0xFFFF). */
    uint16_t (*find)(const uint16_t *key);
} BTL_FORBIDDEN_SERVICES;

void BtL_RegisterForbiddenServices(const BTL_FORBIDDEN_SERVICES *services); /* NULL removes */
/* In force; BtL_IdleForbiddenServices, an empty list, when none is. */
const BTL_FORBIDDEN_SERVICES *BtL_ForbiddenServices(void);
extern const BTL_FORBIDDEN_SERVICES BtL_IdleForbiddenServices;
}
