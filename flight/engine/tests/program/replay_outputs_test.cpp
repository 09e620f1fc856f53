// The recorded take-off, hover and landing replayed on a fresh engine: every step produces, bit
// for bit, what the engine produced when the digests were recorded. A change meant to keep every
// result (a faster step) must pass unchanged; a change of behaviour records new digests with
// "nimbral-step-replay --write-digests <recording's digests file>" of a benchmark build.
#include "engine_replay.h"
#include "recorded_digests.h"
#include "shipped_config.h"

#include <gtest/gtest.h>

namespace
{

TEST(EngineReplay, ProducesTheRecordedOutputsAtEveryStep)
{
    testing_board::BoardTree tree;
    installShippedConfig(tree);
    engine_replay::Replay replay(NIMBRAL_FLIGHT_RECORD, tree.root().c_str());
    ASSERT_GT(replay.size(), 0u) << NIMBRAL_FLIGHT_RECORD;
    const std::string recordedPath = engine_replay::digestsPathFor(NIMBRAL_FLIGHT_RECORD);
    const std::vector<uint64_t> recorded = recorded_digests::read(recordedPath);
    ASSERT_EQ(recorded.size(), replay.size() / engine_replay::OutputDigests::stepsPerDigest)
        << recordedPath;
    engine_replay::OutputDigests digests;
    for (size_t i = 0; i < replay.size(); i++) {
        replay.step(i);
        digests.afterStep(replay);
    }
    for (size_t block = 0; block < recorded.size(); block++) {
        SCOPED_TRACE(testing::Message() << "steps from " << block * digests.stepsPerDigest);
        ASSERT_EQ(digests.blocks()[block], recorded[block]);
    }
}

} // namespace
