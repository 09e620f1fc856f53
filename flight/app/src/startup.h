/* The steps of tamber-prog's start-up and shut-down, one file each. */
#pragma once

#include <signal.h>
#include <stdarg.h>

/* Locks the pages mapped from the program's own file; reports on standard output. */
void STARTUP_Lock_Memory(void);
/* Takes the single-instance lock, kept for the life of the process; exits 255 when another
 * instance holds it. */
void STARTUP_Single_Instance(void);
/* The QX SDK's print hook: its levels into the log under "QXlibs". Always -1. */
int STARTUP_QX_Print(int level, const char *tag, const char *format, va_list args);
/* SIGINT, and SIGTERM (which passes through to its old action on "qxdrone3"). */
void STARTUP_Install_Signal_Handlers(const char *build_product);
/* The thread that runs the shut-down once a handler woke it; last step of start-up, so a
 * signal during start-up waits for its end. */
void STARTUP_Start_Shutdown_Thread(void);
/* Stop all, delete all, "Au revoir.", exit(0). */
[[noreturn]] void STARTUP_Shutdown(void);

extern "C" {
void sigint_interrupt(int signal, siginfo_t *info, void *context);
void sigterm_interrupt(int signal, siginfo_t *info, void *context);
}
