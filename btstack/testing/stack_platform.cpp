#include "stack_platform.h"

#include "platform_threads.h"

#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <mutex>
#include <stdexcept>

namespace azurn_testing
{

void start_stack_platform()
{
    static std::once_flag once;
    std::call_once(once, [] {
        testing_drivers::start_platform_threads();
        testing_drivers::start_alarm_thread();
        sup_init();
        if (sup_init_timers(30) != 0)
            throw std::runtime_error("cannot start the timers");
    });
}

} // namespace azurn_testing
