/*
 * Pins down how keys are joined and ordered, and the text given for nodes, usages and kinds. The
 * path alone does not identify a key, since different pairs of namespace and name can join to the
 * same text. Values outside the enums are cast in to reach the fallback text.
 */
#include "data_key.h"
#include "data_node.h"
#include "data_usage.h"

#include <gtest/gtest.h>

namespace
{

TEST(DataKey, PathJoinsNamespaceAndName)
{
    EXPECT_EQ(DataKey("legacy", "hal_sensors_data.timestamp").path,
              "legacy/hal_sensors_data.timestamp");
    // The slash stays when either side is empty, so "/x" and "x/" remain distinct.
    EXPECT_EQ(DataKey("", "x").path, "/x");
    EXPECT_EQ(DataKey("x", "").path, "x/");
    DataKey copy = DataKey("a", "b");
    EXPECT_EQ(copy.nameSpace, "a");
    EXPECT_EQ(copy.name, "b");
    EXPECT_EQ(copy.path, "a/b");
}

TEST(DataKey, OrdersByNamespaceThenName)
{
    struct Case {
        DataKey a, b;
        bool less;
    };
    // An equal pair must not be less than itself, as ordered containers require. The byte 0xE9 is
    // 233 unsigned but -23 as a signed char, which would wrongly place it before "a" (97). Of the
    // two keys with path a/b/c, the one with namespace "a" comes first, being a prefix of "a/b".
    const Case cases[] = {
        // a prefix namespace orders first, whatever the names
        {{"legacy", "x"}, {"legacy_config", "a"}, true},
        {{"legacy_config", "a"}, {"legacy", "x"}, false},
        {{"legacy", "a"}, {"legacy", "b"}, true},
        {{"legacy", "ab"}, {"legacy", "a"}, false},
        {{"legacy", "Z"}, {"legacy", "a"}, true},
        {{"legacy", "a"}, {"legacy", "a"}, false},
        // bytes compare unsigned
        {{"n", "a"}, {"n", "\xe9"}, true},
        // one path, two keys
        {{"a/b", "c"}, {"a", "b/c"}, false},
        {{"a", "b/c"}, {"a/b", "c"}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.path << " < " << c.b.path;
}

TEST(DataKey, NamesOfNodesUsagesAndKinds)
{
    EXPECT_EQ(toString(Node{"legacyDm", NodeRole::Source, LinkType::Synchronous}),
              "legacyDm (Source, Synchronous)");
    EXPECT_EQ(toString(Node{"HeightEstimator", NodeRole::Internal, LinkType::Synchronous}),
              "HeightEstimator (Internal, Synchronous)");
    // An unknown role replaces only its own word; the name and link type are still printed.
    EXPECT_EQ(toString(Node{"n", static_cast<NodeRole>(7), LinkType::Synchronous}),
              "n (Unknown, Synchronous)");
    EXPECT_EQ(toString(Node{"s", NodeRole::Sink, LinkType::File}), "s (Sink, File)");
    EXPECT_EQ(toString(Node{"l", NodeRole::Logic, static_cast<LinkType>(-1)}),
              "l (Logic, Unknown)");
    EXPECT_EQ(toString(Node{"l", NodeRole::Logic, LinkType::Asynchronous}),
              "l (Logic, Asynchronous)");

    EXPECT_STREQ(toString(DataUsage::Internal), "Internal");
    EXPECT_STREQ(toString(DataUsage::Input), "Input");
    EXPECT_STREQ(toString(DataUsage::Output), "Output");
    EXPECT_STREQ(toString(static_cast<DataUsage>(5)), "Unknown");
    EXPECT_STREQ(toString(DataKind::Var), "Var");
    EXPECT_STREQ(toString(DataKind::Config), "Config");
    EXPECT_STREQ(toString(static_cast<DataKind>(2)), "Unknown");
}

} // namespace
