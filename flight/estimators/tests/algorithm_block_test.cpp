/*
 * Checks how a block's pointers get bound to the data store. Two real blocks that name the same
 * datum must end up on one address, and a small block defined here shows that a table of three
 * functions fills its input, output and config. The last two tests separate the two kinds of wrong
 * declaration: a wrong data kind is logged and returned by the store's consistency check, while a
 * wrong type ends the process during construction.
 */
#include "algorithm_block.h"
#include "block_test_fixture.h"
#include "sensor_gyro_acc_processing.h"
#include "shared_event_detection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace
{

// A block bound through a table, as the binders of two controllers bind theirs.
struct ProbeRecords {
    struct Input {
        const float *speed;
    };
    struct Output {
        float *thrust;
    };
    struct Config {
        const float *gain;
    };
    static Config initConfig(DataManager &store, const Node &node)
    {
        return {Nimbral::bindConfig<float>(store, node, "probeGain")};
    }
};

// Input and output are bound here and config in the records themselves, so a second binder could
// fill the same structs from other names.
struct ProbeBinder {
    static ProbeRecords::Input initInput(DataManager &store, const Node &node)
    {
        return {Nimbral::bindInput<float>(store, node, "probe_speed")};
    }
    static ProbeRecords::Output initOutput(DataManager &store, const Node &node)
    {
        return {Nimbral::bindOutput<float>(store, node, "probe_thrust")};
    }
};

class Probe : public Nimbral::AlgorithmBlock<ProbeRecords>
{
  public:
    Probe(DataManager &store, const Node &node, const InitFunctions &table)
        : AlgorithmBlock(store, node, table)
    {
    }
    // Reads through the bound pointers at each call, so a value written to the store after
    // construction is the one used.
    void compute() { *output.thrust = *config.gain * *input.speed; }
};

using AlgorithmBlockTest = BlockTest;

TEST_F(AlgorithmBlockTest, TwoBlocksBindingOneNameShareItsValue)
{
    Nimbral::SensorGyroAccProcessing processing(store, blockNode("SensorGyroAccProcessing"));
    Nimbral::SharedEventDetection detection(store, blockNode("SharedEventDetection"));
    // The cast drops the pointer types, leaving a comparison of addresses: equal values in two
    // separate places would not pass.
    EXPECT_EQ(static_cast<const void *>(processing.output.estimator_gyros_filt_rad_s),
              static_cast<const void *>(detection.input.estimator_gyros_filt_rad_s));
    EXPECT_EQ(static_cast<const void *>(processing.output.estimator_raw_accs_norm_m_s2),
              static_cast<const void *>(detection.input.estimator_raw_accs_norm_m_s2));
    // A datum nobody declared starts at its zero.
    EXPECT_FALSE(*detection.output.estimator_immobile_detected);
    // Eigen leaves a default-constructed vector uninitialised, so this zero has to come from the
    // store.
    EXPECT_TRUE(datum<Eigen::Vector3f>("estimator_gyros_filt_rad_s").isZero());
}

TEST_F(AlgorithmBlockTest, ATableBindsInputOutputAndConfigInThatOrder)
{
    param<float>("probeGain") = 2.0f;
    datum<float>("probe_speed") = 3.0f;
    Probe probe(store, blockNode("Probe"),
                {&ProbeBinder::initInput, &ProbeBinder::initOutput, &ProbeRecords::initConfig});
    // Gain 2 times speed 3 gives the 6 expected below.
    probe.compute();
    EXPECT_FLOAT_EQ(datum<float>("probe_thrust"), 6.0f);
    EXPECT_EQ(probe.node.name, "Probe");

    // The engine's usage comes first, then the block's, one key after the other.
    const auto &speed = store.usageTable.at(DataKey("legacy", "probe_speed"));
    // Must stop the test on failure, since the next lines index element 1.
    ASSERT_EQ(speed.size(), 2u);
    EXPECT_EQ(speed[1].node.name, "Probe");
    EXPECT_EQ(speed[1].usage, DataUsage::Input);
    EXPECT_EQ(store.usageTable.at(DataKey("legacy", "probe_thrust"))[1].usage, DataUsage::Output);
    EXPECT_EQ(store.checkConsistency(), 0);
}

TEST_F(AlgorithmBlockTest, AParameterDeclaredAsAVariableFailsTheConsistencyCheck)
{
    *store.get<float>(engine, DataKey("legacy_config", "gyro_stable_threshold"), DataUsage::Output,
                      DataKind::Var) = 0.02f;
    Nimbral::SharedEventDetection detection(store, blockNode("SharedEventDetection"));
    // Construction finished and the pointer still reaches the value.
    EXPECT_FLOAT_EQ(*detection.config.gyro_stable_threshold, 0.02f);
    EXPECT_EQ(store.checkConsistency(), -EINVAL);
    EXPECT_EQ(countLogged(LOG_ERR, "Data kind mismatch for legacy_config/gyro_stable_threshold "
                                   "request : expected Config (found Var)"),
              1);
}

TEST_F(AlgorithmBlockTest, ATypeMismatchEndsTheProcess)
{
    // The block binds this parameter as a float; here it is declared first as an integer.
    param<int32_t>("gyro_stable_threshold") = 1;
    // The statement runs in a child process, so the exit does not take the test program with it.
    EXPECT_EXIT(Nimbral::SharedEventDetection(store, blockNode("SharedEventDetection")),
                ::testing::ExitedWithCode(1), "");
}

} // namespace
