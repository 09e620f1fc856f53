#pragma once

#include "vision1_src/vision1_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The engine's current and previous full- and half-size luma copies of the fed picture.

// Allocates the four zeroed buffers and fills their records from `picture`'s size. Returns 1.
int32_t vision1_init_reduced_pictures(Vision1TrackerEngine *engine);
void vision1_free_reduced_pictures(Vision1TrackerEngine *engine);
// picture -> currentFull (copy), currentFull -> currentHalf (halved).
void vision1_reduce_pictures(Vision1TrackerEngine *engine);
// The current copies become the previous ones (buffers exchanged).
void vision1_switch_pointers(Vision1TrackerEngine *engine);

#ifdef __cplusplus
}
#endif
