#include "telemex/call_log.h"
#include "telemex/producer.h"

#include <gtest/gtest.h>

namespace
{

using telemetry::testing::Call;

TEST(TelemexStandIn, RecordsEveryCallInOrder)
{
    telemetry::testing::clearCalls();
    float variable = 0;
    struct timespec ts = {12, 345};
    const telemetry::Producer *seen;
    {
        telemetry::Producer producer("flight", "sec", 100, 200);
        seen = &producer;
        producer.regInternal(&variable, producer.section, "x", 9, 4, 1, 0, nullptr);
        producer.regComplete();
        producer.putSample(&ts);
    }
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

} // namespace
