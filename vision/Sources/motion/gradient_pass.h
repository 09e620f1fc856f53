#pragma once

#include <algorithm>
#include <stdint.h>

#include "common/picture.h"
#include "common/rounding.h"
#include "common/vector.h"
#include "motion/motion_records.h"

#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "kept gradients are read as words");

// The word at an aligned address holding two 16-bit values, the first in its low half.
[[gnu::always_inline]] inline uint32_t vis2_load_word(const int16_t *p)
{
    using word [[gnu::may_alias]] = uint32_t;
    return *reinterpret_cast<const word *>(__builtin_assume_aligned(p, 4));
}

// The inner loop shared by the dominant-motion passes: 2 x 2 blocks of columns x - 1 and x over
// one row pair, current rows c0/c1 against previous rows p0/p1 sampled sx columns to the left.
// CStep / PStep: bytes between luma samples of a row (1 planar, 2 interlaced).
// Each block's gradients combine per-column terms of its two columns, so every column is read
// and combined once: S, the sum of its four samples; T, current minus previous; U, lower minus
// upper row of both pictures.
template <int CStep, int PStep>
[[gnu::always_inline]] inline void
vis2_gradient_row(const uint8_t *c0, const uint8_t *c1, const uint8_t *p0, const uint8_t *p1,
                  int32_t sx, int32_t x0, int32_t xe, MotionSums &s)
{
    const uint8_t *q0 = p0 - sx * PStep, *q1 = p1 - sx * PStep;
    struct Column {
        int32_t S, T, U;
    };
    const auto column = [&](int32_t x) {
        const int32_t a = c0[x * CStep], b = c1[x * CStep];
        const int32_t c = q0[x * PStep], d = q1[x * PStep];
        const int32_t current = a + b, previous = c + d;
        const int32_t all = current + previous;
        // Lower minus upper row: (b + d) - (a + c), all less twice the upper row.
        return Column{all, current - previous, all - 2 * (a + c)};
    };
    int32_t Sxx = s.Sxx, Sxy = s.Sxy, Syy = s.Syy, Sxt = s.Sxt, Syt = s.Syt, n = s.n;
    // Two passes over a stretch of columns: the gradients of the blocks that carry motion, then
    // their sums. In one pass the sums and the column terms need more registers than the ARM9
    // has, and the sums would live on the stack.
    // A kept block takes two words, gx and gy, then gt: the board multiplies their halves
    // directly.
    constexpr int32_t kStretch = 160; // a whole row of the flight program's pictures
    alignas(8) int16_t kept[4 * kStretch];
    int16_t *k;
    const auto block = [&](const Column &left, const Column &right) {
        // >> rounds toward minus infinity after adding 2.
        const int32_t gx = (right.S - left.S + 2) >> 2;
        const int32_t gy = (left.U + right.U + 2) >> 2;
        const int32_t gt = (left.T + right.T + 2) >> 2;
        // Flat blocks carry no motion information.
        if (gx * gx + gy * gy > 64) {
            k[0] = int16_t(gx);
            k[1] = int16_t(gy);
            k[2] = int16_t(gt);
            k += 4;
        }
    };
    Column last = column(x0 - 1);
    for (int32_t x = x0; x < xe;) {
        const int32_t end = std::min(xe, x + kStretch);
        k = kept;
        // Two columns a turn, so that neither column's terms need copying.
        for (; x + 1 < end; x += 2) {
            const Column next = column(x);
            block(last, next);
            last = column(x + 1);
            block(next, last);
        }
        if (x < end) {
            const Column next = column(x++);
            block(last, next);
            last = next;
        }
        n += int32_t(k - kept) / 4;
        for (const int16_t *g = kept; g < k; g += 4) {
            const uint32_t xy = vis2_load_word(g), tt = vis2_load_word(g + 2);
#if defined(__ARM_FEATURE_DSP)
            // Halfword multiply-accumulates: no sign extension of the halves first.
            const int32_t a = int32_t(xy), t = int32_t(tt);
            Sxx = __smlabb(a, a, Sxx);
            Sxy = __smlabt(a, a, Sxy);
            Syy = __smlatt(a, a, Syy);
            Sxt = __smlabb(a, t, Sxt);
            Syt = __smlatb(a, t, Syt);
#else
            const int32_t gx = int16_t(xy), gy = int16_t(xy >> 16), gt = int16_t(tt);
            Sxx += gx * gx;
            Sxy += gx * gy;
            Syy += gy * gy;
            Sxt += gx * gt;
            Syt += gy * gt;
#endif
        }
    }
    s.Sxx = Sxx;
    s.Sxy = Sxy;
    s.Syy = Syy;
    s.Sxt = Sxt;
    s.Syt = Syt;
    s.n = n;
}

// Starts the sums of a pass at the displacement twice the coarser level's estimate.
inline MotionSums vis2_gradient_start(const Vect2f *estimate)
{
    MotionSums s{};
    s.sx = vis2_round_half_away(2.0f * estimate->x);
    s.sy = vis2_round_half_away(2.0f * estimate->y);
    return s;
}
