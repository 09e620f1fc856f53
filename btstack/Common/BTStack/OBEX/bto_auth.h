/* OBEX authentication, as the engine's start and the slots call it. */
#pragma once

#include <stdint.h>

extern "C" {
/* Installs the default authentication callbacks. */
void BtO_AUTH_Init(void);
void BtO_AUTH_ClearConn(uint16_t slot);
}
