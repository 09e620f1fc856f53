/*
 * Tests the consistency check and the graph output of DataManager. The fixtures declare who reads
 * and writes a datum through get and bind, and the tests then look at the return code, the
 * captured log and the written file. The store is new for each test, but the log is shared, so it
 * is cleared before a test and again wherever a later count must not include earlier lines. The
 * graph tests add a board tree that holds the trigger file and the output.
 */
#include "data_manager.h"

#include "board_tree.h"
#include "nimbral_log_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace
{

const Node height{"HeightEstimator", NodeRole::Internal, LinkType::Synchronous};
const Node angles{"AnglesEstimator", NodeRole::Internal, LinkType::Synchronous};
const Node legacyDm{"legacyDm", NodeRole::Source, LinkType::Synchronous};
const Node legacyCm{"legacyCm", NodeRole::Source, LinkType::Synchronous};

class ConsistencyTest : public ::testing::Test
{
  protected:
    void SetUp() override { qlog_record_clear(); }

    float *read(const Node &node, const char *ns, const char *name, DataKind kind = DataKind::Var)
    {
        return store.get<float>(node, DataKey(ns, name), DataUsage::Input, kind);
    }
    float *write(const Node &node, const char *ns, const char *name, DataKind kind = DataKind::Var)
    {
        return store.get<float>(node, DataKey(ns, name), DataUsage::Output, kind);
    }

    DataManager store;
};

TEST_F(ConsistencyTest, EveryReadDatumWithAWriterPasses)
{
    EXPECT_EQ(store.checkConsistency(), 0);
    write(height, "legacy", "a");
    read(angles, "legacy", "a");
    write(height, "legacy", "written_only");
    // A datum that is only written, or only used internally, needs no counterpart; it is a read
    // that needs a source.
    store.get<float>(height, DataKey("legacy", "internal"), DataUsage::Internal, DataKind::Var);
    EXPECT_EQ(store.checkConsistency(), 0);
    // Checking the priorities catches a warning that would still leave the return code at 0.
    for (const LoggedLine &line : nimbralLog())
        EXPECT_EQ(line.priority, LOG_DEBUG) << line.text;
}

TEST_F(ConsistencyTest, ReadWithoutWriterFailsUnlessAllowed)
{
    DataKey key("legacy", "orphan");
    // Two nodes read the key, yet one error line is expected below: the report is made per datum,
    // not per read.
    read(height, "legacy", "orphan");
    read(angles, "legacy", "orphan");
    // Internal records count neither way.
    store.get<float>(angles, key, DataUsage::Internal, DataKind::Var);
    EXPECT_EQ(store.checkConsistency(), -EINVAL);
    EXPECT_EQ(countLogged(LOG_ERR, "Could not find source of data legacy/orphan"), 1);

    qlog_record_clear();
    // With this flag set, the same missing writer is reported at debug priority and no longer
    // fails the check.
    store.datum(key).unusedAllowed = 1;
    EXPECT_EQ(store.checkConsistency(), 0);
    EXPECT_EQ(countLogged(LOG_DEBUG, "Data legacy/orphan is unused"), 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Could not find source of data legacy/orphan"), 0);
}

TEST_F(ConsistencyTest, AnyCountedErrorFails)
{
    float parameter = 0;
    // This gives the datum a writer, so the missing-source rule is not what fails here. The
    // failure comes from the request below, which asks for Var where Config is bound and so raises
    // errorCount.
    store.bind(parameter, legacyCm, DataKey("legacy_config", "p"), DataUsage::Output,
               DataKind::Config);
    read(height, "legacy_config", "p", DataKind::Var);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(store.checkConsistency(), -EINVAL);
}

TEST_F(ConsistencyTest, SeveralWritersWarnOnlyOutsideLegacy)
{
    struct Case {
        const char *nameSpace;
        long warnings;
    };
    // The exemption is for the exact namespace legacy: legacy_config and legacy2 share its prefix
    // and still warn, and so does the empty namespace, whose path is "/d".
    const Case cases[] = {{"legacy", 0}, {"legacy_config", 1}, {"legacy2", 1}, {"", 1}};
    for (const Case &c : cases) {
        // A store of its own keeps each case to one datum with two writers, the bind and the get.
        DataManager local;
        qlog_record_clear();
        float variable = 0;
        local.bind(variable, legacyDm, DataKey(c.nameSpace, "d"), DataUsage::Output, DataKind::Var);
        local.get<float>(height, DataKey(c.nameSpace, "d"), DataUsage::Output, DataKind::Var);
        EXPECT_EQ(local.checkConsistency(), 0) << c.nameSpace;
        std::string path = std::string(c.nameSpace) + "/d";
        EXPECT_EQ(countLogged(LOG_WARNING, "Data " + path + " is output more than once"),
                  c.warnings)
            << c.nameSpace;
    }
}

class GraphTest : public ConsistencyTest
{
  protected:
    // Declares the flow that the expected graph text is built from. It includes a repeated read, a
    // config datum, names with dots and an internal use, because the graph treats each of these
    // differently; changing a line here means changing that text too.
    void build()
    {
        float sample = 0, gain = 0;
        store.bind(sample, legacyDm, DataKey("legacy", "hal_sensors_data.timestamp"),
                   DataUsage::Output, DataKind::Var);
        store.bind(gain, legacyCm, DataKey("legacy_config", "gain"), DataUsage::Output,
                   DataKind::Config);
        read(height, "legacy", "hal_sensors_data.timestamp");
        read(height, "legacy", "hal_sensors_data.timestamp");
        read(height, "legacy_config", "gain", DataKind::Config);
        write(height, "legacy", "estimator_v_horz_m_s");
        read(angles, "legacy", "estimator_v_horz_m_s");
        store.get<float>(angles, DataKey("legacy", "hal_sensors_cmd.HAL_leds_command"),
                         DataUsage::Output, DataKind::Var);
        store.get<float>(angles, DataKey("legacy", "scratch"), DataUsage::Internal, DataKind::Var);
    }

    testing_board::BoardTree board;
};

// Without /data/nimbral_graph, writeGraph must neither create the output nor touch one that is
// already there.
TEST_F(GraphTest, NothingIsWrittenWithoutTheTrigger)
{
    build();
    store.writeGraph();
    EXPECT_FALSE(board.exists("/tmp/graph.dot"));

    board.write("/tmp/graph.dot", "old");
    store.writeGraph();
    EXPECT_EQ(board.read("/tmp/graph.dot"), "old");
}

TEST_F(GraphTest, WritesTheDataFlowGraph)
{
    build();
    board.write("/data/nimbral_graph", "");
    board.write("/tmp/graph.dot", "a much longer text that must be replaced entirely\n");
    store.writeGraph();
    // Nodes come first in name order, then a box for each Var datum, then the edges, grouped by
    // datum in key order. Slashes and dots become underscores. The repeated read gives two equal
    // edges, and legacy_scratch has a box but no edge because its use is internal. The config
    // datum is left out altogether, although its node legacyCm is still listed.
    const std::string expected = "digraph G {\n"
                                 "AnglesEstimator;\n"
                                 "HeightEstimator;\n"
                                 "legacyCm;\n"
                                 "legacyDm;\n"
                                 "\n"
                                 "legacy_estimator_v_horz_m_s [shape = box];\n"
                                 "legacy_hal_sensors_cmd_HAL_leds_command [shape = box];\n"
                                 "legacy_hal_sensors_data_timestamp [shape = box];\n"
                                 "legacy_scratch [shape = box];\n"
                                 "\n"
                                 "HeightEstimator->legacy_estimator_v_horz_m_s;\n"
                                 "legacy_estimator_v_horz_m_s->AnglesEstimator;\n"
                                 "AnglesEstimator->legacy_hal_sensors_cmd_HAL_leds_command;\n"
                                 "legacyDm->legacy_hal_sensors_data_timestamp;\n"
                                 "legacy_hal_sensors_data_timestamp->HeightEstimator;\n"
                                 "legacy_hal_sensors_data_timestamp->HeightEstimator;\n"
                                 "}\n";
    EXPECT_EQ(board.read("/tmp/graph.dot"), expected);

    // Graphviz parses the file and its output is discarded; only the exit status counts, so the
    // dot program must be installed where this test runs.
    std::string command = "dot -Tcanon -o /dev/null " + board.path("/tmp/graph.dot");
    EXPECT_EQ(system(command.c_str()), 0) << "Graphviz does not accept the graph";
}

TEST_F(GraphTest, UnwritableFileIsLoggedAndTheCheckStillRuns)
{
    build();
    board.write("/data/nimbral_graph", "");
    // A directory at the output path makes opening it for writing fail even for root, which
    // missing permissions would not.
    board.mkdir("/tmp/graph.dot");
    store.writeGraph();
    EXPECT_EQ(countLogged(LOG_ERR, "Error opening file"), 1);
    // A failed graph write is logged but not counted as a data error.
    EXPECT_EQ(store.checkConsistency(), 0);
}

} // namespace
