/* Calls of LE GAP into the built-in GAP service, as this layer makes them. */
#pragma once

#include <stdint.h>

extern "C" {
/* The GAP service's Device Name (it applies its own length limit) and Appearance values. */
void BLS_GAP_Server_SetDeviceName(const char *name);
void BLS_GAP_Server_SetAppearance(uint16_t appearance);
}
