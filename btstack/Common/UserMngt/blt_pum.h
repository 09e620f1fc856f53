/* The user manager's application notifications, as the lower layers call them. */
#pragma once

#include <stdint.h>

extern "C" {
/* Notifies a message of the public table to every registered application at once. */
void BLT_PUM_Notify(uint32_t message, uint32_t param);
/* 1 when the user known for the address has that LMP feature bit (0 to 63). */
uint32_t BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *address, uint32_t bit);
}
