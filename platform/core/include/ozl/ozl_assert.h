/* Fatal assertions, warnings, backtraces and the common report of a failing system call. */
#ifndef OZL_ASSERT_H
#define OZL_ASSERT_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "ozl/ozl_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Logs a backtrace and "Assertion ... failed" under "OZL_ASSERT", then aborts. */
__attribute__((noreturn)) void ozl_assert(const char *expr, const char *file, int line,
                                          const char *function);
/* Logs a backtrace and "Warn ... failed", then returns. */
void ozl_warn(const char *expr, const char *file, int line, const char *function);
/* Return addresses of the caller's stack, at most 20; their count. */
int ozl_backtrace(void **buffer, int size);
void ozl_backtrace_display(int size);

/* The common report line: "<file>:<line> in <function>, <call> : <error text>\n" at level 1.
 * Keeps errno as it was. */
void ozl_report(const char *tag, const char *file, int line, const char *function, const char *call,
                int err);

#ifdef __cplusplus
}
#endif

#define OZL_ASSERT(expr) ((expr) ? (void)0 : ozl_assert(#expr, __FILE__, __LINE__, __func__))
#define OZL_WARN(expr) ((expr) ? (void)0 : ozl_warn(#expr, __FILE__, __LINE__, __func__))

/* A contract check that prints the given text instead of the expression, the text the platform
 * has always printed for it; the _IN form names the operation a helper checks for. */
#define OZL_ASSERT_TEXT_IN(cond, text, function)                                                   \
    ((cond) ? (void)0 : ozl_assert((text), __FILE__, __LINE__, (function)))
#define OZL_ASSERT_TEXT(cond, text) OZL_ASSERT_TEXT_IN(cond, text, __func__)

/* The common report of a failed call under the module tag, written when the module's level lets
 * errors through; the _IN form reports from a helper in the name of the operation it serves. */
#define OZL_REPORT_IN(tag, function, call_text, err)                                               \
    do {                                                                                           \
        if (ozl_log_dyn_level_##tag >= 1)                                                          \
            ozl_report(#tag, __FILE__, __LINE__, (function), (call_text), (err));                  \
    } while (0)
#define OZL_REPORT(tag, call_text, err) OZL_REPORT_IN(tag, __func__, call_text, err)

/* Runs `var = call` for a call that returns an error number and reports a positive result
 * under the module's tag: OZL_CALL_ERRNUM(POS, ret, sem_post(sem)) logs the call text
 * "ret = sem_post(sem)". */
#define OZL_CALL_ERRNUM(tag, var, call)                                                            \
    do {                                                                                           \
        (var) = (call);                                                                            \
        if ((var) > 0 && ozl_log_dyn_level_##tag >= 1)                                             \
            ozl_report(#tag, __FILE__, __LINE__, __func__, #var " = " #call, (int)(var));          \
    } while (0)

/* Runs `var = call` for a call that returns -1 with errno and reports the failure; errno is
 * the call's afterwards. */
#define OZL_CALL_ERRNO(tag, var, call)                                                             \
    do {                                                                                           \
        (var) = (call);                                                                            \
        if ((var) == -1 && ozl_log_dyn_level_##tag >= 1) {                                         \
            int ozl_old_errno_ = errno;                                                            \
            ozl_report(#tag, __FILE__, __LINE__, __func__, #var " = " #call, ozl_old_errno_);      \
            if (ozl_old_errno_ != errno)                                                           \
                ozl_assert("__old_errno == (*__errno_location ())", __FILE__, __LINE__, __func__); \
        }                                                                                          \
    } while (0)

#endif
