#pragma once

#include <stdint.h>

#include "common/picture.h"
#include "common/rounding.h"
#include "common/vector.h"
#include "motion/motion_records.h"

// The inner loop shared by the dominant-motion passes: 2 x 2 blocks of columns x - 1 and x over
// one row pair, current rows c0/c1 against previous rows p0/p1 sampled sx columns to the left.
// CStep / PStep: bytes between luma samples of a row (1 planar, 2 interlaced).
template <int CStep, int PStep>
inline void vis2_gradient_row(const uint8_t *c0, const uint8_t *c1, const uint8_t *p0,
                              const uint8_t *p1, int32_t sx, int32_t x0, int32_t xe, MotionSums &s)
{
    int32_t a = c0[(x0 - 1) * CStep];
    int32_t b = c1[(x0 - 1) * CStep];
    int32_t c = p0[(x0 - 1 - sx) * PStep];
    int32_t d = p1[(x0 - 1 - sx) * PStep];
    for (int32_t x = x0; x < xe; x++) {
        const int32_t a2 = c0[x * CStep];
        const int32_t b2 = c1[x * CStep];
        const int32_t c2 = p0[(x - sx) * PStep];
        const int32_t d2 = p1[(x - sx) * PStep];
        // >> rounds toward minus infinity after adding 2.
        const int32_t gx = ((a2 + b2 - a - b) + (c2 + d2 - c - d) + 2) >> 2;
        const int32_t gy = ((b + b2 - a - a2) + (d + d2 - c - c2) + 2) >> 2;
        const int32_t gt = ((a + a2 + b + b2) - (c + c2 + d + d2) + 2) >> 2;
        // Flat blocks carry no motion information.
        if (gx * gx + gy * gy > 64) {
            s.Sxx += gx * gx;
            s.Sxy += gx * gy;
            s.Syy += gy * gy;
            s.Sxt += gx * gt;
            s.Syt += gy * gt;
            s.n++;
        }
        a = a2;
        b = b2;
        c = c2;
        d = d2;
    }
}

// Starts the sums of a pass at the displacement twice the coarser level's estimate.
inline MotionSums vis2_gradient_start(const Vect2f *estimate)
{
    MotionSums s{};
    s.sx = vis2_round_half_away(2.0f * estimate->x);
    s.sy = vis2_round_half_away(2.0f * estimate->y);
    return s;
}
