/*
 * Checks that a value handed from one thread to another is delivered once and that newer values
 * replace unread ones.
 */
#include "async_input.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

TEST(AsyncInputTest, OnlyTheNewestValueIsReadOnce)
{
    AsyncInput<int> input;
    EXPECT_FALSE(input.read());
    input.write(3);
    input.write(5);
    EXPECT_TRUE(input.read());
    EXPECT_EQ(input.value, 5);
    EXPECT_FALSE(input.read());
    EXPECT_EQ(input.value, 5);
}

// Every value written is either read or overtaken by a later one: the last always arrives.
TEST(AsyncInputTest, AWriteCompletingDuringAReadIsNotLost)
{
    AsyncInput<uint32_t> input;
    constexpr uint32_t writes = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= writes; i++)
            input.write(i);
        done = true;
    });
    uint32_t last = 0;
    bool ordered = true;
    while (!done.load())
        if (input.read()) {
            // Skipped values are allowed, going back to an older one is not.
            ordered &= input.value >= last;
            last = input.value;
        }
    writer.join();
    // The writer may finish between the last poll and the loop's test; if the loop already took
    // 200000, this read is false and last stands.
    if (input.read())
        last = input.value;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, writes);
}

} // namespace
