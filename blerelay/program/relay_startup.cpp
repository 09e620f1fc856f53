// The relay program's start-up, run once by the platform's standard main before any thread
// runs: the controller's link, the supervisor and its timer threads, then the stack and module
// APP. A failed start leaves the process up and idle, with no stack.
#include "app_main.h"

#include "ozl/supervis.h"
#include "ozl/sup_system.h"
#include "ozl/sup_timer.h"

extern "C" void sup_system_startup(void)
{
    if (AppHardwareOpenController() != 0)
        return;
    sup_init();
    sup_init_timers(9);
    AppMainStartStack();
}
