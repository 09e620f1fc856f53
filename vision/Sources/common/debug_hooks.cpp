/*
 * These hooks ignore their arguments and do nothing, so calling them has no effect.
 */
#include "common/debug_hooks.h"

void VIS2_writeGrayImg(const PyramidLevel *, const char *) {}

void VIS2_profiling_start(uint32_t) {}

void VIS2_profiling_stop(uint32_t) {}

void VIS2_profiling_stop_with_identifier(uint32_t, uint32_t, const char *, int32_t) {}
