#pragma once

#include <stdint.h>

#include "common/picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// Debug and profiling hooks of the library. They are called on the per-frame path and do
// nothing in this build: the board has no room for picture dumps or timing traces.

void VIS2_writeGrayImg(const PyramidLevel *picture, const char *fileName);
void VIS2_profiling_start(uint32_t identifier);
void VIS2_profiling_stop(uint32_t identifier);
void VIS2_profiling_stop_with_identifier(uint32_t identifier, uint32_t threshold, const char *label,
                                         int32_t index);

#ifdef __cplusplus
}
#endif
