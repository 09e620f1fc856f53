/*
 * Checks the producer together with its call log. The first test switches recording on around one
 * producer's whole life and compares the entries in order; the second leaves it off and checks
 * that a long run of samples neither grows the heap nor leaves an entry.
 */
#include "telemex/call_log.h"
#include "telemex/producer.h"

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELEMEX_TEST_ASAN 1
#endif
#endif
#ifdef TELEMEX_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace
{

using telemetry::testing::Call;

// The sanitizer replaces malloc, so its own allocator has to be asked there; mallinfo2 describes
// glibc's heap.
size_t heap_in_use()
{
#ifdef TELEMEX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(TelemexStandIn, RecordsEveryCallInOrderWhileATestAsks)
{
    telemetry::testing::clearCalls();
    telemetry::testing::recordCalls(true);
    float variable = 0;
    struct timespec ts = {12, 345};
    const telemetry::Producer *seen;
    {
        telemetry::Producer producer("flight", "sec", 100, 200);
        // Kept only to compare addresses: the producer is gone by the time it is used.
        seen = &producer;
        producer.regInternal(&variable, producer.section, "x", 9, 4, 1, 0, nullptr);
        producer.regComplete();
        producer.putSample(&ts);
    }
    // Switched off after the inner block, so that the destructor's entry is the fifth one.
    telemetry::testing::recordCalls(false);
    auto calls = telemetry::testing::calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].op, Call::Op::Create);
    EXPECT_EQ(calls[0].name, "flight");
    EXPECT_EQ(calls[0].section, "sec");
    EXPECT_EQ(calls[0].sampleCount, 100u);
    EXPECT_EQ(calls[0].rate, 200u);
    EXPECT_EQ(calls[1].op, Call::Op::Register);
    EXPECT_EQ(calls[1].address, &variable);
    EXPECT_EQ(calls[1].name, "x");
    EXPECT_EQ(calls[1].section, "sec");
    EXPECT_EQ(calls[1].type, 9);
    EXPECT_EQ(calls[1].size, 4u);
    EXPECT_EQ(calls[1].count, 1u);
    EXPECT_EQ(calls[1].timestamp, nullptr);
    EXPECT_EQ(calls[2].op, Call::Op::Complete);
    EXPECT_EQ(calls[3].op, Call::Op::Sample);
    EXPECT_EQ(calls[3].timestamp, &ts);
    EXPECT_EQ(calls[3].time.tv_sec, 12);
    EXPECT_EQ(calls[3].time.tv_nsec, 345);
    EXPECT_EQ(calls[4].op, Call::Op::Destroy);
    for (const auto &c : calls)
        EXPECT_EQ(c.producer, seen);
}

TEST(TelemexStandIn, AnHourOfSamplesAt200HzKeepsNothing)
{
    // The control cycle's rate for an hour, as the board's program makes them.
    constexpr uint32_t kRate = 200;
    // 3600 * 200 = 720,000 samples.
    constexpr uint32_t kSamples = 3600 * kRate;
    telemetry::testing::clearCalls();
    float variable = 0;
    telemetry::Producer producer("nimbral", "", 1000, kRate);
    producer.regInternal(&variable, producer.section, "x", 9, 4, 1, 0, nullptr);
    producer.regComplete();
    struct timespec ts = {};
    // Measured after construction and registration, so that only what the samples allocate can
    // make a difference.
    const size_t before = heap_in_use();
    for (uint32_t i = 0; i < kSamples; i++) {
        ts.tv_sec = i / kRate;
        // One step is 1000000000 / 200 = 5,000,000 ns: sample 201 is stamped 1 s and 5,000,000 ns.
        ts.tv_nsec = long(i % kRate) * (1000000000 / kRate);
        ASSERT_EQ(producer.putSample(&ts), 0);
    }
    EXPECT_EQ(heap_in_use(), before);
    EXPECT_TRUE(telemetry::testing::calls().empty());
}

} // namespace
