/*
 * Times ACQCON_Nimbral_Cycle on a context built in the process. Each iteration publishes one
 * sample through the HAL share and hands the resulting buffer index to the cycle, so the
 * publishing is timed too. One variant runs without a black box, the other with one; both report
 * how far the heap in use moved.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "acqcon_context.h"
#include "blackbox.h"
#include "fake_engine.h"
#include "fifo_management.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "project.h"

project_t project;

namespace
{

// The context as ACQCON_New leaves it, over a HAL without drivers and without the engine step.
struct Loop {
    Loop()
    {
        fake_engine::reset();
        fake_engine::record(false);
        HAL_struct_init(&hal, 200);
        HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ);
        // The context points to members of this same object, so a Loop must not be copied or
        // moved.
        c.hal = &hal;
        c.options = &options;
        c.bbox_nth = 1;
        c.motor_sums = ACQCON_Platform_Motor_Sums;
        sup_mutex_init(&c.send_lock, 0);
        sup_mutex_init(&c.motors.lock, 0);
        c.mailbox = &mailbox;
        sup_mbox2_create(&mailbox, sizeof(ACQCON_message_t), ACQCON_MAILBOX_CAPACITY);
        timeFIFO_Init(&c.navigation_history, sizeof(ACQCON_navigation_t),
                      ACQCON_NAVIGATION_HISTORY);
    }
    ~Loop()
    {
        // Only the black box variant sets this pointer.
        if (c.blackbox != nullptr)
            BLACKBOX_Delete(&c.blackbox);
        timeFIFO_Destroy(&c.navigation_history);
        sup_mbox2_destroy(&mailbox);
        HAL_share_stop(&hal.share);
        HAL_free(&hal);
    }
    // Thread "hal"'s part: one sample published 5 ms after the previous one.
    int publish()
    {
        // Microseconds: 5000 is the period of the 200 Hz set up above.
        time += 5000;
        int i = HAL_share_acq_get_buffer2write(&hal.share);
        hal.HAL_acquisition_tab[i].timestamp = time;
        HAL_share_write_release(&hal.share, i);
        return HAL_share_wait(&hal.share, c.last_sequence, 0);
    }

    HAL_context_t hal;
    sup_mbox2 mailbox;
    commandLine_data_t options{};
    ACQCON_context_t c{};
    int64_t time = 1000000;
};

void run(benchmark::State &state, Loop &loop)
{
    // Read after the Loop is complete, so its set-up does not count.
    struct mallinfo2 before = mallinfo2();
    for (auto _ : state) {
        int index = loop.publish();
        ACQCON_Nimbral_Cycle(&loop.c, index);
        if (loop.c.blackbox != nullptr)
            fifo_management_free_first(loop.c.blackbox->pool); // the recorder's part
    }
    struct mallinfo2 after = mallinfo2();
    // The total over the run, not a figure per cycle; 0 means that the cycles kept no memory.
    state.counters["heap_bytes"] = static_cast<double>(after.uordblks - before.uordblks);
}

void BM_NimbralCycle(benchmark::State &state)
{
    Loop loop;
    run(state, loop);
}
BENCHMARK(BM_NimbralCycle);
// A known count for callgrind: --benchmark_filter=iterations, Ir / 10,000 per cycle.
BENCHMARK(BM_NimbralCycle)->Iterations(10000);

void BM_NimbralCycleWithBlackbox(benchmark::State &state)
{
    Loop loop;
    // Created before run takes its first heap reading, so the black box itself is not counted.
    loop.c.blackbox = BLACKBOX_New();
    loop.options.blackbox_enabled = 1;
    run(state, loop);
}
BENCHMARK(BM_NimbralCycleWithBlackbox);

} // namespace

BENCHMARK_MAIN();
