// The heading estimator and the carpet processing only bind and register.
#include "heading_estimator.h"
#include "sensor_carpet_processing.h"

#include "block_test_fixture.h"
#include "common_bbox.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Puts a registry of its own behind the global recorder pointer, so a test can read what a block
// registers when it is built.
class InertBlockTest : public BlockTest
{
  protected:
    InertBlockTest() { Generic::CommonBbox::sThis = &registry; }
    // The entries are freed while the registry still exists, and the global pointer is cleared so
    // that a later test cannot reach a dead registry.
    ~InertBlockTest() override
    {
        clearRegistry();
        Generic::CommonBbox::sThis = nullptr;
    }
    // The registry does not own its entries.
    void clearRegistry()
    {
        for (const auto &entry : registry.entries)
            delete entry.second;
        registry.entries.clear();
    }
    // Names come in the registry's order, not in the order of the calls: x and y can be added
    // first and still be listed third and fourth.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &entry : registry.entries)
            names.push_back(entry.first);
        return names;
    }
    Registry registry;
};

// Building the block leaves its data at zero or false and records nothing.
TEST_F(InertBlockTest, TheHeadingEstimatorOnlyRegistersItsData)
{
    Nimbral::HeadingEstimator heading(store, blockNode("HeadingEstimator"));
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(*heading.output.estimator_psi_fused_rad, 0.0f);
    EXPECT_FALSE(*heading.input.magneticDeclinationLocked);
    // The flag is read and written in place, so both ports share one address.
    EXPECT_EQ(heading.output.headingIsForced, heading.input.headingIsForced);
    // The config port points at the setting itself and not at a copy.
    EXPECT_EQ(heading.config.headingFusionGainMagneto, &param<float>("headingFusionGainMagneto"));
    EXPECT_TRUE(entries().empty());
}

// Either recording flag alone adds all five names, and without both nothing is added.
TEST_F(InertBlockTest, CarpetEntriesFollowTheRecordingGroups)
{
    struct Case {
        bool magicCarpet, fvt5_debug;
        std::vector<std::string> added;
    };
    const std::vector<std::string> all{"mc_nb_patterns", "mc_position_psi", "mc_position_x",
                                       "mc_position_y", "mc_position_z"};
    for (const Case &c : {Case{false, false, {}}, Case{true, false, all}, Case{false, true, all}}) {
        SCOPED_TRACE(c.magicCarpet * 2 + c.fvt5_debug);
        // Entries outlive the block that added them, so those of the previous case must go first.
        clearRegistry();
        // The flags are set before the block is built, because it registers in its constructor.
        BlackboxMode &mode = param<BlackboxMode>("mBlackboxMode");
        mode.magicCarpet = c.magicCarpet;
        mode.fvt5_debug = c.fvt5_debug;
        Nimbral::SensorCarpetProcessing carpet(store, blockNode("SensorCarpetProcessing"));
        EXPECT_EQ(entries(), c.added);
    }
}

TEST_F(InertBlockTest, WithTheEnginesDebugEntriesTheCarpetAddsOnlyItsOwnThree)
{
    // The engine's own list, registered first, holds x and y under "fvt5_debug".
    float x = 0.0f, y = 0.0f;
    // Both names are taken before the carpet block is built. The list below still holds each once,
    // so the block's own x and y do not appear a second time.
    registry.add("mc_position_x", &x);
    registry.add("mc_position_y", &y);
    param<BlackboxMode>("mBlackboxMode").fvt5_debug = true;
    Nimbral::SensorCarpetProcessing carpet(store, blockNode("SensorCarpetProcessing"));
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"mc_nb_patterns", "mc_position_psi", "mc_position_x",
                                        "mc_position_y", "mc_position_z"}));
    EXPECT_EQ(carpet.mc_position_z, 0.0f);
    EXPECT_EQ(carpet.mc_nb_patterns, 0);
}

// (Input usages in "legacy", Input usages in "legacy_config", Output usages) of a node.
struct UsageCount {
    // Compared as a whole, so one expectation covers the three counts.
    int inputs = 0, params = 0, outputs = 0;
    bool operator==(const UsageCount &) const = default;
};

// Walks the whole table, since the records are grouped by datum and not by node.
UsageCount usagesOf(const DataManager &store, const std::string &node)
{
    UsageCount count;
    for (const auto &[key, records] : store.usageTable)
        for (const UsageRecord &record : records) {
            if (record.node.name != node)
                continue;
            // Tested before the namespace, so an output is counted as an output in whichever
            // namespace it lies.
            if (record.usage == DataUsage::Output)
                ++count.outputs;
            else if (key.nameSpace == "legacy_config")
                ++count.params;
            else
                ++count.inputs;
        }
    return count;
}

// Gives the shared data values that differ from their defaults, builds both blocks and checks that
// these values survive. With defaults, a block that wrote zero or false would go unseen.
TEST_F(InertBlockTest, TheInertBlocksRegisterTheirUsagesAndWriteNothing)
{
    // What the engine's shared state holds stays as it is.
    datum<bool>("vision_magic_carpet_is_ok") = true;
    datum<bool>("newDataFromMagicCarpet") = true;
    datum<Eigen::Vector3f>("estimator_drone_position_m") = {1.0f, 2.0f, 3.0f};
    datum<float>("estimator_psi_discontinuity") = 0.5f;
    datum<bool>("estimator_heading_locked") = true;
    // Counts data, not records: a block that uses a known datum does not raise it.
    const size_t engineUsages = store.usageTable.size();

    Nimbral::HeadingEstimator heading(store, blockNode("HeadingEstimator"));
    Nimbral::SensorCarpetProcessing carpet(store, blockNode("SensorCarpetProcessing"));
    // These totals must change whenever a port is added to a block or removed from it.
    EXPECT_EQ(usagesOf(store, "HeadingEstimator"), (UsageCount{12, 8, 6}));
    EXPECT_EQ(usagesOf(store, "SensorCarpetProcessing"), (UsageCount{3, 6, 3}));
    EXPECT_GT(store.usageTable.size(), engineUsages);

    // The fused heading has the heading estimator as its only producer and no reader.
    const auto &fused = store.usageTable.at(DataKey("legacy", "estimator_psi_fused_rad"));
    // Stops the test here if the count is wrong, because the next lines read the first record.
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].node.name, "HeadingEstimator");
    EXPECT_EQ(fused[0].usage, DataUsage::Output);

    EXPECT_TRUE(datum<bool>("vision_magic_carpet_is_ok"));
    EXPECT_TRUE(datum<bool>("newDataFromMagicCarpet"));
    EXPECT_EQ(datum<Eigen::Vector3f>("estimator_drone_position_m"),
              Eigen::Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(datum<float>("estimator_psi_discontinuity"), 0.5f);
    EXPECT_TRUE(datum<bool>("estimator_heading_locked"));
    EXPECT_EQ(*heading.output.estimator_psi_fused_rad, 0.0f);
    EXPECT_FALSE(*heading.input.magneticDeclinationLocked);
    EXPECT_EQ(store.errorCount, 0);
}

} // namespace
