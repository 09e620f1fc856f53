/* The clock seam: the one way programs set the system's wall clock. With no board root set it
 * is settimeofday, without a time zone (the argument is obsolete). A test or the simulated
 * board can register a setter, which then takes every setting; under a board root with none
 * registered the setting is refused, so that a run on a board tree never sets the host's clock. */
#ifndef OZL_CLOCK_H
#define OZL_CLOCK_H

#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or a positive errno value. */
typedef int (*ozl_clock_setter)(void *ctx, const struct timeval *time);

/* Serves every later setting by set (ctx passed back); NULL removes it. */
void ozl_clock_register(ozl_clock_setter set, void *ctx);
/* 0, or -1 with errno (EPERM under a board root with no setter registered). */
int ozl_clock_set(const struct timeval *time);

#ifdef __cplusplus
}
#endif

#endif
