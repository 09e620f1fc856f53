/*
 * Checks which elements survive when the time-ordered FIFO is full, which times it accepts and
 * which log line a refused argument leaves. The tests read the record's fields directly, since the
 * header declares no call that reads elements back. SetUp clears the log, so a matched line comes
 * from the running test.
 */
#include "time_fifo.h"

#include <gtest/gtest.h>

#include "platform_threads.h"

namespace
{

using testing_drivers::logged_containing;

class TimeFifo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
    }
    // Also runs when a test stopped before Init succeeded; the zeroed record then gives Destroy
    // nothing to release.
    void TearDown() override { timeFIFO_Destroy(&fifo); }

    int add(int32_t value, int64_t time) { return timeFIFO_Add(&fifo, &value, time); }
    int32_t value(const timeFIFO_entry_t *entry) { return *static_cast<int32_t *>(entry->element); }

    timeFIFO fifo{};
};

TEST_F(TimeFifo, AFullFifoKeepsTheYoungestElements)
{
    ASSERT_EQ(timeFIFO_Init(&fifo, sizeof(int32_t), 2), 0);
    // The third add finds both slots used: head moves to slot 1 (time 2) and time 3 overwrites
    // slot 0, so the youngest sits before the oldest in memory.
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(add(10 * i, i), 0);
    ASSERT_EQ(fifo.count, 2u);
    EXPECT_EQ(fifo.head->time, 2);
    EXPECT_EQ(value(fifo.head), 20);
    const timeFIFO_entry_t *youngest =
        fifo.head + 1 == fifo.entries + 2 ? fifo.entries : fifo.head + 1;
    EXPECT_EQ(youngest->time, 3);
    EXPECT_EQ(value(youngest), 30);
}

TEST_F(TimeFifo, TimesMustStrictlyIncrease)
{
    ASSERT_EQ(timeFIFO_Init(&fifo, sizeof(int32_t), 4), 0);
    ASSERT_EQ(add(1, 100), 0);
    EXPECT_EQ(add(2, 100), -1);
    EXPECT_TRUE(logged_containing("rezodadavo", "[timeFIFO->timeFIFO_Add()] error, try to add an "
                                                "element older (100 µs) than the youngest one "
                                                "(100µs)"));
    EXPECT_EQ(add(2, 99), -1);
    EXPECT_EQ(fifo.count, 1u);
    EXPECT_EQ(add(2, 101), 0);
}

TEST_F(TimeFifo, BadArgumentsAreRefusedWithTheirLine)
{
    struct Case {
        timeFIFO *fifo;
        uint32_t element_size, capacity;
        const char *line;
    } cases[] = {
        {nullptr, 4, 4, "[timeFIFO->timeFIFO_Init()] error, fifo is NULL"},
        {&fifo, 4, 0, "[timeFIFO->timeFIFO_Init()] error, fifo can't have a null size"},
        {&fifo, 0, 4, "[timeFIFO->timeFIFO_Init()] error, element can't have a null size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The two size cases return before the mutex is created, so the same record can be
        // initialised again below.
        EXPECT_EQ(timeFIFO_Init(c.fifo, c.element_size, c.capacity), -1);
        EXPECT_TRUE(logged_containing("rezodadavo", c.line));
    }
    timeFIFO_Destroy(&fifo); // never initialised: nothing to release
    timeFIFO_Destroy(nullptr);
    ASSERT_EQ(timeFIFO_Init(&fifo, 4, 4), 0);
    EXPECT_EQ(timeFIFO_Add(nullptr, &fifo, 1), -1);
    EXPECT_EQ(timeFIFO_Add(&fifo, nullptr, 1), -1);
    EXPECT_TRUE(
        logged_containing("rezodadavo", "[timeFIFO->timeFIFO_Add()] error, element is NULL"));
}

} // namespace
