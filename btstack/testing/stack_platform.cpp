/*
 * Starts the platform threads, the alarm thread, the supervisor and its timers in that order, once
 * per process, and returns when both timer threads are listed; the lookup passes its name and
 * result to the callback through thread-local variables.
 */
#include "stack_platform.h"

#include "eventually.h"
#include "platform_threads.h"

#include "ozl/sup_thread.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace
{

// sup_thread_foreach calls back without a context: the name looked for and whether it was seen.
thread_local const char *wanted;
thread_local bool seen;

void match(sup_thread *t)
{
    seen = seen || (t->name != nullptr && std::strcmp(t->name, wanted) == 0);
}

} // namespace

namespace azurn_testing
{

bool thread_listed(const std::string &name)
{
    wanted = name.c_str();
    // Cleared before the walk because match only ever turns it on: a hit from an earlier search
    // would answer for this name.
    seen = false;
    sup_thread_foreach(match);
    return seen;
}

void start_stack_platform()
{
    static std::once_flag once;
    // A throw leaves the flag unset, so the next call runs the steps again from the first.
    std::call_once(once, [] {
        testing_drivers::start_platform_threads();
        testing_drivers::start_alarm_thread();
        sup_init();
        if (sup_init_timers(30) != 0)
            throw std::runtime_error("cannot start the timers");
        for (const char *timers : {"VantorAL_TIMER", "VantorAL_TIMER_K7"})
            if (!testing_board::eventually([timers] { return thread_listed(timers); }, 10000))
                throw std::runtime_error("the timer threads did not start");
    });
}

} // namespace azurn_testing
