// The benchmarks' frame sequences (frame_sequences.h) produce, frame by frame and bit for bit,
// what the engine produced when their digests were recorded: a change meant to keep every
// result (a faster frame) passes unchanged. A change of behaviour records new digests with
// "vision-frame-replay --write-digests" of a benchmark build.
#include "frame_sequences.h"
#include "recorded_digests.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Fewer frames than the benchmark's full comparison: a motion period and a floor period.
constexpr int kMotionFrames = 32, kCornerFrames = 16;

template <typename Sequence> void expectRecorded(const char *name, int frames)
{
    const std::string path =
        recorded_digests::pathFor(std::string(VISION_RECORDED_DIGESTS) + "/" + name + "_frames");
    const std::vector<uint64_t> recorded = recorded_digests::read(path);
    ASSERT_GE(recorded.size(), size_t(frames)) << path;
    Sequence sequence;
    const std::vector<uint64_t> now = vision_testing::frameDigests(sequence, frames);
    for (int k = 0; k < frames; k++) {
        SCOPED_TRACE(testing::Message() << name << " frame " << k);
        ASSERT_EQ(now[k], recorded[k]);
    }
}

TEST(RecordedOutputs, MotionEngineFramesAreTheRecordedOnes)
{
    expectRecorded<vision_testing::MotionSequence>("motion", kMotionFrames);
}

TEST(RecordedOutputs, CornerTrackingFramesAreTheRecordedOnes)
{
    expectRecorded<vision_testing::CornerSequence>("corner", kCornerFrames);
}

} // namespace
