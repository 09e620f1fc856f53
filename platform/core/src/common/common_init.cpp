/*
 * Opens the global log before checking the default directories, so that a failed check can be
 * logged.
 */
#include "ozl/ozl_assert.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_dirs.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread_wtd.h"

extern "C" int ozl_init_common(void)
{
    sup_log_init_m(nullptr);
    int ret = sup_check_default_dirs();
    OZL_ASSERT(ret == 0);
    sup_thread_wtd_init();
    return 0;
}
