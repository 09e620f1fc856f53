/*
 * Fills a 7 x 7 patch by mapping each of its pixels back to a position in the 15 x 15 source and
 * sampling there. The two entry points differ only in that mapping, a plane rotation or a
 * projection through a matrix; both work with offsets from one centre and share the clamped
 * sampler.
 */
#include "motion/patch_resample.h"

#include <algorithm>
#include <cmath>

namespace
{

int32_t clamp_index(int32_t v)
{
    return std::clamp(v, 0, 14);
}

// Bilinear sample of the 15 x 15 source at (sx, sy), reads clamped to the source.
int32_t bilinear(const int32_t *s, float sx, float sy)
{
    // Limited before the conversion to int, which is undefined for NaN and for values out of
    // range.
    sx = sx >= 0.0f ? std::min(sx, 14.0f) : 0.0f; // also takes NaN to 0
    sy = sy >= 0.0f ? std::min(sy, 14.0f) : 0.0f;
    const int32_t ix = int32_t(sx), iy = int32_t(sy);
    const float fx = sx - float(ix), fy = sy - float(iy);
    // At sx = 14 the right neighbour is column 15, which clamp_index brings back to 14; its weight
    // is 0 there.
    const auto at = [&](int32_t r, int32_t c) {
        return float(s[15 * clamp_index(r) + clamp_index(c)]);
    };
    return int32_t((1 - fx) * (1 - fy) * at(iy, ix) + fx * (1 - fy) * at(iy, ix + 1) +
                   (1 - fx) * fy * at(iy + 1, ix) + fx * fy * at(iy + 1, ix + 1));
}

constexpr float kCentre = 8.0f; // of source columns and rows 5 .. 11

} // namespace

void VIS2_Patch_Rotate(const int32_t *source, const void *, float angle, int32_t *out)
{
    const float c = std::cos(angle), s = std::sin(angle);
    for (int32_t r = 5; r <= 11; r++)
        for (int32_t k = 5; k <= 11; k++) {
            const float u = float(k) - kCentre, v = float(r) - kCentre;
            out[(r - 5) * 7 + (k - 5)] =
                bilinear(source, kCentre + u * c - v * s, kCentre + u * s + v * c);
        }
}

void VIS2_Patch_Warp(const int32_t *source, float focal, const Matrix33f *rotation, int32_t *out)
{
    const float *h = rotation->m;
    const float f = focal;
    for (int32_t r = 5; r <= 11; r++)
        for (int32_t k = 5; k <= 11; k++) {
            const float u = float(k) - kCentre, v = float(r) - kCentre;
            const float X = h[0] * u + h[1] * v + h[2] * f;
            const float Y = h[3] * u + h[4] * v + h[5] * f;
            const float Z = h[6] * u + h[7] * v + h[8] * f;
            // A pixel at u = v = 0 projects to f * h[2] / h[8], so subtracting that term keeps the
            // centre at (8, 8) and leaves only the motion around it.
            out[(r - 5) * 7 + (k - 5)] = bilinear(source, f * X / Z - f * h[2] / h[8] + kCentre,
                                                  f * Y / Z - f * h[5] / h[8] + kCentre);
        }
}
