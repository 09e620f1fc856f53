/*
 * Turns the chroma of the interlaced picture into an edge map in three passes: distance from grey,
 * smoothing with clipping, then Sobel. Each pass reads the buffer the one before it filled in the
 * internal record, so their order is fixed. Luma plays no part, so an edge in brightness alone
 * leaves no trace.
 */
#include "magic_carpet/src/magic_carpet_filter.h"

#include <math.h>
#include <stdlib.h>

#include "common/vis2_fatal.h"
#include "magic_carpet/src/vision_tables.h"

namespace
{

constexpr float kHalfPi = 1.5707964f;

void color_distance(const DetectionEngine *engine, MagicCarpetInternal *internal)
{
    const PyramidLevel &p = engine->picture;
    const int32_t w = internal->width;
    for (int32_t y = 0; y < internal->height; ++y) {
        // Two bytes per pixel and no row padding: a picture row must be exactly 2 * w bytes.
        const uint8_t *u = p.u + size_t(y) * size_t(2 * w);
        const uint8_t *v = p.v + size_t(y) * size_t(2 * w);
        uint8_t *out = internal->colorDistance + size_t(y) * size_t(w);
        for (int32_t pair = 0; pair < w / 2; ++pair) {
            const int32_t d =
                abs(u[4 * pair] - internal->greyU) + abs(v[4 * pair] - internal->greyV);
            // One chroma sample covers two pixels, so its distance is stored twice. With grey
            // (128, 128), U 100 and V 150 give 28 + 22 = 50.
            out[2 * pair] = out[2 * pair + 1] = uint8_t(d);
        }
    }
}

void smooth(MagicCarpetInternal *internal)
{
    const int32_t w = internal->width;
    const int32_t h = internal->height;
    const uint8_t *in = internal->colorDistance;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * w + x;
            int32_t value = in[i];
            // Border pixels lack a full 3x3 neighbourhood and keep their raw value, but are still
            // clipped below.
            if (y > 0 && y < h - 1 && x > 0 && x < w - 1) {
                const uint8_t *a = in + i - w;
                const uint8_t *b = in + i;
                const uint8_t *c = in + i + w;
                value = (a[-1] + 2 * a[0] + a[1] + 2 * (b[-1] + 2 * b[0] + b[1]) + c[-1] +
                         2 * c[0] + c[1]) /
                        16;
            }
            // Clipping flattens both ends, so noise near grey and variation within strong colours
            // give no gradient. With floor 10 and ceiling 40, 9 becomes 0, 25 stays and 90 becomes
            // 40.
            internal->smoothed[i] =
                uint8_t(value < internal->smoothFloor     ? 0
                        : value < internal->smoothCeiling ? value
                                                          : internal->smoothCeiling);
        }
    }
}

float edge_direction(int32_t gx, int32_t gy)
{
    if (gy == 0)
        return gx >= 1 ? kHalfPi : -kHalfPi;
    const int32_t ax = abs(gx);
    const int32_t ay = abs(gy);
    // A component can reach 4 * 255 = 1020, beyond the table, hence the atanf fallback. The table
    // takes absolute values, gy first, and the sign is put back afterwards.
    if (ax <= 511 && ay <= 511) {
        const float angle = atanLut[ay][ax];
        return (gx < 0) != (gy < 0) ? -angle : angle;
    }
    return atanf(float(gx) / float(gy));
}

void sobel(MagicCarpetInternal *internal)
{
    const int32_t w = internal->width;
    const int32_t h = internal->height;
    if (w % 2 != 0)
        VIS2_FATAL("width is not a multiple of 2. No support. -> assert\n");
    const uint8_t *s = internal->smoothed;
    // The one-pixel border is not written, so it keeps what the buffers held before.
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t i = y * w + x;
            const uint8_t *a = s + i - w;
            const uint8_t *b = s + i;
            const uint8_t *c = s + i + w;
            const int32_t gx = (a[1] + 2 * b[1] + c[1]) - (a[-1] + 2 * b[-1] + c[-1]);
            const int32_t gy = (c[-1] + 2 * c[0] + c[1]) - (a[-1] + 2 * a[0] + a[1]);
            const int32_t magnitude = abs(gx) + abs(gy);
            if (magnitude > internal->sobelThreshold) {
                internal->magnitude[i] = uint16_t(magnitude);
                internal->direction[i] = edge_direction(gx, gy);
            } else {
                // The buffers are reused between pictures; without this reset, edges of the
                // previous one would remain.
                internal->magnitude[i] = 0;
                internal->direction[i] = 0.0f;
            }
        }
    }
}

} // namespace

extern "C" void VIS2_sobel_filter_magic_carpet_interlaced422(DetectionEngine *engine)
{
    MagicCarpetInternal *internal = engine->internal;
    color_distance(engine, internal);
    smooth(internal);
    sobel(internal);
}
