// The standard entry point of every platform program: brings the platform up in a fixed
// order, runs the program's own start-up once, releases the threads it created and turns
// the main thread into the timer thread.
#include "ozl/ozl_assert.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"

#include <cerrno>
#include <cstring>

extern "C" {
int posix_argc;
char **posix_argv;
}

namespace
{

int init;

// The error line of a failed start-up step. Logging must not change errno.
void report(int line, const char *call, int err)
{
    if (ozl_log_dyn_level_POS <= 0)
        return;
    int old_errno = errno;
    sup_log_msg_nocolor_raw("POS", SUP_LOG_ERR,
                            "packages/OZL/core/src/posix/posix_main:%d in %s, %s : %s\n", line,
                            "sup_init_internal", call, strerror(err));
    if (old_errno != errno)
        ozl_assert("__old_errno == (*__errno_location ())", __FILE__, __LINE__, __func__);
}

// False when the sequence ends early; every other failure is fatal here.
bool sup_init_internal()
{
    if (init != 0)
        ozl_assert("init == 0", __FILE__, __LINE__, __func__);
    init = 1;
    sup_system_diag_init();
    sup_system_diag("posix init start build on : %s %s\n", __DATE__, __TIME__);
    sup_system_diag("Use ctrl+\\ (SIGQUIT) to end the application\n");
    sup_system_fs_init();
    if (ozl_priority_init() != 0)
        return false;

    int ret = sup_posix_thread_init();
    if (ret > 0)
        report(__LINE__, "ret = sup_posix_thread_init()", ret);
    OZL_ASSERT(ret == 0);

    ret = sup_posix_alarm_init();
    if (ret == -1)
        report(__LINE__, "ret = sup_posix_alarm_init()", errno);
    OZL_ASSERT(ret == 0);

    if (ozl_init_common() != 0)
        return false;

    sup_system_startup();

    ret = sup_posix_thread_start();
    if (ret == -1)
        report(__LINE__, "ret = sup_posix_thread_start()", errno);
    OZL_ASSERT(ret == 0);

    sup_timer_thread();
}

} // namespace

int main(int argc, char **argv)
{
    posix_argc = argc;
    posix_argv = argv;
    sup_init_internal();
    OZL_ASSERT(0);
    return 1;
}
