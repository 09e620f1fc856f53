/* The effects of the behaviour outside the program: replacing the process, running a shell
 * command and setting the system clock. One replaceable record, so tests never reboot, shut
 * down or change the host's clock. */
#pragma once

#include <sys/time.h>

typedef struct BEHAVIOUR_outside_t {
    /* execv of a board program (path a board path): returns only on failure, with errno set. */
    int (*exec)(const char *path, char *const argv[]);
    /* system: the command's status. */
    int (*run)(const char *command);
    /* Sets the wall clock through the clock seam (ozl/ozl_clock.h): 0 or -1 with errno. */
    int (*set_clock)(const struct timeval *time);
} BEHAVIOUR_outside_t;

/* The record in use (never null). */
const BEHAVIOUR_outside_t *BEHAVIOUR_Outside();
/* Replaces it (null restores the system's calls); returns the previous one. */
const BEHAVIOUR_outside_t *BEHAVIOUR_Set_Outside(const BEHAVIOUR_outside_t *outside);
/* The system's calls. */
extern const BEHAVIOUR_outside_t BEHAVIOUR_System_Outside;
