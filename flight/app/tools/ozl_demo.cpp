// A small program on the platform layer: two threads exchange counts through a mailbox,
// alarms tick on the timer thread, and the program ends on SIGINT, SIGTERM or after a few
// seconds ("-t <seconds>", 3 by default).
#include "ozl/ozl_assert.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_mbox.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

// Startup builds the mailbox and both threads, sets them running, arms two alarms and returns;
// from there the timer thread decides the end. There watch polls the signal flag and the end time,
// and on either raises stopping, takes down threads, alarms and mailbox in that order and exits
// the process.
OZL_LOG_DYN_DEFINE(DEMO)

namespace
{

// Ends consume when received, so it must stay distinct from the counts, which rise from 1.
constexpr uint32_t stop_word = 0xffffffffu;
constexpr uint64_t watch_period_ms = 100;
constexpr uint64_t tick_period_ms = 500;

volatile sig_atomic_t signalled;
std::atomic<bool> stopping;
int64_t end_ms;

sup_mbox counts;
sup_thread producer_rec, consumer_rec;
sup_thread_handle producer, consumer;
sup_alarm tick_alarm, watch_alarm;

// Sets a flag and nothing more, because logging or tearing down is not async-signal-safe; watch
// sees the flag at its next 100 ms check.
void on_signal(int)
{
    signalled = 1;
}

void produce(void *)
{
    for (uint32_t n = 1; !stopping; ++n) {
        sup_mbox_put(&counts, n);
        sup_thread_delay(200);
    }
    sup_mbox_put(&counts, stop_word);
}

void consume(void *)
{
    for (;;) {
        uint32_t n = sup_mbox_get(&counts);
        if (n == stop_word)
            return;
        OZL_LOG(DEMO, SUP_LOG_INFO, "%s received %u\n", sup_thread_current_name(), n);
    }
}

void tick(sup_alarm *, void *)
{
    OZL_LOG(DEMO, SUP_LOG_INFO, "tick at %lld ms\n", static_cast<long long>(sup_time_current()));
}

// Runs on the timer thread: ends the program once asked or once its time is up.
void watch(sup_alarm *, void *)
{
    if (!signalled && sup_time_current() < end_ms)
        return;
    OZL_LOG(DEMO, SUP_LOG_INFO, "stopping (%s)\n", signalled ? "signal" : "time is up");
    // Raised before the deletes so that produce can leave its loop and post the stop word, the one
    // thing that ends consume. The mailbox goes last because both threads use it.
    stopping = true;
    sup_thread_delete(producer);
    sup_thread_delete(consumer);
    sup_alarm_destroy(&tick_alarm);
    sup_alarm_destroy(&watch_alarm);
    sup_mbox_destroy(&counts);
    OZL_LOG(DEMO, SUP_LOG_INFO, "done\n");
    std::exit(0);
}

int seconds_from_command_line()
{
    // Stops one short of the end, so a trailing -t without a value is ignored. A value that is no
    // number becomes 0, and the first watch ends the program.
    for (int i = 1; i + 1 < posix_argc; ++i)
        if (std::strcmp(posix_argv[i], "-t") == 0)
            return std::atoi(posix_argv[i + 1]);
    return 3;
}

} // namespace

extern "C" void sup_system_startup(void)
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Set before watch is armed: left at 0, the first check would already find the time up.
    end_ms = sup_time_current() + 1000 * seconds_from_command_line();

    int ret = sup_mbox_create(&counts, 8);
    OZL_ASSERT(ret == 0);
    ret = sup_thread_create(&producer, &producer_rec, 0, produce, nullptr, 0, "demo_producer");
    OZL_ASSERT(ret == 0);
    ret = sup_thread_create(&consumer, &consumer_rec, 0, consume, nullptr, 0, "demo_consumer");
    OZL_ASSERT(ret == 0);
    sup_thread_resume(producer);
    sup_thread_resume(consumer);

    sup_alarm_init(&tick_alarm, tick, nullptr);
    sup_alarm_set(&tick_alarm, static_cast<uint64_t>(sup_time_current()) + tick_period_ms,
                  tick_period_ms);
    sup_alarm_init(&watch_alarm, watch, nullptr);
    sup_alarm_set(&watch_alarm, static_cast<uint64_t>(sup_time_current()) + watch_period_ms,
                  watch_period_ms);
    OZL_LOG(DEMO, SUP_LOG_INFO, "demo started for %d s\n", seconds_from_command_line());
}
