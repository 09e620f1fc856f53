/*
 * Follows named variables from a Registry through the Logger to a telemetry producer. registerTlmb
 * freezes the registry into a list ordered by name; opening the telemetry logger then creates a
 * producer, registers each frozen entry and completes it, after which samples are accepted until
 * the close. The telemetry calls are recorded, so the tests compare the exact sequence of
 * operations and their arguments.
 */
#include "logger.h"

#include "nimbral_log_records.h"

#include <gtest/gtest.h>

#include <telemex/call_log.h>

namespace
{

using telemetry::testing::Call;

class LoggerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Both records are reached through free functions and not through the fixture, so
        // leftovers of an earlier test are cleared before recording starts.
        qlog_record_clear();
        telemetry::testing::clearCalls();
        telemetry::testing::recordCalls(true);
    }
    void TearDown() override
    {
        // The entries are heap objects held by plain pointers, and the fixture deletes them here.
        telemetry::testing::recordCalls(false);
        for (auto &entry : registry.entries)
            delete entry.second;
    }

    std::vector<Call::Op> ops()
    {
        std::vector<Call::Op> out;
        for (const Call &call : telemetry::testing::calls())
            out.push_back(call.op);
        return out;
    }

    // Declared before the logger, which takes its address and so must be destroyed first.
    Registry registry;
    Logger logger{&registry};
};

TEST_F(LoggerTest, CompletionFreezesTheRegistryInNameOrder)
{
    float b = 0, a = 0, late = 0;
    int upper = 0;
    registry.add("b", &b);
    registry.add("a", &a);
    registry.add("Upper", &upper);
    EXPECT_EQ(logger.registerTlmb(), 0);
    EXPECT_TRUE(registry.complete);
    ASSERT_EQ(registry.ordered.size(), 3u);
    // Names are ordered by character code, where capitals come before small letters: "Upper", "a",
    // "b".
    EXPECT_EQ(registry.ordered[0]->name, "Upper");
    EXPECT_EQ(registry.ordered[1]->name, "a");
    EXPECT_EQ(registry.ordered[2]->name, "b");

    qlog_record_clear();
    // Adding after completion is ignored without a log line, and the count stays at 3.
    registry.add("c", &late);
    EXPECT_EQ(registry.entries.size(), 3u);
    EXPECT_TRUE(nimbralLog().empty());

    // Completing twice is allowed: the second call also returns 0 and leaves the same entries in
    // the same order.
    const auto before = registry.ordered;
    EXPECT_EQ(logger.registerTlmb(), 0);
    EXPECT_EQ(registry.ordered, before);
}

TEST_F(LoggerTest, OpenRegistersEveryEntryThenCompletes)
{
    float f = 0;
    bool flag = false;
    unsigned char u8 = 0;
    // Added in an order that is not alphabetical, so the registrations below show the sorting.
    registry.add("z_flag", &flag);
    registry.add("a_float", &f);
    registry.add("m_u8", &u8);
    logger.registerTlmb();

    ITlmbLogger *tlmb = logger.getTlmbLogger();
    ASSERT_EQ(tlmb, logger.getTlmbLogger());
    EXPECT_EQ(tlmb->open("nimbral", 1000, 5000), 0);
    struct timespec ts = {5, 6};
    EXPECT_EQ(tlmb->putSample(&ts), 0);
    EXPECT_EQ(tlmb->close(), 0);

    auto calls = telemetry::testing::calls();
    // One create, three registrations, one complete, one sample and one destroy make 7. The test
    // stops here on another count, because the indexing below would run out of bounds.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].op, Call::Op::Create);
    EXPECT_EQ(calls[0].name, "nimbral");
    EXPECT_EQ(calls[0].section, "");
    EXPECT_EQ(calls[0].sampleCount, 1000u);
    EXPECT_EQ(calls[0].rate, 5000u);
    struct Expected {
        const char *name;
        const void *address;
        int type;
        size_t size;
    };
    // In name order, with the addresses of the variables themselves: the producer is given where
    // to read and not a copy of the value.
    const Expected registered[] = {
        {"a_float", &f, 9, 4}, {"m_u8", &u8, 1, 1}, {"z_flag", &flag, 0, 1}};
    for (size_t i = 0; i < 3; i++) {
        const Call &call = calls[1 + i];
        EXPECT_EQ(call.op, Call::Op::Register);
        EXPECT_EQ(call.producer, calls[0].producer);
        EXPECT_EQ(call.name, registered[i].name);
        EXPECT_EQ(call.address, registered[i].address);
        EXPECT_EQ(call.type, registered[i].type);
        EXPECT_EQ(call.size, registered[i].size);
        EXPECT_EQ(call.count, 1u);
        EXPECT_EQ(call.flags, 0u);
        EXPECT_EQ(call.timestamp, nullptr);
    }
    EXPECT_EQ(calls[4].op, Call::Op::Complete);
    EXPECT_EQ(calls[5].op, Call::Op::Sample);
    // The caller's own time stamp pointer is passed on.
    EXPECT_EQ(calls[5].timestamp, &ts);
    EXPECT_EQ(calls[6].op, Call::Op::Destroy);
}

TEST_F(LoggerTest, OpenBeforeCompletionRegistersNothing)
{
    float f = 0;
    registry.add("f", &f);
    // The ordered list is filled by registerTlmb, which has not run, so the producer is completed
    // with no entry although one was added.
    EXPECT_EQ(logger.tlmbLogger.open("early", 1, 1), 0);
    EXPECT_EQ(ops(), (std::vector<Call::Op>{Call::Op::Create, Call::Op::Complete}));
    logger.tlmbLogger.close();
}

TEST_F(LoggerTest, SamplesOnlyWhileOpenAndClosesOnce)
{
    TlmbLogger &tlmb = logger.tlmbLogger;
    struct timespec ts = {};
    // Without a producer a sample is refused with -EAGAIN, while a close does nothing and returns
    // 0.
    EXPECT_EQ(tlmb.putSample(&ts), -EAGAIN);
    EXPECT_EQ(tlmb.close(), 0);
    tlmb.open("p", 1, 1);
    EXPECT_NE(tlmb.producer, nullptr);
    EXPECT_EQ(tlmb.close(), 0);
    EXPECT_EQ(tlmb.producer, nullptr);
    EXPECT_EQ(tlmb.close(), 0);
    EXPECT_EQ(tlmb.putSample(&ts), -EAGAIN);
    // Three closes, one destroy: clearing the producer pointer is what makes the repeated close
    // harmless. The refused samples leave no call either.
    EXPECT_EQ(ops(),
              (std::vector<Call::Op>{Call::Op::Create, Call::Op::Complete, Call::Op::Destroy}));
}

TEST_F(LoggerTest, ReopenReplacesTheProducer)
{
    TlmbLogger &tlmb = logger.tlmbLogger;
    tlmb.open("first", 1, 1);
    // Opening again destroys the first producer before creating the second, so one close at the
    // end is enough.
    tlmb.open("second", 1, 1);
    tlmb.close();
    EXPECT_EQ(ops(),
              (std::vector<Call::Op>{Call::Op::Create, Call::Op::Complete, Call::Op::Destroy,
                                     Call::Op::Create, Call::Op::Complete, Call::Op::Destroy}));
}

TEST_F(LoggerTest, ReservedOperationsAndMissingTelemetryLogger)
{
    EXPECT_EQ(logger.reservedOperationA(), -ENOSYS);
    EXPECT_EQ(logger.reservedOperationB(), -ENOSYS);
    EXPECT_EQ(logger.reservedOperationC(), -ENOSYS);
    EXPECT_EQ(logger.reservedLoggerA(), nullptr);
    EXPECT_EQ(logger.reservedLoggerB(), nullptr);

    // A logger that offers no telemetry: registerTlmb must return -ENOSYS before it freezes the
    // registry, so entries could still be added.
    struct WithoutTlmb : Logger {
        using Logger::Logger;
        ITlmbLogger *getTlmbLogger() override { return nullptr; }
    } without(&registry);
    EXPECT_EQ(without.registerTlmb(), -ENOSYS);
    EXPECT_FALSE(registry.complete);
}

} // namespace
