/*
 * Tests how DataManager creates, binds and shares data and what it records about their use. A get
 * returns a pointer to the one value held under a key, creating it when absent, while a bind
 * places the caller's own variable there. Both normally add a usage record. Most misuse is logged
 * and counted in errorCount while the program goes on, so the tests follow pointer, records,
 * counter and log together; a value type mismatch in a get ends the process instead.
 */
#include "data_manager.h"

#include "nimbral_log_records.h"

#include <gtest/gtest.h>

namespace
{

struct Opaque {
    unsigned char bytes[8];
};

} // namespace

// Registers Opaque under the type name HAL_ultrasound_SI_t as a type whose creation logs a
// warning. It stands at global scope, which is why the unnamed namespace is closed before it and
// opened again after it.
NIMBRAL_DATA_TYPE_UNINITIALISED(HAL_ultrasound_SI_t, Opaque);

namespace
{

const Node block{"HeightEstimator", NodeRole::Internal, LinkType::Synchronous};
const Node other{"AnglesEstimator", NodeRole::Internal, LinkType::Synchronous};
const Node managerLegacyDm{"legacyDm", NodeRole::Source, LinkType::Synchronous};
const Node managerLegacyCm{"legacyCm", NodeRole::Source, LinkType::Synchronous};

class DataManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override { qlog_record_clear(); }

    // Uses find so that a query does not add an entry to usageTable, and gives an empty list for a
    // key without records. The result is a copy, so later gets cannot invalidate it.
    std::vector<UsageRecord> usages(const DataKey &key)
    {
        auto found = store.usageTable.find(key);
        return found == store.usageTable.end() ? std::vector<UsageRecord>() : found->second;
    }

    DataManager store;
};

TEST_F(DataManagerTest, TwoGetsShareOneValueAndRecordBothUsages)
{
    DataKey key("legacy", "estimator_v_horz_m_s");
    float *written = store.get<float>(block, key, DataUsage::Output, DataKind::Var);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(*written, 0.0f);
    *written = 3.5f;
    // The second node must see the 3.5 written through the first pointer, which shows that there
    // is one value and not a copy per node.
    float *read = store.get<float>(other, key, DataUsage::Input, DataKind::Var);
    EXPECT_EQ(read, written);
    EXPECT_EQ(*read, 3.5f);

    auto records = usages(key);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].node.name, "HeightEstimator");
    EXPECT_EQ(records[0].usage, DataUsage::Output);
    EXPECT_EQ(records[1].node.name, "AnglesEstimator");
    EXPECT_EQ(records[1].usage, DataUsage::Input);
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_TRUE(store.exists(key));
    EXPECT_TRUE(store.datum(key).unusedAllowed == 0);
    EXPECT_EQ(countLogged(LOG_DEBUG, "Data legacy/estimator_v_horz_m_s is used as Output by "
                                     "HeightEstimator (Internal, Synchronous)"),
              1);

    // Same node, same usage: both records stay.
    store.get<float>(other, key, DataUsage::Input, DataKind::Var);
    EXPECT_EQ(usages(key).size(), 3u);
}

TEST_F(DataManagerTest, KeysWithOnePathAreTwoData)
{
    // Both keys have the path a/b/c. Tables keyed by that text would merge them into one datum
    // with two writers.
    int *first = store.get<int>(block, DataKey("a/b", "c"), DataUsage::Output, DataKind::Var);
    int *second = store.get<int>(block, DataKey("a", "b/c"), DataUsage::Output, DataKind::Var);
    EXPECT_NE(first, second);
    EXPECT_EQ(store.dataTable.size(), 2u);
    EXPECT_EQ(store.usageTable.size(), 2u);
}

TEST_F(DataManagerTest, NamedGetIsAnInput)
{
    // This overload takes no usage argument; it records Input and still creates the datum when the
    // key is new.
    float *p = store.get<float>(block, "legacy_config", "maxAngularRateRef", DataKind::Config);
    auto records = usages(DataKey("legacy_config", "maxAngularRateRef"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].usage, DataUsage::Input);
    EXPECT_EQ(store.datum(DataKey("legacy_config", "maxAngularRateRef")).kind, DataKind::Config);
    EXPECT_NE(p, nullptr);
}

TEST_F(DataManagerTest, CreatedDataStartFromTheirInitialValue)
{
    // The pointer argument only carries the type: T is deduced from it, and it is never
    // dereferenced, so null will do.
    auto get = [&](const char *name, auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return store.get<T>(block, DataKey("legacy", name), DataUsage::Output, DataKind::Var);
    };
    EXPECT_EQ(*get("u16", (unsigned short *)nullptr), 0);
    EXPECT_FALSE(*get("flag", (bool *)nullptr));
    EXPECT_TRUE(get("v3", (Eigen::Vector3f *)nullptr)->isZero(0));
    EXPECT_TRUE(get("m6", (Eigen::Matrix<float, 6, 6> *)nullptr)->isZero(0));
    EXPECT_FALSE(get("b3", (Eigen::Matrix<bool, 3, 1> *)nullptr)->any());
    Eigen::Quaternionf *q = get("q", (Eigen::Quaternionf *)nullptr);
    // Eigen keeps quaternion coefficients in the order x, y, z, w, so this is the identity
    // rotation and not an all-zero value.
    EXPECT_EQ(q->coeffs(), Eigen::Vector4f(0, 0, 0, 1));
    // Dynamically sized data start with no elements, so their users have to resize them before
    // writing by index.
    EXPECT_EQ(get("vx", (Eigen::VectorXf *)nullptr)->size(), 0);
    Eigen::MatrixXf *mx = get("mx", (Eigen::MatrixXf *)nullptr);
    EXPECT_EQ(mx->rows(), 0);
    EXPECT_EQ(mx->cols(), 0);
    EXPECT_TRUE(get("s", (std::string *)nullptr)->empty());
    EXPECT_TRUE(get("l", (std::vector<float> *)nullptr)->empty());
    // Counted here and again after the next get, which ties the warning to the one type registered
    // as uninitialised.
    EXPECT_EQ(countLogged(LOG_WARNING, "HAL_ultrasound_SI_t variables cannot be initialized"), 0);

    // Despite the warning the eight bytes are expected to be zero, and the warning is not counted
    // as an error.
    Opaque *opaque = get("us", (Opaque *)nullptr);
    for (unsigned char b : opaque->bytes)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(countLogged(LOG_WARNING, "HAL_ultrasound_SI_t variables cannot be initialized"), 1);
    EXPECT_EQ(store.errorCount, 0);
}

TEST_F(DataManagerTest, ValueTypeMismatchEndsTheProcess)
{
    DataKey key("legacy", "controller_h");
    store.get<float>(block, key, DataUsage::Output, DataKind::Var);
    // The request is wrong in both type and kind, and the type mismatch is what ends the process.
    // EXPECT_EXIT runs the get in a child process, so this one survives. The message names int as
    // int32_t, and the (.|\n)* part allows other lines before the exit text.
    EXPECT_EXIT(store.get<int>(other, key, DataUsage::Input, DataKind::Config),
                ::testing::ExitedWithCode(1),
                "Type mismatch for legacy/controller_h request : expected int32_t \\(found "
                "float\\)(.|\n)*Exiting Nimbral");
}

TEST_F(DataManagerTest, KindMismatchIsCountedAndServedWithoutUsage)
{
    float parameter = 2.0f;
    DataKey key("legacy_config", "maxTilt");
    store.bind(parameter, managerLegacyCm, key, DataUsage::Output, DataKind::Config);
    // The caller still receives the bound variable, but no usage is recorded, so the single record
    // is the one from bind. The counted error is what makes checkConsistency fail afterwards.
    float *p = store.get<float>(block, key, DataUsage::Input, DataKind::Var);
    EXPECT_EQ(p, &parameter);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(usages(key).size(), 1u);
    EXPECT_EQ(countLogged(LOG_ERR, "Data kind mismatch for legacy_config/maxTilt request : "
                                   "expected Var (found Config)"),
              1);
    EXPECT_EQ(store.checkConsistency(), -EINVAL);
}

TEST_F(DataManagerTest, OnlyLegacyNamedSourcesAndSinksMayGet)
{
    const Node sink{"recorder", NodeRole::Sink, LinkType::Synchronous};
    const Node logic{"logic", NodeRole::Logic, LinkType::Synchronous};
    // The Source here has a legacy name and the Logic node has not; neither get counts as an
    // error.
    store.get<float>(managerLegacyDm, DataKey("legacy", "a"), DataUsage::Output, DataKind::Var);
    store.get<float>(logic, DataKey("legacy", "a"), DataUsage::Input, DataKind::Var);
    EXPECT_EQ(store.errorCount, 0);
    // The sink is reported but still served: it receives a pointer, and its use becomes the third
    // record.
    float *p = store.get<float>(sink, DataKey("legacy", "a"), DataUsage::Input, DataKind::Var);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(usages(DataKey("legacy", "a")).size(), 3u);
    EXPECT_EQ(countLogged(LOG_ERR, "Can not 'get' from this kind of node legacy/a"), 1);
}

TEST_F(DataManagerTest, BindPublishesTheCallersVariable)
{
    Eigen::Vector3f position(1, 2, 3);
    DataKey key("legacy", "estimator_drone_position_m");
    store.bind(position, managerLegacyDm, key, DataUsage::Output, DataKind::Var);
    // The cast is valid because the key was bound as a Vector3f. The holder must not own the
    // value: the store is a fixture member and outlives position, so deleting it would free a
    // stack variable.
    EXPECT_FALSE(static_cast<Data<Eigen::Vector3f> &>(store.datum(key)).owned);
    EXPECT_EQ(store.get<Eigen::Vector3f>(block, key, DataUsage::Input, DataKind::Var), &position);
    auto records = usages(key);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].node.name, "legacyDm");
    EXPECT_EQ(records[0].usage, DataUsage::Output);
    EXPECT_EQ(store.errorCount, 0);

    // A read-only variable is stored and requested as its plain type.
    const float limit = 4.0f;
    store.bind(limit, managerLegacyCm, DataKey("legacy_config", "limit"), DataUsage::Output,
               DataKind::Config);
    EXPECT_EQ(store.get<const float>(block, "legacy_config", "limit", DataKind::Config), &limit);
    EXPECT_EQ(*store.get<float>(block, "legacy_config", "limit", DataKind::Config), 4.0f);
    EXPECT_EQ(store.errorCount, 0);
}

TEST_F(DataManagerTest, RebindingKeepsTheFirstVariable)
{
    float first = 1, second = 2;
    DataKey key("legacy", "controller_h");
    store.bind(first, managerLegacyDm, key, DataUsage::Output, DataKind::Var);
    // The same address again changes nothing, so it raises warningCount and not errorCount.
    store.bind(first, managerLegacyDm, key, DataUsage::Output, DataKind::Var);
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(store.warningCount, 1);
    EXPECT_EQ(
        countLogged(LOG_WARNING, "Trying to Re-bind legacy/controller_h to the same reference"), 1);

    // Blocks may already hold the pointer to first, so a different address is refused and counted
    // while the key keeps its value.
    store.bind(second, managerLegacyDm, key, DataUsage::Output, DataKind::Var);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Trying to re-bind legacy/controller_h to a new reference"), 1);
    // This get adds the second usage record; the first came from the initial bind.
    EXPECT_EQ(store.get<float>(block, key, DataUsage::Input, DataKind::Var), &first);
    // Binding an existing key records nothing.
    EXPECT_EQ(usages(key).size(), 2u);

    // A key a block created first cannot be bound afterwards.
    float late = 0;
    DataKey created("legacy", "created");
    store.get<float>(block, created, DataUsage::Output, DataKind::Var);
    // The block already has a pointer to the value the store created, and switching the key to
    // late would leave that block on a different variable.
    store.bind(late, managerLegacyDm, created, DataUsage::Output, DataKind::Var);
    EXPECT_EQ(store.errorCount, 2);
    EXPECT_NE(store.get<float>(block, created, DataUsage::Input, DataKind::Var), &late);
}

TEST_F(DataManagerTest, BindMismatchesAreCountedAndBindNothing)
{
    Eigen::Vector3f vector;
    float scalar = 0;
    DataKey key("legacy", "v");
    store.bind(vector, managerLegacyDm, key, DataUsage::Output, DataKind::Var);

    // The same mismatch in a get would end the process; in a bind it is counted and the earlier
    // binding stays.
    store.bind(scalar, managerLegacyDm, key, DataUsage::Output, DataKind::Var);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Type mismatch for legacy/v request : expected float (found "
                                   "Vector3f)"),
              1);

    Eigen::Vector3f another;
    // The address is new as well, but only the kind is reported: the mismatch ends the bind before
    // addresses are compared, so errorCount rises by one and not by two.
    store.bind(another, managerLegacyDm, key, DataUsage::Output, DataKind::Config);
    EXPECT_EQ(store.errorCount, 2);
    EXPECT_EQ(countLogged(LOG_ERR, "Data kind mismatch for legacy/v request : expected Config "
                                   "(found Var)"),
              1);
    EXPECT_EQ(countLogged(LOG_ERR, "Trying to re-bind legacy/v to a new reference"), 0);
    EXPECT_EQ(store.get<Eigen::Vector3f>(block, key, DataUsage::Input, DataKind::Var), &vector);
}

TEST_F(DataManagerTest, InternalBindBindsNothing)
{
    float variable = 7;
    DataKey key("legacy", "internal");
    // A refused bind must leave the key absent. The get below then creates a new value of 0
    // instead of finding the 7 in variable.
    store.bind(variable, managerLegacyDm, key, DataUsage::Internal, DataKind::Var);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_FALSE(store.exists(key));
    EXPECT_EQ(countLogged(LOG_ERR, "Cannot bind data legacy/internal via 'internal' data link"), 1);
    float *fresh = store.get<float>(block, key, DataUsage::Output, DataKind::Var);
    EXPECT_NE(fresh, &variable);
    EXPECT_EQ(*fresh, 0.0f);
}

TEST_F(DataManagerTest, BindByAMismatchedRoleIsCountedButBinds)
{
    float variable = 0;
    const Node sink{"legacySink", NodeRole::Sink, LinkType::Synchronous};
    DataKey key("legacy", "out");
    // Output is meant for a Source, so a Sink using it is counted as an error. Unlike an internal
    // bind, this one still goes through, with its usage record.
    store.bind(variable, sink, key, DataUsage::Output, DataKind::Var);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Data link type / node role mismatch for legacy/out : Output, "
                                   "legacySink (Sink, Synchronous)"),
              1);
    EXPECT_EQ(usages(key).size(), 1u);
    EXPECT_EQ(store.get<float>(block, key, DataUsage::Input, DataKind::Var), &variable);

    // Input suits a Sink and not a Source. The Internal node passes even with 9, which is no valid
    // usage.
    EXPECT_TRUE(store.checkNodeRole(key, sink, DataUsage::Input));
    EXPECT_FALSE(store.checkNodeRole(key, managerLegacyDm, DataUsage::Input));
    EXPECT_TRUE(store.checkNodeRole(key, block, static_cast<DataUsage>(9)));
}

TEST_F(DataManagerTest, DumpListsDataThenUsages)
{
    // An empty store still prints both headings.
    store.dump();
    auto lines = nimbralLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (LoggedLine{LOG_DEBUG, "Data list :"}));
    EXPECT_EQ(lines[1], (LoggedLine{LOG_DEBUG, "Data usage list :"}));

    // legacy_config/k is created first but dumped second, since both lists follow key order.
    // Within one key the usages keep the order of the calls, so the Output of legacy/b comes
    // before its Input.
    store.get<float>(block, DataKey("legacy_config", "k"), DataUsage::Input, DataKind::Config);
    store.get<float>(block, DataKey("legacy", "b"), DataUsage::Output, DataKind::Var);
    store.get<float>(other, DataKey("legacy", "b"), DataUsage::Input, DataKind::Var);
    // The gets above log lines of their own, which would otherwise be mixed into the exact
    // comparison below.
    qlog_record_clear();
    store.dump();
    std::vector<std::string> texts;
    for (const LoggedLine &line : nimbralLog())
        texts.push_back(line.text);
    const std::vector<std::string> expected = {
        "Data list :",
        "    legacy/b",
        "    legacy_config/k",
        "Data usage list :",
        "    legacy/b :",
        "        Output of HeightEstimator (Internal, Synchronous)",
        "        Input of AnglesEstimator (Internal, Synchronous)",
        "    legacy_config/k :",
        "        Input of HeightEstimator (Internal, Synchronous)",
    };
    EXPECT_EQ(texts, expected);
}

} // namespace
