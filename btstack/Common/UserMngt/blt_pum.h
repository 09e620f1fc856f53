/* The user manager's application notifications, as the lower layers call them. */
#pragma once

#include <stdint.h>

extern "C" {
/* Notifies a message of the public table to every registered application at once. */
void BLT_PUM_Notify(uint32_t message, uint32_t param);
}
