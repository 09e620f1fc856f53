#pragma once

#include "motion/motion.h"

namespace vision_testing
{

// The flight program's engine settings: 160 x 120 interlaced frames used in place, focal 153.5,
// centre (80, 60), no debug drawing. The frame planes are set per frame.
inline void configure_flight_engine(MotionEngine &engine, AttitudeArray *ring)
{
    engine = MotionEngine{};
    engine.picture.width = 160;
    engine.picture.height = 120;
    engine.picture.uHeight = engine.picture.vHeight = 120;
    engine.picture.uWidth = engine.picture.vWidth = 80;
    engine.shareFrame = 1;
    engine.attitudes = ring;
    engine.focal = 153.5f;
    engine.cx = 80;
    engine.cy = 60;
}

} // namespace vision_testing
