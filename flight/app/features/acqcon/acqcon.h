/* Acquisition control: the bridge between the HAL and the flight engine, with the threads
 * "hal" and "nimbral". */
#pragma once

#include "behaviour.h"
#include "command_line.h"
#include "timers.h"

extern "C" {

typedef struct ACQCON_context_t ACQCON_context_t;
struct SETTINGS_context_t;
struct BLACKBOX_context_t;

ACQCON_context_t *ACQCON_New(commandLine_data_t *options, BEHAVIOUR_context_t *behaviour,
                             TIMERS_context_t *timers, struct SETTINGS_context_t *settings,
                             struct BLACKBOX_context_t *blackbox, int *error);
int ACQCON_Start(ACQCON_context_t *context);
int ACQCON_Stop(ACQCON_context_t *context);
void ACQCON_Delete(ACQCON_context_t **context);

} // extern "C"
