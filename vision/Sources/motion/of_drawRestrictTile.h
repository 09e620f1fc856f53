#pragma once

#include "common/picture.h"
#include "common/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

// The tile warp for tiles that reach outside the source: only rows first..last and, on each
// row y, columns xmin[y]..xmax[y] of the destination are drawn, and positions off the source
// read its border samples. Arguments as for the plain tile warp, then the valid region.

void VIS2_draw_restrict_tile(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                             const Vect2i *p00, const Vect2i *p01, const Vect2i *p10,
                             const Vect2i *p11, int32_t first, int32_t last, const int32_t *xmin,
                             const int32_t *xmax);
void VIS2_draw_restrict_tile_ItoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                  int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                  const Vect2i *p10, const Vect2i *p11, int32_t first, int32_t last,
                                  const int32_t *xmin, const int32_t *xmax);
void VIS2_draw_restrict_tile_PtoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                  int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                  const Vect2i *p10, const Vect2i *p11, int32_t first, int32_t last,
                                  const int32_t *xmin, const int32_t *xmax);
// Dispatches on the formats (2 -> 2, 2 -> 1, 1 -> 1); any other pair is fatal.
void VIS2_draw_restrict_tile_Select(const PyramidLevel *src, PyramidLevel *dst, int32_t x0,
                                    int32_t y0, const Vect2i *p00, const Vect2i *p01,
                                    const Vect2i *p10, const Vect2i *p11, int32_t first,
                                    int32_t last, const int32_t *xmin, const int32_t *xmax);

#ifdef __cplusplus
}
#endif
