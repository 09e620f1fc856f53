#pragma once

#include <stdint.h>

#include "common/picture.h"

// Luma of an interlaced picture: every second byte, rows of 2 * width bytes.
inline int32_t vis2_luma(const PyramidLevel *picture, int32_t x, int32_t y)
{
    return picture->y[2 * (y * picture->width + x)];
}

// Sum of the 3 x 3 luma block centred on (x, y).
inline int32_t vis2_box_sum(const PyramidLevel *picture, int32_t x, int32_t y)
{
    int32_t s = 0;
    for (int32_t dy = -1; dy <= 1; dy++)
        for (int32_t dx = -1; dx <= 1; dx++)
            s += vis2_luma(picture, x + dx, y + dy);
    return s;
}
