// The motion engine and corner tracking frame by frame, for the host and for the board under
// qemu-arm: heap allocations a frame after the start, then what each frame produced against the
// recorded digests of this processor family (exit status 2 when it differs). Options:
//   --frames N              frames of each sequence (default: as many as recorded)
//   --labels FILE           each counted frame's sequence, a line a frame, in the order of the
//                           instruction counter's marks (bench/count_instructions.sh)
//   --write-digests         writes the digests of this run instead of checking them
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "allocation_counter.h"
#include "frame_sequences.h"
#include "instruction_count.h"
#include "recorded_digests.h"

namespace
{

// The first frames may allocate (buffers sized by the first use); none after them may.
constexpr int startUpFrames = 2;

struct Options {
    int frames = 0;
    FILE *labels = nullptr;
    bool writeDigests = false;
};

template <typename Sequence> int run(const char *name, const Options &options)
{
    const std::string path =
        recorded_digests::pathFor(std::string(VISION_BENCH_DATA) + "/" + name + "_frames");
    const std::vector<uint64_t> recorded = recorded_digests::read(path);
    const int frames = options.frames > 0 ? options.frames : int(recorded.size());
    if (frames == 0) {
        fprintf(stderr, "%s: no recorded digests in %s and no --frames\n", name, path.c_str());
        return 1;
    }
    Sequence sequence;
    std::vector<uint64_t> digests;
    long allocations = 0, worstAllocations = 0;
    for (int k = 0; k < frames; k++) {
        sequence.next();
        testing_alloc::startCounting();
        instruction_count_begin();
        sequence.compute();
        instruction_count_end();
        const long a = testing_alloc::stopCounting();
        if (options.labels)
            fprintf(options.labels, "%s\n", k < startUpFrames ? "start-up" : name);
        if (k >= startUpFrames) {
            allocations += a;
            worstAllocations = a > worstAllocations ? a : worstAllocations;
        }
        digests.push_back(sequence.digestOutputs(recorded_digests::start));
    }
    printf("%-8s %4d frames, heap allocations a frame after the first %d: mean %.3f, worst %ld\n",
           name, frames, startUpFrames,
           frames > startUpFrames ? double(allocations) / double(frames - startUpFrames) : 0.0,
           worstAllocations);
    if (options.writeDigests) {
        if (!recorded_digests::write(path, digests)) {
            perror(path.c_str());
            return 1;
        }
        printf("%-8s outputs: %zu digests written to %s\n", name, digests.size(), path.c_str());
        return 0;
    }
    const size_t first = recorded_digests::firstDifference(recorded, digests);
    if (first < digests.size()) {
        printf("%-8s outputs: DIFFER from %s from frame %zu on\n", name, path.c_str(), first);
        return 2;
    }
    printf("%-8s outputs: identical to %s (%zu frames)\n", name, path.c_str(), digests.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            options.frames = atoi(argv[++i]);
        else if (strcmp(argv[i], "--labels") == 0 && i + 1 < argc) {
            options.labels = fopen(argv[++i], "w");
            if (!options.labels) {
                perror(argv[i]);
                return 1;
            }
        } else if (strcmp(argv[i], "--write-digests") == 0)
            options.writeDigests = true;
        else {
            fprintf(stderr, "usage: %s [--frames N] [--labels FILE] [--write-digests]\n", argv[0]);
            return 1;
        }
    }
    const int motion = run<vision_testing::MotionSequence>("motion", options);
    const int corner = run<vision_testing::CornerSequence>("corner", options);
    if (options.labels)
        fclose(options.labels);
    return motion != 0 ? motion : corner;
}
