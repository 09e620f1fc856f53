#pragma once

#include <stdint.h>

#include "common/matrix33.h"
#include "common/picture.h"
#include "motion/motion_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Redraws the source picture as the camera would have seen it after the rotation h (camera
// frame): destination pixel p shows the source at K h K^-1 p. The homography is evaluated
// exactly on nodes 32 pixels apart and interpolated in between by the tile warps. The camera
// (focal length, optical centre) is given at full resolution and scaled to the source's level.
// `extents` (row arrays of the destination's height) receives the part of the destination that
// holds source data; pixels outside it may be left undrawn. Source and destination have the
// same size.
void VIS2_approx_rectify_image(const PyramidLevel *src, PyramidLevel *dst, float focal, int32_t cx,
                               int32_t cy, const Matrix33f *h, Extents *extents);

#ifdef __cplusplus
}
#endif
