/* Directory writing shared by the two stores. */
#pragma once

#include <stdint.h>

#define BTS_MAX_RECORD_ATTRIBUTES 24u
#define BTS_DIRECTORY_ENTRY_WORDS 8u

extern "C" {
/* Appends an entry at *words (raised past it), links the previous entry (0xFFFF none) to it,
 * and gives the new entry's offset. */
uint16_t BtS_AppendDirectoryEntry(uint16_t *info, uint16_t *words, uint16_t previous,
                                  uint32_t handle, uint16_t offset, uint16_t size,
                                  const uint16_t *attributeOffsets, uint16_t count);
}
