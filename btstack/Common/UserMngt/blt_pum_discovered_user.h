/* The start of a device an application found. */
#pragma once

#include <stdint.h>

extern "C" {
/* The user handle, 65535 on failure. */
uint16_t BLM_API_StartDiscoveredUser(const uint8_t *address, uint32_t classOfDevice,
                                     const char *name);
}
