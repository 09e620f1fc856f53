/*
 * Builds synthetic input for corner tracking: a floor of shaded squares that can be shifted by
 * whole pixels, and the chain of reductions that fills a gang's pyramid.
 */
#include "corner_scene.h"

#include "common/picture_reduce.h"

namespace vision_testing
{

PlanarPicture squares_floor(int32_t width, int32_t height, int32_t dx, int32_t dy)
{
    constexpr int32_t kPitch = 32, kSize = 12;
    PlanarPicture p(width, height, 120);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const int32_t fx = x - dx, fy = y - dy;
            // Floor division keeps the pattern regular across negative floor coordinates.
            const int32_t cx = fx >= 0 ? fx / kPitch : (fx - kPitch + 1) / kPitch;
            const int32_t cy = fy >= 0 ? fy / kPitch : (fy - kPitch + 1) / kPitch;
            if (fx - cx * kPitch < kSize && fy - cy * kPitch < kSize) {
                // The shade depends only on the floor cell, so a square keeps its grey when
                // shifted: 40 to 59 if dark, 190 to 209 if bright.
                const uint32_t hash = uint32_t(cx * 73856093) ^ uint32_t(cy * 19349663);
                p.at(x, y) = uint8_t((hash >> 4) % 2 ? 40 + hash % 20 : 190 + hash % 20);
            }
        }
    return p;
}

void reduce_into_gang(CornerTrackerGang &gang, const PyramidLevel &frame)
{
    // Each level is made from the one before, so the order matters.
    VIS2_Reduce_Picture(&gang.pyramid[1], &frame);
    VIS2_Reduce_Picture(&gang.pyramid[2], &gang.pyramid[1]);
    VIS2_Reduce_Picture(&gang.pyramid[3], &gang.pyramid[2]);
}

} // namespace vision_testing
