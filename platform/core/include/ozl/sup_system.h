/* Process start-up services and diagnostic printing. The standard entry point calls, in
 * order: sup_system_diag_init, sup_system_diag (banner), sup_system_fs_init,
 * ozl_priority_init, sup_posix_thread_init, sup_posix_alarm_init, ozl_init_common, the
 * program's sup_system_startup, sup_posix_thread_start, sup_timer_thread. */
#ifndef SUP_SYSTEM_H
#define SUP_SYSTEM_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Standard output and error become line-buffered; 0. */
int sup_system_diag_init(void);
/* Prints to standard error and flushes; the count, or 22 for a null format. */
int sup_system_diag(const char *format, ...) __attribute__((format(printf, 1, 2)));
int sup_system_diag_default(const char *format, va_list args);
/* Not supported: -22. */
int sup_system_diag_register_cb(void);
/* Prints to standard output; the count. */
int sup_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int printf_please_use_olog_or_sup_printf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
const char *sup_system_getOSname(void);
int sup_system_fs_init(void);
/* Opens the global log context and checks the default directories; 0. */
int ozl_init_common(void);

/* Supplied by every program: its own start-up, called once by the standard entry point
 * before any platform thread runs. */
void sup_system_startup(void);
/* The command line as the standard entry point received it. */
extern int posix_argc;
extern char **posix_argv;

#ifdef __cplusplus
}
#endif

#endif
