#pragma once

#include "common/picture.h"
#include "common/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

// Draws the 32 x 32 destination tile at (x0, y0) (cut at the destination's edges) from the
// source, given the source positions of the tile's corners (x0, y0), (x0 + 32, y0),
// (x0, y0 + 32), (x0 + 32, y0 + 32) in 8.8 fixed point (256 = one pixel). Integer only.
// All four corners must lie inside the source: nothing is clamped.

// Interlaced -> interlaced.
void VIS2_draw_tile(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                    const Vect2i *p00, const Vect2i *p01, const Vect2i *p10, const Vect2i *p11);
// Interlaced -> planar.
void VIS2_draw_tile_ItoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                         const Vect2i *p00, const Vect2i *p01, const Vect2i *p10,
                         const Vect2i *p11);
// Planar -> planar.
void VIS2_draw_tile_PtoP(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                         const Vect2i *p00, const Vect2i *p01, const Vect2i *p10,
                         const Vect2i *p11);
// Dispatches on the formats (2 -> 2, 2 -> 1, 1 -> 1); any other pair is fatal.
void VIS2_draw_tile_Select(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                           const Vect2i *p00, const Vect2i *p01, const Vect2i *p10,
                           const Vect2i *p11);

#ifdef __cplusplus
}
#endif
