#include <benchmark/benchmark.h>

#include <vector>

#include "motion/corner_tracking.h"
#include "motion/translation.h"
#include "corner_scene.h"

namespace
{

using vision_testing::EngineGang;

constexpr int32_t kFrames = 16; // one period of the floor at 1 level-1 pixel per frame
constexpr float kFocal = 153.5f;

// Levels 1 and 2 of one frame, reduced once; the gang's levels point at them in turn.
struct Reduced {
    std::vector<uint8_t> level1, level2;
};

std::vector<Reduced> reduce_frames(EngineGang &g)
{
    std::vector<Reduced> frames(kFrames);
    PyramidLevel &l1 = g.gang.pyramid[1], &l2 = g.gang.pyramid[2];
    for (int32_t k = 0; k < kFrames; k++) {
        vision_testing::YuyvFrame f =
            vision_testing::interlaced_of(vision_testing::squares_floor(160, 120, 2 * k, 0));
        vision_testing::reduce_into_gang(g.gang, f.picture());
        frames[k].level1.assign(l1.y, l1.y + 2 * l1.width * l1.height);
        frames[k].level2.assign(l2.y, l2.y + 2 * l2.width * l2.height);
    }
    return frames;
}

// One corner-tracking frame as the engine would run it.
__attribute__((noinline)) void corner_frame(CornerTrackerGang &gang, const AttitudeArray *ring,
                                            Vect3f &translation)
{
    VIS2_CornerTracking_Precompute(&gang);
    VIS2_CornerTracking_Track(&gang);
    VIS2_CornerTracking_Replace(&gang);
    CornerTracker *trackers[20];
    PositionPredictor *predictors[20];
    int32_t count = 0, depth = 0;
    if (corner_tracking_select_frames(&gang, ring, trackers, predictors, &count, &depth))
        VIS2_Translation_IRLSf(trackers, nullptr, count, depth, ring, kFocal, 80, 60, &translation);
}

void BM_CornerTrackingFrame(benchmark::State &state)
{
    EngineGang g;
    CornerTrackerGang &gang = g.gang;
    std::vector<Reduced> frames = reduce_frames(g);
    uint8_t *own1 = gang.pyramid[1].y, *own2 = gang.pyramid[2].y;
    AttitudeArray *ring = VIS2_Attitude_InitArray(16);
    Vect3f translation{};
    uint32_t k = 0, time = 0;
    const auto next = [&] {
        Reduced &f = frames[k++ % kFrames];
        gang.pyramid[1].y = f.level1.data();
        gang.pyramid[2].y = f.level2.data();
        *VIS2_Attitude_MoveIndex(ring) = AttitudeEntry{{0, 0, 0}, {0, 0, 0}, 1000, time += 33};
    };
    // Lock the trackers and fill their histories before measuring.
    for (int warm = 0; warm < 6; warm++) {
        next();
        corner_frame(gang, ring, translation);
    }
    int64_t locked = 0;
    for (auto _ : state) {
        next();
        corner_frame(gang, ring, translation);
        for (int32_t i = 0; i < 20; i++)
            locked += gang.trackers[i].locked;
        benchmark::DoNotOptimize(translation);
    }
    state.counters["locked"] = benchmark::Counter(double(locked) / double(state.iterations()));
    gang.pyramid[1].y = own1;
    gang.pyramid[2].y = own2;
    VIS2_Attitude_ReleaseArray(ring);
}

} // namespace

BENCHMARK(BM_CornerTrackingFrame);
BENCHMARK_MAIN();
