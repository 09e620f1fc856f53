// One corner-tracking frame with locked trackers following a one-pixel shift.
#include <benchmark/benchmark.h>

#include "frame_sequences.h"

namespace
{

void BM_CornerTrackingFrame(benchmark::State &state)
{
    vision_testing::CornerSequence sequence;
    int64_t locked = 0;
    for (auto _ : state) {
        // The step to the next frame runs inside the timed loop too, so the reported time covers
        // both calls.
        sequence.next();
        sequence.compute();
        for (int32_t i = 0; i < 20; i++)
            locked += sequence.gang().trackers[i].locked;
        benchmark::DoNotOptimize(sequence.translation());
    }
    // Mean of locked trackers a frame: 190 summed over 10 frames reports 19.
    state.counters["locked"] = benchmark::Counter(double(locked) / double(state.iterations()));
}

} // namespace

BENCHMARK(BM_CornerTrackingFrame);
BENCHMARK_MAIN();
