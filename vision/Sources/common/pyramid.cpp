/*
 * Sets up, exchanges and releases the buffers of a fixed four-level pyramid; no pixel is computed
 * here, and fresh blocks hold undefined bytes. Ownership follows u, while y is free to move
 * between pyramids.
 */
#include "common/pyramid.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

static void alloc_interlaced(PyramidLevel &level)
{
    // Width and height must be set before this. They are widened before multiplying, so the
    // product isn't formed in 32-bit signed arithmetic.
    level.u = static_cast<uint8_t *>(malloc(2 * size_t(level.width) * size_t(level.height)));
    level.y = level.u + 1;
    level.v = level.u + 2;
}

static void init_level0(PyramidLevel &level0, int32_t width, int32_t height, uint8_t *y, uint8_t *u,
                        uint8_t *v)
{
    level0.width = width;
    level0.height = height;
    level0.level = 0;
    // A NULL plane leaves the pointer already in the record unchanged, so the record must not hold
    // garbage there.
    if (y)
        level0.y = y;
    if (u)
        level0.u = u;
    if (v)
        level0.v = v;
}

static void init_level(PyramidLevel &level, int32_t width, int32_t height, int32_t k)
{
    // A width of 640 becomes 320, 160 and 80 for k = 1, 2, 3.
    level.width = width >> k;
    level.height = height >> k;
    level.level = k;
    alloc_interlaced(level);
}

int32_t VIS2_Pyramid_Init(PyramidLevel *levels, int32_t width, int32_t height, uint8_t *y,
                          uint8_t *u, uint8_t *v)
{
    init_level0(levels[0], width, height, y, u, v);
    for (int32_t k = 1; k < VIS2_PYRAMID_LEVELS; k++)
        init_level(levels[k], width, height, k);
    return 1;
}

int32_t VIS2_Pyramid_Init_Color(PyramidLevel *levels, int32_t width, int32_t height, uint8_t *y,
                                uint8_t *u, uint8_t *v, int32_t levelCount)
{
    init_level0(levels[0], width, height, y, u, v);
    levels[0].uHeight = levels[0].vHeight = height;
    levels[0].uWidth = levels[0].vWidth = width >> 1;
    const int32_t last = std::min(levelCount, int32_t(VIS2_PYRAMID_LEVELS));
    for (int32_t k = 1; k < last; k++) {
        PyramidLevel &level = levels[k];
        init_level(level, width, height, k);
        level.uHeight = level.vHeight = height >> k;
        level.uWidth = level.vWidth = (width >> k) >> 1;
    }
    return 1;
}

int32_t VIS2_Pyramid_AllocLevel0(PyramidLevel *level0)
{
    // The size is read from the record, which VIS2_Pyramid_Init fills even when given NULL planes.
    alloc_interlaced(*level0);
    return 1;
}

int32_t VIS2_Pyramid_FreeLevel0(PyramidLevel *level0)
{
    // y and v keep their old addresses and must not be used afterwards.
    free(level0->u);
    level0->u = nullptr;
    return 1;
}

int32_t VIS2_Pyramid_Free(PyramidLevel *levels)
{
    // This visits levels 1 to 3 whatever count the colour variant was given, so levels it didn't
    // fill need u set to NULL beforehand.
    for (int32_t k = 1; k < VIS2_PYRAMID_LEVELS; k++) {
        free(levels[k].u);
        levels[k].u = nullptr;
    }
    return 1;
}

void VIS2_Pyramid_Switch(PyramidLevel *a, PyramidLevel *b)
{
    // Afterwards a's y points into b's block and the reverse, so neither pyramid may be freed
    // while the other's luma is still in use.
    for (int32_t k = 0; k < VIS2_PYRAMID_LEVELS; k++)
        std::swap(a[k].y, b[k].y);
}

void VIS2_Pyramid_SwitchOrderMoreThan0(PyramidLevel *a, PyramidLevel *b)
{
    for (int32_t k = 1; k < VIS2_PYRAMID_LEVELS; k++)
        std::swap(a[k].y, b[k].y);
}
