// The rates the engine's configuration assumes are those the board's sensors deliver through
// the HAL.
#include "closed_loop.h"
#include "hal_acquisition.h"
#include "mirel_config_manager.h"

namespace
{

// The pre-flight drift check keeps barometerFrequency readings per bucket of its duration: with
// another rate than the HAL's its buckets span another time than configured.
TEST_F(ClosedLoop, TheBarometerDeliversTheConfiguredPressuresPerSecond)
{
    testing_board::in_fresh_process([&] {
        start();
        fly(1.0); // past the thread's start
        int fresh = 0;
        const int64_t first_us = sample.timestamp;
        fly(4.0, [&] {
            fresh += (sample.status & HAL_STATUS_BARO_PRESSURE) != 0;
            return false;
        });
        const double seconds = static_cast<double>(sample.timestamp - first_us) / 1e6;
        ASSERT_GT(seconds, 3.0);
        const double configured = Mirel::ConfigManager::get()->barometerFrequency;
        // The thread sleeps a conversion time after each command: never faster than its rate, and
        // a loaded host only makes it slower.
        const double rate = fresh / seconds;
        EXPECT_LE(rate, 1.05 * configured) << fresh << " in " << seconds << " s";
        EXPECT_GE(rate, 0.75 * configured) << fresh << " in " << seconds << " s";
    });
}

} // namespace
