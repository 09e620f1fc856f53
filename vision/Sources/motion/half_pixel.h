#pragma once

#include <stdint.h>

#include "common/vector.h"

// Half-pixel refinement over a 9 x 9 block of samples centred on an integer match
// (grid[r][c] is the sample at column x + c - 4, row y + r - 4): the sums of absolute
// differences between scale * template and the 7 x 7 patch interpolated at the eight half-pixel
// offsets (halves and quarters truncated), each divided by divisor, against the incoming
// distance S0. The first smallest wins; *distance and *offset receive it.
__attribute__((visibility("hidden"))) void
vis2_half_pixel_refine(const int32_t grid[9][9], const int32_t *templ, int32_t scale,
                       int32_t divisor, int32_t *distance, Vect2f *offset);
