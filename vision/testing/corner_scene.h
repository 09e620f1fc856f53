#pragma once

#include <cstdint>

#include "motion/corner_gang.h"
#include "motion/motion.h"
#include "synthetic_frame.h"

namespace vision_testing
{

// A corner gang over a 160 x 120 engine picture, built and released with the record.
struct EngineGang {
    YuyvFrame frame = random_frame(160, 120, 7);
    MotionEngine engine{};
    CornerTrackerGang gang{};
    EngineGang()
    {
        engine.picture = frame.picture();
        VIS2_CornerTracker_Gang_Init(&gang, &engine);
    }
    ~EngineGang() { VIS2_CornerTracker_Gang_Free(&gang); }
    EngineGang(const EngineGang &) = delete;
    EngineGang &operator=(const EngineGang &) = delete;
};

// Dark and bright squares of several grey levels on a mid-grey floor, about one per grid cell of
// the corner gang, large enough for their corners to pass the segment test at a quarter of the
// size; pixel (x, y) shows the floor at (x - dx, y - dy).
PlanarPicture squares_floor(int32_t width, int32_t height, int32_t dx, int32_t dy);

// Reduces an interlaced frame into levels 1 to 3 of the gang's pyramid, as a caller of the
// corner-tracking steps does before each frame.
void reduce_into_gang(CornerTrackerGang &gang, const PyramidLevel &frame);

} // namespace vision_testing
