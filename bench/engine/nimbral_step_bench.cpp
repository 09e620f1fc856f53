// One whole engine step (estimators, control state machine, controllers, helper,
// notifications, synchronisation) on a fresh engine, through the recorded take-off, hover and
// landing in order: one iteration a recorded step.
#include <benchmark/benchmark.h>

#include "engine_replay.h"
#include "allocation_counter.h"

namespace
{

void engineStep(benchmark::State &state, engine_replay::Replay *replay)
{
    size_t i = 0;
    long allocations = 0;
    for (auto _ : state) {
        testing_alloc::startCounting();
        replay->step(i++);
        allocations += testing_alloc::stopCounting();
    }
    state.counters["allocs_per_step"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char **argv)
{
    static engine_replay::Replay replay(NIMBRAL_BENCH_RECORD, NIMBRAL_BENCH_BOARD_ROOT);
    if (replay.size() == 0)
        return 1;
    benchmark::RegisterBenchmark("EngineStep", engineStep, &replay)
        ->Iterations(static_cast<benchmark::IterationCount>(replay.size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
