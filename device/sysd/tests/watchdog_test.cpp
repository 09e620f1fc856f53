/*
 * Changes properties under a daemon in its working state and checks what it does in answer: the
 * power-off countdown, the LED patterns and the log. Since the reactions come from the loop, the
 * cases turn it until the expected trace shows up.
 */
#include <chrono>

#include "daemon_board.h"

namespace
{

using mireld_testing::DaemonBoard;
using Properties = DaemonBoard;
using clock_type = std::chrono::steady_clock;

TEST_F(Properties, LandedAndAloneTheProductPowersOffAFullPeriodAfterTheLastChange)
{
    reach_working();
    set("flying.state", "landed");
    ASSERT_TRUE(turn_until(
        [] { return qlog_record_logged("watchdog armed, will expire in 3 seconds") != 0; }));
    set("shell.userconnected", "no");
    // Read after the property is set, so the measured time is at most the real one. A countdown
    // still running from the landing would end before a full period and fail the check.
    const auto last_change = clock_type::now();
    EXPECT_STREQ(finish(), "poweroff");
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - last_change);
    EXPECT_GE(waited.count(), mireld_durations.watchdog_ms);
    EXPECT_TRUE(qlog_record_logged("processing event: timed out waiting for a connection\n"));
    EXPECT_EQ(prop("sys.ctl"), "poweroff");
}

TEST_F(Properties, FlyingDisarmsTheWatchdogOnce)
{
    reach_working();
    set("flying.state", "landed");
    ASSERT_TRUE(turn_until(
        [] { return qlog_record_logged("watchdog armed, will expire in 3 seconds") != 0; }));
    set("flying.state", "flying");
    ASSERT_TRUE(turn_until([&] { return count_logged("watchdog disabled") == 1; }));
    set("flying.state", "flying");
    set("blerelay.userconnected", "yes");
    // The repeated "flying" leaves no line to wait for. This later change does, and its line shows
    // that the loop has got past the repeat.
    ASSERT_TRUE(turn_until([] {
        return qlog_record_logged("Connection status changed to \"yes\", updating LEDs.") != 0;
    }));
    EXPECT_EQ(count_logged("watchdog disabled"), 1);
}

TEST_F(Properties, LowBatteryStopsTheLastPatternStarted)
{
    reach_working();
    set("battery.low", "1");
    ASSERT_TRUE(turn_until(
        [&] { return count_logged("Battery low state changed to \"1\", updating LEDs.") == 1; }));
    set("battery.low", "1");
    ASSERT_TRUE(turn_until(
        [&] { return count_logged("Battery low state changed to \"1\", updating LEDs.") == 2; }));
    set("battery.low", "0");
    // Setting the value twice starts the pattern twice. The first stop, an empty pattern, must
    // carry the cookie of the second start.
    ASSERT_TRUE(turn_until([&] {
        std::vector<uint64_t> starts;
        for (const auto &p : patterns()) {
            if (p.pattern == "_RR_:500/____:500")
                starts.push_back(p.cookie);
            else if (p.pattern.empty() && starts.size() == 2)
                return p.cookie == starts[1];
        }
        return false;
    }));
}

TEST_F(Properties, FlightProgramRestartShowsRed)
{
    reach_working();
    set("init.svc.tamber-prog", "restarting");
    EXPECT_TRUE(turn_until([&] { return showed("_RR_", 2); }));
}

} // namespace
