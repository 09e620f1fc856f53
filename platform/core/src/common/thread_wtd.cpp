// The thread watchdog is not used in this system: every hook does nothing.
#include "ozl/sup_thread_wtd.h"

extern "C" int sup_thread_wtd_init(void)
{
    return 0;
}
extern "C" int sup_thread_wtd_free(void)
{
    return 0;
}
extern "C" int sup_thread_wtd_register(sup_thread_handle, uint32_t)
{
    return 0;
}
extern "C" int sup_thread_wtd_unregister(sup_thread_handle)
{
    return 0;
}
extern "C" int sup_thread_wtd_enter(void)
{
    return 0;
}
extern "C" int sup_thread_wtd_enter_ex(uint32_t)
{
    return 0;
}
extern "C" int sup_thread_wtd_leave(void)
{
    return 0;
}
// Returns the constant 1 rather than 0; no hook keeps state, so the answer is the same before and
// after a thread registers.
extern "C" int sup_thread_wtd_get_status(void)
{
    return 1;
}
// Hands its argument back, so a caller reads its own value as the result.
extern "C" int sup_thread_wtd_dump_table(int value)
{
    return value;
}
extern "C" void sup_thread_wtd_force_release(sup_thread_handle) {}
