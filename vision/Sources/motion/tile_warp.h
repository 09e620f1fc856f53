#pragma once

#include <algorithm>
#include <stdint.h>

#include "common/picture.h"
#include "common/vector.h"

// Warps one 32 x 32 destination tile from the source. The source position of a destination
// pixel is the bilinear blend of the four corner positions (8.8 fixed point), carried
// incrementally in 8.18 where every 1/32 step is exact; the sample is the bilinear blend of
// four source samples with 10-bit fractions.
// SStep / DStep: bytes between luma samples of a row (1 planar, 2 interlaced).
// Restricted: rows outside first..last and columns outside xmin[y]..xmax[y] are not drawn, and
// positions off the source read its border samples.
template <int SStep, int DStep, bool Restricted>
void vis2_warp_tile(const PyramidLevel *src, PyramidLevel *dst, int32_t x0, int32_t y0,
                    const Vect2i *p00, const Vect2i *p01, const Vect2i *p10, const Vect2i *p11,
                    int32_t first, int32_t last, const int32_t *xmin, const int32_t *xmax)
{
    const int32_t srcStride = src->width * SStep;
    const int32_t dstStride = dst->width * DStep;
    const int32_t yEnd = std::min(y0 + 32, dst->height);

    const int32_t rowStepX = (p10->x - p00->x) * 32;
    const int32_t rowStepY = (p10->y - p00->y) * 32;
    const int32_t stepChangeX = (p11->x - p10->x) - (p01->x - p00->x);
    const int32_t stepChangeY = (p11->y - p10->y) - (p01->y - p00->y);
    int32_t colStepX = (p01->x - p00->x) * 32;
    int32_t colStepY = (p01->y - p00->y) * 32;
    int32_t rowX = p00->x * 1024;
    int32_t rowY = p00->y * 1024;
    // Read once: the byte stores below could alias the records as far as the compiler knows.
    const uint8_t *const samples = src->y;
    uint8_t *const drawn = dst->y;
    const int32_t lastX = src->width - 2, lastY = src->height - 2;

    for (int32_t y = y0; y < yEnd; y++) {
        int32_t xs = x0;
        int32_t xe = std::min(x0 + 32, dst->width);
        if (Restricted && (y < first || y > last)) {
            xe = xs;
        } else if (Restricted) {
            xs = std::max(xmin[y], x0);
            xe = std::min(xmax[y] + 1, x0 + 32);
        }
        int32_t px = rowX + (xs - x0) * colStepX;
        int32_t py = rowY + (xs - x0) * colStepY;
        uint8_t *out = drawn + y * dstStride + xs * DStep;
        const auto blend = [&](uint8_t *o, int32_t xi, int32_t yi, int32_t fx, int32_t fy) {
            const uint8_t *q = samples + yi * srcStride + xi * SStep;
            const uint8_t *r = q + srcStride;
            const int32_t top = q[0] * 1024 + fx * (q[SStep] - q[0]);
            const int32_t bottom = r[0] * 1024 + fx * (r[SStep] - r[0]);
            *o = uint8_t(((bottom - top) * fy + top * 1024 + 0x80000) >> 20);
        };
        const auto inside = [&](int32_t qx, int32_t qy) {
            return (qx >> 18) >= 0 && (qx >> 18) <= lastX && (qy >> 18) >= 0 && (qy >> 18) <= lastY;
        };
        // Positions move linearly along the row, so those inside the source form one run: only
        // the row's ends may need the border clamp, and they are drawn first, from both sides.
        int32_t lo = 0, hi = xe - xs;
        if (Restricted) {
            const auto clamped = [&](int32_t i) {
                const int32_t qx = px + i * colStepX, qy = py + i * colStepY;
                int32_t xi = qx >> 18;
                int32_t yi = qy >> 18;
                int32_t fx = (qx >> 8) & 1023;
                int32_t fy = (qy >> 8) & 1023;
                // Clamp to the border sample itself: keeping the fraction with a clamped index
                // would blend the wrong pair of samples.
                if (xi < 0) {
                    xi = 0;
                    fx = 0;
                } else if (xi > lastX) {
                    xi = lastX;
                    fx = 1024;
                }
                if (yi < 0) {
                    yi = 0;
                    fy = 0;
                } else if (yi > lastY) {
                    yi = lastY;
                    fy = 1024;
                }
                blend(out + i * DStep, xi, yi, fx, fy);
            };
            for (; lo < hi && !inside(px + lo * colStepX, py + lo * colStepY); lo++)
                clamped(lo);
            for (; hi > lo && !inside(px + (hi - 1) * colStepX, py + (hi - 1) * colStepY); hi--)
                clamped(hi - 1);
            px += lo * colStepX;
            py += lo * colStepY;
            out += lo * DStep;
        }
        for (int32_t i = lo; i < hi; i++) {
            blend(out, px >> 18, py >> 18, (px >> 8) & 1023, (py >> 8) & 1023);
            out += DStep;
            px += colStepX;
            py += colStepY;
        }
        rowX += rowStepX;
        rowY += rowStepY;
        colStepX += stepChangeX;
        colStepY += stepChangeY;
    }
}
