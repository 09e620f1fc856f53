/*
 * Tests the life of a sensor thread beside the acquisition cycle: init prepares the bus, buffers
 * and thread, resume lets the body run, the cycle copies the latest result, and free asks the body
 * to stop and waits for its end. The body and the cycle share buffer5 under the record's mutex,
 * while stop_request and the flag carry the shutdown between threads. CounterSensor is the body
 * used throughout, with delays that make the waiting measurable.
 */
#include "hal_thread_sensor.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/hal_test_env.h"

namespace
{

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A sensor thread that publishes a counter in buffer5, holding the mutex for hold_ms at its
// first publication, and that lingers linger_ms before it reports its end.
struct CounterSensor {
    HAL_thread_sensor_t record{};
    int hold_ms = 0;
    int linger_ms = 0;
    std::atomic<bool> holding{false};
    clock_type::time_point held_at{}; // set before holding

    static void body(void *arg)
    {
        auto *rec = static_cast<HAL_thread_sensor_t *>(arg);
        auto *self = reinterpret_cast<CounterSensor *>(rec);
        uint32_t n = 0;
        // The request is set by another thread, hence the atomic load. It is looked at once per
        // round, so a round in progress is finished first.
        while (__atomic_load_n(&rec->stop_request, __ATOMIC_ACQUIRE) == 0) {
            sup_mutex_lock(&rec->mutex);
            n++;
            memcpy(rec->buffer5.data, &n, sizeof(n));
            // The first round writes 1, sleeps with the mutex held, and then writes 1000 before
            // unlocking. A cycle that ignored the mutex would copy 1; one that waited for it gets
            // 1000 or more.
            if (n == 1 && self->hold_ms > 0) {
                self->held_at = clock_type::now();
                self->holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(self->hold_ms));
                n = 1000;
                memcpy(rec->buffer5.data, &n, sizeof(n));
            }
            sup_mutex_unlock(&rec->mutex);
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(self->linger_ms));
        // Must be the body's last use of the record, because free may release the buffers as soon
        // as it sees this flag.
        sup_flag_set(&rec->flag, HAL_THREAD_SENSOR_ENDED);
    }

    // Takes no lock itself, so it relies on its caller holding the record's mutex while it reads
    // buffer5.
    static int32_t get_data(HAL_thread_sensor_t *rec, HAL_acquisition_t *sample)
    {
        uint32_t n;
        memcpy(&n, rec->buffer5.data, sizeof(n));
        sample->HAL_pressure_SI.pressure = static_cast<float>(n);
        return 0;
    }

    static int32_t start(HAL_thread_sensor_t *) { return 0; }

    CounterSensor()
    {
        // Must be set before init, which allocates by it; the counter uses only the first 4 bytes.
        record.buffer5.size = 16;
        record.get_data = get_data;
        record.start = start;
    }
};
// The body turns the record's address back into a CounterSensor, which holds only while record is
// the first member.
static_assert(offsetof(CounterSensor, record) == 0);

TEST(ThreadSensor, ABusThatCannotBeOpenedGivesMinusSixAndNoThread)
{
    hal_test::platform();
    // No fake bus is set up for this path, so opening it fails.
    HAL_thread_sensor_t rec{};
    EXPECT_EQ(HAL_thread_sensor_init(&rec, "/dev/i2c-5", CounterSensor::body, 6, 14000, "t"), -6);
    EXPECT_EQ(rec.thread, nullptr);
    EXPECT_EQ(rec.bus.bus_fd_init, 0);
}

TEST(ThreadSensor, WithoutBufferSizesNothingIsAllocated)
{
    hal_test::platform();
    CounterSensor s;
    s.record.buffer5.size = 0;
    s.record.get_data = [](HAL_thread_sensor_t *, HAL_acquisition_t *) -> int32_t { return 0; };
    ASSERT_EQ(HAL_thread_sensor_init(&s.record, nullptr, CounterSensor::body, 6, 14000, "t"), 0);
    EXPECT_EQ(s.record.raw_data, nullptr);
    EXPECT_EQ(s.record.buffer1.data, nullptr);
    EXPECT_EQ(s.record.buffer5.data, nullptr);
    EXPECT_EQ(HAL_thread_sensor_start(&s.record), 0);
    // The body must not touch buffer5: end it before it runs.
    s.record.stop_request = 1;
    // With the stop already requested, the body skips its loop and goes straight to reporting its
    // end, which free waits for.
    HAL_thread_sensor_resume(&s.record);
    HAL_thread_sensor_free(&s.record);
}

TEST(ThreadSensor, TheCycleWaitsForTheSensorsMutexThenCopiesTheLatestResult)
{
    hal_test::platform();
    CounterSensor s;
    s.hold_ms = 60;
    ASSERT_EQ(HAL_thread_sensor_init(&s.record, nullptr, CounterSensor::body, 6, 14000, "t"), 0);
    HAL_thread_sensor_resume(&s.record);
    // Waits until the sensor holds the mutex, so that the copy below has to compete for it.
    while (!s.holding)
        std::this_thread::sleep_for(1ms);
    HAL_acquisition_t sample{};
    EXPECT_EQ(HAL_thread_sensor_get_data_acquisition(&s.record, &sample), 0);
    // Timed from when the sensor took the mutex: however late this thread saw it, the copy
    // came only once the sensor let go.
    EXPECT_GE(clock_type::now() - s.held_at, 60ms);
    EXPECT_GE(sample.HAL_pressure_SI.pressure, 1000.0f);
    HAL_thread_sensor_free(&s.record);
}

TEST(ThreadSensor, FreeReturnsOnlyAfterTheThreadReportedItsEnd)
{
    hal_test::platform();
    CounterSensor s;
    s.linger_ms = 50;
    ASSERT_EQ(HAL_thread_sensor_init(&s.record, nullptr, CounterSensor::body, 6, 14000, "t"), 0);
    HAL_thread_sensor_resume(&s.record);
    // Gives the thread time to enter its loop, so that free stops a running body.
    std::this_thread::sleep_for(5ms);
    auto t0 = clock_type::now();
    HAL_thread_sensor_free(&s.record);
    // The body lingers 50 ms after it sees the stop, so an earlier return would mean that free had
    // not waited. The bound of 45 ms leaves some slack for timing.
    EXPECT_GE(clock_type::now() - t0, 45ms);
    EXPECT_EQ(s.record.buffer5.data, nullptr);
}

TEST(ThreadSensor, FreeOfAThreadThatNeverRanReturns)
{
    hal_test::platform();
    CounterSensor s;
    ASSERT_EQ(HAL_thread_sensor_init(&s.record, nullptr, CounterSensor::body, 6, 14000, "t"), 0);
    // The thread was never resumed, so its body has not started. Free must still come back instead
    // of waiting forever for the end flag, and must release the buffer.
    HAL_thread_sensor_free(&s.record);
    EXPECT_EQ(s.record.buffer5.data, nullptr);
}

} // namespace
