#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The carpet's two configuration files, resolved through the board root.
#define MC_COLOR_FILE "/data/video/magic_color.txt"
#define MC_MAP_FILE "/data/video/magic_carpet.txt"

// Allocates the zeroed internal record and its work pictures for the picture size, counts the
// rows of the map file and allocates them zeroed. A missing map file or a failed allocation is
// fatal. Returns the rows.
CarpetPattern *VIS2_magic_carpet_internal_alloc(DetectionEngine *engine);
// Reads the colour file, then the map file, tracing both on standard output; marks the record
// initialised whether or not they could be read.
void VIS2_magic_carpet_internal_init(DetectionEngine *engine);
// Frees the colour classes, the work pictures, the map rows and the internal record.
void VIS2_magic_carpet_internal_free(DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
