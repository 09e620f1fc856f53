/*
 * Sends LED command words through the HAL cycle and compares what a fake LED daemon receives. The
 * tests need a private network namespace and are skipped without one. The event loop is created
 * before the LED slot and destroyed after it, since the LED client depends on it.
 */
#include "Sources/Leds/hal_leds_mirel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_led_daemon.h"
#include "hal_cycle.h"
#include "tests/hal_test_env.h"

namespace
{

using sim_devices::FakeLedDaemon;

// TearDown also runs when SetUp skips, so it frees the slot only if leds_present was set.
class StatusLeds : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!FakeLedDaemon::private_namespace())
            GTEST_SKIP() << "needs a private network namespace";
        hal_test::platform();
        daemon = std::make_unique<FakeLedDaemon>();
        ASSERT_EQ(HAL_global_eventloop_init(hal.get(), 20, 0x10000), 0);
        ASSERT_EQ(HAL_RV9I_leds_init(hal.get()), 0);
    }
    void TearDown() override
    {
        if (hal->leds_present)
            HAL_leds_free(&hal->HAL_leds);
        HAL_eventloop_destroy(&hal->global_eventloop);
    }

    std::unique_ptr<FakeLedDaemon> daemon;
    std::unique_ptr<HAL_context_t> hal = std::make_unique<HAL_context_t>();
};

TEST_F(StatusLeds, TheHighestRequestedBitPlaysAndTheWordIsCleared)
{
    EXPECT_TRUE(hal->leds_present);
    // In 0x3 both low bits are set and bit 1 decides. 0x200 has no pattern of its own, so nothing
    // is sent, yet the word is still cleared. With all bits set the result is the same as for
    // 0x10100.
    struct Case {
        int32_t word;
        const char *pattern; // null: nothing is sent
        int32_t timeout;
    } cases[] = {
        {0x3, "_OO_", -1},
        {0x100 | 0x10000, "_RR_:50/_GG_:50", 20000},
        {0x200, nullptr, 0},
        {0x10, "_RR_:250/_OO_:250", -1},
        {static_cast<int32_t>(0xFFFFFFFF), "_RR_:50/_GG_:50", 20000},
        {0x80, "____", -1},
    };
    size_t sent = 0;
    for (const auto &c : cases) {
        hal->HAL_command.HAL_leds_command = c.word;
        EXPECT_EQ(HAL_send(hal.get()), 0);
        EXPECT_EQ(hal->HAL_command.HAL_leds_command, 0) << c.word;
        auto requests = daemon->requests();
        if (c.pattern == nullptr) {
            EXPECT_EQ(requests.size(), sent) << c.word;
            continue;
        }
        // The running count grows only for words with a pattern, which proves exactly one new
        // request per word. It is fatal because back() needs a request to exist.
        ASSERT_EQ(requests.size(), ++sent) << c.word;
        EXPECT_EQ(requests.back().pattern, c.pattern);
        EXPECT_EQ(requests.back().priority, 6);
        EXPECT_EQ(requests.back().timeout, c.timeout);
    }
}

TEST_F(StatusLeds, FreeClearsTheSlot)
{
    HAL_leds_free(&hal->HAL_leds);
    // Keeps TearDown from freeing the slot a second time.
    hal->leds_present = 0;
    EXPECT_EQ(hal->HAL_leds.device, nullptr);
    EXPECT_EQ(hal->HAL_leds.write, nullptr);
}

// The LED client connects late: the lights work once the daemon comes up.
TEST(StatusLedsWithoutDaemon, InitSucceedsAndFreeReleasesTheSlot)
{
    if (!FakeLedDaemon::private_namespace())
        GTEST_SKIP() << "needs a private network namespace";
    hal_test::platform();
    auto hal = std::make_unique<HAL_context_t>();
    ASSERT_EQ(HAL_global_eventloop_init(hal.get(), 20, 0x10000), 0);
    // No fake daemon has been started here, and init must succeed all the same.
    ASSERT_EQ(HAL_RV9I_leds_init(hal.get()), 0);
    EXPECT_TRUE(hal->leds_present);
    EXPECT_NE(hal->HAL_leds.device, nullptr);
    HAL_leds_free(&hal->HAL_leds);
    hal->leds_present = 0;
    EXPECT_EQ(hal->HAL_leds.device, nullptr);
    HAL_eventloop_destroy(&hal->global_eventloop);
}

} // namespace
