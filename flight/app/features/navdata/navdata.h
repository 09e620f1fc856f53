/* Flight-log recorder: opens a run at take-off and writes the engine's values to it. */
#pragma once

#include "behaviour.h"

extern "C" {

typedef struct NAVDATA_context_t NAVDATA_context_t;
struct SETTINGS_context_t;

NAVDATA_context_t *NAVDATA_New(BEHAVIOUR_context_t *behaviour,
                               struct SETTINGS_context_t *settings, int *error);
int NAVDATA_Volara_Stop(NAVDATA_context_t *context);
void NAVDATA_Delete(NAVDATA_context_t **context);

} // extern "C"
