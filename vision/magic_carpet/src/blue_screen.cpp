/*
 * Counts blue chroma samples row by row and stops early once there are enough; Compute runs the
 * test and keeps its answer in the engine.
 */
#include "magic_carpet/src/blue_screen.h"

#include <stddef.h>

extern "C" int32_t VIS2_detect_blue_screen(const DetectionEngine *engine)
{
    const PyramidLevel &p = engine->picture;
    // Scales with the width: 2000 pairs at 320, 4000 at 640.
    const int32_t limit = p.width * 2000 / 320;
    int32_t blue = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        // Each pair of pixels has one U and one V, 4 bytes from the next, so a row spans 2 * width
        // bytes.
        const uint8_t *u = p.u + size_t(y) * size_t(2 * p.width);
        const uint8_t *v = p.v + size_t(y) * size_t(2 * p.width);
        for (int32_t pair = 0; pair < p.width / 2; ++pair)
            if (u[4 * pair] > 140 && v[4 * pair] < 110)
                ++blue;
        if (blue > limit)
            return 1;
    }
    return 0;
}

extern "C" int32_t VIS2_BlueLedEngine_Init(DetectionEngine *)
{
    return 0;
}

extern "C" int32_t VIS2_BlueLedEngine_Compute(DetectionEngine *engine)
{
    engine->result = VIS2_detect_blue_screen(engine);
    return engine->result;
}

extern "C" int32_t VIS2_BlueLedEngine_Free(DetectionEngine *)
{
    return 1;
}
