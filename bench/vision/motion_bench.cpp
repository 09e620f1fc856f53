#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "motion/motion.h"
#include "flight_engine.h"
#include "synthetic_frame.h"

namespace
{

using vision_testing::Rotation;

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr float kFocal = 153.5f;
constexpr int kFrames = 32; // one period of the motion, so the sequence loops smoothly

struct Frame {
    vision_testing::YuyvFrame picture;
    float increments[3];
};

// Pitch then roll, in the camera frame (see the engine tests for the signs).
Rotation turn(double pitch, double roll)
{
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    return vision_testing::multiply(Rotation{1, 0, 0, 0, cp, -sp, 0, sp, cp},
                                    Rotation{cr, 0, -sr, 0, 1, 0, sr, 0, cr});
}

// A circle of radius 4 pixels (about 0.8 pixel per frame) with a slow pitch and roll sway.
std::vector<Frame> render_frames()
{
    const vision_testing::Texture texture;
    const vision_testing::Camera camera{kFocal, 80, 60};
    std::vector<Frame> frames(kFrames);
    const auto sway = [](int k, double amplitude, double phase) {
        return amplitude * std::sin(2.0 * std::numbers::pi * k / kFrames + phase);
    };
    for (int k = 0; k < kFrames; k++) {
        const double a = 2.0 * std::numbers::pi * k / kFrames;
        const double pitch = sway(k, 0.01, 0.0), roll = sway(k, 0.008, 1.0);
        frames[k].picture =
            vision_testing::render_moved(texture, kWidth, kHeight, camera, turn(pitch, roll),
                                         4.0 * std::cos(a), 4.0 * std::sin(a));
        frames[k].increments[0] = float(pitch - sway(k - 1, 0.01, 0.0));
        frames[k].increments[1] = float(roll - sway(k - 1, 0.008, 1.0));
        frames[k].increments[2] = 0.0f;
    }
    return frames;
}

void BM_MotionCompute(benchmark::State &state)
{
    std::vector<Frame> frames = render_frames();
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    MotionEngine engine;
    vision_testing::configure_flight_engine(engine, ring);
    VIS2_Init_MotionEngine(&engine);

    uint32_t time = 0, k = 0, valid = 0;
    for (auto _ : state) {
        Frame &f = frames[k++ % kFrames];
        const PyramidLevel p = f.picture.picture();
        engine.picture.y = p.y;
        engine.picture.u = p.u;
        engine.picture.v = p.v;
        AttitudeEntry *a = VIS2_Attitude_MoveIndex(ring);
        *a = AttitudeEntry{
            {0, 0, 0}, {f.increments[0], f.increments[1], f.increments[2]}, 1000, time += 33};
        VIS2_Motion_Compute(&engine);
        valid += engine.valid;
        benchmark::DoNotOptimize(engine.speed);
    }
    state.counters["valid"] = benchmark::Counter(double(valid) / double(state.iterations()));
    VIS2_Free_MotionEngine(&engine);
    VIS2_Attitude_ReleaseArray(ring);
}

} // namespace

BENCHMARK(BM_MotionCompute);
BENCHMARK_MAIN();
