/* What the OBEX engine asks of the user management: a user's address and a service's name. */
#pragma once

#include <stdint.h>

extern "C" {
/* 1 with the six address bytes, least significant first; 0 when unknown. */
uint32_t BLM_USER_GetBDAddr(uint16_t user, uint8_t *address);
const char *BLT_PUM_GetAzurnServiceString(uint32_t service);
}
