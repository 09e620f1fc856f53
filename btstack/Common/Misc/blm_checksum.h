/* A rolling checksum over the identifier characters (letters, digits, underscore) of a text;
 * one process-wide state, starting at 0xFFFFFFFF. */
#pragma once

#include <stdint.h>

extern "C" {
/* The checksum after the update; null data returns it and starts again from 0xFFFFFFFF. */
uint32_t TLMX_CheckSumUpdate(const uint8_t *data, uint16_t length);
}
