#pragma once

#include "common/picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// Halving of a picture: every output luma sample is the truncated mean (a + b + c + d) >> 2 of
// a 2 x 2 source block; the output has (width >> 1) x (height >> 1) samples, an odd last source
// row or column is ignored. Destination first; sizes come from the source and the destination
// must already have the halved size and its format.

// Dispatches on the formats: 2 -> 2, 2 -> 1 and 1 -> 1; any other pair is fatal.
void VIS2_Reduce_Picture_Select(PyramidLevel *dst, const PyramidLevel *src);
// Interlaced -> interlaced; the destination's chroma bytes are left untouched.
void VIS2_Reduce_Picture(PyramidLevel *dst, const PyramidLevel *src);
// Interlaced -> planar.
void VIS2_Reduce_Picture_ItoP(PyramidLevel *dst, const PyramidLevel *src);
// Planar -> planar.
void VIS2_Reduce_Picture_PtoP(PyramidLevel *dst, const PyramidLevel *src);

// Interlaced colour halving: luma as above, each U and V the truncated mean of the four chroma
// samples of the two source pairs in the two source rows.
void VIS2_Reduce_Color_Picture(PyramidLevel *dst, const PyramidLevel *src);
// Interlaced colour doubling by repeating samples (each source pair becomes a 4 x 2 block).
void VIS2_Enlarge_Color_Picture(PyramidLevel *dst, const PyramidLevel *src);

#ifdef __cplusplus
}
#endif
