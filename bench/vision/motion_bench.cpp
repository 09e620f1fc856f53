// One motion-engine frame on rendered camera frames.
#include <benchmark/benchmark.h>

#include "frame_sequences.h"

namespace
{

void BM_MotionCompute(benchmark::State &state)
{
    vision_testing::MotionSequence sequence;
    uint32_t valid = 0;
    for (auto _ : state) {
        // Timed together with the computation, as both calls sit inside the loop.
        sequence.next();
        sequence.compute();
        valid += sequence.engine().valid;
        benchmark::DoNotOptimize(sequence.engine().speed);
    }
    // Mean of the engine's valid value a frame: 30 summed over 40 frames reports 0.75.
    state.counters["valid"] = benchmark::Counter(double(valid) / double(state.iterations()));
}

} // namespace

BENCHMARK(BM_MotionCompute);
BENCHMARK_MAIN();
