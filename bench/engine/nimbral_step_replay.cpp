// The engine step on a recorded flight, segment by segment: time per step (mean, worst) and heap
// allocations per step, for the host and for the board under qemu-arm. With
// "--callgrind-each-step" under valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect=NIMBRAL_compute, every step's costs are dumped under its segment's name
// (callgrind_steps.sh sums them up).
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>

#include "engine_replay.h"
#include "allocation_counter.h"

namespace
{

// The engine's first second: its start-up may allocate, what follows must not.
constexpr size_t startUpSteps = 200;

struct Figures {
    long steps = 0;
    double sumUs = 0, worstUs = 0;
    long allocations = 0, worstAllocations = 0;
};

double nowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = NIMBRAL_BENCH_RECORD;
    bool dumpEachStep = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--callgrind-each-step") == 0)
            dumpEachStep = true;
        else
            path = argv[i];
    }
    engine_replay::Replay replay(path);
    if (replay.size() == 0) {
        fprintf(stderr, "cannot read the recording %s\n", path);
        return 1;
    }
    Figures figures[engine_replay::segmentCount];
    long startUpAllocations = 0;
    for (size_t i = 0; i < replay.size(); i++) {
        const double t0 = nowUs();
        testing_alloc::startCounting();
        replay.step(i);
        const long allocations = testing_alloc::stopCounting();
        const double us = nowUs() - t0;
        const engine_replay::Segment segment = replay.segment();
        if (dumpEachStep)
            CALLGRIND_DUMP_STATS_AT(engine_replay::segmentNames[segment]);
        if (i < startUpSteps) {
            startUpAllocations += allocations;
            continue;
        }
        Figures &f = figures[segment];
        f.steps++;
        f.sumUs += us;
        f.worstUs = std::max(f.worstUs, us);
        f.allocations += allocations;
        f.worstAllocations = std::max(f.worstAllocations, allocations);
    }
    printf("%zu steps, %ld heap allocations in the first %zu\n", replay.size(), startUpAllocations,
           startUpSteps);
    printf("%-8s %6s %10s %10s %12s %12s\n", "segment", "steps", "mean us", "worst us",
           "allocs/step", "worst allocs");
    for (int s = 0; s < engine_replay::segmentCount; s++) {
        const Figures &f = figures[s];
        if (f.steps == 0)
            continue;
        printf("%-8s %6ld %10.1f %10.1f %12.3f %12ld\n", engine_replay::segmentNames[s], f.steps,
               f.sumUs / static_cast<double>(f.steps), f.worstUs,
               static_cast<double>(f.allocations) / static_cast<double>(f.steps),
               f.worstAllocations);
    }
    return 0;
}
