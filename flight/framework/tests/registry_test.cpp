/*
 * Exercises Registry through two instances, one without a name and one named "ctrl". The tests add
 * local variables by pointer, inspect the entries map directly, then use the stored entries to
 * read, write and register those variables. Log lines are counted over everything logged since the
 * last clear, which is why the log is emptied before each test.
 */
#include "registry.h"

#include "nimbral_log_records.h"

#include <gtest/gtest.h>

#include <telemex/call_log.h>

#include <cmath>

namespace
{

// The registry owns no entry: the tests free them as the engine does.
class RegistryTest : public ::testing::Test
{
  protected:
    void SetUp() override { qlog_record_clear(); }
    void TearDown() override
    {
        // The variables behind the entries were locals of the test body and are gone by now, so
        // deleting an entry must not touch its variable.
        for (auto &entry : common.entries)
            delete entry.second;
        for (auto &entry : named.entries)
            delete entry.second;
    }

    // Keeps the container's own iteration order, so the expected lists check sorting as well as
    // naming: "Zed" precedes "a" because upper case sorts first.
    std::vector<std::string> names(const Registry &registry)
    {
        std::vector<std::string> out;
        for (const auto &entry : registry.entries)
            out.push_back(entry.first);
        return out;
    }

    Registry common;
    Registry named{"ctrl"};
};

TEST_F(RegistryTest, FullNamesAndOrder)
{
    int index = 0;
    common.add("index", &index);
    named.add("index", &index);
    EXPECT_EQ(names(common), std::vector<std::string>{"index"});
    EXPECT_EQ(names(named), std::vector<std::string>{"ctrl_index"});
    EXPECT_EQ(countLogged(LOG_DEBUG, "New registry entry in un-named registry: index"), 1);
    EXPECT_EQ(countLogged(LOG_DEBUG, "New registry entry in ctrl : ctrl_index"), 1);

    float f = 0;
    common.add("ab", &f);
    common.add("a", &f);
    common.add("Zed", &f);
    common.add("b", &f);
    EXPECT_EQ(names(common), (std::vector<std::string>{"Zed", "a", "ab", "b", "index"}));
    EXPECT_TRUE(common.ordered.empty());
    EXPECT_FALSE(common.complete);
}

TEST_F(RegistryTest, ASecondEntryOfANameKeepsTheFirst)
{
    float first = 1, second = 2;
    common.add("x", &first);
    common.add("x", &second);
    ASSERT_EQ(common.entries.size(), 1u);
    EXPECT_EQ(common.entries.at("x")->getValueAsFloat(), 1.0f);
    // The line is logged per add call, not per stored entry: two calls, one entry.
    EXPECT_EQ(countLogged(LOG_DEBUG, "New registry entry in un-named registry: x"), 2);
}

TEST_F(RegistryTest, EntriesReadAndWriteTheirVariable)
{
    unsigned char u8 = 200;
    bool flag = false;
    unsigned int u32 = 4294967295u;
    double d = 0.1;
    float f = -1.5f;
    long long i64 = -(1ll << 40);
    int i32 = -7;
    common.add("u8", &u8);
    common.add("flag", &flag);
    common.add("u32", &u32);
    common.add("d", &d);
    common.add("f", &f);
    common.add("i64", &i64);
    common.add("i32", &i32);

    struct Case {
        const char *name;
        int32_t entryType;
        const char *typeName;
        float value;
    };
    // A float cannot hold 4294967295, so u32 reads back as the nearest one, 4294967296. The i64
    // value is a power of two and stays exact.
    const Case cases[] = {
        {"u8", 7, "TYPES_UINT8", 200.0f},
        {"flag", 1, "TYPES_BOOL", 0.0f},
        {"u32", 9, "TYPES_UINT32", 4294967296.0f},
        {"d", 3, "TYPES_DOUBLE", 0.1f},
        {"f", 2, "TYPES_FLOAT", -1.5f},
        {"i64", 6, "TYPES_INT64", -1099511627776.0f},
        {"i32", 5, "TYPES_INT32", -7.0f},
    };
    for (const Case &c : cases) {
        DataEntryBase *entry = common.entries.at(c.name);
        EXPECT_EQ(entry->entryType, c.entryType) << c.name;
        EXPECT_STREQ(entry->getTypeName(), c.typeName);
        EXPECT_EQ(entry->getValueAsFloat(), c.value) << c.name;
    }

    auto set = [&](const char *name, float value) {
        common.entries.at(name)->setValueFromFloat(&value);
    };
    set("flag", 0.5f);
    EXPECT_TRUE(flag);
    set("flag", -0.0f);
    // Negative zero equals zero and gives false; NaN differs from zero and gives true.
    EXPECT_FALSE(flag);
    set("flag", NAN);
    EXPECT_TRUE(flag);
    set("u8", 300.9f);
    // The fraction is dropped, then the value wraps to eight bits: 300 - 256 = 44.
    EXPECT_EQ(u8, 44);
    set("i32", -2.9f);
    EXPECT_EQ(i32, -2);
    set("u32", 7.9f);
    EXPECT_EQ(u32, 7u);
    set("i64", 1e12f);
    // The float nearest to 1e12 is 999999995904, so the loss comes from the argument.
    EXPECT_EQ(i64, 999999995904ll);
    set("d", 0.25f);
    EXPECT_EQ(d, 0.25);
    set("f", 3.0f);
    EXPECT_EQ(f, 3.0f);
    // Beyond the range nothing is fixed, but nothing is undefined either.
    set("i32", 1e20f);
    // Unlike the u8 case, these out-of-range values end at the limits of the type.
    EXPECT_EQ(i32, INT32_MAX);
    set("u32", -5.0f);
    EXPECT_EQ(u32, 0u);
}

TEST_F(RegistryTest, EntryRegistersItsVariableOnce)
{
    telemetry::testing::clearCalls();
    telemetry::testing::recordCalls(true);
    double d = 0;
    common.add("speed", &d);
    telemetry::Producer producer("p", "section", 1, 1);
    EXPECT_EQ(common.entries.at("speed")->registerInTelemetry(&producer), 0);
    telemetry::testing::recordCalls(false);
    auto calls = telemetry::testing::calls();
    ASSERT_EQ(calls.size(), 2u);
    // Recording starts before the producer is built, so the entry's registration is the second
    // call.
    const auto &call = calls[1];
    EXPECT_EQ(call.op, telemetry::testing::Call::Op::Register);
    // The variable's own address is registered, not that of a copy.
    EXPECT_EQ(call.address, &d);
    EXPECT_EQ(call.section, "section");
    EXPECT_EQ(call.name, "speed");
    EXPECT_EQ(call.type, 10);
    EXPECT_EQ(call.size, 8u);
    EXPECT_EQ(call.count, 1u);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.timestamp, nullptr);
    EXPECT_EQ(countLogged(LOG_DEBUG, "Registering speed into telemetry"), 1);
}

} // namespace
