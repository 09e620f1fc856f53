// The acquisition thread hands the ultrasound command over to the ultrasound context while the
// control thread keeps setting bits in it. The test plays the ultrasound thread: after each cycle
// it takes the context's pending command, as the device side does before a recording.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Sources/Ultrasound/hal_ultrasound.h"
#include "hal_cycle.h"
#include "platform_threads.h"

namespace
{

constexpr int nb_bits = 6;

TEST(UltrasoundHandover, EveryCommandBitSetByTheControlThreadIsHandedOverOnce)
{
    testing_drivers::start_platform_threads();
    HAL_context_t hal;
    HAL_struct_init(&hal, 200);
    ASSERT_EQ(HAL_init(&hal, 1, HAL_DRDY_GPIO_IRQ), 0);
    auto *us = static_cast<HAL_ultrasound_ctx *>(calloc(1, sizeof(HAL_ultrasound_ctx)));
    ASSERT_EQ(HAL_ultrasound_init(us), 0);
    us->divider = 1;
    hal.ultrasound_tab = us;
    hal.nb_ultrasound = 1;
    int32_t *word = &hal.HAL_command.HAL_ultrasound_command;

    // A set counts when its bit was clear: each such set must come out exactly once.
    std::vector<int> sets(nb_bits, 0);
    std::atomic<bool> done{false};
    std::thread control([&] {
        // The platform keeps its threads on CPU 0: race from another one.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(1, &cpus);
        sched_setaffinity(0, sizeof(cpus), &cpus);
        for (int i = 0; i < 2000000; i++) {
            int32_t bit = 1 << (i % nb_bits);
            if ((__atomic_fetch_or(word, bit, __ATOMIC_ACQ_REL) & bit) == 0)
                sets[i % nb_bits]++;
        }
        done = true;
    });
    std::vector<int32_t> taken;
    auto cycle = [&] {
        HAL_read(&hal, 0);
        sup_mutex_lock(&us->command_mutex);
        if (us->command.command != 0)
            taken.push_back(static_cast<int32_t>(us->command.command));
        us->command.command = 0;
        sup_mutex_unlock(&us->command_mutex);
        sup_flag_clear(&us->flag, HAL_US_FLAG_RECORD); // the ultrasound thread finished
    };
    while (!done)
        cycle();
    control.join();
    cycle();

    std::vector<int> delivered(nb_bits, 0);
    for (int32_t w : taken)
        for (int b = 0; b < nb_bits; b++)
            delivered[b] += (w >> b) & 1;
    EXPECT_EQ(delivered, sets);
    EXPECT_EQ(*word, 0);

    hal.nb_ultrasound = 0;
    hal.ultrasound_tab = nullptr;
    HAL_ultrasound_free(us);
    free(us);
    HAL_free(&hal);
}

} // namespace
