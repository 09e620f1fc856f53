#include "ozl/ozl_gpio.h"

#include "fake_gpio.h"
#include "fresh_process.h"
#include "eventually.h"
#include "fake_time_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace
{

using testing_drivers::FakeGpio;

// The driver keeps its shared descriptor for the whole process, so every case of this file
// uses one fake.
FakeGpio &fake()
{
    static FakeGpio *gpio = new FakeGpio;
    return *gpio;
}

class GpioDriver : public testing::Test
{
  protected:
    void SetUp() override { fake(); }
};

TEST_F(GpioDriver, RequestsBeforeOpenAreRefusedAndInterruptsNeedNoOpen)
{
    testing_board::death_tests_in_a_new_process();
    // A fresh process: the driver has not been opened there.
    EXPECT_EXIT(
        {
            fake();
            bool ok = ozl_gpio_output_set(3) == -1 && ozl_gpio_config(3, 1) == -1 &&
                      ozl_gpio_read(3) == -1 && fake().opens() == 0;
            gpio_irq_device irq;
            ok = ok && ozl_gpio_irq_open(&irq, 12, 1) == 0 && fake().irq_armed(12);
            fake().fire(12);
            ok = ok && ozl_gpio_irq_wait(&irq) == 0 && ozl_gpio_irq_close(&irq) == 0;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(GpioDriver, OpensTheDeviceOnce)
{
    const int before = fake().opens();
    EXPECT_EQ(ozl_gpio_open(), 0);
    EXPECT_EQ(ozl_gpio_open(), 0);
    EXPECT_LE(fake().opens() - before, 1);
    EXPECT_EQ(ozl_gpio_close(), 0);
    EXPECT_EQ(ozl_gpio_output_set(4), 0); // still open after the close
}

TEST_F(GpioDriver, ConfigSendsOnlyKnownOutputModes)
{
    ASSERT_EQ(ozl_gpio_open(), 0);
    struct Case {
        int given;
        int sent;
    };
    for (const Case &c : {Case{7, 0}, Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{-1, 0}}) {
        EXPECT_EQ(ozl_gpio_config(20, c.given), 0);
        EXPECT_EQ(fake().mode(20), c.sent) << c.given;
        EXPECT_EQ(fake().requests().back().request, GPIO_DIRECTION);
    }
}

TEST_F(GpioDriver, ReadsAndDrivesPins)
{
    ASSERT_EQ(ozl_gpio_open(), 0);
    fake().set_level(30, 5);
    EXPECT_EQ(ozl_gpio_read(30), 1);
    fake().set_level(30, 0);
    EXPECT_EQ(ozl_gpio_read(30), 0);

    EXPECT_EQ(ozl_gpio_output_set(31), 0);
    EXPECT_EQ(fake().level(31), 1);
    EXPECT_EQ(ozl_gpio_output_clear(31), 0);
    EXPECT_EQ(fake().level(31), 0);

    fake().fail_with(GPIO_WRITE, EIO);
    EXPECT_EQ(ozl_gpio_output_set(31), EIO);
    fake().fail_with(GPIO_WRITE, 0);
    fake().fail_with(GPIO_READ, EIO);
    EXPECT_EQ(ozl_gpio_read(30), -1);
    fake().fail_with(GPIO_READ, 0);

    EXPECT_EQ(ozl_gpio_n_config("VBUS", 1), -1);
    EXPECT_EQ(ozl_gpio_n_read("VBUS"), -1);
}

TEST_F(GpioDriver, InterruptWaitReturnsWhenTheLineFires)
{
    gpio_irq_device irq;
    ASSERT_EQ(ozl_gpio_irq_open(&irq, 40, 3), 0);
    EXPECT_EQ(fake().irq_mode(40), 3);
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = ozl_gpio_irq_wait(&irq); });
    ASSERT_TRUE(fake().wait_for_waiters(40, 1, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -100); // still blocked
    fake().fire(40);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(ozl_gpio_irq_close(&irq), 0);
    EXPECT_FALSE(fake().irq_armed(40));
}

class BoundedInterruptWait : public GpioDriver
{
  protected:
    void SetUp() override
    {
        GpioDriver::SetUp();
        ASSERT_EQ(ozl_gpio_irq_open(&irq_, 42, 0), 0);
    }
    void TearDown() override { ozl_gpio_irq_close(&irq_); }

    // The wait's result and how long it took.
    std::pair<int, std::chrono::microseconds> timed(uint32_t limit_us)
    {
        auto start = std::chrono::steady_clock::now();
        int result = ozl_gpio_irq_timedwait(&irq_, limit_us);
        return {result, std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)};
    }

    // Under a source that moves in steps of 1 ms only when told, the time stands short_us short
    // of the limit for a while, then steps past it.
    void stand_short_of_the_limit(int64_t short_us);

    gpio_irq_device irq_{};
};

TEST_F(BoundedInterruptWait, ASilentLineEndsTheWaitAtTheLimitAndNotBefore)
{
    for (uint32_t limit_us : {50000u, 5000u, 50000u}) {
        SCOPED_TRACE(limit_us);
        auto [result, took] = timed(limit_us);
        EXPECT_EQ(result, ETIMEDOUT);
        EXPECT_GE(took.count(), limit_us);
        EXPECT_LT(took.count(), limit_us + 2000000); // whatever the load
    }
    EXPECT_EQ(timed(0).first, ETIMEDOUT);
}

TEST_F(BoundedInterruptWait, AnEdgeEndsTheWaitWellBeforeTheLimit)
{
    fake().edge(42);
    auto [pending, at_once] = timed(10000000);
    EXPECT_EQ(pending, 0);
    EXPECT_LT(at_once.count(), 5000000);

    std::thread line([] {
        ASSERT_TRUE(fake().wait_for_waiters(42, 1, 5000));
        fake().edge(42);
    });
    auto [result, took] = timed(20000000);
    line.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(took.count(), 20000000);
}

TEST_F(BoundedInterruptWait, AnotherSignalDoesNotCutTheWaitShort)
{
    const pthread_t waiter = pthread_self();
    std::thread other([waiter] {
        ASSERT_TRUE(fake().wait_for_waiters(42, 1, 5000));
        pthread_kill(waiter, OZL_GPIO_WAIT_SIGNAL);
    });
    auto [result, took] = timed(300000);
    other.join();
    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_GE(took.count(), 300000);
}

TEST_F(BoundedInterruptWait, ALiveSimulatedLineIsWaitedForPastTheLimit)
{
    std::atomic<bool> live{true};
    fake().keep_waiting(42, [&] { return live.load(); });
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = ozl_gpio_irq_timedwait(&irq_, 20000); });
    ASSERT_TRUE(fake().wait_for_waiters(42, 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -100) << "still waiting for the late edge";
    fake().edge(42);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    live = false;
    EXPECT_EQ(timed(20000).first, ETIMEDOUT);
    fake().keep_waiting(42, nullptr);
}

// Under a time source registered with the platform the wait ends when the source's time reaches
// its limit, however long the host's time runs past it. The source is told the wait and its
// limit, as of every wait of the platform: a plant in lockstep holds its time at the limit until
// the waiting thread has seen it.
TEST_F(BoundedInterruptWait, UnderATimeSourceTheLimitIsTheSourcesAndToldToIt)
{
    auto &source = testing_board::FakeTimeSource::instance();
    constexpr int64_t start_us = 3000000, limit_us = 20000;
    source.install(start_us);
    std::atomic<int> result{-100};
    int64_t ended_at = 0; // read after the join
    std::thread waiter([&] {
        result = ozl_gpio_irq_timedwait(&irq_, limit_us);
        ended_at = source.now();
    });
    ASSERT_TRUE(fake().wait_for_waiters(42, 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -100) << "ten limits of the host's time, none of the source's";
    EXPECT_TRUE(source.waits_until(start_us + limit_us));
    source.advance_to(start_us + limit_us);
    waiter.join();
    EXPECT_FALSE(source.waits_until(start_us + limit_us)) << "left when it ended";
    source.remove();
    EXPECT_EQ(result.load(), ETIMEDOUT);
    EXPECT_GE(ended_at, start_us + limit_us);
}

// A source that moves in steps of 1 ms can stand a whole step a little short of the limit.
// Meanwhile the waiting thread is left asleep in the device's wait, woken at most once a
// millisecond: a plant in lockstep with its threads moves on only once they are back in a wait.
// The step past the limit then ends the wait.
TEST_F(BoundedInterruptWait, UnderASteppedSourceAStepJustShortOfTheLimitIsSleptThrough)
{
    for (int64_t short_us : {1, 50, 500})
        stand_short_of_the_limit(short_us);
}

void BoundedInterruptWait::stand_short_of_the_limit(int64_t short_us)
{
    SCOPED_TRACE(testing::Message() << short_us << " us short");
    auto &source = testing_board::FakeTimeSource::instance();
    constexpr int64_t start_us = 7000000, step_us = 1000;
    const auto limit_us = static_cast<uint32_t>(3 * step_us + short_us);
    source.install(start_us);
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = ozl_gpio_irq_timedwait(&irq_, limit_us); });
    ASSERT_TRUE(fake().wait_for_waiters(42, 1, 5000));
    for (int step = 0; step < 3; ++step)
        source.jump_to(source.now() + step_us);

    auto entries = [] {
        int n = 0;
        for (const FakeGpio::Request &r : fake().requests())
            n += r.request == GPIO_WAIT_IRQ && r.gpio == 42;
        return n;
    };
    using clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the limit on the host
    const int before = entries();
    const auto from = clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int during = entries() - before;
    const auto held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - from).count();
    EXPECT_EQ(result.load(), -100);
    // One a millisecond, and the two first looks if the host was late with them.
    EXPECT_LE(during, held_ms + 3) << "waits entered in " << held_ms << " ms";

    source.jump_to(source.now() + step_us);
    const bool ended = testing_board::eventually([&] { return result.load() != -100; });
    struct sigaction kept {
    };
    if (!ended) {
        // Fail, not hang: ignored, the signals leave the starved thread alone, and the edge
        // ends its wait.
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        sigaction(OZL_GPIO_WAIT_SIGNAL, &ignore, &kept);
        fake().edge(42);
    }
    waiter.join();
    if (!ended)
        sigaction(OZL_GPIO_WAIT_SIGNAL, &kept, nullptr);
    source.remove();
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.load(), ETIMEDOUT);
}

TEST_F(GpioDriver, FailedInterruptOpenKeepsNoDescriptor)
{
    fake().fail_with(GPIO_REQUEST_IRQ, EBUSY);
    gpio_irq_device irq;
    EXPECT_EQ(ozl_gpio_irq_open(&irq, 41, 0), EBUSY);
    EXPECT_EQ(irq.fd, -1);
    fake().fail_with(GPIO_REQUEST_IRQ, 0);
}

} // namespace
