#pragma once

#include "magic_carpet/src/magic_carpet_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the work pictures from the interlaced picture: colour distance from the carpet's grey
// (mod 256), its smoothed and clipped copy, and the Sobel magnitude and edge direction of that
// copy. An odd picture width is fatal.
void VIS2_sobel_filter_magic_carpet_interlaced422(DetectionEngine *engine);

#ifdef __cplusplus
}
#endif
