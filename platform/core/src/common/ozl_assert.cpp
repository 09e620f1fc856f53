/*
 * Reports failed checks through the log. An assertion prints a call stack and its message and then
 * aborts, a warning prints the same and returns, and a report gives only the error text of a
 * failed call.
 */
#include "ozl/ozl_assert.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>

namespace
{

constexpr int backtrace_max = 20;
void *backtrace_buffer[backtrace_max];

void display(int size)
{
    // Callers ask for 100 frames, but ozl_backtrace caps that at 20, the size of the shared
    // buffer, so at most 18 are printed.
    int n = ozl_backtrace(backtrace_buffer, size);
    // The two innermost frames are this display itself.
    for (int i = 2; i < n && n >= 3; ++i)
        sup_log_msg_nocolor_raw("OZL_ASSERT", SUP_LOG_CRIT, "\t%p\n", backtrace_buffer[i]);
}

} // namespace

extern "C" int ozl_backtrace(void **buffer, int size)
{
    return ::backtrace(buffer, std::min(size, backtrace_max));
}

extern "C" __attribute__((noinline)) void ozl_backtrace_display(int size)
{
    display(size);
}

extern "C" void ozl_assert(const char *expr, const char *file, int line, const char *function)
{
    // Silences records below critical while the stack is printed. Before the log is initialised
    // this is skipped, since sup_log_level_m would itself assert and come back here.
    if (!sup_log_no_ready)
        sup_log_level_m(nullptr, SUP_LOG_CRIT);
    display(100);
    sup_log_msg_nocolor_raw("OZL_ASSERT", SUP_LOG_CRIT, "%s:%d: %s: Assertion `%s' failed.\n", file,
                            line, function, expr);
    std::abort();
}

extern "C" void ozl_warn(const char *expr, const char *file, int line, const char *function)
{
    display(100);
    sup_log_msg_nocolor_raw("OZL_ASSERT", SUP_LOG_CRIT, "%s:%d: %s: Warn `%s' failed.\n", file,
                            line, function, expr);
}

extern "C" void ozl_report(const char *tag, const char *file, int line, const char *function,
                           const char *call, int err)
{
    int saved_errno = errno;
    char text[128];
    // The returned pointer is used, not text, because the GNU strerror_r may return a string of
    // its own.
    const char *reason = strerror_r(err, text, sizeof text);
    sup_log_msg_nocolor_raw(tag, SUP_LOG_ERR, "%s:%d in %s, %s : %s\n", file, line, function, call,
                            reason);
    errno = saved_errno;
}
