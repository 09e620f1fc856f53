#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Debug outputs a client may call after Compute; the engine never calls them.

#define MC_PATTERN_LOG "/data/video/usb/navdata/patterns.csv"

// Appends one CSV line (nine pattern records, then the outputs); skipped when the file cannot
// be opened.
void VIS2_debug_write_detected_pattern(const DetectionEngine *engine,
                                       const MagicCarpetInternal *internal);
// Marks the corners and the centre of the pattern record numbered count in the picture.
void VIS2_display_detected_pattern(DetectionEngine *engine);
// Shows the colour-distance picture in place of the camera picture (chroma set to 128).
void VIS2_display_processed_picture(DetectionEngine *engine);
// Prints the result and the kept patterns on standard output.
void VIS2_display_result(const DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
