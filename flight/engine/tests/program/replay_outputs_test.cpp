// The recorded flights replayed on a fresh engine: every step produces, bit for bit, what the
// engine produced when the digests were recorded. A change meant to keep every result (a faster
// step) must pass unchanged; a change of behaviour records new digests with
// "nimbral-step-replay --write-digests <recording's digests file> <recording>" of a benchmark
// build.
#include "engine_replay.h"
#include "fresh_process.h"
#include "recorded_digests.h"
#include "shipped_config.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

namespace
{

// The whole replay, in a process of its own (the engine lives as long as its process): exits 0
// when every block of steps gives its recorded digest, else 1 with the first block that differs.
[[noreturn]] void replayAgainstTheRecordedDigests(const char *recordPath)
{
    testing_board::BoardTree tree;
    installShippedConfig(tree);
    engine_replay::Replay replay(recordPath, tree.root().c_str());
    const std::string recordedPath = engine_replay::digestsPathFor(recordPath);
    const std::vector<uint64_t> recorded = recorded_digests::read(recordedPath);
    if (replay.size() == 0 || recorded.empty() ||
        recorded.size() != replay.size() / engine_replay::OutputDigests::stepsPerDigest) {
        fprintf(stderr, "%zu steps in %s, %zu digests in %s\n", replay.size(), recordPath,
                recorded.size(), recordedPath.c_str());
        exit(1);
    }
    engine_replay::OutputDigests digests;
    for (size_t i = 0; i < replay.size(); i++) {
        replay.step(i);
        digests.afterStep(replay);
    }
    const size_t block = recorded_digests::firstDifference(recorded, digests.blocks());
    if (block != recorded.size()) {
        fprintf(stderr, "outputs differ from step %zu on\n",
                block * engine_replay::OutputDigests::stepsPerDigest);
        exit(1);
    }
    exit(0);
}

TEST(EngineReplay, ProducesTheRecordedOutputsAtEveryStep)
{
    // A new process, not a fork: an engine an earlier case of this process built stays built.
    testing_board::death_tests_in_a_new_process();
    for (const char *recording : {NIMBRAL_FLIGHT_RECORD, NIMBRAL_PILOTED_FLIGHT_RECORD}) {
        SCOPED_TRACE(recording);
        EXPECT_EXIT(replayAgainstTheRecordedDigests(recording), testing::ExitedWithCode(0), "");
    }
}

} // namespace
