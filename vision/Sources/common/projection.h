#pragma once

#include "common/matrix33.h"

#ifdef __cplusplus
extern "C" {
#endif

// Projects a pixel through the camera rotation H: the homography K H K^-1 of a pinhole camera
// of focal length `focal` (pixels) and optical centre `centre`. The result is not rounded; a
// point 90 degrees off axis after rotation gives a non-finite result.
void VIS2_Proj_pointf(const Vect2f *point, const Vect2i *centre, float focal, const Matrix33f *h,
                      Vect2f *out);
// The same for an integer pixel (the offsets from the centre are taken in integers).
void VIS2_Proj_pointi(const Vect2i *point, const Vect2i *centre, float focal, const Matrix33f *h,
                      Vect2f *out);

#ifdef __cplusplus
}
#endif
