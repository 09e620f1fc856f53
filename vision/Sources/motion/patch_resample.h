#pragma once

#include <stdint.h>

#include "common/matrix33.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resampling of a 15 x 15 template (row stride 15) into a 7 x 7 patch, bilinear and truncated.

// 7 x 7 patch resampled bilinearly from a 15 x 15 source turned by the angle about its point
// (8, 8); angle 0 gives source columns and rows 5 to 11. Reads are clamped to the source.
void VIS2_Patch_Rotate(const int32_t *source, const void *unused, float angle, int32_t *out);
// The same through a camera rotation at focal length f, about the same point; the identity
// gives source columns and rows 5 to 11.
void VIS2_Patch_Warp(const int32_t *source, float focal, const Matrix33f *rotation, int32_t *out);

#ifdef __cplusplus
}
#endif
