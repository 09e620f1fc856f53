#pragma once

#include <stdint.h>

#include "common/vector.h"
#include "vision1_src/vision1_picture.h"

#ifdef __cplusplus
extern "C" {
#endif

// Debug drawing into a Vision1Picture. Luma points (x, y) address pixels[y * stride + x]
// (stride = width + 2 * border) and are drawn only inside the picture proper; coloured points
// are in chroma units (a 2 x 2 luma block plus one U and one V sample); every point is
// clipped, and absent chroma planes are left alone.

void vision1_trace_segment(Vect2i a, Vect2i b, uint8_t luma, Vision1Picture *picture);
void vision1_trace_cross(Vect2i centre, int32_t size, uint8_t luma, Vision1Picture *picture);
// Square with corners centre +- halfSide.
void vision1_trace_fenetre(Vect2i centre, int32_t halfSide, uint8_t luma, Vision1Picture *picture);
// Rectangle with corners centre +- (w / 2, h / 2).
void vision1_trace_rectangle(Vect2i centre, int32_t w, int32_t h, uint8_t luma,
                             Vision1Picture *picture);
void vision1_trace_colored_segment(Vect2i a, Vect2i b, uint8_t u, uint8_t v, uint8_t luma,
                                   Vision1Picture *picture);
// Centre and sizes in luma units; drawn in chroma units.
void vision1_trace_colored_rectangle(Vect2i centre, int32_t w, int32_t h, uint8_t u, uint8_t v,
                                     uint8_t luma, Vision1Picture *picture);
// Rectangle of luma 128 coloured by label 1, 2, 4 or 8 (any other: as 2).
void vision1_patch_draw_labelled_rectangle(Vision1Picture *picture, int32_t label, Vect2i centre,
                                           int32_t w, int32_t h);
// 2 x 2 chroma mark at (x, y) (chroma units) for labels 1, 2, 4 and 8; others draw nothing.
void vision1_patch_draw_labels(Vision1Picture *picture, int32_t label, int32_t x, int32_t y);
// One luma pixel with its chroma sample at (x >> 1, y >> 1).
void vision1_draw_pixel(Vision1Picture *picture, int32_t x, int32_t y, uint8_t luma, uint8_t u,
                        uint8_t v);
void vision1_draw_circle(Vision1Picture *picture, int32_t cx, int32_t cy, int32_t r, uint8_t luma,
                         uint8_t u, uint8_t v);
void vision1_draw_filled_circle(Vision1Picture *picture, int32_t cx, int32_t cy, int32_t r,
                                uint8_t luma, uint8_t u, uint8_t v);
// Triangle of luma 255 pointing from (x, y) by `length` at `angle` (0 up, pi/2 right).
void vision1_draw_arrow(Vision1Picture *picture, int32_t x, int32_t y, int32_t length,
                        double angle);
// Striped bright discs laid every 16 pixels, shifted sideways by the phase.
void vision1_draw_target(Vision1Picture *picture, int32_t phase);

#ifdef __cplusplus
}
#endif
