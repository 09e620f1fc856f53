// The engine step on a recorded flight, segment by segment: time per step (mean, worst) and heap
// allocations per step, for the host and for the board under qemu-arm; then what the flight
// produced against the recorded digests of this processor family (exit status 2 when it
// differs). Options:
//   --callgrind-each-step   under valgrind --tool=callgrind --collect-atstart=no
//                           --toggle-collect=NIMBRAL_compute, every step's costs are dumped under
//                           its segment's name (callgrind_steps.sh sums them up)
//   --segments FILE         each step's segment, a line a step, in the order of the instruction
//                           counter's marks around each step (bench/count_instructions.sh)
//   --write-digests FILE    writes the digests of this run instead of checking them
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include <algorithm>

#include "allocation_counter.h"
#include "engine_replay.h"
#include "instruction_count.h"
#include "recorded_digests.h"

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
    const char *segmentsPath = nullptr;
    const char *writeDigestsPath = nullptr;
    bool dumpEachStep = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--callgrind-each-step") == 0)
            dumpEachStep = true;
        else if (strcmp(argv[i], "--segments") == 0 && i + 1 < argc)
            segmentsPath = argv[++i];
        else if (strcmp(argv[i], "--write-digests") == 0 && i + 1 < argc)
            writeDigestsPath = argv[++i];
        else
            path = argv[i];
    }
    engine_replay::Replay replay(path, NIMBRAL_BENCH_BOARD_ROOT);
    if (replay.size() == 0) {
        fprintf(stderr, "cannot read the recording %s\n", path);
        return 1;
    }
    FILE *segments = segmentsPath ? fopen(segmentsPath, "w") : nullptr;
    if (segmentsPath && !segments) {
        perror(segmentsPath);
        return 1;
    }
    engine_replay::OutputDigests digests;
    Figures figures[engine_replay::segmentCount];
    long startUpAllocations = 0;
    for (size_t i = 0; i < replay.size(); i++) {
        const double t0 = nowUs();
        testing_alloc::startCounting();
        instruction_count_begin();
        replay.step(i);
        instruction_count_end();
        const long allocations = testing_alloc::stopCounting();
        const double us = nowUs() - t0;
        const engine_replay::Segment segment = replay.segment();
        digests.afterStep(replay);
        if (segments)
            fprintf(segments, "%s\n",
                    i < startUpSteps ? "start-up" : engine_replay::segmentNames[segment]);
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
    if (segments)
        fclose(segments);
    printf("%zu steps, %ld heap allocations in the first %zu\n", replay.size(), startUpAllocations,
           startUpSteps);
    printf("%-9s %6s %10s %10s %12s %12s\n", "segment", "steps", "mean us", "worst us",
           "allocs/step", "worst allocs");
    for (int s = 0; s < engine_replay::segmentCount; s++) {
        const Figures &f = figures[s];
        if (f.steps == 0)
            continue;
        printf("%-9s %6ld %10.1f %10.1f %12.3f %12ld\n", engine_replay::segmentNames[s], f.steps,
               f.sumUs / static_cast<double>(f.steps), f.worstUs,
               static_cast<double>(f.allocations) / static_cast<double>(f.steps),
               f.worstAllocations);
    }
    if (writeDigestsPath) {
        if (!recorded_digests::write(writeDigestsPath, digests.blocks())) {
            perror(writeDigestsPath);
            return 1;
        }
        printf("outputs: %zu digests written to %s\n", digests.blocks().size(), writeDigestsPath);
        return 0;
    }
    const std::string recordedPath = engine_replay::digestsPathFor(path);
    const std::vector<uint64_t> recorded = recorded_digests::read(recordedPath);
    if (recorded != digests.blocks()) {
        const size_t block = recorded_digests::firstDifference(recorded, digests.blocks());
        printf("outputs: DIFFER from %s from step %zu on\n", recordedPath.c_str(),
               block * engine_replay::OutputDigests::stepsPerDigest);
        return 2;
    }
    printf("outputs: identical to %s (%zu steps)\n", recordedPath.c_str(),
           digests.blocks().size() * engine_replay::OutputDigests::stepsPerDigest);
    return 0;
}
